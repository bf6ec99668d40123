/*
 * Runs rptSocket over real connected TCP pairs, driven by the shared poller, and checks what its
 * sink is told. Data read from the socket reaches the sink as received, a finished send as
 * writable, and a lost connection as broken, once and last. The state kept in rpt_module shows
 * what the transport waits for: 3 while output is pending, 0 once it has drained. start and send
 * are called under the global lock; callbacks come while the test thread waits.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "tests/net/support/net_support.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/net/rptmodule.h"
#include "vora-rpt/net/vora-rptsocket.h"

using nettest::recording_sink;
using vora::object;
using vora::rptSocket;

namespace {

class TcpTransport : public ::testing::Test {
 protected:
  void SetUp() override { nettest::start_library(); }
};

struct started_transport {
  // Raw view of the object that sink_handle owns, kept to reach the recording_sink members; it is
  // good only as long as a handle lives.
  recording_sink* sink = nullptr;
  object<rptTransportSink> sink_handle;
  object<rptSocket> transport;
};

started_transport start(object<vora::socket> s) {
  started_transport t;
  t.sink = new recording_sink;
  t.sink_handle = object<rptTransportSink>(t.sink);
  t.transport = object<rptSocket>(new rptSocket);
  // Taken before start, since the socket is registered there and events could otherwise arrive
  // while it is half done.
  vora::global_guard hold;
  t.transport->start(t.sink_handle, s);
  return t;
}

void send_locked(object<rptSocket>& transport, const std::string& data) {
  vora::global_guard hold;
  transport->send(data);
}

TEST_F(TcpTransport, MovesFourMegabytesThroughASmallBufferToAPausingReader) {
  nettest::socket_pair pair = nettest::connected_pair();
  // Fixed buffers keep the kernel from taking all 4 MiB before the reader starts.
  nettest::set_receive_buffer(pair.server->descriptor(), 65536);
  const int small = 4096;
  setsockopt(pair.client->descriptor(), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&small), sizeof small);
  started_transport sender = start(pair.client);
  SOCKET fd = pair.client->descriptor();

  // The sink notes how much was still pending when it was told "writable".
  std::atomic<size_t> pending_at_writable{SIZE_MAX};
  vora::socket* raw = pair.client.get();
  // Runs when the sink is told, not when the test looks, so it catches a writable that comes too
  // early. SIZE_MAX marks that it has not run yet.
  sender.sink->on_writable = [&] { pending_at_writable = raw->pending(); };

  const std::string payload = nettest::pattern_bytes(4 << 20, 42);
  send_locked(sender.transport, payload);
  int32_t state = -1;
  ASSERT_TRUE(rpt_module->state_of(fd, state));
  EXPECT_EQ(state, 3) << "output pending: waiting for writability";
  EXPECT_EQ(sender.sink->writable_count(), 0);

  // The reader starts late and pauses now and then.
  ASSERT_TRUE(nettest::wait_for_poller_rounds());
  EXPECT_EQ(sender.sink->writable_count(), 0) << "nothing drained while nobody reads";
  started_transport reader = start(pair.server);
  std::atomic<int> pieces{0};
  reader.sink->on_received = [&](const std::string&) {
    // Pieces 50, 100, 150 and so on each pause for 2 ms, which lets the sender's side fill up
    // again in mid-transfer.
    if (++pieces % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  };
  ASSERT_TRUE(nettest::wait_until([&] { return reader.sink->data_size() >= payload.size(); }));
  EXPECT_EQ(nettest::sha256_hex(reader.sink->data()), nettest::sha256_hex(payload));
  ASSERT_TRUE(nettest::wait_until([&] { return sender.sink->writable_count() >= 1; }));
  EXPECT_EQ(pending_at_writable.load(), 0u) << "writable comes once everything left";
  ASSERT_TRUE(rpt_module->state_of(fd, state));
  EXPECT_EQ(state, 0);

  sender.transport->close();
  reader.transport->close();
}

TEST_F(TcpTransport, PeerCloseGivesOneBrokenAndNothingAfter) {
  nettest::socket_pair pair = nettest::connected_pair();
  started_transport t = start(pair.server);
  SOCKET fd = pair.server->descriptor();
  ASSERT_TRUE(pair.client->send(std::string("last words")));
  pair.client->close();
  ASSERT_TRUE(nettest::wait_until([&] { return t.sink->broken_count() == 1; }));
  // The count is already 1; the extra rounds give a second broken time to show up.
  ASSERT_TRUE(nettest::wait_for_poller_rounds());
  EXPECT_EQ(t.sink->broken_count(), 1);
  EXPECT_FALSE(t.sink->anything_after_broken());
  EXPECT_EQ(t.sink->data(), "last words");
  EXPECT_FALSE(rpt_module->is_registered(fd)) << "closed before broken";
}

TEST_F(TcpTransport, PeerResetGivesOneBroken) {
  nettest::socket_pair pair = nettest::connected_pair();
  started_transport t = start(pair.server);
  // Closing with unread data makes the peer's kernel send a reset.
  ASSERT_TRUE(pair.server->send(std::string("unread by the peer")));
  // The bytes must have arrived unread before the close; closed earlier, the client could end the
  // connection without the reset wanted here.
  ASSERT_TRUE(nettest::wait_until([&] {
    u_long waiting = 0;
    return ioctlsocket(pair.client->descriptor(), FIONREAD, &waiting) == 0 && waiting > 0;
  }));
  pair.client->close();
  ASSERT_TRUE(nettest::wait_until([&] { return t.sink->broken_count() == 1; }));
  ASSERT_TRUE(nettest::wait_for_poller_rounds());
  EXPECT_EQ(t.sink->broken_count(), 1);
  EXPECT_FALSE(t.sink->anything_after_broken());
}

TEST_F(TcpTransport, SendAfterCloseThrows20005) {
  nettest::socket_pair pair = nettest::connected_pair();
  started_transport t = start(pair.server);
  t.transport->close();
  try {
    send_locked(t.transport, "late");
    FAIL();
  } catch (const vora::exception& e) {
    EXPECT_EQ(e.code(), 20005);
    EXPECT_NE(e.message().find("vora::rptSocket::send"), std::string::npos);
  }
  EXPECT_EQ(t.sink->broken_count(), 0) << "close reports nothing";
}

TEST_F(TcpTransport, SendThatGoesAtOnceIsWritableAtOnce) {
  nettest::socket_pair pair = nettest::connected_pair();
  started_transport t = start(pair.client);
  send_locked(t.transport, "hello");
  // Read without waiting: five bytes fit the socket buffer, so writable is reported inside send
  // itself.
  EXPECT_EQ(t.sink->writable_count(), 1);
  std::string got;
  ASSERT_TRUE(pair.server->receive_with_timeout(5, got, nullptr, 100));
  EXPECT_EQ(got, "hello");
  t.transport->close();
}

// A sink that fails on data.
class failing_sink : public recording_sink {
 public:
  void received(const std::string& data) override {
    recording_sink::received(data);
    throw vora::exception("failing_sink::received", 22015, nullptr);
  }
};

// The transport closes its socket on the sink's exception, yet the exception stops there: the
// second connection below is still served.
TEST_F(TcpTransport, SinkFailureClosesAndBreaksOnceAndThePollerGoesOn) {
  nettest::socket_pair pair = nettest::connected_pair();
  auto* sink = new failing_sink;
  object<rptTransportSink> sink_handle(sink);
  object<rptSocket> transport(new rptSocket);
  {
    vora::global_guard hold;
    transport->start(sink_handle, pair.server);
  }
  ASSERT_TRUE(pair.client->send(std::string("boom")));
  ASSERT_TRUE(nettest::wait_until([&] { return sink->broken_count() == 1; }));
  EXPECT_FALSE(rpt_module->is_registered(pair.server->descriptor()));
  pair.client->send(std::string("more"));
  ASSERT_TRUE(nettest::wait_for_poller_rounds());
  EXPECT_EQ(sink->broken_count(), 1);
  EXPECT_FALSE(sink->anything_after_broken());

  // The poller thread still serves other connections.
  nettest::socket_pair other = nettest::connected_pair();
  started_transport t = start(other.server);
  ASSERT_TRUE(other.client->send(std::string("still alive")));
  EXPECT_TRUE(nettest::wait_until([&] { return t.sink->data() == "still alive"; }));
  t.transport->close();
}

TEST_F(TcpTransport, ServesADescriptorAbove1024) {
  std::vector<int> fillers;
  while (fillers.empty() || fillers.back() < 1100) fillers.push_back(::dup(0));
  // dup returns the lowest free number, so with the fillers still open both sockets get numbers
  // above the last one, which is at least 1100. They keep them when the fillers are closed.
  nettest::socket_pair pair = nettest::connected_pair();
  for (int fd : fillers) ::close(fd);
  ASSERT_GT(pair.server->descriptor(), 1024u);
  started_transport t = start(pair.server);
  ASSERT_TRUE(pair.client->send(std::string("high")));
  EXPECT_TRUE(nettest::wait_until([&] { return t.sink->data() == "high"; }));
  t.transport->close();
}

TEST_F(TcpTransport, WritingToAGonePeerNeverRaisesSigpipe) {
  struct sigaction fatal {};
  struct sigaction previous {};
  // The default action for SIGPIPE ends the process, so a write that raised it would kill the test
  // run and not just fail a check.
  fatal.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &fatal, &previous);
  nettest::socket_pair pair = nettest::connected_pair();
  started_transport t = start(pair.client);
  pair.server->close();
  const std::string block(65536, 'p');
  // The first blocks may still be taken by the kernel before it learns that the peer is gone,
  // hence up to 50 tries 10 ms apart. Once the transport has closed, send throws 20005, as after a
  // close of our own.
  for (int i = 0; i < 50 && t.sink->broken_count() == 0; ++i) {
    try {
      send_locked(t.transport, block);
    } catch (const vora::exception& e) {
      EXPECT_TRUE(e.code() == 22017 || e.code() == 20005) << e.description();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(nettest::wait_until([&] { return t.sink->broken_count() == 1; }));
  // The signal action is process-wide, so the earlier one is put back for other tests.
  sigaction(SIGPIPE, &previous, nullptr);
}

TEST_F(TcpTransport, CloseFromWritableStopsTheEvent) {
  nettest::socket_pair pair = nettest::connected_pair();
  started_transport t = start(pair.server);
  object<rptSocket> transport = t.transport;
  // The callback closes the transport in the middle of the event that reported writable; the event
  // has to stop there and report no broken.
  t.sink->on_writable = [transport]() mutable { transport->close(); };
  {
    vora::global_guard hold;
    rpt_module->change(pair.server->descriptor(), 3);  // the next cycle reports it writable
  }
  ASSERT_TRUE(nettest::wait_until([&] { return t.sink->writable_count() == 1; }));
  ASSERT_TRUE(nettest::wait_for_poller_rounds());
  EXPECT_EQ(t.sink->writable_count(), 1);
  EXPECT_EQ(t.sink->broken_count(), 0);
  // Drops the transport handle captured by the callback, so the sink no longer keeps the
  // transport.
  t.sink->on_writable = nullptr;
}

}  // namespace

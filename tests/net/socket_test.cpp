/*
 * Exercises the library's TCP and UDP sockets over loopback: options, capped and partial sends,
 * receives, time-outs and the ways to connect. The fixture starts the library and puts back three
 * process-wide settings that tests change before they open sockets. Connected pairs and listeners
 * come from the net_support helpers, and outcomes are read from return values, exception codes and
 * the descriptors themselves. The shared set of open sockets and the live count are read only
 * under the global lock.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/net/support/net_support.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/net/vora-socket.h"

using vora::iaddr;
using vora::object;
using vsocket = vora::socket;

namespace {

using nettest::code_of;

class Socket : public ::testing::Test {
 protected:
  void SetUp() override {
    nettest::start_library();
    saved_max_send_ = vora::max_send_size;
    saved_buffer_ = vora::send_buffer_size;
    saved_nodelay_ = vora::tcp_nodelay;
  }
  // Runs even when an assertion ended the test early, so a changed limit cannot leak into the next
  // test.
  void TearDown() override {
    vora::max_send_size = saved_max_send_;
    vora::send_buffer_size = saved_buffer_;
    vora::tcp_nodelay = saved_nodelay_;
  }
  int32_t saved_max_send_ = 0, saved_buffer_ = 0;
  bool saved_nodelay_ = false;
};

// A loopback port nobody listens on.
uint16_t refused_port() {
  uint16_t port = 0;
  // port is filled in before the returned temporary is destroyed at the end of this statement. The
  // system chose it as free, so a connect to it should be refused.
  nettest::listening_socket(port);  // closed again at once
  return port;
}

TEST_F(Socket, UnknownKindIsRefused) {
  try {
    vsocket s(2, iaddr(0x7f000001u, 1), true);
    FAIL() << "kind 2 accepted";
  } catch (const vora::exception& e) {
    EXPECT_EQ(e.code(), 20005);
    EXPECT_NE(e.message().find("vora::socket::socket_init"), std::string::npos);
  }
}

TEST_F(Socket, OpenSocketsFollowTcpSocketsOnly) {
  object<vsocket> tcp(new vsocket(vsocket::tcp, iaddr(0x7f000001u, 1), true));
  object<vsocket> udp(new vsocket(vsocket::udp, iaddr(0x7f000001u, 1), true));
  // Taken before the close, because the set is searched for the old number afterwards.
  SOCKET fd = tcp->descriptor();
  {
    vora::global_guard hold;
    EXPECT_EQ(vora::open_sockets.count(fd), 1u);
    EXPECT_EQ(vora::open_sockets.count(udp->descriptor()), 0u);
  }
  tcp->close();
  vora::global_guard hold;
  EXPECT_EQ(vora::open_sockets.count(fd), 0u) << "the number leaves the set when the socket closes";
}

TEST_F(Socket, CountFollowsLiveObjects) {
  int32_t before;
  {
    vora::global_guard hold;
    // Other sockets in the process may be counted too, so the test compares with this starting
    // value and not with zero.
    before = vora::socket_count;
  }
  {
    object<vsocket> s(new vsocket(vsocket::tcp, iaddr(0x7f000001u, 1), true));
    // Declared after the socket, so the lock is released before the socket's destructor runs.
    vora::global_guard hold;
    EXPECT_EQ(vora::socket_count, before + 1);
  }
  vora::global_guard hold;
  EXPECT_EQ(vora::socket_count, before);
}

TEST_F(Socket, ReapplyingOptionsNeverSwitchesThemOff) {
  vora::tcp_nodelay = true;
  object<vsocket> s(new vsocket(vsocket::tcp, iaddr(0x7f000001u, 1), true));
  // The socket was created with the option on. Applying the setting again while it is false must
  // leave it on, which is why 1 is expected below.
  vora::tcp_nodelay = false;
  int visits = 0;
  vora::for_each_socket([&](SOCKET fd) {
    vora::set_nodelay(fd);
    ++visits;
    throw vora::exception("test", 20000, std::string(), nullptr);  // swallowed, the walk goes on
  });
  // At least s is visited; other open TCP sockets may add to the number.
  EXPECT_GE(visits, 1);
  int value = 0, length = sizeof value;
  ASSERT_EQ(getsockopt(s->descriptor(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&value), &length), 0);
  EXPECT_EQ(value, 1);
}

TEST_F(Socket, SendBufferSizeAppliesToNewSockets) {
  object<vsocket> plain(new vsocket(vsocket::tcp, iaddr(0x7f000001u, 1), true));
  int system_default = 0, length = sizeof system_default;
  ASSERT_EQ(getsockopt(plain->descriptor(), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<char*>(&system_default), &length), 0);
  // The system may adjust or cap the requested size, so the check below asks for more than the
  // default, not for exactly four times as much.
  vora::send_buffer_size = 4 * system_default;
  object<vsocket> s(new vsocket(vsocket::tcp, iaddr(0x7f000001u, 1), true));
  int value = 0;
  // getsockopt writes the length back, so it is set anew before the second call.
  length = sizeof value;
  ASSERT_EQ(getsockopt(s->descriptor(), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<char*>(&value), &length), 0);
  EXPECT_GT(value, system_default) << "the new socket asked for more than the default";
}

TEST_F(Socket, SendCapsAndUnlimited) {
  // 2500 bytes exceed the cap of 1000, so they cannot leave in one capped piece, while 0 and -5
  // stand for no limit. The message has to arrive whole and in order in each case.
  for (int32_t cap : {1000, 0, -5}) {
    vora::max_send_size = cap;
    nettest::socket_pair pair = nettest::connected_pair();
    // The seeds come to 1100, 100 and 95, so every round sends different bytes.
    std::string message = nettest::pattern_bytes(2500, static_cast<uint32_t>(cap + 100));
    // One thread serves both ends: the message is small enough for the socket buffers, so the
    // blocking send returns before anything is read.
    ASSERT_TRUE(pair.client->send(message)) << cap;
    std::string got, piece;
    while (got.size() < message.size() && pair.server->receive(piece, nullptr, 16384) && !piece.empty()) got += piece;
    EXPECT_EQ(got, message) << cap;
  }
}

TEST_F(Socket, PendingBytesStayAndLeaveFirst) {
  nettest::socket_pair pair = nettest::connected_pair();
  // Small buffers on both sides make sure that 1 MiB cannot fit, so the non-blocking send has to
  // stop part of the way and keep the rest.
  nettest::set_receive_buffer(pair.server->descriptor(), 65536);
  const int small = 4096;
  setsockopt(pair.client->descriptor(), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&small), sizeof small);
  pair.client->set_nonblocking(true);
  std::string big = nettest::pattern_bytes(1 << 20, 7);
  EXPECT_FALSE(pair.client->send(big)) << "1 MiB cannot go at once";
  size_t pending = pair.client->pending();
  EXPECT_GT(pending, 0u);
  EXPECT_LT(pending, big.size());
  EXPECT_FALSE(pair.client->send(std::string("tail")));
  // The server has read nothing yet, so no room has opened up. The four bytes of the tail queue
  // behind the rest and the pending count grows by exactly 4.
  EXPECT_EQ(pair.client->pending(), pending + 4);

  std::string got, piece;
  while (got.size() < big.size() + 4) {
    // An empty send adds nothing but pushes out pending bytes. It takes turns with the reads, each
    // of which makes room for more, until 1048576 + 4 bytes have arrived.
    pair.client->send(std::string());
    ASSERT_TRUE(pair.server->receive(piece, nullptr, 65536));
    ASSERT_FALSE(piece.empty());
    got += piece;
  }
  EXPECT_TRUE(pair.client->send(std::string()));
  // Digests keep a mismatch from printing a megabyte, and still show that the tail came after the
  // big block.
  EXPECT_EQ(nettest::sha256_hex(got), nettest::sha256_hex(big + "tail"));
}

TEST_F(Socket, NothingToSendIsDoneAtOnce) {
  object<vsocket> s(new vsocket(vsocket::tcp, iaddr(0x7f000001u, 1), true));
  EXPECT_TRUE(s->send(std::string())) << "no system call on an unconnected socket";
}

TEST_F(Socket, OrderlyCloseReadsAsEmptyTrue) {
  nettest::socket_pair pair = nettest::connected_pair();
  pair.client->close();
  // Starts non-empty, so finding it empty proves that receive cleared it. True with no bytes means
  // end of stream; false with no bytes, as in the next test, means nothing has come yet.
  std::string piece = "x";
  EXPECT_TRUE(pair.server->receive(piece, nullptr, 100));
  EXPECT_TRUE(piece.empty());
}

TEST_F(Socket, NonBlockingReceiveWithNothingIsFalse) {
  nettest::socket_pair pair = nettest::connected_pair();
  pair.server->set_nonblocking(true);
  std::string piece;
  EXPECT_FALSE(pair.server->receive(piece, nullptr, 100));
  EXPECT_TRUE(piece.empty());
}

TEST_F(Socket, DatagramsUpToTheCap) {
  vora::max_send_size = 1200;
  object<vsocket> receiver(new vsocket(vsocket::udp, iaddr(0x7f000001u, 0), true));
  receiver->listen(0);
  // Port 0 lets the system choose, so the real port is asked for afterwards.
  sockaddr_in a{};
  int length = sizeof a;
  getsockname(receiver->descriptor(), reinterpret_cast<sockaddr*>(&a), &length);
  uint16_t port = ntohs(a.sin_port);
  object<vsocket> sender(new vsocket(vsocket::udp, iaddr(0x7f000001u, 0), true));

  try {
    // One byte over the cap of 1200. A stream can be sent in pieces but a datagram cannot, so it
    // has to be refused; exactly 1200 bytes pass below.
    sender->sendto(0x7f000001u, port, std::string(1201, 'a'));
    FAIL() << "oversized datagram sent";
  } catch (const vora::exception& e) {
    EXPECT_EQ(e.code(), 20004);
    EXPECT_NE(e.message().find("packet size to large"), std::string::npos);
  }
  ASSERT_TRUE(sender->sendto(0x7f000001u, port, std::string(1200, 'b')));
  std::string got;
  iaddr from;
  ASSERT_TRUE(receiver->receive_with_timeout(5, got, &from, 65536));
  // Had the refused datagram gone out after all, its 'a' bytes would have been read first.
  EXPECT_EQ(got, std::string(1200, 'b'));
  EXPECT_EQ(from.address, 0x7f000001u);
  EXPECT_NE(from.port, 0);
}

TEST_F(Socket, ReceiveTimesOut) {
  nettest::socket_pair pair = nettest::connected_pair();
  std::string got;
  try {
    pair.server->receive_with_timeout(1, got, nullptr, 100);
    FAIL() << "no time-out";
  } catch (const vsocket::receive_timeout_e& e) {
    EXPECT_EQ(e.code(), 20006);
    EXPECT_NE(e.message().find("receive_timeout_e"), std::string::npos);
    EXPECT_NE(e.message().find("Receive timed out"), std::string::npos);
  }
}

TEST_F(Socket, FailedSelectBeforeReceiveRaisesInsteadOfBlocking) {
  nettest::socket_pair pair = nettest::connected_pair();
  std::string got;
  // A negative time-out is refused by select.
  try {
    // No data is on its way, so a receive on this blocking socket would hang the test if the error
    // from select were ignored.
    pair.server->receive_with_timeout(-1, got, nullptr, 100);
    FAIL() << "select failure went on to a blocking receive";
  } catch (const vora::exception& e) {
    EXPECT_EQ(e.code(), 22017);
    EXPECT_NE(e.message().find("select"), std::string::npos);
  }
}

TEST_F(Socket, TimedConnectToRefusedPortFailsAndStaysBlocking) {
  const uint16_t port = refused_port();
  object<vsocket> s(new vsocket(vsocket::tcp, iaddr(0x7f000001u, port), true));
  try {
    s->connect_with_timeout(5);
    // Does not leave the test, unlike FAIL, so the blocking mode is still checked at the end.
    ADD_FAILURE() << "connected to a closed port";
  } catch (const vora::exception& e) {
    // It says what was refused, and where it was thrown.
    EXPECT_EQ(e.code(), 20005) << e.description();
    EXPECT_NE(e.message().find("connecting to 127.0.0.1:" + std::to_string(port) + " failed"), std::string::npos)
        << e.message();
    EXPECT_NE(e.message().find("refused"), std::string::npos) << e.message();
  }
  EXPECT_FALSE(nettest::is_nonblocking(s->descriptor()));
}

TEST_F(Socket, TimedConnectToFullBacklogTimesOut) {
  // A listener that never accepts: fill its queue first.
  object<vsocket> listener(new vsocket(vsocket::tcp, iaddr(0x7f000001u, 0), true));
  listener->listen(0);
  sockaddr_in a{};
  int length = sizeof a;
  getsockname(listener->descriptor(), reinterpret_cast<sockaddr*>(&a), &length);
  uint16_t port = ntohs(a.sin_port);
  std::vector<object<vsocket>> fillers;
  // Each filler takes a place in the queue that nobody empties, and the vector keeps it open. The
  // first connect that fails within its second shows that the queue is full.
  for (int i = 0; i < 8; ++i) {
    object<vsocket> f(new vsocket(vsocket::tcp, iaddr(0x7f000001u, port), true));
    if (code_of([&] { f->connect_with_timeout(1); }) != 0) break;
    fillers.push_back(f);
  }
  ASSERT_LT(fillers.size(), 8u) << "the backlog never filled";

  object<vsocket> s(new vsocket(vsocket::tcp, iaddr(0x7f000001u, port), true));
  auto start = std::chrono::steady_clock::now();
  try {
    s->connect_with_timeout(2);
    FAIL() << "connected to a full backlog";
  } catch (const vsocket::connect_timeout_e& e) {
    EXPECT_NE(e.message().find("Connect attempt timed out"), std::string::npos);
  }
  auto took = std::chrono::steady_clock::now() - start;
  // The limit is 2 s; 100 ms of slack allows for timer rounding, and the upper bound is generous
  // for a busy machine.
  EXPECT_GE(took, std::chrono::milliseconds(1900));
  EXPECT_LT(took, std::chrono::seconds(30));
  EXPECT_FALSE(nettest::is_nonblocking(s->descriptor()));
}

TEST_F(Socket, NonBlockingConnectIsFalseUntilConnected) {
  uint16_t port = 0;
  object<vsocket> listener = nettest::listening_socket(port);
  object<vsocket> s(new vsocket(vsocket::tcp, iaddr(0x7f000001u, port), true));
  s->set_nonblocking(true);
  // In progress is a false result, never an error; once up, connect is true.
  bool connected = false;
  // Nobody accepts, yet the connect completes, because the system finishes the handshake for a
  // listening socket. The assignment inside the condition is intended.
  ASSERT_TRUE(nettest::wait_until([&] { return connected = s->connect(); }));
  EXPECT_TRUE(s->connect());
  EXPECT_FALSE(s->is_error());
}

}  // namespace

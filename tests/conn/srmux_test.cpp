#include "vora-rpt/conn/vora-srmux.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/conn/support/conn_support.h"
#include "vora-rpt/conn/vora-channel.h"

namespace {

using conntest::recording_sink;
using conntest::recording_transport;
using conntest::hex_of;
using conntest::relay_vector;
using vora::object;

std::string mux_frame(int number, const std::string& payload) {
  return relay_vector({"mux_frame", std::to_string(number), hex_of(payload)});
}

struct mux_fixture {
  object<recording_transport> lower{new recording_transport};
  object<vora::rptSRMux> mux{new vora::rptSRMux(object<vora::rpcWrapperSink>())};
  object<recording_sink> session{new recording_sink};
  object<recording_sink> messages{new recording_sink};
  object<rptTransport> session_view, message_view;
  mux_fixture() {
    mux->start(lower);
    session_view = mux->get_session_channel(session);
    message_view = mux->get_message_channel(messages);
  }
  ~mux_fixture() { mux->close(); }
};

TEST(MuxFrame, MatchesTheRelayCodec) {
  for (const auto& [number, payload] : std::vector<std::pair<int, std::string>>{
           {0, "7\n1\nhello"}, {1, ""}, {65535, "x"}, {3, std::string(7000, '\x80')}}) {
    EXPECT_EQ(hex_of(vora::rptSRMux::frame(static_cast<uint16_t>(number), payload)),
              hex_of(mux_frame(number, payload)));
  }
}

TEST(Mux, StartSendsTheHandshakeThenWhatWasQueued) {
  object<recording_transport> lower(new recording_transport);
  object<vora::rptSRMux> mux(new vora::rptSRMux(object<vora::rpcWrapperSink>()));
  EXPECT_THROW(mux->get_channel(1), vora::exception);
  EXPECT_THROW(mux->start(object<rptTransport>()), vora::exception);
  mux->get_rpc()->ping();
  mux->start(lower);
  mux->start(lower);  // a second start changes nothing
  EXPECT_EQ(lower->sends(), (std::vector<std::string>{relay_vector({"mux_request"}),
                                                      mux_frame(0, relay_vector({"length_line.keepalive"}))}));
  EXPECT_THROW(mux->get_channel(-1), vora::exception);
  EXPECT_THROW(mux->get_channel(65536), vora::exception);
  mux->close();
}

TEST(Mux, ControlCallRoundTrip) {
  mux_fixture f;
  f.mux->received(relay_vector({"mux_reply.ok"}));
  auto reply = std::async(std::launch::async, [&] { return f.mux->get_rpc()->call("hello"); });
  ASSERT_TRUE(conntest::wait_until([&] { return f.lower->sends().size() == 2; }));
  EXPECT_EQ(f.lower->sends()[1], relay_vector({"mux_frame.0.hello"}));
  f.mux->received(mux_frame(0, relay_vector({"length_line", hex_of(relay_vector({"result.1.ok"}))})));
  EXPECT_EQ(reply.get(), "ok");
}

TEST(Mux, HandshakeTable) {
  struct handshake_case {
    std::string reply;
    bool ok;
  };
  const std::vector<handshake_case> cases = {
      {relay_vector({"mux_reply.ok"}), true},
      {relay_vector({"mux_reply.lowercase"}), true},
      {relay_vector({"session_reply.ok"}), false},       // no Protocol header
      {relay_vector({"session_reply.refused"}), false},  // not 2xx
      {"HTTP/1.0 200 OK\r\nProtocol: orxmux\r\n\r\n", false},
      {"HTTP/1.0 403 No\r\nProtocol: ORXMUX\r\n\r\n", false},
  };
  for (const handshake_case& c : cases) {
    mux_fixture f;
    // The reply and the first frame in one piece; frames flow either way.
    f.mux->received(c.reply + mux_frame(1, "abc"));
    EXPECT_EQ(f.session->payloads(), std::vector<std::string>{"abc"}) << c.reply;
    if (c.ok) {
      EXPECT_NO_THROW(f.mux->wait_for_connection(5)) << c.reply;
    } else {
      EXPECT_THROW(f.mux->wait_for_connection(5), vora::exception) << c.reply;
    }
  }
}

TEST(Mux, SilenceAndCloseFailTheWaiter) {
  {
    mux_fixture f;
    EXPECT_THROW(f.mux->wait_for_connection(1), vora::exception);
  }
  mux_fixture f;
  std::atomic<int> waiter_tid{0};
  auto waiter = std::async(std::launch::async, [&] {
    waiter_tid = conntest::current_thread_tid();
    f.mux->wait_for_connection(60);
  });
  ASSERT_TRUE(conntest::wait_until([&] { return waiter_tid != 0; }));
  ASSERT_TRUE(conntest::wait_until_blocked(waiter_tid));
  f.mux->close();
  EXPECT_THROW(waiter.get(), vora::exception);
}

TEST(Mux, ABurstOfKeepAlivesInOneFrameIsQueuedOrClosesOnFewThreads) {
  const size_t threads_before = conntest::live_thread_count();
  mux_fixture f;
  f.mux->received(relay_vector({"mux_reply.ok"}));
  std::string burst;
  for (int i = 0; i < 100000; ++i) burst += vora::rptPacket::frame("result 0\n");
  f.mux->received(vora::rptSRMux::frame(0, burst));
  // The filter's delivery threads, and nothing per payload.
  EXPECT_LE(conntest::live_thread_count(), threads_before + vora::max_delivery_threads);
  // More than the handlers can take at once: the connection goes, and the process stays.
  ASSERT_TRUE(conntest::wait_until([&] { return f.lower->close_count() == 1; }));
  EXPECT_THROW(f.mux->get_rpc()->ping(), vora::exception);
}

TEST(Mux, FramesInEverySplitDeliverIdentically) {
  const std::string stream = relay_vector({"mux_reply.ok"}) + mux_frame(1, "") + mux_frame(7, "skipped") +
                             mux_frame(1, "session bytes") + mux_frame(3, "no sink") + mux_frame(2, "message") +
                             relay_vector({"mux_frame.65535.x"}) + mux_frame(1, std::string(300, '\0'));
  std::vector<std::vector<std::string>> splits;
  for (size_t cut = 1; cut < stream.size(); ++cut) splits.push_back({stream.substr(0, cut), stream.substr(cut)});
  std::mt19937 random(11);
  for (int round = 0; round < 50; ++round) {
    std::vector<std::string> pieces;
    for (size_t at = 0; at < stream.size();) {
      size_t size = std::uniform_int_distribution<size_t>(1, 13)(random);
      pieces.push_back(stream.substr(at, size));
      at += size;
    }
    splits.push_back(pieces);
  }
  for (const std::vector<std::string>& pieces : splits) {
    mux_fixture f;
    for (const std::string& piece : pieces) f.mux->received(piece);
    ASSERT_EQ(f.session->payloads(), (std::vector<std::string>{"", "session bytes", std::string(300, '\0')}));
    ASSERT_EQ(f.messages->payloads(), std::vector<std::string>{"message"});
    EXPECT_EQ(f.session->broken_count(), 0);
  }
}

TEST(Mux, ViewSendsOneFramePerPayload) {
  mux_fixture f;
  f.session_view->send("abc");
  f.message_view->send("");
  EXPECT_EQ(f.lower->sends(), (std::vector<std::string>{relay_vector({"mux_request"}), mux_frame(1, "abc"), mux_frame(2, "")}));
}

// The view keeps its frame buffer between sends: a long frame and a short one
// after it, and a send made again from below while a frame goes out, must
// each leave with exactly their own bytes.
class reentering_transport : public rptTransport {
 public:
  void send(const std::string& data) override {
    if (data.size() > 6 && data.substr(6) == "outer" && !view.empty()) {
      object<rptTransport> again = std::exchange(view, object<rptTransport>());
      again->send("inner");
    }
    sends.push_back(data);
  }
  void close() override {}
  void set_sink(object<rptTransportSink>) override {}

  object<rptTransport> view;
  std::vector<std::string> sends;
};

TEST(Mux, ViewFramesStayWholeAcrossSendsAndSendsFromBelow) {
  object<reentering_transport> lower(new reentering_transport);
  object<vora::rptSRMux> mux(new vora::rptSRMux(object<vora::rpcWrapperSink>()));
  mux->start(lower);
  object<rptTransport> view = mux->get_session_channel(object<recording_sink>(new recording_sink));
  const std::string long_payload(300000, 'x');
  view->send(long_payload);
  view->send("ab");
  lower->view = view;
  view->send("outer");
  view->send("cd");
  EXPECT_EQ(lower->sends, (std::vector<std::string>{vora::rptSRMux::handshake_request, vora::rptSRMux::frame(1, long_payload),
                                                    vora::rptSRMux::frame(1, "ab"), vora::rptSRMux::frame(1, "inner"),
                                                    vora::rptSRMux::frame(1, "outer"), vora::rptSRMux::frame(1, "cd")}));
  lower->view.reset();
  mux->close();
}

TEST(Mux, FrameLengthLimit) {
  std::string header_at_limit("\x00\x01\x01\x31\x2d\x00", 6);      // 20000000
  std::string header_over_limit("\x00\x01\x01\x31\x2d\x01", 6);    // 20000001
  {
    mux_fixture f;
    f.mux->received(relay_vector({"mux_reply.ok"}) + header_at_limit);
    EXPECT_EQ(f.session->broken_count(), 0);
    EXPECT_EQ(f.lower->close_count(), 0);
  }
  mux_fixture f;
  f.mux->received(relay_vector({"mux_reply.ok"}) + header_over_limit);
  EXPECT_EQ(f.session->broken_count(), 1);
  EXPECT_EQ(f.messages->broken_count(), 1);
  EXPECT_EQ(f.lower->close_count(), 1);
}

TEST(Mux, MalformedReplyCloses) {
  mux_fixture f;
  f.mux->received("garbage line\r\n\r\n");
  EXPECT_EQ(f.session->broken_count(), 1);
  EXPECT_EQ(f.lower->close_count(), 1);
}

// Closes a view again from inside broken, as a layer above may.
class reclosing_sink : public recording_sink {
 public:
  object<rptTransport> view;
  void broken() override {
    recording_sink::broken();
    if (!view.empty()) view->close();
  }
};

class counting_rpc_sink : public vora::rpcWrapperSink {
 public:
  std::atomic<int> closed_count{0};
  void closed() override { ++closed_count; }
};

TEST(Mux, ClosingAnyViewClosesAllOnceAndFreesEverything) {
  for (int closer = 0; closer < 4; ++closer) {
    const size_t baseline = conntest::settled_live_object_count();
    {
      object<counting_rpc_sink> rpc_sink(new counting_rpc_sink);
      object<recording_transport> lower(new recording_transport);
      object<vora::rptSRMux> mux(new vora::rptSRMux(rpc_sink));
      mux->start(lower);
      object<reclosing_sink> session(new reclosing_sink);
      object<reclosing_sink> messages(new reclosing_sink);
      session->view = mux->get_session_channel(session);
      messages->view = mux->get_message_channel(messages);
      object<rptTransport> control = mux->get_channel(0);
      switch (closer) {
        case 0: session->view->close(); break;
        case 1: messages->view->close(); break;
        case 2: control->close(); break;
        default: mux->broken(); break;
      }
      mux->close();
      EXPECT_EQ(session->broken_count(), 1);
      EXPECT_EQ(messages->broken_count(), 1);
      EXPECT_EQ(lower->close_count(), 1);
      ASSERT_TRUE(conntest::wait_until([&] { return rpc_sink->closed_count == 1; }));
      EXPECT_TRUE(mux->get_rpc().empty());
      EXPECT_THROW(mux->wait_for_connection(1), vora::exception);
      session->view.reset();
      messages->view.reset();
    }
    EXPECT_TRUE(conntest::live_objects_back_to(baseline)) << closer;
  }
}

}  // namespace

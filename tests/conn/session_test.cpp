#include "vora-rpt/conn/vora-session.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "tests/conn/support/conn_support.h"

namespace {

using conntest::recording_sink;
using conntest::recording_transport;
using conntest::relay_vector;
using vora::object;

TEST(SessionRequest, MatchesTheRelayCodec) {
  struct request_case {
    int32_t port;
    std::string id, key;
    bool always;
  };
  const std::vector<request_case> cases = {
      {20003, "1:20002", "secret", false}, {20003, "", "", false}, {20003, "1:20002", "", false},
      {20003, "1:20002", "secret", true},  {7, "a b", "k", false}, {-5, "", "x", false},
  };
  for (const request_case& c : cases) {
    std::vector<std::string> arguments = {"session_request", std::to_string(c.port), c.id.empty() ? "" : c.id,
                                          c.key, "V"};
    if (c.always) arguments.push_back("always");
    EXPECT_EQ(vora::rptSession::request(c.port, c.id, c.key, c.always, 'V'), relay_vector(arguments))
        << c.id << "/" << c.key;
  }
  EXPECT_EQ(vora::rptSession::request(7, "a b", "k", false, 'V').find("ID: a+b\r\n"), 17u);
}

TEST(SessionRequest, KeySuffixDefaultsToTheRelaysValue) { EXPECT_EQ(vora::session_key_suffix(), 'V'); }

struct session_fixture {
  object<recording_sink> sink{new recording_sink};
  object<recording_transport> lower{new recording_transport};
  object<vora::rptSession> session{new vora::rptSession(sink, false)};
};

TEST(Session, ReplyAndStreamBytesInOneSegment) {
  session_fixture f;
  f.session->send("early");
  f.session->send_request(20003, "1:20002", "secret", f.lower);
  ASSERT_EQ(f.lower->sends().size(), 1u);
  f.session->received(relay_vector({"session_reply.ok"}) + "stream");
  EXPECT_EQ(f.sink->payloads(), std::vector<std::string>{"stream"});
  // What was sent before the reply follows it; later sends go straight on.
  f.session->send("late");
  EXPECT_EQ(f.lower->sends(), (std::vector<std::string>{relay_vector({"session_request.id_key"}), "early", "late"}));
  vora::http_resp reply = f.session->wait_for_response(10);
  EXPECT_EQ(reply.status_code(), 200);
  EXPECT_TRUE(reply.body.empty());
  f.session->received("more");
  EXPECT_EQ(f.sink->payloads(), (std::vector<std::string>{"stream", "more"}));
}

TEST(Session, ReplyHeadInEverySplit) {
  const std::string reply = relay_vector({"session_reply.redirect"});
  for (size_t cut = 1; cut < reply.size(); ++cut) {
    session_fixture f;
    f.session->send_request(0, "", "", f.lower);
    f.session->received(reply.substr(0, cut));
    f.session->received(reply.substr(cut));
    vora::http_resp got = f.session->wait_for_response(10);
    EXPECT_EQ(got.status_code(), 302);
    EXPECT_EQ(got.headers["Location"], "127.0.0.1:9");
    EXPECT_TRUE(f.sink->payloads().empty());
  }
}

TEST(Session, WaitFailsOnSilenceAndOnClose) {
  {
    session_fixture f;
    f.session->send_request(0, "", "", f.lower);
    EXPECT_THROW(f.session->wait_for_response(1), vora::exception);
  }
  session_fixture f;
  f.session->send_request(0, "", "", f.lower);
  auto waiter = std::async(std::launch::async, [&] { f.session->wait_for_response(60); });
  f.session->broken();
  EXPECT_THROW(waiter.get(), vora::exception);
  EXPECT_EQ(f.sink->broken_count(), 1);
  EXPECT_EQ(f.lower->close_count(), 1);
}

TEST(Session, FailuresClose) {
  {
    session_fixture f;
    f.lower->fail_sends = true;
    EXPECT_NO_THROW(f.session->send_request(0, "", "", f.lower));
    EXPECT_EQ(f.sink->broken_count(), 1);
  }
  {
    session_fixture f;
    f.session->send_request(0, "", "", f.lower);
    f.session->received("not a reply\r\n\r\n");
    EXPECT_EQ(f.sink->broken_count(), 1);
    EXPECT_EQ(f.lower->close_count(), 1);
  }
  session_fixture f;
  EXPECT_THROW(f.session->set_sink(f.sink), vora::exception);
}

}  // namespace

/*
 * Runs the control client against a real test relay process and checks both ends of the
 * conversation. The fixture starts a relay, connects a multiplexer to it and makes the client on
 * top. Tests first tell the relay over its command channel how to answer, then make the call, then
 * read the relay's own record or the exception. Refusals by the relay arrive as
 * control_rpc::exception with its code, while time-outs and broken connections arrive as
 * vora::exception. The last two tests need no relay: one uses an empty wrapper, the other formats
 * error codes as text.
 */
#include "client/app/control_rpc.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "client/gui/lang-store.h"
#include "tests/app/support/library_start.h"
#include "tests/relay/relay_process.h"
#include "tests/relay/relay_mux.h"
#include "tests/support/temp_folder.h"
#include "vora-rpt/core/vora-exception.h"
#include "vora-rpt/core/vora-file.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/net/vora-rptsocket.h"
#include "vora-rpt/net/vora-socket.h"

namespace {

using orx::control_rpc;
using vora::object;

// A multiplexer connection to the test relay and the control client over it.
class ControlRpc : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    orx::test::start_library_once();
  }

  void SetUp() override {
    mux_ = orx_test::connect_relay_mux(relay_.mux_port());
    rpc_ = orx::make_control_rpc(mux_);
  }

  // The client goes before the multiplexer it talks through. The check covers a SetUp that failed
  // before a connection existed.
  void TearDown() override {
    rpc_ = object<control_rpc>();
    if (mux_) mux_->close();
  }

  // The relay's record of the n-th call it received (JSON text).
  std::string call_entry(int n) { return relay_.command("wait call " + std::to_string(n) + " 10"); }

  // Each test has its own fixture object and so its own relay process, which is why call numbers
  // start at 1 and settings such as a forced reply do not leak into other tests. Declared first,
  // the relay is destroyed after the handles that use it.
  orx_test::relay_process relay_{ORX_SOURCE_DIR, {"--seed", "3"}};
  object<vora::rptSRMux> mux_;
  object<control_rpc> rpc_;
};

// A byte string as the relay's log writes it: JSON text, one character per byte.
std::string json_text(const std::string& bytes) {
  std::string out = "\"";
  // The unsigned type matters for bytes from 0x80 up: as a negative char, 0xe9 would be widened
  // and printed as ffffffe9 instead of 00e9.
  for (const unsigned char c : bytes) {
    // The longest text is a backslash, the letter u and four digits, six characters plus the
    // terminator.
    char escaped[8];
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20 || c > 0x7e) {
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

TEST_F(ControlRpc, EachMethodSendsItsNumberAndArgumentsInOrder) {
  // The digest is raw bytes, so the expected argument text has to pass through json_text to match
  // the relay's log.
  const std::string digest = orx::login_digest("secret", "challenge");
  struct method_case {
    int method;
    std::string name;
    std::function<void(control_rpc&)> call;
    std::string args;
  };
  // Some methods reshape what they are given: send_proxy_notification joins the code and the text
  // into one argument, and announce_http_tunnel puts a 0 before its three values.
  const method_case cases[] = {
      {8, "get_login_challenge", [](control_rpc& r) { EXPECT_FALSE(r.get_login_challenge().empty()); }, "[]"},
      {9, "login", [&](control_rpc& r) { r.login("desk-user", digest); },
       "[\"desk-user\"," + json_text(digest) + "]"},
      {10, "is_login_required", [](control_rpc& r) { EXPECT_FALSE(r.is_login_required()); }, "[]"},
      {11, "create_session", [](control_rpc& r) { r.create_session(); }, "[]"},
      {13, "send_proxy_log", [](control_rpc& r) { r.send_proxy_log("proxy line"); }, "[\"proxy line\"]"},
      {16, "report_peer_version", [](control_rpc& r) { r.report_peer_version("3.0.4"); }, "[\"3.0.4\"]"},
      {18, "set_language", [](control_rpc& r) { r.set_language("de"); }, "[\"de\"]"},
      {21, "rejoin_session", [](control_rpc& r) { r.rejoin_session("7:20002"); }, "[\"7:20002\"]"},
      {22, "end_session", [](control_rpc& r) { r.end_session(); }, "[]"},
      {23, "start_session", [](control_rpc& r) { r.start_session(); }, "[]"},
      {24, "send_proxy_notification", [](control_rpc& r) { r.send_proxy_notification("123456", "a=b"); },
       "[\"CODE=123456&a=b\"]"},
      {25, "announce_http_tunnel", [](control_rpc& r) { r.announce_http_tunnel(7615, true, false); },
       "[0,7615,true,false]"},
      {27, "get_additional_servers", [](control_rpc& r) { EXPECT_TRUE(r.get_additional_servers().empty()); },
       "[]"},
      {29, "get_server_plugins", [](control_rpc& r) { EXPECT_TRUE(r.get_server_plugins().empty()); }, "[]"},
      // With both id and key the number is left out; with either missing only the number goes.
      {30, "client_join", [](control_rpc& r) { r.client_join(1234, "7:20002", "k3y"); },
       "[\"\",\"7:20002\",\"k3y\"]"},
      {30, "client_join", [](control_rpc& r) { r.client_join(-5, "7:20002", ""); }, "[\"-5\",\"\",\"\"]"},
      {31, "set_session_code", [](control_rpc& r) { r.set_session_code("1048575"); }, "[\"1048575\"]"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.call(*rpc_.get());
    // The number is counted here, not read from the call, so a method that made two calls or none
    // would throw off the entries after it.
    const std::string entry = call_entry(++n);
    // The closing brace after the arguments is part of the search, so an extra argument at the end
    // would not go unnoticed.
    EXPECT_NE(entry.find("\"method\":" + std::to_string(c.method) + ",\"name\":\"" + c.name + "\",\"args\":" +
                         c.args + "}"),
              std::string::npos)
        << entry;
  }
}

TEST_F(ControlRpc, ReplyKindsOtherThanTheExpectedOneFailWithCodeOne) {
  const std::pair<std::string, std::function<void()>> cases[] = {
      {"result 16 kind 3", [&] { rpc_->report_peer_version("3.0.4"); }},
      {"result 27 kind 2", [&] { rpc_->get_additional_servers(); }},
      {"result 23 kind 7", [&] { rpc_->start_session(); }},
  };
  for (const auto& [setup, call] : cases) {
    relay_.command(setup);
    try {
      // Reaching the line after the call means nothing was thrown. An exception of another type is
      // not caught here and fails the test by itself.
      call();
      ADD_FAILURE() << setup << ": no failure";
    } catch (const control_rpc::exception& failure) {
      // Code 1 is the one that format_server_error turns into the protocol error text.
      EXPECT_EQ(failure.code, 1) << setup;
    }
  }
}

TEST_F(ControlRpc, AFailedReplyCarriesTheRelaysCode) {
  // The relay's number passes through unchanged; 16 is the code for an unknown session in the
  // error text test below.
  relay_.command("result 30 fail 16");
  try {
    rpc_->client_join(1234, "", "");
    ADD_FAILURE() << "no failure";
  } catch (const control_rpc::exception& failure) {
    EXPECT_EQ(failure.code, 16);
  }
}

TEST_F(ControlRpc, ResultsComeOutInTheRelaysOrder) {
  // Raw string literals carry the JSON quotes unescaped. The second plugin has no version, so
  // entries need not share the same fields.
  relay_.command(R"(servers ["relay-a:443","relay-b:80"])");
  relay_.command(R"(plugins [{"name":"desktop","version":"3"},{"name":"files"}])");
  EXPECT_EQ(rpc_->get_additional_servers(), (std::vector<std::string>{"relay-a:443", "relay-b:80"}));
  const auto plugins = rpc_->get_server_plugins();
  ASSERT_EQ(plugins.size(), 2u);
  EXPECT_EQ(plugins[0].at("name"), "desktop");
  EXPECT_EQ(plugins[0].at("version"), "3");
  EXPECT_EQ(plugins[1].at("name"), "files");

  const auto session = rpc_->create_session();
  // A session has two neighbouring ports. The id and both ports are then looked up in the relay's
  // own list, which shows that the client read the fields in the right order.
  EXPECT_EQ(session.last_port, session.first_port + 1);
  EXPECT_FALSE(session.session_key.empty());
  const std::string sessions = relay_.command("sessions");
  EXPECT_NE(sessions.find("{\"id\":\"" + session.session_id + "\",\"first_port\":" +
                          std::to_string(session.first_port) + ",\"last_port\":" + std::to_string(session.last_port)),
            std::string::npos)
      << sessions;
}

TEST_F(ControlRpc, LoginWithTheDigestOfPasswordAndChallenge) {
  relay_.command("login desk-user pa55");
  EXPECT_TRUE(rpc_->is_login_required());
  const std::string challenge = rpc_->get_login_challenge();
  const std::string digest = orx::login_digest("pa55", challenge);
  EXPECT_EQ(digest.size(), 16u) << "the raw digest, not its hex text";
  // The digest is the MD5 of the password followed directly by the challenge. The order matters,
  // since the relay computes the same text for its comparison.
  EXPECT_EQ(digest, vora::md5_digest("pa55" + challenge));
  try {
    rpc_->login("desk-user", orx::login_digest("wrong", challenge));
    ADD_FAILURE() << "a wrong password was accepted";
  } catch (const control_rpc::exception& failure) {
    EXPECT_EQ(failure.code, 8);
  }
  // A digest holds for the challenge it was made from, so the second attempt asks for a challenge
  // again and computes a new one.
  rpc_->login("desk-user", orx::login_digest("pa55", rpc_->get_login_challenge()));
}

TEST_F(ControlRpc, ATimedCallEndsWhenNoReplyComes) {
  relay_.command("result 16 noreply");
  try {
    // The second argument limits the wait. No reply comes, so there is no relay code to report and
    // the failure is a vora::exception.
    rpc_->report_peer_version("3.0.4", 1);
    ADD_FAILURE() << "no time-out";
  } catch (const vora::exception& failure) {
    EXPECT_EQ(failure.code(), 20005);
  }
}

TEST_F(ControlRpc, ABrokenConnectionEndsAWaitingCall) {
  relay_.command("result 22 noreply");
  relay_.command("delay 22 0");
  // The drop must happen while end_session is waiting. The thread therefore first waits until the
  // relay has recorded the call; dropping earlier would test a call on a dead connection instead.
  std::thread dropper([&] {
    relay_.command("wait call 1 10");
    relay_.command("drop all");
  });
  try {
    rpc_->end_session();
    ADD_FAILURE() << "the call returned";
  } catch (const vora::exception& failure) {
    EXPECT_EQ(failure.code(), 22015);
  }
  // The thread uses the fixture's relay, so it has to end before the fixture is destroyed.
  dropper.join();
}

TEST_F(ControlRpc, ReleasingTheLastHandleClosesTheControlConnection) {
  rpc_->start_session();
  // Assigning an empty handle releases the client. The fixture still holds the multiplexer open,
  // so the closed connection the relay reports comes from that release.
  rpc_ = object<control_rpc>();
  const std::string closed = relay_.command("wait closed 1 10");
  EXPECT_NE(closed.find("\"conn\":\"c1\""), std::string::npos) << closed;
}

TEST(ControlRpcWithoutWrapper, CallsFailWithTheEmptyHandleError) {
  object<control_rpc> rpc(new control_rpc(object<vora::rpcWrapper>()));
  try {
    rpc->start_session();
    ADD_FAILURE() << "the call returned";
  } catch (const vora::exception& failure) {
    // This is the same code as for a time-out, so the number alone does not tell the two failures
    // apart.
    EXPECT_EQ(failure.code(), 20005);
  }
  rpc = object<control_rpc>();  // and its release does not throw
}

TEST(ServerError, RunningTextWithTheServerThenTheCodesText) {
  orx::test::temp_folder folder;
  // The running text names the server twice, and both places are filled in. The codes 17 and -4
  // have no text of their own here and give the same general error as 3.
  orx::test::write_binary_file(folder / "LangEnglish.ini",
                               "[English]\r\n"
                               "generic_ERROR_E_RUNNING=@server@ says (@server@):\r\n"
                               "generic_ERROR_E_ERROR=an error\r\n"
                               "generic_ERROR_E_PROTOCOL=a protocol error\r\n"
                               "generic_ERROR_E_NO_SESSION=no such session\r\n"
                               "generic_ERROR_E_PASSWORD=wrong password\r\n");
  load_language_files(folder.path().string(), {"English"}, true);
  set_current_language("English");
  const std::pair<int32_t, std::string> cases[] = {
      {1, "a protocol error"}, {3, "an error"},   {8, "wrong password"},
      {16, "no such session"}, {17, "an error"}, {-4, "an error"},
  };
  for (const auto& [code, tail] : cases) {
    // The text for the code follows the colon with no space between.
    EXPECT_EQ(orx::format_server_error("relay.example", code), "relay.example says (relay.example):" + tail)
        << code;
  }
}

}  // namespace

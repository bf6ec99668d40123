// The WinINet tunnel against the test relay's tunnel fronts: bytes both ways
// through renewals, ok.cgi before every POST, a refused POST, connect
// failures and time-outs, close and send after it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/net/pac_environment.h"
#include "tests/net/support/net_support.h"
#include "tests/net/support/tls_support.h"
#include "tests/net/support/tunnel_support.h"
#include "tests/net/support/wininet_support.h"
#include "tests/relay/relay_process.h"
#include "tests/support/tools.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/net/vora-wininet.h"

namespace {

using nettest::count_of;
using nettest::recording_sink;
using vora::object;

// Runs the WinINet tunnel against a test relay and, for failures the relay does not play, against
// a server with scripted replies. The tunnel carries download bytes in GET responses and upload
// bytes in POST bodies, with a request to ok.cgi ahead of each POST, and it reports its end to a
// sink. One relay process serves the whole fixture, so its log and modes are reset before each
// test. The checks combine what the sink received, what the relay or server logged, and the error
// codes thrown by connect and send.
class WinInetTunnel : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    relay_ = std::make_unique<nettest::fronted_relay>();
  }
  static void TearDownTestSuite() { relay_.reset(); }

  void SetUp() override {
    nettest::start_library();
    relay_->command("clear");
    relay_->command("tunnel length 1048576");
    // The modes last in the shared relay, so a stall or refusal set by one test would otherwise
    // reach the next.
    for (const char* leg : {"get", "post", "ok"}) relay_->command(std::string("tunnel ") + leg + " normal");
  }

  nettest::wininet_route route(bool secure) const { return relay_->route(secure); }
  std::string relay_log() { return relay_->command("log"); }

  pactest::proxy_environment no_proxy_;  // the system's settings: straight to the relay
  static std::unique_ptr<nettest::fronted_relay> relay_;
};

std::unique_ptr<nettest::fronted_relay> WinInetTunnel::relay_;

TEST_F(WinInetTunnel, CarriesBytesBothWaysOverHttpAndHttpsThroughRenewals) {
  // A short body length forces renewals: the exchange below is of 1200 x 1024 = 1,228,800 bytes,
  // far more than one body of 40,000 carries.
  relay_->command("tunnel length 40000");
  for (bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "https" : "http");
    // Empties the log for each scheme, so the counts below belong to one session.
    relay_->command("clear");
    nettest::wininet_session session(relay_->mux_port(), route(secure), secure ? "5102" : "5101");
    std::string why;
    EXPECT_TRUE(session.exchange_both_ways(1200 * 1024, 8192, secure ? 3 : 2, why)) << why;
    const std::string log = relay_log();
    EXPECT_GE(count_of(log, "\"method\":\"GET\""), 3u) << "the GET was renewed after each body";
    EXPECT_GE(count_of(log, "\"method\":\"POST\""), 2u) << "the POST was renewed after its length";
    EXPECT_EQ(count_of(log, "\"target\":\"/cgi-bin/ok.cgi\""), count_of(log, "\"method\":\"POST\""))
        << "ok.cgi before every POST";
    // Checked while the session is still open: renewing a GET or POST must not look like the end
    // of the tunnel.
    EXPECT_EQ(session.client_received->broken_count(), 0);
  }
}

// The number of tunnel requests the relay has seen.
size_t http_requests(const std::string& log) { return count_of(log, "\"kind\":\"http_request\""); }

TEST_F(WinInetTunnel, PathIdIsInRangeAndDiffersBetweenTunnels) {
  std::vector<std::string> ids;
  for (int i = 0; i < 2; ++i) {
    nettest::wininet_session session(relay_->mux_port(), route(false), std::to_string(5103 + i));
    const std::string log = relay_log();
    // The log is not cleared between the two tunnels, so the search runs from the end to find the
    // newer one's request.
    size_t at = log.rfind("/cgi-bin/orx.cgi?id=");
    ASSERT_NE(at, std::string::npos) << log;
    // The searched text is 20 characters long, so the id starts 20 past the match and runs to the
    // next '&'. From "id=123&port=9" it takes "123".
    std::string id = log.substr(at + 20, log.find('&', at) - at - 20);
    EXPECT_LT(std::stoi(id), 30000) << id;
    EXPECT_NE(log.find("&port=" + std::to_string(relay_->mux_port())), std::string::npos);
    ids.push_back(id);
  }
  // Two draws of 30000 rarely agree; a fixed id would always.
  EXPECT_NE(ids[0], ids[1]);
}

TEST_F(WinInetTunnel, ConnectTimeOutLeavesNoThreadMakingRequests) {
  // With ok.cgi left unanswered the POST can't start, so connect has to give up by itself.
  relay_->command("tunnel ok stall");
  object<recording_sink> sink(new recording_sink);
  object<vora::wininet> tunnel(new vora::wininet(sink));
  auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(nettest::code_of([&] {
              tunnel->connect(1, "127.0.0.1", relay_->tunnel_port(), relay_->mux_port(), false, "127.0.0.1", nullptr);
            }),
            20005);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
  // The upload thread's stalled ok.cgi is ended, and nothing follows it.
  const size_t seen = http_requests(relay_log());
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::string log = relay_log();
  EXPECT_EQ(http_requests(log), seen) << log;
  EXPECT_EQ(count_of(log, "\"method\":\"POST\""), 0u);
  EXPECT_EQ(sink->broken_count(), 0) << "a tunnel that never ran is not broken";
  // code_of gives the code of the thrown exception, and 0 stands for no exception.
  EXPECT_NE(nettest::code_of([&] { tunnel->send("late"); }), 0) << "send after close throws";
}

TEST_F(WinInetTunnel, SendBeforeConnectWaitsForThePostAndSendAfterCloseThrows) {
  object<recording_sink> sink(new recording_sink);
  object<vora::wininet> tunnel(new vora::wininet(sink));
  // Sent before there is a connection, so the tunnel has to keep the bytes until its POST is
  // running.
  tunnel->send("ORXMUX / HTTP/1.0\r\n\r\n");
  tunnel->connect(10, "127.0.0.1", relay_->tunnel_port(), relay_->mux_port(), false, "127.0.0.1", nullptr);
  ASSERT_TRUE(nettest::wait_until([&] { return sink->data().find("ORXMUX") != std::string::npos; }))
      << "the buffered handshake went out once the POST ran";
  {
    // close is called with the global lock held, and the lock is released before the checks that
    // follow.
    vora::global_guard hold;
    tunnel->close();
  }
  EXPECT_EQ(nettest::code_of([&] { tunnel->send("x"); }), 20005);
  EXPECT_EQ(nettest::code_of([&] { tunnel->set_sink(object<rptTransportSink>()); }), 20005);
  EXPECT_EQ(sink->broken_count(), 1) << "close of a running tunnel reports broken once";
  // Lets the poller go round before counting again, so that a second report still under way would
  // be seen.
  EXPECT_TRUE(nettest::wait_for_poller_rounds());
  EXPECT_EQ(sink->broken_count(), 1);
}

TEST_F(WinInetTunnel, RelayEndingTheTunnelIsBrokenOnce) {
  object<recording_sink> sink(new recording_sink);
  object<vora::wininet> tunnel(new vora::wininet(sink));
  tunnel->connect(10, "127.0.0.1", relay_->tunnel_port(), relay_->mux_port(), false, "127.0.0.1", nullptr);
  tunnel->send("ORXMUX / HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(nettest::wait_until([&] { return sink->data().find("ORXMUX") != std::string::npos; }));
  // Here the relay ends the tunnel, not the client, and the sink must still hear of it exactly
  // once, with nothing delivered afterwards.
  relay_->command("drop all");
  EXPECT_TRUE(nettest::wait_until([&] { return sink->broken_count() > 0; }));
  EXPECT_TRUE(nettest::wait_for_poller_rounds());
  EXPECT_EQ(sink->broken_count(), 1);
  EXPECT_FALSE(sink->anything_after_broken());
}

TEST_F(WinInetTunnel, RefusedFirstGetFailsTheConnectWithTheErrorLine) {
  // Must exist before connect is called, since the lines to check are logged during the call.
  nettest::log_capture log;
  relay_->command("tunnel get refuse 503");
  object<recording_sink> sink(new recording_sink);
  object<vora::wininet> tunnel(new vora::wininet(sink));
  EXPECT_EQ(nettest::code_of([&] {
              tunnel->connect(10, "127.0.0.1", relay_->tunnel_port(), relay_->mux_port(), false, "127.0.0.1", nullptr);
            }),
            20005);
  // The relay's status 503 appears in the log line, while the caller gets the tunnel's own code,
  // 20005.
  EXPECT_NE(log.text().find("error code: 503"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("connection error for "), std::string::npos);
  EXPECT_NE(log.text().find("from: download"), std::string::npos);
}

TEST(WinInetTunnelPost, PostThatFailsOrIsNotOkDisconnectsInsteadOfRenewing) {
  // This test stands outside the fixture, so it sets up the direct connection and starts the
  // library itself.
  pactest::proxy_environment no_proxy;
  nettest::start_library();
  struct row {
    const char* what;
    std::string post_step;
    const char* logged;
  } rows[] = {
      {"status 500", "{\"reply\": \"HTTP/1.1 500 Oops\\r\\nContent-Length: 0\\r\\n\\r\\n\"}", "result for POST: 500"},
      {"no answer", "{\"reply\": \"\", \"close\": true}", "Warning: cannot get result code for POST"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    nettest::log_capture log;
    // Announces 100,000 bytes but brings only 50, which keeps the download unfinished while the
    // upload side fails.
    const std::string get = orx::test::json_quote("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(50, 'g'));
    // The replies are used in the order of the requests: the download's GET, then ok.cgi, then the
    // POST under test.
    auto front = nettest::scripted_proxy::with_script(
        "[{\"reply\": " + get + ", \"pace\": [60, 30]}, {\"reply\": \"HTTP/1.1 200 OK\\r\\nContent-Length: 2\\r\\n\\r\\nOK\"}, " +
        r.post_step + "]");
    object<recording_sink> sink(new recording_sink);
    object<vora::wininet> tunnel(new vora::wininet(sink));
    tunnel->connect(10, "127.0.0.1", front.port(), 7, false, "127.0.0.1", nullptr);
    tunnel->send(std::string(1000000, 'u'));  // more than any POST's length
    EXPECT_TRUE(nettest::wait_until([&] { return sink->broken_count() > 0; }, std::chrono::seconds(30)));
    EXPECT_NE(log.text().find(r.logged), std::string::npos) << log.text();
    EXPECT_TRUE(nettest::wait_for_poller_rounds());
    EXPECT_EQ(sink->broken_count(), 1);
    // The three are the GET, ok.cgi and the failed POST. A renewal would add at least a fourth.
    EXPECT_EQ(front.requests().size(), 3u) << "no POST after the failed one";
    EXPECT_EQ(nettest::code_of([&] { tunnel->send("x"); }), 20005);
  }
}

// The first challenge decides. With Digest first, connect fails without showing the credential
// prompt, even though Basic is also offered; with Basic first, the user is asked.
TEST(WinInetTunnelChallenge, FirstChallengeDigestIsRefusedUnasked) {
  ::setenv("ORX_HEADLESS", "1", 1);
  nettest::start_library();
  struct row {
    // The quotes carry an extra backslash because these strings are pasted unquoted into the JSON
    // script below. The line ends in the reply are escaped for the same reason.
    std::vector<std::string> challenges;
    bool asks;
  } rows[] = {
      {{"Digest realm=\\\"orx\\\", nonce=\\\"n\\\"", "Basic realm=\\\"orx\\\""}, false},
      {{"Basic realm=\\\"orx\\\"", "Digest realm=\\\"orx\\\", nonce=\\\"n\\\""}, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.challenges[0]);
    std::string reply = "HTTP/1.1 407 Proxy Authentication Required\\r\\n";
    for (const auto& c : r.challenges) reply += "Proxy-Authenticate: " + c + "\\r\\n";
    reply += "Content-Length: 0\\r\\n\\r\\n";
    auto proxy = nettest::scripted_proxy::with_script("[{\"reply\": \"" + reply + "\"}]");
    pactest::proxy_environment settings;
    settings.set_number("", "ProxyEnable", 1);
    // Sends the connection to the scripted server as proxy, so the name relay.example does not
    // have to exist.
    settings.set_text("", "ProxyServer", "127.0.0.1:" + std::to_string(proxy.port()));
    nettest::owner_window owner;
    // Cancels the prompt if one appears, so both rows end in the same error and the number of
    // answers tells them apart.
    nettest::credential_answerer canceller("", "", true);
    nettest::log_capture log;
    object<recording_sink> sink(new recording_sink);
    object<vora::wininet> tunnel(new vora::wininet(sink));
    EXPECT_EQ(nettest::code_of([&] {
                tunnel->connect(10, "relay.example", 80, 7, false, "relay.example", owner.handle());
              }),
              20005);
    EXPECT_EQ(canceller.answered(), r.asks ? 1 : 0);
    EXPECT_EQ(log.text().find("unsupported") != std::string::npos, !r.asks) << log.text();
    // Looks for the start of the second challenge, "Basic " in the first row and "Digest" in the
    // second, to show that logging does not stop at the one that decides.
    EXPECT_NE(log.text().find("proxy authenticate: " + r.challenges[1].substr(0, 6)), std::string::npos)
        << "every challenge is logged";
  }
}

}  // namespace

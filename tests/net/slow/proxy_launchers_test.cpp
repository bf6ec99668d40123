// The proxy launchers: each squid mode and tinyproxy carry an authorised CONNECT to the
// test relay, log it, and leave no process behind.
#include <gtest/gtest.h>

#include <winsock.h>

#include <functional>
#include <string>

#include "tests/net/support/http_link.h"
#include "tests/net/support/proxy_launchers.h"
#include "tests/relay/relay_process.h"
#include "vora-rpt/net/knet-http-auth.h"
#include "vora-rpt/net/knet-http-ntlm.h"
#include "vora-rpt/net/kstd-http.h"

namespace {

using nettest::exchange;
using nettest::http_link;
using nettest::proxy_scheme;

// The relay is an ordinary member, so each test gets a new one and its handshake count starts from
// nothing. The members are public because the lambdas in the mode table reach them through a
// ProxyLaunchers reference, which protected access would not allow from a test's derived class.
class ProxyLaunchers : public testing::Test {
 public:
  static void SetUpTestSuite() { init_socket(); }
  static void TearDownTestSuite() { WSACleanup(); }

  // Carries no credentials. The modes that log in add theirs to a copy.
  kstd::http connect_request() const {
    auto request = kstd::http::make_request("CONNECT", target_, 1, 1);
    request.set_header("User-Agent", "orx-test");
    return request;
  }

  // After a 200 to CONNECT the link reaches the relay: its multiplexer handshake works.
  void expect_relay_through(http_link& link, const nettest::http_reply& reply) {
    ASSERT_TRUE(reply.complete);
    ASSERT_EQ(reply.head.status_code(), 200);
    ASSERT_TRUE(link.send_all("ORXMUX / HTTP/1.0\r\n\r\n"));
    // Bytes that arrived together with the proxy's reply are already in its body, so the search
    // starts with them.
    std::string seen = reply.body;
    while (seen.find("ORXMUX\r\n\r\n") == std::string::npos) {
      std::string bytes = link.receive();
      // Nothing received means that the link gave no more data. Failing here keeps the loop from
      // spinning for ever.
      ASSERT_FALSE(bytes.empty()) << seen;
      seen += bytes;
    }
    EXPECT_NE(seen.find("Protocol: ORXMUX"), std::string::npos);
  }

  // Sends the CONNECT without credentials to learn what the proxy offers, keyed by lower-case
  // scheme name. Callers open a new link for the request that counts.
  knet::auth_challenges challenges(http_link& link) { return nettest::proxy_challenges(link, connect_request()); }

  orx_test::relay_process relay_{ORX_SOURCE_DIR};
  // Must stay below relay_: members are initialised in the order of their declaration, and this
  // one reads the relay's port.
  std::string target_ = "127.0.0.1:" + std::to_string(relay_.mux_port());
};

TEST_F(ProxyLaunchers, SquidModesCarryAnAuthorisedConnect) {
  ASSERT_TRUE(nettest::squid_proxy::available()) << "squid is not installed";
  struct mode {
    const char* name;
    std::vector<proxy_scheme> schemes;
    const char* logged_user;  // in the access log line of the CONNECT
    std::function<void(ProxyLaunchers&, std::uint16_t)> connect;
  };
  // A dash is what squid logs for a request without a user.
  const std::vector<mode> modes = {
      {"none", {}, "-", [](ProxyLaunchers& t, std::uint16_t port) {
         http_link link(port);
         t.expect_relay_through(link, exchange(link, t.connect_request(), false));
       }},
      {"basic", {proxy_scheme::basic}, "alice", [](ProxyLaunchers& t, std::uint16_t port) {
         http_link link(port);
         auto request = t.connect_request();
         knet::set_basic_auth(request, true, "alice", "wonderland");
         t.expect_relay_through(link, exchange(link, request, false));
       }},
      {"digest", {proxy_scheme::digest}, "bob", [](ProxyLaunchers& t, std::uint16_t port) {
         http_link first(port);
         // A digest answer is computed from the proxy's challenge, so a first link only fetches
         // that challenge.
         const auto offered = t.challenges(first);
         ASSERT_EQ(offered.count("digest"), 1u);
         http_link link(port);
         auto request = t.connect_request();
         knet::set_digest_auth(request, true, offered.at("digest"), "bob", "builder", false, "");
         t.expect_relay_through(link, exchange(link, request, false));
       }},
      {"ntlm", {proxy_scheme::ntlm}, R"(ORXDOMAIN\\carol)", [](ProxyLaunchers& t, std::uint16_t port) {
         // NTLM logs in a connection, not a single request, so both messages and the final CONNECT
         // go over this one link.
         http_link link(port);
         auto request = t.connect_request();
         knet::set_ntlm_auth1(request, true, "orxhost", "orxdomain");
         const auto challenge = exchange(link, request);
         ASSERT_EQ(challenge.head.status_code(), 407);
         knet::set_ntlm_auth3(request, true, challenge.head, "orxhost", "orxdomain", "carol", "secret");
         t.expect_relay_through(link, exchange(link, request, false));
       }},
      {"several", {proxy_scheme::ntlm, proxy_scheme::basic, proxy_scheme::digest}, "alice",
       [](ProxyLaunchers& t, std::uint16_t port) {
         http_link first(port);
         const auto offered = t.challenges(first);
         // All three schemes must be on offer, but only Basic is used below, which is why the log
         // is expected to name alice.
         for (const char* scheme : {"basic", "digest", "ntlm"}) EXPECT_EQ(offered.count(scheme), 1u) << scheme;
         http_link link(port);
         auto request = t.connect_request();
         knet::set_basic_auth(request, true, "alice", "wonderland");
         t.expect_relay_through(link, exchange(link, request, false));
       }},
  };
  for (const auto& m : modes) {
    SCOPED_TRACE(m.name);
    nettest::squid_options options;
    options.schemes = m.schemes;
    nettest::squid_proxy squid(options);
    m.connect(*this, squid.port());
    EXPECT_TRUE(squid.wait_for_access_log("CONNECT " + target_ + " " + m.logged_user))
        << squid.access_log();
    EXPECT_TRUE(squid.stop()) << "squid is still running";
  }
  // Each mode must have made one handshake, so with five modes the command is wait handshake 5 10.
  EXPECT_NE(relay_.command("wait handshake " + std::to_string(modes.size()) + " 10"), "");
}

TEST_F(ProxyLaunchers, SquidShowsQueryTermsInItsLog) {
  nettest::squid_proxy squid;
  http_link link(squid.port());
  // A request to a proxy carries the full address. Squid by default cuts the query off the
  // addresses it logs, so the check below depends on how the launcher sets it up.
  auto request = kstd::http::make_request("GET", "http://" + target_ + "/cgi-bin/orx.cgi?id=5&port=6", 1, 1);
  request.set_header("Host", target_);
  exchange(link, request);  // the relay's multiplexer port answers no HTTP
  EXPECT_TRUE(squid.wait_for_access_log("/cgi-bin/orx.cgi?id=5&port=6")) << squid.access_log();
}

TEST_F(ProxyLaunchers, TinyproxyCarriesAConnect) {
  // A missing tinyproxy fails this test instead of skipping it.
  ASSERT_TRUE(nettest::tinyproxy_proxy::available()) << "tinyproxy is not installed";
  nettest::tinyproxy_proxy tinyproxy;
  http_link link(tinyproxy.port());
  expect_relay_through(link, exchange(link, connect_request(), false));
  EXPECT_TRUE(tinyproxy.wait_for_access_log("CONNECT " + target_)) << tinyproxy.access_log();
  EXPECT_TRUE(tinyproxy.stop()) << "tinyproxy is still running";
}

}  // namespace

// Proxy authentication against a real squid on loopback: Basic
// (basic_ncsa_auth), Digest (digest_file_auth) and NTLM (ntlm_fake_auth),
// with a local web server behind the proxy, reached through the library's
// sockets.
#include <gtest/gtest.h>

#include <winsock.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/net/support/http_link.h"
#include "tests/net/support/proxy_launchers.h"
#include "tests/net/support/tls_support.h"
#include "tests/support/program.h"
#include "vora-rpt/core/kstd-string.h"
#include "vora-rpt/core/kstd-text.h"
#include "vora-rpt/net/knet-http-auth.h"
#include "vora-rpt/net/knet-http-ntlm.h"
#include "vora-rpt/net/kstd-http.h"
#include "vora-rpt/net/vora-ipv4.h"

namespace {

using nettest::exchange;
using nettest::http_link;
using nettest::http_reply;
using nettest::proxy_scheme;

const std::string page_text = "hello from behind the proxy\n";

// One squid and one web server serve the whole suite, held in static members, while each test
// opens its own http_link, so no test inherits another's connection or login state. The proxy port
// is copied per test in SetUp.
class SquidAuth : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    init_socket();
    // A failed fatal assertion only returns from this function. Here that leaves squid_ and web_
    // null, which is what SetUp looks for before it lets a test run.
    ASSERT_TRUE(nettest::squid_proxy::available()) << "squid is not installed";
    nettest::squid_options options;
    options.schemes = {proxy_scheme::digest, proxy_scheme::ntlm, proxy_scheme::basic};
    squid_ = std::make_unique<nettest::squid_proxy>(options);
    // The temporary stream is destroyed at the end of this statement, so the page is flushed and
    // closed before the web server that serves this folder starts.
    std::ofstream(squid_->folder() / "hello.txt") << page_text;
    web_port_ = nettest::free_port();
    web_ = std::make_unique<orx::test::program>(
        orx::test::command({"python3", "-m", "http.server", "--bind", "127.0.0.1", std::to_string(web_port_),
                            "--directory", squid_->folder().string()}));
    ASSERT_TRUE(nettest::wait_for_listener(web_port_, std::chrono::seconds(60))) << "web server did not start";
  }

  static void TearDownTestSuite() {
    // The web server serves out of squid's folder, so it is let go before squid_ is stopped and
    // released.
    web_.reset();
    // squid_ is still null when set-up ended at the availability check, and then there is nothing
    // to stop.
    if (squid_) {
      EXPECT_TRUE(squid_->stop()) << "squid is still running";
    }
    squid_.reset();
    WSACleanup();
  }

  void SetUp() override {
    if (!squid_ || !web_) GTEST_SKIP() << "proxy set-up failed";
    proxy_port_ = squid_->port();
  }

  // Builds the request without credentials; the tests add those. The URL is absolute because a
  // proxy takes the target from the request line, while Host carries just the address and port.
  static kstd::http page_request() {
    const std::string host = vora::iaddr_to_string(vora::iaddr(vora::get_iaddr("127.0.0.1"), web_port_));
    auto request = kstd::http::make_request("GET", "http://" + host + "/hello.txt", 1, 1);
    request.set_header("Host", host);
    request.set_header("User-Agent", "orx-test");
    // NTLM ties the login to the connection, so its second request has to travel on the same one.
    request.set_header("Connection", "keep-alive");
    return request;
  }

  static knet::auth_challenges challenges(http_link& link) { return nettest::proxy_challenges(link, page_request()); }

  static std::unique_ptr<nettest::squid_proxy> squid_;
  static std::unique_ptr<orx::test::program> web_;
  static uint16_t web_port_;
  uint16_t proxy_port_ = 0;
};

std::unique_ptr<nettest::squid_proxy> SquidAuth::squid_;
std::unique_ptr<orx::test::program> SquidAuth::web_;
uint16_t SquidAuth::web_port_ = 0;

TEST_F(SquidAuth, OffersEveryScheme) {
  http_link link(proxy_port_);
  ASSERT_TRUE(link.connected());
  const auto offered = challenges(link);
  EXPECT_EQ(offered.count("basic"), 1u);
  EXPECT_EQ(offered.count("digest"), 1u);
  EXPECT_EQ(offered.count("ntlm"), 1u);
  // The count is asserted again, fatally, because at() below would throw on a missing key.
  ASSERT_EQ(offered.count("digest"), 1u);
  EXPECT_EQ(knet::challenge_realm(offered.at("digest")), "orx-test");
  EXPECT_TRUE(knet::digest_supported(offered.at("digest"), false));
}

TEST_F(SquidAuth, Basic) {
  // Each password gets a fresh link, so the 200 for the right one owes nothing to the refused
  // attempt.
  for (const auto& [password, status] : std::vector<std::pair<std::string, int>>{{"wrong", 407}, {"wonderland", 200}}) {
    http_link link(proxy_port_);
    ASSERT_TRUE(link.connected());
    auto request = page_request();
    knet::set_basic_auth(request, true, "alice", password);
    const http_reply answer = exchange(link, request);
    ASSERT_TRUE(answer.complete);
    EXPECT_EQ(answer.head.status_code(), status) << password;
    // A 407 carries the proxy's own error page, so the body is compared only on success.
    if (status == 200) {
      EXPECT_EQ(answer.body, page_text);
    }
  }
}

TEST_F(SquidAuth, Digest) {
  for (const auto& [password, status] : std::vector<std::pair<std::string, int>>{{"wrong", 407}, {"builder", 200}}) {
    http_link link(proxy_port_);
    ASSERT_TRUE(link.connected());
    // A Digest response is computed from the nonce in the challenge, so an unauthenticated request
    // goes first on this link.
    const auto offered = challenges(link);
    ASSERT_EQ(offered.count("digest"), 1u);
    auto request = page_request();
    knet::set_digest_auth(request, true, offered.at("digest"), "bob", password, false, "");
    const http_reply answer = exchange(link, request);
    ASSERT_TRUE(answer.complete);
    EXPECT_EQ(answer.head.status_code(), status) << password;
    if (status == 200) {
      EXPECT_EQ(answer.body, page_text);
    }
  }
}

TEST_F(SquidAuth, NtlmThreeLegsOnOneConnection) {
  http_link link(proxy_port_);
  ASSERT_TRUE(link.connected());
  auto request = page_request();
  // The first leg only opens the negotiation, so 407 is the expected answer here: its headers hold
  // the challenge that the third leg needs.
  knet::set_ntlm_auth1(request, true, "orxhost", "orxdomain");
  const http_reply challenge = exchange(link, request);
  ASSERT_TRUE(challenge.complete);
  ASSERT_EQ(challenge.head.status_code(), 407);
  // A closed connection would lose the half-finished NTLM exchange, and the next request would
  // start from nothing.
  EXPECT_NE(kstd::to_lower(challenge.head.get_header("Connection")), "close");

  // The same request object is reused, with its first-leg credentials replaced by the answer to
  // the challenge.
  knet::set_ntlm_auth3(request, true, challenge.head, "orxhost", "orxdomain", "carol", "secret");
  const http_reply answer = exchange(link, request);
  ASSERT_TRUE(answer.complete);
  EXPECT_EQ(answer.head.status_code(), 200);
  EXPECT_EQ(answer.body, page_text);
  // The helper read domain and user out of the authenticate message (the
  // log doubles the backslash between them).
  EXPECT_TRUE(squid_->wait_for_access_log(R"(ORXDOMAIN\\carol)"));
}

}  // namespace

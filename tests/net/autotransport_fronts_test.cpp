// Transport selection's kinds against the test relay's fronts: each attempt's
// transport carries a relay session both ways; TLS attempts refuse
// certificates they must not trust; tunnels through tinyproxy.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/net/pac_environment.h"
#include "tests/net/support/net_support.h"
#include "tests/net/support/proxy_launchers.h"
#include "tests/net/support/selection_support.h"
#include "tests/net/support/tls_support.h"
#include "vora-rpt/conn/vora-autotransport.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/net/rptmodule.h"
#include "vora-rpt/net/vora-ssl.h"

namespace {

using nettest::stored_attempt;
using options_map = std::map<std::string, std::string>;
using vora::iaddr;

constexpr uint32_t loopback = 0x7f000001u;

std::string port_text(uint16_t port) { return std::to_string(port); }

// One relay serves the whole suite and is reached through its different ports. The tests differ in
// the kind of transport they make AutoTransport try first, and carry_session then sends a session
// through it; an empty string means that it worked.
class SelectionFronts : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The library is started before the relay is created.
    nettest::start_library();
    relay_ = std::make_unique<nettest::all_fronts_relay>();
  }
  static void TearDownTestSuite() { relay_.reset(); }

  // Sent again before each test, as the relay and its state are shared between them.
  void SetUp() override { relay_->command("tunnel length 100000"); }

  // The stored attempt goes first, then the list the options give.
  static std::string first_attempt(const options_map& options, std::string stored, const std::string& session) {
    // stored is this function's own copy, and the selection gets its address. The caller's text
    // therefore stays unchanged, and the copy outlives the selection.
    vora::AutoTransport selection(options, &stored, nettest::configured_proxies_only());
    return nettest::carry_session(selection, relay_->mux_port(), session);
  }

  options_map to_relay() const { return {{"connect", "127.0.0.1:" + port_text(relay_->mux_port())}}; }

  pactest::proxy_environment no_proxy_;  // WinINet goes straight to the relay
  static std::unique_ptr<nettest::all_fronts_relay> relay_;
};

std::unique_ptr<nettest::all_fronts_relay> SelectionFronts::relay_;

TEST_F(SelectionFronts, HttpsDirectReachesTheTlsFront) {
  // The stored attempt points to the TLS port while the options name the mux port. The session
  // numbers 7001 to 7008 occur once each, so sessions on the shared relay cannot be confused.
  EXPECT_EQ(first_attempt(to_relay(), stored_attempt("https-direct", {}, {iaddr(loopback, relay_->tls_port())}, {}),
                          "7001"),
            "");
}

TEST_F(SelectionFronts, RudpReachesTheUdpFront) {
  const uint16_t udp = relay_->udp_port();
  // Both "connect" and "udp_port" name the UDP front here; "rudp" has no value and works by being
  // present.
  options_map options{{"connect", "127.0.0.1:" + port_text(udp)}, {"rudp", ""}, {"udp_port", port_text(udp)}};
  std::string none;
  vora::AutoTransport selection(options, &none, nettest::configured_proxies_only());
  // Ends the test before the first element of an empty list is read.
  ASSERT_FALSE(selection.attempts().empty());
  EXPECT_EQ(selection.attempts()[0].descriptor.method, "rudp");
  EXPECT_EQ(nettest::carry_session(selection, relay_->mux_port(), "7002"), "");
  // Nothing was stored at the start, so the text found here was written by the selection after its
  // attempt succeeded.
  EXPECT_FALSE(none.empty());
}

TEST_F(SelectionFronts, HttpTunnelReachesTheTunnelFront) {
  options_map options = to_relay();
  options["httpt_port"] = port_text(relay_->tunnel_port());
  options["nodirect"] = "";
  options["original"] = "127.0.0.1";
  std::string none;
  vora::AutoTransport selection(options, &none, nettest::configured_proxies_only());
  ASSERT_FALSE(selection.attempts().empty());
  // Checked before connecting, so a session carried by another kind of attempt cannot pass for
  // this one.
  EXPECT_EQ(selection.attempts()[0].descriptor.method, "httpt-direct");
  EXPECT_EQ(nettest::carry_session(selection, relay_->mux_port(), "7003"), "");
}

TEST_F(SelectionFronts, WininetKindsReachTheTunnelFronts) {
  const uint16_t mux = relay_->mux_port();
  // The first number is the port of the tunnel front, the second the mux port behind it. The TLS
  // case below uses the name "localhost" in place of the address.
  EXPECT_EQ(first_attempt(to_relay(),
                          stored_attempt("wininet-http", {"127.0.0.1", "127.0.0.1", "0"}, {},
                                         {relay_->tunnel_port(), mux}),
                          "7004"),
            "");
  EXPECT_EQ(first_attempt(to_relay(),
                          stored_attempt("wininet-https", {"localhost", "localhost", "0"}, {},
                                         {relay_->tunnel_tls_port(), mux}),
                          "7005"),
            "");
}

TEST_F(SelectionFronts, TunnelsThroughTinyproxy) {
  if (!nettest::tinyproxy_proxy::available()) GTEST_SKIP() << "tinyproxy is not installed";
  nettest::tinyproxy_proxy proxy;
  // In the stored attempts below the address is the proxy's, while the relay's front is given by
  // name and port as the target to ask for.
  const iaddr at(loopback, proxy.port());
  const uint16_t mux = relay_->mux_port();
  EXPECT_EQ(first_attempt(to_relay(), stored_attempt("https", {"localhost:" + port_text(relay_->tls_port())}, {at}, {}),
                          "7006"),
            "");
  EXPECT_EQ(first_attempt(to_relay(),
                          stored_attempt("httpt-https", {"localhost:" + port_text(relay_->tunnel_tls_port()), "localhost"},
                                         {at}, {mux}),
                          "7007"),
            "");
  // The proxy of the "http_proxy" option, found by discovery, carries the plain tunnel.
  options_map options = to_relay();
  options["httpt_port"] = port_text(relay_->tunnel_port());
  options["nodirect"] = "";
  // No attempt is stored this time, so the proxy can only come from this option; with it the list
  // starts with httpt-proxy, not httpt-direct.
  options["http_proxy"] = "127.0.0.1:" + port_text(proxy.port());
  std::string none;
  vora::AutoTransport selection(options, &none, nettest::configured_proxies_only());
  ASSERT_FALSE(selection.attempts().empty());
  EXPECT_EQ(selection.attempts()[0].descriptor.method, "httpt-proxy");
  EXPECT_EQ(nettest::carry_session(selection, mux, "7008"), "");
  EXPECT_TRUE(proxy.stop());
}

// What a TLS attempt must refuse leaves nothing behind and tells the sink
// nothing.
TEST(SelectionCertificates, HttpsDirectRefusesUntrustedAndWrongNameCertificates) {
  nettest::start_library();
  const auto& pki = nettest::test_pki::get();
  struct certificate {
    const char* name;
    std::string cert, key;
  };
  // A relay of its own is started for each certificate, as the certificate is handed over when the
  // relay is created.
  for (const certificate& c : {certificate{"wrong name", pki.wrong_name_cert, pki.wrong_name_key},
                               certificate{"self-signed", pki.self_signed_cert, pki.self_signed_key}}) {
    SCOPED_TRACE(c.name);
    nettest::all_fronts_relay relay(c.cert, c.key);
    // Counted once the relay is up and before the selection exists, so a later difference comes
    // from the attempt and not from the relay.
    const int32_t sockets_before = vora::socket_count;
    const size_t registered_before = rpt_module->registered_count();
    std::string stored = stored_attempt("https-direct", {}, {iaddr(loopback, relay.tls_port())}, {});
    vora::AutoTransport selection({{"connect", "127.0.0.1:" + port_text(relay.mux_port())}, {"nodirect", ""}}, &stored,
                                  nettest::configured_proxies_only());
    vora::object<nettest::recording_sink> sink(new nettest::recording_sink);
    // The refused attempt gives an empty transport. It was the only one, so the next call has
    // nothing left to try and throws.
    EXPECT_TRUE(selection.get_next(sink, true, 10).empty());
    EXPECT_THROW(selection.get_next(sink, true, 10), vora::find_transport_e);
    // An attempt that failed must not stay stored, or the next selection would begin with it
    // again.
    EXPECT_TRUE(stored.empty());
    EXPECT_TRUE(sink->events().empty());
    // The counts may take a moment to fall back, so they are polled. The guard is taken inside the
    // lambda: both counts are read under one lock, which is released between polls.
    EXPECT_TRUE(nettest::wait_until([&] {
      vora::global_guard hold;
      return vora::socket_count == sockets_before && rpt_module->registered_count() == registered_before;
    }));
  }
}

// The relay's machine on port 443 of a loopback address of its own, named
// "localhost" by the resolver: a built TLS attempt checks that name, so the
// certificate for localhost (whose addresses do not include this one) passes
// and the one for another name does not. Needs the right to listen on 443.
int resolve_to_own_loopback(const std::string& name, uint32_t& address) {
  // Names other than "localhost" fail to resolve, so the test cannot reach another host by
  // accident.
  if (name != "localhost") return -1;
  address = 0x7f2a0b0cu;  // 127.42.11.12
  return 0;
}

TEST(SelectionCertificates, BuiltHttpsDirectChecksTheRelayHostNameNotTheAddress) {
  nettest::start_library();
  const auto& pki = nettest::test_pki::get();
  // The trust file is not tied to one selection, so it is set again both before the skip and at
  // the end of the test.
  vora::set_ssl_trust_file(pki.ca);
  struct certificate {
    std::string cert, key;
    bool accepted;
  };
  for (const certificate& c : {certificate{pki.server_cert, pki.server_key, true},
                               certificate{pki.wrong_name_cert, pki.wrong_name_key, false}}) {
    // With -naccept 1 the server ends after a single connection, so each certificate needs a new
    // process.
    nettest::child_process server({"openssl", "s_server", "-accept", "127.42.11.12:443", "-cert", c.cert, "-key",
                                   c.key, "-naccept", "1"});
    // s_server prints ACCEPT once it listens; connecting earlier could fail for a reason that has
    // nothing to do with the certificate.
    if (!server.wait_for_output("ACCEPT", std::chrono::seconds(10))) {
      vora::set_ssl_trust_file("");
      GTEST_SKIP() << "cannot listen on port 443: " << server.output();
    }
    vora::autotransport_hooks hooks = nettest::configured_proxies_only();
    hooks.resolve = resolve_to_own_loopback;
    std::string none;
    vora::AutoTransport selection({{"connect", "localhost:443"}, {"https", ""}}, &none, hooks);
    ASSERT_FALSE(selection.attempts().empty());
    ASSERT_EQ(selection.attempts()[0].descriptor.method, "https-direct");
    // The attempt must keep the host name next to the resolved address, because the certificate is
    // checked against the name.
    EXPECT_EQ(selection.attempts()[0].relay_host, "localhost");
    vora::object<nettest::recording_sink> sink(new nettest::recording_sink);
    vora::object<rptTransport> transport = selection.get_next(sink, true, 10);
    // A certificate for the wrong name shows as an empty transport from this first call, not as an
    // exception.
    EXPECT_EQ(!transport.empty(), c.accepted);
    if (!transport.empty()) {
      // close is called with the global lock held, and only on a transport that exists.
      vora::global_guard hold;
      transport->close();
    }
  }
  vora::set_ssl_trust_file("");
}

}  // namespace

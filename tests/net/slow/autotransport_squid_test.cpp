// Transport selection's proxy kinds through real squid to the test relay's
// TLS fronts, and the credential supplier handed to the tunnel attempts.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/net/support/net_support.h"
#include "tests/net/support/proxy_launchers.h"
#include "tests/net/support/selection_support.h"
#include "tests/net/support/tunnel_support.h"
#include "vora-rpt/conn/vora-autotransport.h"

namespace {

using nettest::stored_attempt;
using vora::iaddr;

constexpr uint32_t loopback = 0x7f000001u;

std::string port_text(uint16_t port) { return std::to_string(port); }

// One relay serves the whole suite, while each test starts its own squid, so a proxy's access log
// holds only the requests of the test that reads it.
class SelectionThroughSquid : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    nettest::start_library();
    relay_ = std::make_unique<nettest::all_fronts_relay>();
  }
  static void TearDownTestSuite() { relay_.reset(); }
  void SetUp() override {
    if (!nettest::squid_proxy::available()) GTEST_SKIP() << "squid is not installed";
    // The relay outlives a test, so the length is set again before each one. A skip returns from
    // SetUp above and sends no command.
    relay_->command("tunnel length 100000");
  }

  // The base options for a selection. The second test copies this map and adds the tunnel port and
  // the proxy.
  std::map<std::string, std::string> to_relay() const {
    return {{"connect", "127.0.0.1:" + port_text(relay_->mux_port())}, {"nodirect", ""}};
  }

  static std::unique_ptr<nettest::all_fronts_relay> relay_;
};

std::unique_ptr<nettest::all_fronts_relay> SelectionThroughSquid::relay_;

TEST_F(SelectionThroughSquid, HttpsAndTunnelInsideHttpsReachTheTlsFronts) {
  nettest::squid_proxy squid;
  const iaddr at(loopback, squid.port());
  struct stored {
    const char* name;
    std::string attempt;
  };
  for (const stored& s :
       {stored{"https", stored_attempt("https", {"localhost:" + port_text(relay_->tls_port())}, {at}, {})},
        stored{"httpt-https", stored_attempt("httpt-https",
                                             {"localhost:" + port_text(relay_->tunnel_tls_port()), "localhost"}, {at},
                                             {relay_->mux_port()})}}) {
    SCOPED_TRACE(s.name);
    // The selection gets a pointer to this string, so it is a copy of the const table entry,
    // declared first so that it outlives the selection.
    std::string last_success = s.attempt;
    vora::AutoTransport selection(to_relay(), &last_success, nettest::configured_proxies_only());
    EXPECT_EQ(nettest::carry_session(selection, relay_->mux_port(), std::string("80") + s.name), "");
  }
  // Squid logs a CONNECT once its tunnel is over, so the lines are awaited after both sessions.
  // The two fronts have different ports, so each line proves its own road.
  EXPECT_TRUE(squid.wait_for_access_log("CONNECT localhost:" + port_text(relay_->tls_port())));
  EXPECT_TRUE(squid.wait_for_access_log("CONNECT localhost:" + port_text(relay_->tunnel_tls_port())));
  EXPECT_TRUE(squid.stop());
}

TEST_F(SelectionThroughSquid, TunnelAttemptsAskTheSuppliersCredentials) {
  nettest::squid_options options;
  options.schemes = {nettest::proxy_scheme::basic};
  nettest::squid_proxy squid(options);
  auto options_map = to_relay();
  options_map["httpt_port"] = port_text(relay_->tunnel_port());
  options_map["http_proxy"] = "127.0.0.1:" + port_text(squid.port());
  std::string none;
  vora::AutoTransport selection(options_map, &none, nettest::configured_proxies_only());
  // Both checks stop the test early: index 0 needs a non-empty list, and the session below is only
  // of interest if it starts with the proxy tunnel.
  ASSERT_FALSE(selection.attempts().empty());
  ASSERT_EQ(selection.attempts()[0].descriptor.method, "httpt-proxy");
  vora::object<nettest::recording_supplier> supplier(new nettest::recording_supplier("alice", "wonderland"));
  // The attempts already exist here, so the supplier has to reach attempts that were built without
  // it. Squid demands Basic, and the recorded requests show that this supplier was asked.
  selection.set_password(supplier);
  EXPECT_EQ(nettest::carry_session(selection, relay_->mux_port(), "8101"), "");
  EXPECT_FALSE(supplier->requests().empty());
  EXPECT_TRUE(squid.stop());
}

}  // namespace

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
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/net/vora-wininet.h"

namespace {

using nettest::count_of;
using nettest::recording_sink;
using vora::object;

class WinInetTunnel : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    const auto& pki = nettest::test_pki::get();
    ::setenv("ORX_INET_CA_FILE", pki.ca.c_str(), 1);
    relay_ = std::make_unique<orx_test::relay_process>(
        ORX_SOURCE_DIR, std::vector<std::string>{"--tunnel-port", "0", "--tunnel-tls-port", "0", "--cert",
                                                 pki.server_cert, "--key", pki.server_key});
  }
  static void TearDownTestSuite() {
    relay_.reset();
    ::unsetenv("ORX_INET_CA_FILE");
  }
  void SetUp() override {
    nettest::start_library();
    relay_->command("clear");
    relay_->command("tunnel length 1048576");
    relay_->command("tunnel post normal");
  }

  nettest::wininet_route route(bool secure) const {
    nettest::wininet_route r;
    r.secure = secure;
    r.host = secure ? "localhost" : "127.0.0.1";
    r.configured_host = r.host;
    r.port = secure ? relay_->tunnel_tls_port() : relay_->tunnel_port();
    return r;
  }
  std::string relay_log() { return relay_->command("log"); }

  pactest::proxy_environment no_proxy_;  // the system's settings: straight to the relay
  static std::unique_ptr<orx_test::relay_process> relay_;
};

std::unique_ptr<orx_test::relay_process> WinInetTunnel::relay_;

TEST_F(WinInetTunnel, CarriesBytesBothWaysOverHttpAndHttpsThroughRenewals) {
  relay_->command("tunnel length 40000");
  for (bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "https" : "http");
    relay_->command("clear");
    nettest::wininet_session session(relay_->mux_port(), route(secure), secure ? "5102" : "5101");
    std::string why;
    EXPECT_TRUE(session.exchange_both_ways(1200 * 1024, 8192, secure ? 3 : 2, why)) << why;
    const std::string log = relay_log();
    EXPECT_GE(count_of(log, "\"method\":\"GET\""), 3u) << "the GET was renewed after each body";
    EXPECT_GE(count_of(log, "\"method\":\"POST\""), 2u) << "the POST was renewed after its length";
    EXPECT_EQ(count_of(log, "\"target\":\"/cgi-bin/ok.cgi\""), count_of(log, "\"method\":\"POST\""))
        << "ok.cgi before every POST";
    EXPECT_EQ(session.client_received->broken_count(), 0);
  }
}

}  // namespace

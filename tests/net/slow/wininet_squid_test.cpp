// The WinINet tunnel and the one-shot download through a real squid that asks
// for Basic or NTLM: the system's proxy setting, the layer's credential
// dialog answered through the automation interface, retries, cancel, no
// further dialog on renewals, the 407 on CONNECT for HTTPS, and the dialog
// ending when its owner goes or the tunnel is closed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/inet/proxy_logins.h"
#include "tests/net/pac_environment.h"
#include "tests/net/support/net_support.h"
#include "tests/net/support/proxy_launchers.h"
#include "tests/net/support/tls_support.h"
#include "tests/net/support/tunnel_support.h"
#include "tests/net/support/wininet_support.h"
#include "tests/relay/relay_process.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/net/vora-wininet.h"

namespace {

using nettest::count_of;
using nettest::proxy_scheme;
using nettest::recording_sink;
using vora::object;

// Each test runs once per scheme. The relay is shared by the whole suite, while the proxy
// settings, the owner window and squid are new for each test.
class WinInetSquid : public testing::TestWithParam<proxy_scheme> {
 protected:
  static void SetUpTestSuite() {
    ::setenv("ORX_HEADLESS", "1", 1);
    relay_ = std::make_unique<nettest::fronted_relay>();
  }
  static void TearDownTestSuite() { relay_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(nettest::squid_proxy::available()) << "squid is not installed";
    nettest::start_library();
    // A login kept from an earlier test could let a connect through without a dialog, which would
    // upset the dialog counts the tests rely on.
    orx::platform::inet::forget_proxy_logins();
    nettest::squid_options options;
    options.schemes = {GetParam()};
    squid_ = std::make_unique<nettest::squid_proxy>(options);
    settings_.set_number("", "ProxyEnable", 1);
    // The port is only known once squid has been constructed, so the proxy setting has to follow
    // it.
    settings_.set_text("", "ProxyServer", "127.0.0.1:" + std::to_string(squid_->port()));
    relay_->command("clear");
    // Set again for every test because the relay outlives them and
    // OneShotDownloadAsksThroughTheDialog changes the length to 1000.
    relay_->command("tunnel length 40000");
  }
  void TearDown() override {
    // TearDown also runs after a failed assertion in SetUp, and squid_ is still null if that was
    // the check for an installed squid.
    if (squid_) {
      EXPECT_TRUE(squid_->stop());
    }
    orx::platform::inet::forget_proxy_logins();
  }

  nettest::wininet_route route(bool secure) { return relay_->route(secure, owner_.handle()); }

  // Connects a bare tunnel (no multiplexer on it) with the route's settings.
  int connect_code(object<vora::wininet>& tunnel, const nettest::wininet_route& r) {
    // Turns the outcome into a number: 0 when connect returns, otherwise the code of the
    // vora::exception it raised.
    return nettest::code_of([&] {
      tunnel->connect(r.timeout_s, r.host, r.port, relay_->mux_port(), r.secure, r.configured_host, r.parent_window);
    });
  }

  const char* user() const { return GetParam() == proxy_scheme::basic ? "alice" : "carol"; }
  const char* password() const { return GetParam() == proxy_scheme::basic ? "wonderland" : "anything"; }

  pactest::proxy_environment settings_;
  nettest::owner_window owner_;
  std::unique_ptr<nettest::squid_proxy> squid_;
  static std::unique_ptr<nettest::fronted_relay> relay_;
};

std::unique_ptr<nettest::fronted_relay> WinInetSquid::relay_;

TEST_P(WinInetSquid, OnePromptCarriesTheTunnelThroughRenewalsOverHttpAndHttps) {
  nettest::credential_answerer answerer(user(), password());
  for (bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "https (407 on CONNECT)" : "http");
    orx::platform::inet::forget_proxy_logins();
    // The answerer serves both rounds and its count keeps growing, so each round measures only its
    // own increase. The logins are forgotten first, so that the https round has to ask as well.
    const int before = answerer.answered();
    nettest::wininet_session session(relay_->mux_port(), route(secure), secure ? "5202" : "5201");
    std::string why;
    EXPECT_TRUE(session.exchange_both_ways(600 * 1024, 8192, 5, why)) << why;
    EXPECT_EQ(answerer.answered() - before, 1) << "asked once, not again on renewals";
    // Several GETs in the relay's log show that the download side was really renewed. Without them
    // a single prompt would prove nothing about renewals.
    EXPECT_GE(count_of(relay_->command("log"), "\"method\":\"GET\""), 3u);
  }
  // Squid writes an access log entry when the request ends, so this waits for it, after the loop
  // has destroyed the https session.
  EXPECT_TRUE(squid_->wait_for_access_log("CONNECT localhost:" + std::to_string(relay_->tunnel_tls_port())));
}

TEST_P(WinInetSquid, CancelFailsTheConnectAndNoPasswordIsLogged) {
  // Lives across both blocks, so the password search at the end covers the cancelled connect and
  // the successful one.
  nettest::log_capture log;
  {
    nettest::credential_answerer canceller("", "", true);
    object<recording_sink> sink(new recording_sink);
    object<vora::wininet> tunnel(new vora::wininet(sink));
    EXPECT_EQ(connect_code(tunnel, route(false)), 20005);
    EXPECT_EQ(canceller.answered(), 1);
    EXPECT_NE(log.text().find("getting credentials"), std::string::npos);
    EXPECT_NE(log.text().find("connection error for "), std::string::npos);
    // A connect that fails reports through its exception alone; the sink must not hear of a broken
    // transport as well.
    EXPECT_EQ(sink->broken_count(), 0);
  }
  // A later connect asks again: a cancelled dialog keeps nothing.
  {
    // The canceller is gone by now, so only this answerer can reply to the new dialog.
    nettest::credential_answerer answerer(user(), password());
    object<vora::wininet> second(new vora::wininet(object<rptTransportSink>(new recording_sink)));
    EXPECT_EQ(connect_code(second, route(false)), 0);
    EXPECT_EQ(answerer.answered(), 1);
    // Tunnels in these tests are closed with the global lock held.
    vora::global_guard hold;
    second->close();
  }
  EXPECT_EQ(log.text().find(password()), std::string::npos) << "no password in the log";
}

// Needs a password that the proxy turns down, so it runs for Basic only and sets up its own relay,
// squid and settings instead of using the fixture.
TEST(WinInetSquidBasic, WrongPasswordAsksAgain) {
  ::setenv("ORX_HEADLESS", "1", 1);
  ASSERT_TRUE(nettest::squid_proxy::available()) << "squid is not installed";
  nettest::start_library();
  orx::platform::inet::forget_proxy_logins();
  orx_test::relay_process relay(ORX_SOURCE_DIR, {"--tunnel-port", "0"});
  nettest::squid_options options;
  options.schemes = {proxy_scheme::basic};
  nettest::squid_proxy squid(options);
  pactest::proxy_environment settings;
  settings.set_number("", "ProxyEnable", 1);
  settings.set_text("", "ProxyServer", "127.0.0.1:" + std::to_string(squid.port()));
  nettest::owner_window owner;
  nettest::credential_answerer answerer(options.basic_user, "wrong");
  object<vora::wininet> tunnel(new vora::wininet(object<rptTransportSink>(new recording_sink)));
  // connect blocks this thread through both dialogs, so a second thread swaps in the right
  // password once the first answer has been counted. Its wait is bounded, so join returns even if
  // no dialog ever appears.
  std::thread fix([&] {
    nettest::wait_until([&] { return answerer.answered() >= 1; }, std::chrono::seconds(20));
    answerer.set_credentials(options.basic_user, options.basic_password);
  });
  EXPECT_EQ(nettest::code_of([&] {
              tunnel->connect(15, "127.0.0.1", relay.tunnel_port(), relay.mux_port(), false, "127.0.0.1",
                              owner.handle());
            }),
            0);
  fix.join();
  EXPECT_EQ(answerer.answered(), 2) << "the wrong password, then the right one";
  {
    vora::global_guard hold;
    tunnel->close();
  }
  orx::platform::inet::forget_proxy_logins();
  EXPECT_TRUE(squid.stop());
}

TEST_P(WinInetSquid, TimeInTheDialogDoesNotCountAgainstTheConnectLimit) {
  // The dialog is answered after 3000 ms while the connect limit below is 2 s, so connect can
  // return 0 only if the waiting time is left out of the limit.
  nettest::credential_answerer slow(user(), password(), false, std::chrono::milliseconds(3000));
  object<recording_sink> sink(new recording_sink);
  object<vora::wininet> tunnel(new vora::wininet(sink));
  nettest::wininet_route r = route(false);
  r.timeout_s = 2;
  EXPECT_EQ(connect_code(tunnel, r), 0);
  // Declared last, so the lock is released before the tunnel and the sink are destroyed.
  vora::global_guard hold;
  tunnel->close();
}

TEST_P(WinInetSquid, PromptEndsWhenItsOwnerGoesOrTheTunnelCloses) {
  for (bool by_owner : {false, true}) {
    SCOPED_TRACE(by_owner ? "owner window destroyed" : "tunnel closed");
    // A window of its own, because one round destroys it and the fixture's window should stay
    // whole.
    nettest::owner_window owner;
    object<recording_sink> sink(new recording_sink);
    object<vora::wininet> tunnel(new vora::wininet(sink));
    nettest::wininet_route r = route(false);
    r.parent_window = owner.handle();
    // Well above the 15 s allowed below, so a prompt end cannot be mistaken for the connect
    // time-out.
    r.timeout_s = 30;
    // connect blocks the test's thread while the dialog is open, so the dialog has to be ended
    // from another one. If no dialog shows up, the assertion leaves just this lambda and connect
    // is left to end by itself.
    std::thread ender([&] {
      ASSERT_NE(nettest::wait_for_credential_dialog(), nullptr);
      if (by_owner) {
        owner.destroy();
      } else {
        vora::global_guard hold;
        tunnel->close();
      }
    });
    auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(connect_code(tunnel, r), 20005);
    ender.join();
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(15));
    // The window may vanish slightly after connect has returned, hence a bounded wait instead of a
    // single look.
    EXPECT_TRUE(nettest::wait_until([] { return !nettest::credential_dialog_open(); }, std::chrono::seconds(5)));
  }
}

TEST_P(WinInetSquid, OneShotDownloadAsksThroughTheDialog) {
  relay_->command("tunnel length 1000");
  nettest::credential_answerer answerer(user(), password());
  vora::wininet_simple download;
  // ok.cgi of the relay's tunnel front stands in for a file.
  int64_t length = download.get("127.0.0.1", relay_->tunnel_port(), false, owner_.handle(), "/cgi-bin/ok.cgi");
  EXPECT_GT(length, 0);
  std::string body, piece;
  // An empty piece marks the end of the body. The limit of 100 pieces keeps a download that never
  // ends from hanging the test.
  for (int i = 0; i < 100; ++i) {
    download.receive(piece);
    if (piece.empty()) break;
    body += piece;
  }
  EXPECT_EQ(static_cast<int64_t>(body.size()), length);
  EXPECT_EQ(answerer.answered(), 1);
}

INSTANTIATE_TEST_SUITE_P(Schemes, WinInetSquid, testing::Values(proxy_scheme::basic, proxy_scheme::ntlm),
                         [](const testing::TestParamInfo<proxy_scheme>& info) {
                           // Becomes the last part of the test name, as in
                           // Schemes/WinInetSquid.OneShotDownloadAsksThroughTheDialog/Basic, where
                           // gtest allows only letters, digits and underscores.
                           return info.param == proxy_scheme::basic ? std::string("Basic") : std::string("Ntlm");
                         });

}  // namespace

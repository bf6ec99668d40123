// The relay's plugin list through the main dialog's control layer: fetched
// into the plugin list, and bounded by the GUI thread's time-out when the
// relay does not answer.
#include "client/app/app_resources.h"
#include "client/app/connection_state.h"
#include "client/app/control_rpc.h"
#include "client/app/main_dialog.h"
#include "client/app/main_dialog_site.h"
#include "client/plugins/plugin-host.h"
#include "client/plugins/plugin-manager.h"
#include "client/plugins/server-plugin-list.h"
#include "tests/app/support/library_start.h"
#include "tests/relay/relay_process.h"
#include "tests/relay/relay_mux.h"
#include "tests/support/temp_folder.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/core/vora-packetize.h"
#include "vora-rpt/net/vora-rptsocket.h"
#include "vora-rpt/net/vora-socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace {

using vora::object;

// Every test gets its own relay process, started while the members are built, so its port is known
// when SetUp connects. Members are destroyed in reverse order, which keeps the relay and its
// folder alive until the multiplexer and the dialog are gone.
class ServerListFromTheRelay : public ::testing::Test {
 protected:
  // The registry path goes into the environment before the library starts, so settings read from
  // then on come from the temporary folder. The dialog, the site over it and the plugin host over
  // the site are then built in that order, as each takes a reference to the one before.
  void SetUp() override {
    ::setenv("ORX_REGISTRY_FILE", (folder_ / "registry").c_str(), 1);
    orx::test::start_library_once();
    dialog_ = std::make_unique<CORXDialog>(executable_role::client);
    site_ = std::make_unique<main_dialog_site>(*dialog_);
    dialog_->plugins = std::make_unique<orx::plugins::plugin_host>(*site_);
    mux_ = orx_test::connect_relay_mux(relay_.mux_port());
    vora::global_guard guard;
    dialog_->control_rpc = orx::make_control_rpc(mux_);
  }
  // Undoes SetUp from the outside in. The control layer goes first, under the global lock, and the
  // inner block releases that lock before the multiplexer is closed. The host, the site and the
  // dialog follow in the reverse of their creation, because each refers to the next.
  void TearDown() override {
    {
      vora::global_guard guard;
      dialog_->control_rpc.reset();
    }
    mux_->close();
    dialog_->plugins.reset();
    site_.reset();
    dialog_.reset();
  }

  orx::test::temp_folder folder_;
  orx_test::relay_process relay_{ORX_SOURCE_DIR, {"--keepalive", "10"}};
  object<vora::rptSRMux> mux_;
  std::unique_ptr<CORXDialog> dialog_;
  std::unique_ptr<main_dialog_site> site_;
};

TEST_F(ServerListFromTheRelay, TheOfferBecomesThePluginList) {
  relay_.command(R"(plugins [{"name":"desktop","version":"2.1","load_order":"1"},)"
                 R"({"name":"files","version":"1.0","load_order":"0"},)"
                 R"({"name":"old","version":"0.1","flavor":"!NT"}])");
  // With flavor NT the entry marked "!NT" drops out, so two of the three offers remain. Load order
  // 0 sorts before 1, which puts files first although the relay named desktop first.
  dialog_->config.client_info["flavor"] = "NT";
  orx::plugins::check_server_plugins(*dialog_->plugins, nullptr);
  const auto& entries = dialog_->plugins->plugin_list();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].full_name(), "files_1.0");
  EXPECT_EQ(entries[1].full_name(), "desktop_2.1");
}

TEST_F(ServerListFromTheRelay, ASilentRelayCostsTheGuiThreadItsTimeOutOnly) {
  relay_.command("delay 29 60");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_ANY_THROW(orx::plugins::check_server_plugins(*dialog_->plugins, nullptr));
  const auto waited = std::chrono::steady_clock::now() - start;
  // The lower bound allows half a second of timer slack and the upper one five seconds of
  // overhead: a time-out of 10 would pass from 9.5 up to just under 15 seconds.
  EXPECT_GE(waited, std::chrono::seconds(gui_relay_call_timeout_s) - std::chrono::milliseconds(500));
  EXPECT_LT(waited, std::chrono::seconds(gui_relay_call_timeout_s + 5));
  EXPECT_TRUE(dialog_->plugins->plugin_list().empty());
}

TEST_F(ServerListFromTheRelay, TheSessionChannelFetchesTheListOnceThenWakesTheManager) {
  register_app_resources();
  dialog_->plugin_mgr = std::make_unique<orx::plugins::plugin_manager>(*dialog_->plugins);
  HWND window = dialog_->plugin_mgr->window();
  // Removes every waiting start_downloads message of the manager's window and tells whether there
  // was one. Because the queue is drained, each call answers only for what was posted since the
  // previous call.
  auto woken = [&] {
    MSG message;
    bool any = false;
    while (PeekMessageA(&message, window, orx::plugins::download_window::start_downloads,
                        orx::plugins::download_window::start_downloads, PM_REMOVE))
      any = true;
    return any;
  };
  relay_.command(R"(plugins [{"name":"desktop","version":"2.1"}])");
  dialog_->in_connection = true;
  dialog_->connection_state = 4;
  orx::session::on_channel_connected(*dialog_);
  ASSERT_EQ(dialog_->plugins->plugin_list().size(), 1u);
  EXPECT_TRUE(woken());

  // A channel that comes up again before the peer keeps the list: the relay
  // is not asked again, the manager looks at its downloads.
  relay_.command(R"(plugins [{"name":"other","version":"1"}])");
  orx::session::on_channel_connected(*dialog_);
  // The relay would now offer "other", so finding "desktop" here proves that no second fetch
  // replaced the list.
  EXPECT_EQ(dialog_->plugins->plugin_list().front().name(), "desktop");
  EXPECT_TRUE(woken());
  // Once the peer was there (a reconnection), neither.
  dialog_->connection_state = 7;
  orx::session::on_channel_connected(*dialog_);
  EXPECT_EQ(dialog_->plugins->plugin_list().front().name(), "desktop");
  EXPECT_FALSE(woken());

  // The session's end takes the peer's progress bar away.
  std::string report;
  vora::packet_push(report, int32_t{5}, int32_t{10});
  dialog_->plugin_mgr->on_peer_progress(report);
  // Without this check the expectation after end_session could pass merely because no bar was ever
  // made.
  ASSERT_TRUE(dialog_->plugin_mgr->has_progress(1));
  orx::session::end_session(*dialog_);
  EXPECT_FALSE(dialog_->plugin_mgr->has_progress(1));
  EXPECT_TRUE(dialog_->plugins->plugin_list().empty());
  // The manager was built on the plugin host, so it has to go before TearDown destroys that host.
  dialog_->plugin_mgr.reset();
}

}  // namespace

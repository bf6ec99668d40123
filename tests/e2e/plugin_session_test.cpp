// Plugins between a desk and a client program through the test relay: the
// relay offers signed packages of the test plugins, a side that starts one
// (a command-line action names it) fetches it, the peer fetches it when asked,
// both negotiate its channel, and the plugins talk over it. Each plugin
// records its calls to a file of its own per program.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/support/relay_plugins.h"
#include "tests/e2e/support/session_ground.h"
#include "tests/plugins/support/plugin_packages.h"

namespace {

using namespace std::chrono_literals;

class PluginSession : public ::testing::Test {
 protected:
  void TearDown() override { end_programs(); }

  // Ends the programs as a log-off does; each ends cleanly (a sanitizer
  // report would show in its exit status).
  void end_programs() {
    std::vector<e2e::program_instance*> sides;
    if (ground_.has_client()) sides.push_back(&ground_.client());
    if (ground_.has_desk()) sides.push_back(&ground_.desk());
    for (e2e::program_instance* side : sides) {
      side->process().signal(SIGTERM);  // nothing when it has ended already
      const auto status = side->wait_for_end(30s);
      ASSERT_TRUE(status.has_value()) << side->log();
      EXPECT_TRUE(status->succeeded()) << status->describe() << "\n" << side->log();
    }
  }

  // The relay offers the variants; the programs trust the run's key.
  void offer(const std::vector<std::string>& variants) {
    for (const std::string& variant : variants) plugins_.offer(variant);
    plugins_.publish(ground_.relay());
    ground_.registry = {e2e::relay_plugins::trust_key()};
  }

  // The arguments that make a side start the plugins and record their calls.
  std::vector<std::string> starting(const std::string& side, const std::vector<std::string>& names) {
    std::vector<std::string> arguments{"--record-file", records_ / (side + "-@NAME@.txt")};
    for (const std::string& name : names) {
      arguments.push_back("--on-connect");
      arguments.push_back(name + "?start");
    }
    return arguments;
  }

  std::vector<std::string> calls(const std::string& side, const std::string& plugin) {
    return orx::test::recorded_lines(records_ / (side + "-" + plugin + ".txt"));
  }
  size_t count_calls(const std::string& side, const std::string& plugin, const std::string& line) {
    const std::vector<std::string> lines = calls(side, plugin);
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
  }
  // Waits until the plugin recorded the line that many times.
  bool wait_for_call(const std::string& side, const std::string& plugin, const std::string& line, size_t times = 1,
                     std::chrono::milliseconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (count_calls(side, plugin, line) >= times) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
  }
  // Data lines carry the thread that delivered them; the data alone.
  std::vector<std::string> data_received(const std::string& side, const std::string& plugin) {
    std::vector<std::string> data;
    for (const std::string& line : calls(side, plugin)) {
      if (!line.starts_with("data ")) continue;
      data.push_back(line.substr(5, line.rfind(" thread ") - 5));
    }
    return data;
  }

  static std::string routed(const std::string& plugin, int channel) {
    return "Routing plugin " + plugin + " from channel -1 to " + std::to_string(channel);
  }

  // Both sides route the plugin to the channel and connect it.
  void expect_negotiated(const std::string& plugin, int channel, size_t session) {
    for (e2e::program_instance* side : {&ground_.desk(), &ground_.client()}) {
      const std::string name = side == &ground_.desk() ? "desk" : "client";
      EXPECT_TRUE(side->wait_for_log(routed(plugin, channel), 30s)) << name << " " << plugin << "\n" << side->log();
      EXPECT_TRUE(wait_for_call(name, plugin, "connect 1", session)) << name << " " << plugin;
    }
  }

  // The client leaves; the desk makes a new session, the client joins it by
  // the code it shows.
  void second_session() {
    e2e::program_instance& desk = ground_.desk();
    e2e::program_instance& client = ground_.client();
    client.automation().click(client.control_handle(e2e::control::disconnect_button));
    ASSERT_TRUE(client.wait_for_host_event(0, 30s)) << client.log();
    ASSERT_TRUE(desk.wait_for_host_event(0, 30s)) << desk.log();
    desk.automation().click(desk.control_handle(e2e::control::action_button));
    std::string code;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (code.empty() || !std::all_of(code.begin(), code.end(), [](char c) { return std::isdigit(c); })) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no new code; the desk's log:\n" << desk.log();
      std::this_thread::sleep_for(20ms);
      code = desk.control_text(e2e::control::code_field);
    }
    client.automation().set_text(client.control_handle(e2e::control::code_field), code);
    client.automation().click(client.control_handle(e2e::control::action_button));
    ASSERT_TRUE(client.wait_for_host_event_count(2, 2, 30s)) << client.log();
    ASSERT_TRUE(desk.wait_for_host_event_count(2, 2, 30s)) << desk.log();
  }

  e2e::relay_plugins plugins_;  // outlives the programs: it removes what they unpacked
  orx::test::temp_folder records_;
  e2e::session_ground ground_;
};

TEST_F(PluginSession, EachSideHandsOutItsIdsAndASecondSessionContinuesThem) {
  offer({"good", "threaded"});
  // The desk starts "good", the client "threaded": each is the requesting
  // side of its own plugin, so the desk hands out 102 and the client 103.
  ground_.start_desk({}, starting("desk", {"good"}));
  std::vector<std::string> client_arguments = starting("client", {"threaded"});
  client_arguments.push_back("--silent");  // its Disconnect asks nothing
  ground_.start_client(ground_.desk_code(), {}, client_arguments);
  ASSERT_TRUE(ground_.client().wait_for_host_event(2, 30s)) << ground_.client().log();
  expect_negotiated("good", 102, 1);
  expect_negotiated("threaded", 103, 1);
  // Each plugin was fetched, checked and loaded on both sides.
  for (e2e::program_instance* side : {&ground_.desk(), &ground_.client()}) {
    for (const char* full_name : {"good_1.0", "threaded_1.0"})
      EXPECT_TRUE(side->wait_for_log(std::string("prepared plugin ") + full_name, 1s)) << side->log();
  }

  // The counters live as long as the programs: the next session goes on
  // with each side's next id, with the libraries still loaded.
  second_session();
  expect_negotiated("good", 104, 2);
  expect_negotiated("threaded", 105, 2);
  for (const char* side : {"desk", "client"}) {
    EXPECT_EQ(count_calls(side, "good", "init"), 1u) << side;
    EXPECT_EQ(count_calls(side, "threaded", "init"), 1u) << side;
  }
}

TEST_F(PluginSession, APluginThePeerRefusesGetsNoChannelOnEitherSide) {
  offer({"refuser"});
  ground_.start_desk({}, starting("desk", {"refuser"}));
  ground_.start_client(ground_.desk_code(), {}, starting("client", {}));
  // The client fetched it on the desk's request, and its copy says no to the
  // desk's version: it is told so and connects without a channel.
  EXPECT_TRUE(wait_for_call("client", "refuser", "connect 0")) << ground_.client().log();
  EXPECT_TRUE(ground_.client().wait_for_log("==> module_plugin_channels", 10s));
  EXPECT_TRUE(ground_.desk().wait_for_log("==> module_plugin_init_ok", 10s)) << ground_.desk().log();
  const std::vector<std::string> client_calls = calls("client", "refuser");
  EXPECT_NE(std::find(client_calls.begin(), client_calls.end(), "accepts 3"), client_calls.end());
  for (e2e::program_instance* side : {&ground_.desk(), &ground_.client()})
    EXPECT_EQ(side->log().find("Routing plugin refuser"), std::string::npos) << side->log();
  // The desk, which asked, connects nothing.
  for (const std::string& line : calls("desk", "refuser")) EXPECT_FALSE(line.starts_with("connect")) << line;
}

TEST_F(PluginSession, TheDesksPluginReachesTheClientFromTheRelayAndTalksBothWays) {
  offer({"greeter"});
  std::vector<std::string> desk_arguments = starting("desk", {"greeter"});
  desk_arguments.insert(desk_arguments.end(), {"--greeting", "hello from the desk"});
  ground_.start_desk({}, desk_arguments);
  std::vector<std::string> client_arguments = starting("client", {});
  client_arguments.insert(client_arguments.end(), {"--greeting", "hello from the client"});
  ground_.start_client(ground_.desk_code(), {}, client_arguments);
  e2e::program_instance& client = ground_.client();

  // Each greeting reached the other side, and each side's echo came back.
  ASSERT_TRUE(wait_for_call("desk", "greeter", "connect 1")) << ground_.desk().log();
  ASSERT_TRUE(wait_for_call("client", "greeter", "connect 1")) << client.log();
  auto has = [&](const std::string& side, const std::string& data) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (;;) {
      const std::vector<std::string> received = data_received(side, "greeter");
      if (std::find(received.begin(), received.end(), data) != received.end()) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
  };
  EXPECT_TRUE(has("desk", "hello from the client"));
  EXPECT_TRUE(has("client", "hello from the desk"));
  EXPECT_TRUE(has("desk", "echo hello from the desk"));
  EXPECT_TRUE(has("client", "echo hello from the client"));

  // The client only fetched it when the desk asked: its relay connection got
  // the whole package, which it checked before loading.
  const std::string client_conn = ground_.caller_of(30);
  size_t served = 0;
  for (const std::string& entry : ground_.log_entries("download_served")) {
    if (e2e::entry_field(entry, "conn") != client_conn) continue;
    ++served;
    EXPECT_EQ(e2e::entry_field(entry, "outcome"), "complete") << entry;
    EXPECT_EQ(e2e::entry_field(entry, "bytes"), std::to_string(plugins_.package("greeter").size())) << entry;
  }
  EXPECT_EQ(served, 1u);
  const std::string log = client.log();
  const size_t asked = log.find("==> module_plugin_req"), fetched = log.find("starting plugin transfer greeter_1.0"),
               checked = log.find("prepared plugin greeter_1.0"), loaded = log.find("added pin greeter_1.0"),
               answered = log.find("accepting greeter");
  ASSERT_NE(asked, std::string::npos) << log;
  EXPECT_LT(asked, fetched) << log;
  EXPECT_LT(fetched, checked) << log;
  EXPECT_LT(checked, loaded) << log;
  EXPECT_LT(loaded, answered) << log;
  EXPECT_TRUE(client.wait_for_log(routed("greeter", 102), 1s)) << log;

  // Each program unpacked the package into a folder of its own, and takes
  // it away when it ends.
  EXPECT_EQ(plugins_.unpacked_folders().size(), 2u);
  end_programs();
  EXPECT_EQ(plugins_.unpacked_folders(), std::vector<std::string>{});
}

TEST_F(PluginSession, ATamperedPackageFromTheRelayIsNeitherLoadedNorAnswered) {
  offer({"greeter"});
  // The desk has its own good copy stored; the relay serves a changed one.
  const std::string desk_data = records_ / "desk-data";
  ground_.registry.push_back(plugins_.store_copy("greeter", desk_data));
  plugins_.tamper("greeter");
  ground_.environment = {{"XDG_DATA_HOME", desk_data}};
  ground_.start_desk({}, starting("desk", {"greeter"}));
  ground_.environment.clear();
  ground_.registry = {e2e::relay_plugins::trust_key()};
  ground_.start_client(ground_.desk_code(), {}, starting("client", {}));
  e2e::program_instance& client = ground_.client();
  e2e::program_instance& desk = ground_.desk();

  // The desk took its stored copy without a transfer and asked for the plugin.
  ASSERT_TRUE(desk.wait_for_log("requesting greeter", 30s)) << desk.log();
  EXPECT_NE(desk.log().find("prepared plugin greeter_1.0"), std::string::npos);
  EXPECT_EQ(desk.log().find("starting plugin transfer"), std::string::npos) << desk.log();
  // The client fetched the changed package and refused it.
  EXPECT_TRUE(client.wait_for_log("not used due to invalid signature.", 30s)) << client.log();
  EXPECT_TRUE(client.wait_for_log("unable to extract plugin greeter_1.0", 5s)) << client.log();
  // The box says so (the program still ends cleanly with it open).
  EXPECT_NE(client.wait_for_window("An error occurred.", 10s), 0);
  EXPECT_EQ(client.log().find("added pin greeter"), std::string::npos) << client.log();
  EXPECT_EQ(client.log().find("accepting greeter"), std::string::npos) << client.log();
  EXPECT_EQ(calls("client", "greeter"), std::vector<std::string>{});
  for (const std::string& line : calls("desk", "greeter")) EXPECT_FALSE(line.starts_with("connect")) << line;
  EXPECT_EQ(plugins_.unpacked_folders().size(), 1u);  // the desk's
}

}  // namespace

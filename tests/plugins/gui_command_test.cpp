// host_gui_command as the plugin host sees it: which words run where (the
// GUI thread is the test's thread), what a thread holding the global lock
// may do, the channel a plugin sets itself, and further tables.
#include "tests/plugins/support/plugin_fixture.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/core/vora-packetize.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace orx::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// The arguments in push order (the reverse of the order the host pops them).
template <class... Ts>
std::string command(const char* word, const Ts&... arguments) {
  std::string packet;
  vora::packet_push(packet, arguments..., word);
  return packet;
}

int gui(const std::string& caller, const std::string& packet) {
  return plugins::host_functions().host_gui_command(caller.c_str(), packet.data(), static_cast<int>(packet.size()));
}

// Serves this thread's messages until done() or two seconds.
template <class Done>
bool pump_until(Done done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return true;
}

class GuiCommand : public plugin_fixture {
 protected:
  bool site_saw(const std::string& text) {
    for (const std::string& note : site.notes())
      if (note.find(text) != std::string::npos) return true;
    return false;
  }
  std::string gui_thread = " thread " + std::to_string(GetCurrentThreadId());
};

TEST_F(GuiCommand, WordsOfTheMainWindowRunOnTheGuiThread) {
  site.gui_result = 2000;
  // From the GUI thread itself: at once.
  EXPECT_EQ(gui("good", command("allocate-command", int32_t{3})), 2000);
  EXPECT_TRUE(site_saw("gui good allocate-command 2" + gui_thread));

  // From a plugin thread: a word without a result is posted...
  std::thread([&] { EXPECT_EQ(gui("good", command("skin-repaint", int32_t{5})), 0); }).join();
  EXPECT_FALSE(site_saw("skin-repaint"));
  EXPECT_TRUE(pump_until([&] { return site_saw("gui good skin-repaint 2" + gui_thread); }));
  // "skin-thread" without arguments means the plugin's thread: its id goes along.
  std::thread([&] { gui("good", command("skin-thread")); }).join();
  EXPECT_TRUE(pump_until([&] { return site_saw("gui good skin-thread "); }));
  EXPECT_FALSE(site_saw("gui good skin-thread 0 ")) << "the thread id was added";

  // ...and one with a result waits for the GUI thread's answer.
  std::atomic<int> result{-7};
  std::thread asker([&] { result = gui("good", command("append-menu", std::string("x"), std::string("SETTINGS"))); });
  EXPECT_TRUE(pump_until([&] { return result != -7; }));
  asker.join();
  EXPECT_EQ(result, 2000);
  EXPECT_TRUE(site_saw("gui good append-menu"));
}

TEST_F(GuiCommand, AnUnansweredResultWordGivesUpAndNeverRunsLate) {
  site.gui_result = 2000;
  int result = -7;
  // The GUI thread is busy joining: the plugin thread's wait is bounded.
  std::thread([&] { result = gui("good", command("append-menu", std::string("x"), std::string("SETTINGS"))); }).join();
  EXPECT_EQ(result, -1);
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  EXPECT_FALSE(site_saw("append-menu"));
}

TEST_F(GuiCommand, AThreadHoldingTheGlobalLockNeverWaitsForTheGuiThread) {
  site.gui_result = 2000;
  std::atomic<int> menu{-7}, box{-7};
  std::thread poller([&] {
    vora::global_guard hold;
    // Not served meanwhile: the test thread is joining, not pumping.
    menu = gui("good", command("allocate-command", int32_t{1}));
    box = gui("good", command("MessageBox", uint32_t{0}, std::string("CAPTION"), std::string("TEXT"), int32_t{0}));
    gui("good", command("skin-enable", true));
  });
  poller.join();
  EXPECT_EQ(menu, 0);
  EXPECT_EQ(box, 0);
  EXPECT_FALSE(site_saw("box"));
  EXPECT_TRUE(pump_until([&] { return site_saw("gui good skin-enable"); }));
  EXPECT_FALSE(site_saw("allocate-command"));
  // Without the lock the box is shown.
  EXPECT_EQ(gui("good", command("MessageBox", uint32_t{0}, std::string("CAPTION"), std::string("TEXT"), int32_t{0})),
            IDOK);
  EXPECT_TRUE(site_saw("box TEXT"));
}

TEST_F(GuiCommand, MalformedPacketsAndUnknownWordsGiveZero) {
  EXPECT_EQ(plugins::host_functions().host_gui_command("good", nullptr, 0), 0);
  EXPECT_EQ(gui("good", ""), 0);
  EXPECT_EQ(gui("good", "\xff\xff"), 0);
  EXPECT_EQ(gui("good", command("plugin-command")), 0);  // no target
  EXPECT_EQ(gui("good", command("plugin-command", std::string("absent"))), -1);
}

TEST_F(GuiCommand, ReflectAndPluginCommandReachThePluginsOfTheSession) {
  site.peer = "2.2";  // good starts at once
  host->add_pin(host->load_pin(add_entry("good", "good"), true));
  site.peer = "3.0.4";  // threaded waits for negotiation
  host->add_pin(host->load_pin(add_entry("threaded", "threaded"), true));
  ASSERT_TRUE(host->loaded_plugin("good")->started());
  ASSERT_FALSE(host->loaded_plugin("threaded")->started());
  auto heard = [&](const std::string& line) {
    const std::vector<std::string> recorded = lines();
    return std::count(recorded.begin(), recorded.end(), line);
  };
  std::filesystem::remove(record);
  EXPECT_EQ(gui("threaded", command("reflect-command", std::string("to-all"), false)), 0);
  EXPECT_EQ(heard("packet to-all"), 2) << "the caller too";
  EXPECT_EQ(gui("threaded", command("reflect-command", std::string("to-started"), true)), 0);
  EXPECT_EQ(heard("packet to-started"), 1);
  // The target's own answer comes back (the test plugins answer 7).
  EXPECT_EQ(gui("good", command("plugin-command", std::string("rest"), std::string("threaded"))), 7);
  EXPECT_EQ(heard("packet plugin-command"), 1);
}

TEST_F(GuiCommand, SetChannelTakesOnlyFreeIdsOutsideTheReservedOnes) {
  site.peer = "2.2";  // started at once, without negotiation
  for (const char* name : {"good", "threaded"}) {
    add_entry(name, name);
    host->wanted_plugins()[name] = true;
  }
  host->update_plugins();
  ASSERT_EQ(gui("threaded", command("set-channel", true, int32_t{150})), 0);
  ASSERT_EQ(host->router().channel_of("threaded"), 150);

  for (int32_t refused : {-1, 0, 1, 2, 150}) {
    SCOPED_TRACE(refused);
    std::filesystem::remove(record);
    gui("good", command("set-channel", true, refused));
    EXPECT_EQ(host->router().channel_of("good"), -1);
    EXPECT_EQ(host->router().plugin_on(150), "threaded");
    EXPECT_THAT(lines(), Contains("connect 0"));
  }
  // Without create a plugin that has no route gets none; with it, the id.
  gui("good", command("set-channel", int32_t{151}));
  EXPECT_EQ(host->router().channel_of("good"), -1);
  gui("good", command("set-channel", true, int32_t{151}));
  EXPECT_EQ(host->router().channel_of("good"), 151);
  gui("good", command("set-channel", int32_t{153}));
  EXPECT_EQ(host->router().channel_of("good"), 153);
}

TEST_F(GuiCommand, FurtherTablesOnlyFromInsideTheCallersOwnLibrary) {
  for (const char* name : {"good", "multi"}) host->load_pin(add_entry(name, name), false);
  auto& registry = plugins::library_registry::instance();
  // The multi plugin registered its second table from start.
  ASSERT_FALSE(registry.find("multi-extra").empty());
  const auto good = registry.find("good_1.0"), multi = registry.find("multi_1.0");
  auto address = [](const void* p) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(p)); };
  auto module = [](const vora::object<plugins::plugin_lib>& library) {
    return static_cast<int64_t>(reinterpret_cast<intptr_t>(library->module()));
  };
  struct table_case {
    const char* caller;
    int64_t table, module;
  };
  const table_case refused[] = {
      {"good", address(multi->table()), 0},                        // another plugin's library
      {"multi", address(multi->table()), module(good)},            // another plugin's module handle
      {"nobody", address(good->table()), 0},                       // no such plugin
      {"good", address(&plugins::host_functions()), 0},            // the host's memory
      {"good", address(good->table()) + 1, 0},                     // not a table's alignment
      {"good", 0, 0},
  };
  const size_t before = registry.entries().size();
  for (const table_case& c : refused) {
    SCOPED_TRACE(c.caller);
    std::string rest;
    vora::packet_push(rest, c.module, c.table);
    EXPECT_FALSE(host->register_further_table(c.caller, rest));
    gui(c.caller, command("load-plugin", c.module, c.table));
    EXPECT_EQ(registry.entries().size(), before);
  }
}

}  // namespace
}  // namespace orx::test

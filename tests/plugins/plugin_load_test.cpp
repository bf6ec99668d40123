/*
 * Loads real test libraries through the host and follows them from list entry to registered
 * library, then to a pin in the session and out again. load_pin with false just loads the library
 * and returns an empty pin; with true it also returns a pin, which add_pin puts into the session.
 * The plugins write their calls to a record file that lines() reads, so tests delete that file to
 * see just the calls after a given step. Libraries outlive sessions in a shared registry, so tests
 * that loop over sessions release it between rounds.
 */
#include "tests/plugins/support/plugin_fixture.h"

#include "vora-rpt/core/vora-packetize.h"

#include <gmock/gmock.h>

#include <thread>

namespace orx::test {
namespace {

using plugins::library_registry;
using ::testing::ElementsAre;
using ::testing::IsSupersetOf;

using PluginLoad = plugin_fixture;

TEST_F(PluginLoad, GoodPluginGetsTheFourLoadPacketsInOrderThenStart) {
  // Stored options for the "load" event reach the plugin as the handle_options packet, which comes
  // after start.
  site.options[{"good", "load"}] = {{"mode", "view"}};
  int index = add_entry("good", "good");
  // The pin is empty although loading succeeds, because none was asked for. The entry's state is
  // what tells success from failure.
  EXPECT_TRUE(host->load_pin(index, false).empty());
  EXPECT_EQ(host->plugin_list()[index].state(), plugins::state_loaded);
  EXPECT_THAT(lines(), ElementsAre("init", "packet client", "packet top_hwnd", "packet debug-log",
                                   "packet window-status", "start", "packet handle_options"));
  EXPECT_EQ(library_registry::instance().full_name_of("good"), "good_1.0");
  // Loaded by absolute path from the unpack folder.
  auto library = library_registry::instance().find("good_1.0");
  ASSERT_FALSE(library.empty());
  EXPECT_EQ(library->name(), "good");
  // Finding the folder at position 0 means that the path starts with it.
  EXPECT_EQ(plugins::extracted_dll_path("good_1.0").rfind(folder.path().string(), 0), 0u);
}

struct failure_case {
  const char* variant;
  const char* name;  // the package's "name"
  // The calls the plugin must have seen before the failure. An empty list means that the library
  // was turned away before any of its functions ran.
  std::vector<std::string> calls;
  bool stays_registered;
};

// Covers failures from a missing table up to a start that throws. A plugin whose init succeeded
// gets a shutdown when start throws; one whose init failed does not. In either case the registry
// forgets both the full name and the plain name.
TEST_F(PluginLoad, FailuresMarkTheEntryFailedAndKeepNothingLoaded) {
  const failure_case cases[] = {
      {"noexport", "noexport", {}, false},
      {"nullslot", "nullslot", {}, false},
      {"good", "impostor", {}, false},  // the library's name is not the signed one
      {"initfail", "initfail", {"init"}, false},
      {"throwstart", "throwstart",
       {"init", "packet client", "packet top_hwnd", "packet debug-log", "packet window-status", "start", "shutdown"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variant);
    std::filesystem::remove(record);
    int index = add_entry(c.variant, c.name);
    EXPECT_TRUE(host->load_pin(index, true).empty());
    EXPECT_EQ(host->plugin_list()[index].state(), plugins::state_failed);
    EXPECT_EQ(lines(), c.calls);
    EXPECT_TRUE(library_registry::instance().find(std::string(c.name) + "_1.0").empty());
    EXPECT_EQ(library_registry::instance().full_name_of(c.name), "");
    // A failed entry is not tried again.
    EXPECT_TRUE(host->load_pin(index, true).empty());
    // The record is unchanged after the second attempt, so not even init was called again.
    EXPECT_EQ(lines(), c.calls);
  }
}

TEST_F(PluginLoad, LibrariesLoadOnlyByAbsolutePath) {
  // A bare file name would let the system loader look through its own search folders, so it is
  // refused before loading.
  EXPECT_THROW(plugins::plugin_lib({}, "plugin_good.so"), vora::exception);
  try {
    plugins::plugin_lib({}, folder / "missing.so");
    // Reached if the constructor does not throw, which would otherwise let the test pass silently.
    FAIL();
  } catch (const vora::exception& failure) {
    // The loader's own text travels with the failure.
    EXPECT_NE(failure.description().find("missing.so"), std::string::npos) << failure.description();
  }
}

TEST_F(PluginLoad, InitTwoAsksForAQueueThread) {
  // Built directly, without host or registry, so the answer comes from the library object alone.
  vora::object<plugins::plugin_lib> threaded(new plugins::plugin_lib({}, test_plugin_path("threaded")));
  vora::object<plugins::plugin_lib> good(new plugins::plugin_lib({}, test_plugin_path("good")));
  EXPECT_TRUE(threaded->own_thread());
  EXPECT_FALSE(good->own_thread());
}

// Plugins are known by plain name while loaded, so a second version cannot join the first. It is
// left unpacked and not marked failed, since nothing is wrong with it.
TEST_F(PluginLoad, SecondEntryOfALoadedNameStaysUnpacked) {
  int first = add_entry("good", "good", "1.0");
  int second = add_entry("good", "good", "2.0");
  host->load_pin(first, false);
  host->load_pin(second, false);
  EXPECT_EQ(host->plugin_list()[first].state(), plugins::state_loaded);
  EXPECT_EQ(host->plugin_list()[second].state(), plugins::state_unpacked);
  auto calls = lines();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "init"), 1);
}

TEST_F(PluginLoad, AddPinStartsAtOnceOnlyForPeersWithoutNegotiation) {
  for (const char* peer : {"2.2", "2.3"}) {
    SCOPED_TRACE(peer);
    site.peer = peer;
    std::filesystem::remove(record);
    // The peer's version doubles as the package version, which gives the two rounds different full
    // names.
    int index = add_entry("good", "good", peer);
    host->load_pin(index, false);
    // Drops the init and start calls of the library load, so that the lists below hold just what
    // joining the session causes.
    std::filesystem::remove(record);
    auto pin = host->load_pin(index, true);
    ASSERT_FALSE(pin.empty());
    host->add_pin(pin);
    bool old_peer = std::string(peer) == "2.2";
    EXPECT_EQ(pin->started(), old_peer);
    if (old_peer) {
      EXPECT_THAT(lines(), ElementsAre("accepts -1", "connect -1", "packet remote-version"));
    } else {
      EXPECT_THAT(lines(), ElementsAre("accepts -1", "packet remote-version"));
    }
    // A pin may join once; adding it again throws, whether or not it has started.
    EXPECT_THROW(host->add_pin(pin), vora::exception);
    host->unload_pin("");
    host->plugin_list().clear();
    // Without this, "good" would still be loaded and the next round's entry would stay unpacked.
    plugins::release_plugin_globals();
  }
}

TEST_F(PluginLoad, UnloadStopsRemovesRoutesAndTellsThePeerOnlyWhenConnected) {
  // The session is connected in state 6 and not in state 4; the local clean-up must be the same in
  // both.
  for (int state : {6, 4}) {
    SCOPED_TRACE(state);
    site.state = state;
    int index = add_entry("good", "good", std::to_string(state));
    host->load_pin(index, false);
    auto pin = host->load_pin(index, true);
    host->add_pin(pin);
    // Set by hand to skip the negotiation, so that unloading has a running plugin to stop.
    pin->set_started(true);
    ASSERT_TRUE(host->route_plugin("good", 104, true));
    size_t sent_before = site.sent_data().size();
    std::filesystem::remove(record);
    host->unload_pin("good");
    EXPECT_THAT(lines(), ElementsAre("stop"));
    EXPECT_EQ(host->router().channel_of("good"), -1);
    EXPECT_TRUE(host->loaded_plugin("good").empty());
    auto sent = site.sent_data();
    if (state == 6) {
      ASSERT_EQ(sent.size(), sent_before + 1);
      std::string expected;
      vora::packet_push(expected, std::map<std::string, int32_t>{{"good", 104}});
      // The message names the channel the plugin had, 104, although its route is already gone when
      // the test looks.
      EXPECT_EQ(sent.back(), std::make_pair(-1, "module_plugin_down " + expected));
    } else {
      EXPECT_EQ(sent.size(), sent_before);
    }
    // The library stays loaded for later sessions.
    EXPECT_FALSE(library_registry::instance().find("good_" + std::to_string(state)).empty());
    host->plugin_list().clear();
    plugins::release_plugin_globals();
  }
}

// The library registers a second table while its start runs. That table gets its own registry
// entry but does not own the library, and it enters the session together with its parent without
// being negotiated.
TEST_F(PluginLoad, FurtherTablesRegisteredFromStartJoinWithTheirParent) {
  int index = add_entry("multi", "multi");
  host->load_pin(index, false);
  auto further = library_registry::instance().find("multi-extra");
  ASSERT_FALSE(further.empty());
  EXPECT_FALSE(further->owns_library());
  auto pin = host->load_pin(index, true);
  host->add_pin(pin);
  EXPECT_FALSE(host->loaded_plugin("multi-extra").empty());
  EXPECT_FALSE(host->loaded_plugin("multi-extra")->needs_negotiation());
  EXPECT_EQ(pin->linked_names(), std::set<std::string>{"multi-extra"});

  // An address outside every loaded library is refused.
  static const plugin_api_table foreign{};
  std::string packet;
  vora::packet_push(packet, int64_t{0}, static_cast<int64_t>(reinterpret_cast<intptr_t>(&foreign)), "load-plugin");
  EXPECT_EQ(plugins::host_functions().host_gui_command("multi", packet.data(), static_cast<int>(packet.size())), 0);
  // The two are "multi" and "multi-extra"; the refused table added none.
  EXPECT_EQ(library_registry::instance().entries().size(), 2u);
}

TEST_F(PluginLoad, UpdatePluginsLoadsWhatIsUnpackedAndAddsWantedPluginsOnlyWhenConnected) {
  int good = add_entry("good", "good");
  // This entry has a name and a version but no package, so wanting it can only lead to a download.
  host->plugin_list().push_back(plugins::plugin_module({{"name", "listed"}, {"version", "1"}}));
  host->wanted_plugins()["good"] = true;
  host->wanted_plugins()["listed"] = true;
  // Loading and downloading go ahead without a connection, while joining the session waits for
  // one.
  site.state = 4;
  host->update_plugins();
  EXPECT_EQ(host->plugin_list()[good].state(), plugins::state_loaded);
  EXPECT_TRUE(host->loaded_plugin("good").empty());
  EXPECT_EQ(host->plugin_list()[1].state(), plugins::state_selected);
  EXPECT_THAT(site.notes(), ::testing::Contains("downloads"));

  site.state = 6;
  host->update_plugins();
  EXPECT_FALSE(host->loaded_plugin("good").empty());
  EXPECT_EQ(lines().back(), "packet gui-status");
  // No longer wanted: it leaves the session, its library stays.
  host->wanted_plugins()["good"] = false;
  host->update_plugins();
  EXPECT_TRUE(host->loaded_plugin("good").empty());
  EXPECT_FALSE(library_registry::instance().find("good_1.0").empty());
}

// A null packet, an unknown word and bytes that do not decode get the same answer, 0, so a plugin
// cannot tell them apart.
TEST_F(PluginLoad, GuiCommandSkeletonAnswersZero) {
  const auto& host_api = plugins::host_functions();
  EXPECT_EQ(host_api.host_gui_command("x", nullptr, 0), 0);
  std::string unknown;
  vora::packet_push(unknown, "no-such-word");
  EXPECT_EQ(host_api.host_gui_command("x", unknown.data(), static_cast<int>(unknown.size())), 0);
  std::string broken = "\x05\x01";
  EXPECT_EQ(host_api.host_gui_command("x", broken.data(), static_cast<int>(broken.size())), 0);
}

// Lists the dynamic symbols each test library defines; awk keeps the name column. Comparing the
// whole output, not searching in it, makes an extra exported symbol fail the test.
TEST(TestPlugins, ExportOnlyTheirTable) {
  for (const char* variant : {"good", "threaded", "initfail", "throwstart", "multi", "nullslot"}) {
    SCOPED_TRACE(variant);
    std::string symbols =
        tool_output("nm -D --defined-only " + shell_quote(test_plugin_path(variant)) + " | awk '{print $3}'");
    EXPECT_EQ(symbols, "orxbeam_plugin\n");
  }
  // This variant exists to lack the table, so its list has to be empty.
  EXPECT_EQ(tool_output("nm -D --defined-only " + shell_quote(test_plugin_path("noexport")) + " | awk '{print $3}'"),
            "");
}

}  // namespace
}  // namespace orx::test

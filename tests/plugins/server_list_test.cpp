// The plugin list rebuilt from the relay's offer: the family filter, the
// load order, the automatic choices, loaded plugins and the buttons.
#include "client/plugins/server-plugin-list.h"
#include "client/plugins/plugin-manager.h"
#include "tests/plugins/support/plugin_fixture.h"

#include <gmock/gmock.h>

namespace orx::test {
namespace {

using entry_map = std::map<std::string, std::string>;

// An empty flavor or an empty family takes everything. Otherwise the flavor has to name the
// family, and a negated mention of it wins: "!NT NT" is refused for NT, while "!95 NT" is taken
// because the negation concerns another family.
TEST(ServerPluginFlavor, FamilyTable) {
  struct row {
    const char* flavor;
    const char* family;
    bool taken;
  };
  const row rows[] = {
      {"", "NT", true},      {"NT", "NT", true},      {"95 NT", "NT", true}, {"!NT", "NT", false},
      {"95", "NT", false},   {"!95 NT", "NT", true},  {"!NT NT", "NT", false}, {"anything", "", true},
      {"NT", "", true},      {"98 ME", "ME", true},   {"95,!98", "98", false},
  };
  for (const row& each : rows)
    EXPECT_EQ(plugins::flavor_taken(each.flavor, each.family), each.taken) << each.flavor << " / " << each.family;
}

// The position is clamped to 0..size, so it can be used directly as an insertion point. No order
// means the end, text without a leading number means 0, and "1x" counts as 1. Numbers too large
// for the type go to the end or the front by their sign, and in an empty list every order gives 0.
TEST(ServerPluginLoadOrder, PositionTable) {
  struct row {
    const char* order;
    size_t size;
    size_t position;
  };
  const row rows[] = {{"", 3, 3},  {"0", 3, 0},   {"2", 3, 2},  {"3", 3, 3},   {"9", 3, 3},
                      {"-3", 3, 0}, {"x", 3, 0},  {"1x", 3, 1}, {"99999999999999999999", 3, 3},
                      {"-99999999999999999999", 3, 0}, {"5", 0, 0}};
  for (const row& each : rows)
    EXPECT_EQ(plugins::load_order_position(each.order, each.size), each.position) << each.order << " in " << each.size;
}

class ServerPluginList : public plugin_fixture {
 protected:
  std::vector<std::string> listed() const {
    std::vector<std::string> names;
    for (const auto& entry : host->plugin_list()) names.push_back(entry.value("name"));
    return names;
  }
};

TEST_F(ServerPluginList, OrderFamilyAndChoices) {
  // Entries are inserted one at a time against the list so far. "five" lands at 0 because the list
  // is empty, "zero" goes before it, "minus" is clamped to 0 and goes before both, and "none" is
  // appended. "skipped" is refused by its flavor and takes no position.
  site.offered = {
      {{"name", "five"}, {"version", "1"}, {"load_order", "5"}},
      {{"name", "zero"}, {"version", "1"}, {"load_order", "0"}, {"auto_start", "true"}},
      {{"name", "skipped"}, {"version", "1"}, {"flavor", "!NT"}},
      {{"name", "minus"}, {"version", "1"}, {"load_order", "-3"}, {"auto_dl", "true"}, {"flavor", "95 NT"}},
      {{"name", "none"}, {"version", "1"}, {"path_package", "/etc/passwd"}},
  };
  // Left from an earlier list on purpose: neither map may still hold "stale" after the rebuild.
  host->wanted_plugins()["stale"] = true;
  host->peer_requested()["stale"] = 3;
  plugins::check_server_plugins(*host, nullptr);

  EXPECT_THAT(listed(), ::testing::ElementsAre("minus", "zero", "five", "none"));
  const auto& entries = host->plugin_list();
  EXPECT_EQ(entries[0].state(), plugins::state_selected);  // auto_dl
  EXPECT_EQ(entries[1].state(), plugins::state_selected);  // auto_start brings auto_dl
  EXPECT_EQ(entries[1].value("auto_dl"), "true");
  EXPECT_EQ(entries[2].state(), plugins::state_listed);
  EXPECT_EQ(entries[3].value("path_package"), "");  // a local key, never the relay's
  // The value follows auto_start and not auto_dl: "minus" is selected for download but stays false
  // here.
  EXPECT_EQ(host->wanted_plugins(), (std::map<std::string, bool>{{"five", false}, {"minus", false}, {"none", false},
                                                                 {"zero", true}}));
  EXPECT_TRUE(host->peer_requested().empty());
}

TEST_F(ServerPluginList, ButtonsOfPluginsNoLongerOfferedEndDisabled) {
  site.buttons = {"desktop", "audio"};
  site.offered = {{{"name", "desktop"}, {"version", "1"}}};
  plugins::check_server_plugins(*host, nullptr);
  // Both buttons are cleared, but only "audio", which has no offer, is disabled. The matcher
  // ignores order and other notes, so the next check is needed to show that "desktop" was not
  // disabled too.
  EXPECT_THAT(site.notes(), ::testing::IsSupersetOf({"clear button desktop", "clear button audio",
                                                     "disable button audio"}));
  EXPECT_THAT(site.notes(), ::testing::Not(::testing::Contains("disable button desktop")));
}

TEST_F(ServerPluginList, LoadedLibraryMarksItsEntryAndLaterOnesOfTheName) {
  // The library is loaded before the offer arrives, so the rebuild has to recognise it by name and
  // version.
  int index = add_entry("good", "good", "1.0");
  host->load_pin(index, false);
  ASSERT_EQ(host->plugin_list()[0].state(), plugins::state_loaded);
  site.offered = {{{"name", "good"}, {"version", "1.0"}, {"auto_dl", "true"}},
                  {{"name", "good"}, {"version", "2.0"}, {"auto_dl", "true"}},
                  {{"name", "other"}, {"version", "1"}, {"auto_dl", "true"}}};
  plugins::check_server_plugins(*host, nullptr);
  const auto& entries = host->plugin_list();
  // All three offers keep an entry, the second "good" as well; only its state shows that it will
  // not be fetched. "other" shows that the loaded name does not hold back the rest.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].state(), plugins::state_loaded);
  EXPECT_EQ(entries[1].state(), plugins::state_failed);  // ignore autodl: the name is loaded
  EXPECT_EQ(entries[2].state(), plugins::state_selected);
}

TEST_F(ServerPluginList, TheListIsCappedAndAFailedFetchLeavesItEmpty) {
  // No load order is given, so entries are appended as offered. The cap keeps the first ones: with
  // p0 to p999 in the list, the last 200 offers are left out.
  for (int i = 0; i < 1200; ++i) site.offered.push_back({{"name", "p" + std::to_string(i)}, {"version", "1"}});
  plugins::check_server_plugins(*host, nullptr);
  EXPECT_EQ(host->plugin_list().size(), plugins::download_window::max_list_entries);
  EXPECT_EQ(host->plugin_list().back().name(), "p999");

  // The list still holds the entries from above, so finding it empty afterwards shows that a
  // failed fetch does not leave the old list standing.
  site.server_list_fails = true;
  EXPECT_ANY_THROW(plugins::check_server_plugins(*host, nullptr));
  EXPECT_TRUE(host->plugin_list().empty());
}

}  // namespace
}  // namespace orx::test

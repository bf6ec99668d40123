/*
 * Tests the selection rules of a combo box on the model alone: key codes, typed characters, clicks
 * and direct choices go in, and the returned flags are checked along with the text, the selection
 * and whether the list is open. Each test starts from the same four items with nothing selected.
 * The combo keeps its state between calls, so the steps inside a test depend on their order.
 */
#include "platform/user/controls/combo_model.h"

#include <gtest/gtest.h>

namespace {

using orx::platform::combo_model;

constexpr UINT enter = 0x0D, escape = 0x1B, up = 0x26, down = 0x28, home = 0x24, end = 0x23, f4 = 0x73;

// Adds the items through items() and reports them once with items_changed(). Indexes run from 0 to
// 3; items 0 and 3 both start with E, which the letter test needs.
combo_model languages(combo_model::kind kind) {
  combo_model combo(kind, false);
  for (auto t : {u"English", u"Deutsch", u"Fran\u00e7ais", u"Espa\u00f1ol"}) combo.items().add(t);
  combo.items_changed();
  return combo;
}

TEST(ComboModelTest, ArrowsSelectWhileClosedAndReportEachChange) {
  auto combo = languages(combo_model::kind::drop_down_list);
  EXPECT_EQ(combo.text(), u"");
  auto result = combo.key(down, false);
  EXPECT_TRUE(result.selection_changed);
  EXPECT_EQ(combo.selection(), 0);
  EXPECT_EQ(combo.text(), u"English");
  EXPECT_FALSE(combo.key(up, false).selection_changed);  // already the first
  combo.key(end, false);
  EXPECT_EQ(combo.text(), u"Espa\u00f1ol");
  combo.key(home, false);
  EXPECT_EQ(combo.selection(), 0);
  EXPECT_FALSE(combo.dropped());
}

TEST(ComboModelTest, TheOpenListIsLeftWithEnterOrUndoneWithEscape) {
  auto combo = languages(combo_model::kind::drop_down_list);
  combo.set_selection(1);
  auto opened = combo.key(f4, false);
  EXPECT_TRUE(opened.opened);
  EXPECT_TRUE(combo.dropped());
  combo.key(down, false);
  combo.key(down, false);
  EXPECT_EQ(combo.selection(), 3);
  // Both Downs moved the selection at once, from 1 to 3, though the list was still open. Escape
  // therefore has to restore the value from before the opening, and that counts as a selection
  // change.
  auto cancelled = combo.key(escape, false);
  EXPECT_TRUE(cancelled.closed);
  EXPECT_TRUE(cancelled.cancelled);
  EXPECT_TRUE(cancelled.selection_changed);
  EXPECT_EQ(combo.selection(), 1);  // back to what it was

  combo.key(down, true);  // Alt+Down opens
  ASSERT_TRUE(combo.dropped());
  combo.key(down, false);
  auto kept = combo.key(enter, false);
  EXPECT_TRUE(kept.closed);
  EXPECT_FALSE(kept.cancelled);
  EXPECT_EQ(combo.selection(), 2);
}

TEST(ComboModelTest, AClickOnTheOpenListSelectsAndCloses) {
  auto combo = languages(combo_model::kind::drop_down_list);
  EXPECT_FALSE(combo.click_item(2).selection_changed);  // not open
  combo.toggle();
  auto result = combo.click_item(2);
  EXPECT_TRUE(result.selection_changed);
  EXPECT_TRUE(result.closed);
  EXPECT_FALSE(combo.dropped());
  EXPECT_EQ(combo.text(), u"Fran\u00e7ais");
  combo.toggle();
  // The list has to stay open here, or the toggle below would open it instead of closing it.
  EXPECT_FALSE(combo.click_item(9).closed);  // outside the items
  EXPECT_TRUE(combo.toggle().closed);
}

TEST(ComboModelTest, ChoosingFromAListAlwaysShownSelectsWithoutOpening) {
  auto combo = languages(combo_model::kind::drop_down);
  auto result = combo.choose(2);
  EXPECT_TRUE(result.selection_changed);
  EXPECT_FALSE(result.opened || result.closed);
  EXPECT_EQ(combo.text(), u"Fran\u00e7ais");
  EXPECT_FALSE(combo.choose(2).selection_changed);  // already chosen
  EXPECT_FALSE(combo.choose(4).selection_changed);  // no such item
  EXPECT_EQ(combo.selection(), 2);
}

TEST(ComboModelTest, ALetterPicksTheNextItemStartingWithIt) {
  auto combo = languages(combo_model::kind::drop_down_list);
  combo.type_char(u'e');
  EXPECT_EQ(combo.selection(), 0);
  // The search ignores case and starts after the current item, so from 0 it passes over English
  // and finds item 3.
  combo.type_char(u'E');
  EXPECT_EQ(combo.selection(), 3);
  EXPECT_FALSE(combo.type_char(u'z').selection_changed);
}

TEST(ComboModelTest, ADropDownShowsTheSelectionInItsEditAndTakesTyping) {
  auto combo = languages(combo_model::kind::drop_down);
  combo.set_selection(1);
  EXPECT_EQ(combo.text(), u"Deutsch");
  EXPECT_EQ(combo.edit().selection_end(), 7u);  // the whole text selected
  // X replaces the selected text, but the list selection stays at 1 although no item reads X.
  combo.type_char(u'X');
  EXPECT_EQ(combo.text(), u"X");
  EXPECT_EQ(combo.selection(), 1);
  combo.set_selection(-1);
  EXPECT_EQ(combo.text(), u"");
}

}  // namespace

/*
 * Drives listview_model directly, without a window or a message loop. Each test fills a model
 * through the insert calls, changes it through the setters, and reads the result back through
 * queries such as text(), data(), state() and next_item(). Several tests start from three_items(),
 * whose item data differs from the item indices, so a shifted index shows up at once. Bad indices
 * are answered with -1, false or an empty result, and set_state() answers with the list of items
 * whose state changed.
 */
#include "platform/comctl/listview_model.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using orx::platform::listview_column;
using orx::platform::listview_model;
using orx::platform::listview_text;

constexpr UINT focused = listview_model::state_focused;
constexpr UINT selected = listview_model::state_selected;

// Gives two columns and three items carrying the data 10, 20 and 30. `single` goes to the model's
// constructor and limits the selection to one item.
listview_model three_items(bool single = false) {
  listview_model view(single);
  view.insert_column(0, {u"Name", 100, 0});
  view.insert_column(1, {u"Size", 50, 1});
  view.insert_item(0, std::u16string(u"a"), 10);
  view.insert_item(1, std::u16string(u"b"), 20);
  view.insert_item(2, listview_text{}, 30);  // the owner gives this text
  return view;
}

// An index past the end appends: column 5 of an empty model lands at 0. An index in use pushes the
// later entries up, so "first" moves to 1 and "x" becomes item 1. A negative index is refused with
// -1.
TEST(ListViewModelTest, ColumnsAndItemsGoWhereAskedOrAtTheEnd) {
  listview_model view;
  EXPECT_EQ(view.insert_column(5, {u"first", 10, 0}), 0);
  EXPECT_EQ(view.insert_column(0, {u"before", 10, 0}), 0);
  EXPECT_EQ(view.column(1)->text, u"first");
  EXPECT_EQ(view.insert_column(-1, {}), -1);
  EXPECT_EQ(view.insert_item(7, std::u16string(u"x")), 0);
  EXPECT_EQ(view.insert_item(0, std::u16string(u"y")), 0);
  EXPECT_EQ(view.text(1, 0), listview_text(u"x"));
  EXPECT_EQ(view.insert_item(-1, std::u16string(u"z")), -1);
  EXPECT_TRUE(view.delete_column(1));
  // One column is left after the first call, so index 1 no longer exists.
  EXPECT_FALSE(view.delete_column(1));
}

TEST(ListViewModelTest, TextsSubItemsAndCallbacks) {
  auto view = three_items();
  EXPECT_EQ(view.text(0, 0), listview_text(u"a"));
  EXPECT_EQ(view.text(0, 1), listview_text(u""));  // never set
  // The result has two layers: the outer one tells whether the item exists, the inner one whether
  // it has a text of its own. A callback item fills only the outer layer, while text(3, 0) below
  // leaves even that empty.
  auto callback = view.text(2, 0);  // LPSTR_TEXTCALLBACK
  ASSERT_TRUE(callback);
  EXPECT_FALSE(*callback);
  EXPECT_TRUE(view.set_text(0, 1, std::u16string(u"12 KB")));
  EXPECT_EQ(view.text(0, 1), listview_text(u"12 KB"));
  // Columns 0 and 1 exist, so sub-item 2 is out of range.
  EXPECT_FALSE(view.set_text(0, 2, std::u16string(u"no column")));
  EXPECT_FALSE(view.set_text(3, 0, std::u16string(u"no item")));
  EXPECT_FALSE(view.text(3, 0));
  EXPECT_TRUE(view.set_text(2, 0, std::u16string(u"now set")));
  EXPECT_EQ(view.text(2, 0), listview_text(u"now set"));
  EXPECT_EQ(view.data(1), 20);
  EXPECT_TRUE(view.set_data(1, 21));
  EXPECT_EQ(view.data(1), 21);
}

TEST(ListViewModelTest, DeletingItemsKeepsTheOthersInOrder) {
  auto view = three_items();
  EXPECT_TRUE(view.delete_item(0));
  EXPECT_EQ(view.item_count(), 2);
  // Item "b" has moved from index 1 to 0 and kept its data of 20.
  EXPECT_EQ(view.data(0), 20);
  EXPECT_FALSE(view.delete_item(2));
  view.delete_all_items();
  EXPECT_EQ(view.item_count(), 0);
  // Deleting the items leaves the columns in place.
  EXPECT_EQ(view.column_count(), 2);
}

// next_item() looks strictly after the given index, so -1 starts at the first item and an item
// never finds itself. With 0 and 2 selected the walk gives 0, 2 and then -1.
TEST(ListViewModelTest, SelectedItemsAreFoundInOrder) {
  auto view = three_items();
  EXPECT_EQ(view.next_item(-1, listview_model::next_selected), -1);
  view.set_state(0, selected, selected);
  view.set_state(2, selected, selected);
  EXPECT_EQ(view.next_item(-1, listview_model::next_selected), 0);
  EXPECT_EQ(view.next_item(0, listview_model::next_selected), 2);
  EXPECT_EQ(view.next_item(2, listview_model::next_selected), -1);
  EXPECT_EQ(view.next_item(-1, 0), 0);  // LVNI_ALL
  EXPECT_EQ(view.next_item(1, 0), 2);
}

TEST(ListViewModelTest, StateChangesAreReportedAndFocusIsExclusive) {
  auto view = three_items();
  // The last argument is the mask of bits to change, the middle one their new values.
  auto changes = view.set_state(1, focused | selected, focused | selected);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].item, 1);
  EXPECT_EQ(changes[0].old_state, 0u);
  EXPECT_EQ(changes[0].new_state, focused | selected);
  changes = view.set_state(2, focused, focused);  // focus moves: two changes
  ASSERT_EQ(changes.size(), 2u);
  // Losing the focus does not cost item 1 its selection.
  EXPECT_EQ(view.state(1, focused | selected), selected);
  EXPECT_EQ(view.state(2, focused), focused);
  EXPECT_TRUE(view.set_state(2, focused, focused).empty());  // no change, no report
  // Item -1 stands for every item. Only item 1 was selected, so only one change is reported.
  changes = view.set_state(-1, 0, selected);  // clear every selection
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(view.next_item(-1, listview_model::next_selected), -1);
  view.set_state(-1, selected, selected);
  EXPECT_EQ(view.next_item(1, listview_model::next_selected), 2);
}

TEST(ListViewModelTest, ASingleSelectionViewKeepsOneSelectedItem) {
  auto view = three_items(true);
  view.set_state(0, selected, selected);
  view.set_state(1, selected, selected);
  // Selecting item 1 has cleared item 0, otherwise the search from the start would find 0.
  EXPECT_EQ(view.next_item(-1, listview_model::next_selected), 1);
  EXPECT_EQ(view.next_item(1, listview_model::next_selected), -1);
}

TEST(ListViewModelTest, ExtendedStylesChangeOnlyTheMaskedBits) {
  listview_model view;
  const DWORD full_row = 0x20, info_tip = 0x400, grid = 0x1;
  // The first argument is the mask, and a mask of 0 replaces all the bits. The second call masks
  // 0x401 with the value 0x400: the grid bit goes, the tip bit comes and 0x20 is untouched, giving
  // 0x420. Both calls answer with the style before the change.
  EXPECT_EQ(view.set_extended_style(0, full_row | grid), 0u);
  EXPECT_EQ(view.set_extended_style(info_tip | grid, info_tip), full_row | grid);
  EXPECT_EQ(view.extended_style(), full_row | info_tip);
}

TEST(ListViewModelTest, NavigationKeysFindTheirTarget) {
  listview_model model;
  using step = listview_model::step;
  EXPECT_EQ(model.step_target(-1, step::down, 10), -1);  // nothing to go to
  for (int i = 0; i < 25; ++i) model.insert_item(i, std::u16string(u"x"));
  // A page step moves by per_page - 1 items but by at least one: 3 goes to 12 with ten per page,
  // and 5 goes to 6 with one per page. Targets are held within 0..24, so 20 + 9 ends at 24. A
  // start that is no item, such as -1 or 99, leads to item 0 whatever the key, even for step::end.
  struct row {
    int from;
    step key;
    int per_page;
    int to;
  } rows[] = {
      {-1, step::down, 10, 0},   {-1, step::end, 10, 0},    {0, step::up, 10, 0},      {0, step::down, 10, 1},
      {24, step::down, 10, 24},  {3, step::page_down, 10, 12}, {20, step::page_down, 10, 24}, {12, step::page_up, 10, 3},
      {2, step::page_up, 10, 0}, {5, step::page_down, 1, 6}, {5, step::home, 10, 0},    {5, step::end, 10, 24},
      {99, step::up, 10, 0},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(model.step_target(r.from, r.key, r.per_page), r.to) << r.from << " " << static_cast<int>(r.key);
  }
}

TEST(ListViewModelTest, ColumnsChangeInPlace) {
  listview_model model;
  model.insert_column(0, {u"Name", 100, 0});
  EXPECT_TRUE(model.set_column(0, {u"Title", 80, 1}));
  EXPECT_EQ(model.column(0)->text, u"Title");
  EXPECT_TRUE(model.set_column_width(0, 40));
  EXPECT_EQ(model.column(0)->width, 40);
  // Only column 0 exists, so 1 and -1 are both refused.
  EXPECT_FALSE(model.set_column(1, {}));
  EXPECT_FALSE(model.set_column_width(-1, 10));
}

}  // namespace

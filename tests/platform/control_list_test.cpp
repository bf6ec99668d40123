/*
 * Exercises list_model with no window created. Each test fills a list, acts on it by index, and
 * compares the index, text or count that comes back, often through a table of rows. Insertion
 * order, sorting, selection, item data, searching, key navigation and the first row shown are
 * checked separately. Selection and top are state held in the model, so steps within a test depend
 * on the ones before.
 */
#include "platform/user/controls/list_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using orx::platform::list_model;

// Reads each text by index; the dereference relies on i staying below count(), since text() gives
// null past the end.
std::vector<std::u16string> texts(const list_model& list) {
  std::vector<std::u16string> out;
  for (int i = 0; i < list.count(); ++i) out.push_back(*list.text(i));
  return out;
}

TEST(ListModelTest, AddKeepsOrderOrSortsWithoutCase) {
  list_model plain;
  list_model sorted(true);
  for (auto t : {u"pear", u"Apple", u"banana", u"apple"}) {
    plain.add(t);
    sorted.add(t);
  }
  EXPECT_EQ(texts(plain), (std::vector<std::u16string>{u"pear", u"Apple", u"banana", u"apple"}));
  // Apple and apple compare equal, so they keep the order in which they were added.
  EXPECT_EQ(texts(sorted), (std::vector<std::u16string>{u"Apple", u"apple", u"banana", u"pear"}));
  // Inserting by index never sorts.
  EXPECT_EQ(sorted.insert(0, u"zebra"), 0);
  EXPECT_EQ(*sorted.text(0), u"zebra");
  // With five items in the list, 99 is refused, while -1 appends and gives the new last index, 5.
  EXPECT_EQ(sorted.insert(99, u"x"), list_model::not_found);
  EXPECT_EQ(sorted.insert(-1, u"last"), 5);
}

TEST(ListModelTest, TheSelectionFollowsInsertionsAndRemovals) {
  list_model list;
  for (auto t : {u"a", u"b", u"c", u"d"}) list.add(t, 0);
  ASSERT_TRUE(list.set_current(2));
  list.insert(0, u"new");
  EXPECT_EQ(list.current(), 3);
  // remove() returns the number of items left, and a removal before the selection shifts it down,
  // here from 3 to 2.
  EXPECT_EQ(list.remove(0), 4);
  EXPECT_EQ(list.current(), 2);
  list.remove(2);  // the selected item goes: no selection
  EXPECT_EQ(list.current(), -1);
  EXPECT_FALSE(list.set_current(10));
  EXPECT_EQ(list.current(), -1);
  EXPECT_TRUE(list.set_current(-1));
  EXPECT_EQ(list.remove(7), list_model::not_found);
  list.reset();
  EXPECT_EQ(list.count(), 0);
  EXPECT_EQ(list.text(0), nullptr);
}

TEST(ListModelTest, ItemDataTravelsWithItsItem) {
  list_model list(true);
  list.add(u"b", 2);
  list.add(u"a", 1);
  EXPECT_EQ(list.data(0), 1);
  EXPECT_EQ(list.data(1), 2);
  EXPECT_TRUE(list.set_data(1, 20));
  EXPECT_EQ(list.data(1), 20);
  EXPECT_FALSE(list.data(2));
  EXPECT_FALSE(list.set_data(-1, 0));
}

TEST(ListModelTest, SearchesWrapAroundAndIgnoreCase) {
  list_model list;
  for (auto t : {u"Server one", u"server two", u"Client", u"server"}) list.add(t);
  struct row {
    int after;
    std::u16string text;
    bool exact;
    int found;
  };
  // A search starts after the given index and wraps: from 1 it finds 3, from 3 it finds 0. The
  // starting item itself comes last, so "client" after 2 is still found at 2.
  const row rows[] = {
      {-1, u"SERVER", false, 0}, {0, u"server", false, 1}, {1, u"server", false, 3},
      {3, u"server", false, 0},  {-1, u"server", true, 3}, {-1, u"nothing", false, -1},
      {-1, u"", false, 0},       {2, u"client", true, 2},
  };
  for (const row& r : rows) {
    int found = r.exact ? list.find_exact(r.after, r.text) : list.find_prefix(r.after, r.text);
    EXPECT_EQ(found, r.found) << r.after;
  }
  EXPECT_EQ(list_model().find_prefix(-1, u"a"), -1);
}

TEST(ListModelTest, NavigationKeysStayInsideTheList) {
  list_model list;
  for (int i = 0; i < 10; ++i) list.add(std::u16string(1, static_cast<char16_t>(u'a' + i)));
  struct row {
    int current;
    UINT key;
    int to;
  };
  const UINT up = 0x26, down = 0x28, home = 0x24, end = 0x23, prior = 0x21, next = 0x22;
  // With pages of 4, next goes from 4 to 8, then stops at 9; from no selection it lands on -1 + 4
  // = 3. An unrelated key leaves 5 as it was.
  const row rows[] = {
      {-1, down, 0}, {-1, up, 0},    {0, up, 0},      {9, down, 9},    {4, home, 0}, {4, end, 9},
      {4, next, 8},  {8, next, 9},   {4, prior, 0},   {-1, next, 3},   {5, 0x41, 5},
  };
  for (const row& r : rows) {
    list.set_current(r.current);
    EXPECT_EQ(list.item_for_key(r.key, 4), r.to) << r.current << " " << r.key;
  }
  list.set_current(2);
  EXPECT_EQ(list.item_for_char(u'H'), 7);
}

TEST(ListModelTest, ScrollingIntoViewKeepsTheItemShownAndTheLastPageFull) {
  struct row {
    int top;
    int index;
    int rows;
    int count;
    int new_top;
  };
  const row rows[] = {
      {0, 2, 4, 10, 0},  // already shown
      {0, 6, 4, 10, 3},  // below: becomes the last row
      {5, 1, 4, 10, 1},  // above: becomes the first row
      {8, -1, 4, 10, 6}, // no item: only the empty rows go
      {3, 2, 4, 3, 0},   // fewer items than rows: from the first
      {2, 9, 0, 10, 9},  // no room at all counts as one row
  };
  for (const row& r : rows) {
    list_model list;
    for (int i = 0; i < r.count; ++i) list.add(u"x");
    // Caps the starting top at the last index, so the row with top 3 and three items starts from
    // 2.
    list.set_top(std::min(r.top, r.count - 1));
    list.scroll_into_view(r.index, r.rows);
    EXPECT_EQ(list.top(), r.new_top) << r.top << " " << r.index;
  }
}

}  // namespace

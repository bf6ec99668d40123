/*
 * Exercises the tree view's item model directly, with no window or messages. Items are known by
 * ids, where 0 stands for no item, and next() answers questions of relation, visible order and
 * selection according to the code it is given. Expansion decides which items count as visible,
 * while insertion, removal and selection change what next() can find. Each test builds its own
 * model, so no state passes between them.
 */
#include "platform/comctl/treeview_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using orx::platform::treeview_model;
using id = treeview_model::item_id;

// Collects the texts of the direct children in sibling order, stopping when next() returns 0. It
// follows sibling links rather than visible order, so a closed parent still lists its children.
std::vector<std::u16string> children(const treeview_model& tree, id parent) {
  std::vector<std::u16string> out;
  for (id c = tree.next(treeview_model::child_of, parent); c; c = tree.next(treeview_model::next_sibling, c)) {
    out.push_back(tree.item(c)->text);
  }
  return out;
}

TEST(TreeViewModelTest, InsertionPlaces) {
  treeview_model tree;
  id b = tree.insert(treeview_model::root, treeview_model::last, {u"b"});
  tree.insert(treeview_model::root, treeview_model::first, {u"a"});
  tree.insert(treeview_model::root, treeview_model::last, {u"d"});
  tree.insert(treeview_model::root, b, {u"c"});  // after b
  EXPECT_EQ(children(tree, treeview_model::root), (std::vector<std::u16string>{u"a", u"b", u"c", u"d"}));
  // Inserted as Zed, alpha, Mid, these must come out as alpha, Mid, Zed. Comparing raw character
  // codes would put the capitals first, so the sort has to ignore case.
  id sorted = tree.insert(b, treeview_model::sort, {u"Zed"});
  tree.insert(b, treeview_model::sort, {u"alpha"});
  tree.insert(b, treeview_model::sort, {u"Mid"});
  EXPECT_EQ(children(tree, b), (std::vector<std::u16string>{u"alpha", u"Mid", u"Zed"}));
  EXPECT_EQ(tree.next(treeview_model::parent_of, sorted), b);
  // A top-level item reports 0 as its parent, not treeview_model::root.
  EXPECT_EQ(tree.next(treeview_model::parent_of, b), 0u);
  // Unknown parent, or an item to insert after that is not a child of the parent.
  EXPECT_EQ(tree.insert(999, treeview_model::last, {u"x"}), 0u);
  EXPECT_EQ(tree.insert(b, b, {u"x"}), 0u);
  // Four top-level items and three under b; the two failed insertions added nothing.
  EXPECT_EQ(tree.count(), 7u);
}

TEST(TreeViewModelTest, ItemsKeepTheirTextImagesAndData) {
  treeview_model tree;
  id item = tree.insert(treeview_model::root, treeview_model::last, {u"plugin", 3, 4, 0x1234});
  ASSERT_NE(tree.item(item), nullptr);
  EXPECT_EQ(tree.item(item)->image, 3);
  EXPECT_EQ(tree.item(item)->selected_image, 4);
  EXPECT_EQ(tree.item(item)->data, 0x1234);
  // item() gives access to the stored item itself, so writing through the pointer changes the
  // model.
  tree.item(item)->text = u"renamed";
  EXPECT_EQ(tree.item(item)->text, u"renamed");
  EXPECT_EQ(tree.item(item + 100), nullptr);
}

TEST(TreeViewModelTest, SelectionReportsChangesAndOpensTheParents) {
  treeview_model tree;
  id top = tree.insert(treeview_model::root, treeview_model::last, {u"top"});
  id leaf = tree.insert(top, treeview_model::last, {u"leaf"});
  bool changed = false;
  // The return value says whether the id could be selected; the flag separately says whether the
  // selection moved. Selecting leaf again therefore returns true with changed false.
  EXPECT_TRUE(tree.select(leaf, &changed));
  EXPECT_TRUE(changed);
  EXPECT_EQ(tree.next(treeview_model::caret, 0), leaf);
  EXPECT_TRUE(tree.expanded(top));
  EXPECT_TRUE(tree.select(leaf, &changed));
  EXPECT_FALSE(changed);
  // An unknown id fails and leaves the old selection in place, whereas 0 is valid and clears it.
  EXPECT_FALSE(tree.select(12345, &changed));
  EXPECT_EQ(tree.selection(), leaf);
  EXPECT_TRUE(tree.select(0, &changed));
  EXPECT_TRUE(changed);
  EXPECT_EQ(tree.selection(), 0u);
}

TEST(TreeViewModelTest, VisibleOrderFollowsExpansion) {
  treeview_model tree;
  id a = tree.insert(treeview_model::root, treeview_model::last, {u"a"});
  id a1 = tree.insert(a, treeview_model::last, {u"a1"});
  id a1x = tree.insert(a1, treeview_model::last, {u"a1x"});
  id b = tree.insert(treeview_model::root, treeview_model::last, {u"b"});
  EXPECT_EQ(tree.next(treeview_model::first_visible, 0), a);
  EXPECT_EQ(tree.next(treeview_model::next_visible, a), b);  // closed
  // Action 2 opens an item, 3 toggles it and 1 closes it, the same values as TVE_EXPAND,
  // TVE_TOGGLE and TVE_COLLAPSE.
  tree.expand(a, 2);
  tree.expand(a1, 2);
  EXPECT_EQ(tree.next(treeview_model::next_visible, a), a1);
  // a1x has no later sibling and neither has its parent a1, so the search climbs two levels to
  // reach b.
  EXPECT_EQ(tree.next(treeview_model::next_visible, a1x), b);
  EXPECT_EQ(tree.next(treeview_model::previous_visible, b), a1x);
  EXPECT_EQ(tree.next(treeview_model::previous_visible, a1), a);
  EXPECT_EQ(tree.next(treeview_model::previous_visible, a), 0u);
  tree.expand(a, 3);  // toggled shut
  EXPECT_EQ(tree.next(treeview_model::next_visible, a1x), 0u);  // hidden items have no neighbours
  EXPECT_EQ(tree.next(treeview_model::previous_visible, b), a);
  EXPECT_FALSE(tree.expand(999, 2));
}

TEST(TreeViewModelTest, RemovingAnItemRemovesItsSubtreeChildrenFirst) {
  treeview_model tree;
  id a = tree.insert(treeview_model::root, treeview_model::last, {u"a"});
  id a1 = tree.insert(a, treeview_model::last, {u"a1"});
  id a2 = tree.insert(a, treeview_model::last, {u"a2"});
  id b = tree.insert(treeview_model::root, treeview_model::last, {u"b"});
  // Puts the selection inside the subtree about to go, so that remove() has to clear it. The model
  // picks no neighbour in its place.
  tree.select(a2);
  EXPECT_EQ(tree.subtree(a), (std::vector<id>{a1, a2, a}));  // what remove() will take, in its order
  // The root is a place and not an item, so it does not appear in its own subtree.
  EXPECT_EQ(tree.subtree(treeview_model::root), (std::vector<id>{a1, a2, a, b}));
  EXPECT_EQ(tree.count(), 4u);
  EXPECT_EQ(tree.remove(a), (std::vector<id>{a1, a2, a}));
  EXPECT_EQ(tree.selection(), 0u);
  EXPECT_EQ(tree.next(treeview_model::next_root, 0), b);
  EXPECT_TRUE(tree.remove(a).empty());
  tree.insert(b, treeview_model::last, {u"b1"});
  // Takes b and its new child b1, the two items left.
  EXPECT_EQ(tree.remove(treeview_model::root).size(), 2u);
  EXPECT_EQ(tree.count(), 0u);
  EXPECT_EQ(tree.next(treeview_model::next_root, 0), 0u);
}

TEST(TreeViewModelTest, ChildrenAncestryTheLastShownItemAndFirstExpansion) {
  treeview_model tree;
  EXPECT_EQ(tree.last_visible(), 0u);
  id a = tree.insert(treeview_model::root, treeview_model::last, {u"a"});
  id a1 = tree.insert(a, treeview_model::last, {u"a1"});
  id a1x = tree.insert(a1, treeview_model::last, {u"a1x"});
  EXPECT_TRUE(tree.has_children(a));
  EXPECT_FALSE(tree.has_children(a1x));
  EXPECT_TRUE(tree.is_below(a1x, a));
  // The relation is strict: an item is not below itself.
  EXPECT_FALSE(tree.is_below(a, a));
  EXPECT_FALSE(tree.is_below(a, a1x));
  EXPECT_EQ(tree.last_visible(), a);
  EXPECT_FALSE(tree.expanded_once(a));
  tree.expand(a, 2);
  tree.expand(a1, 2);
  EXPECT_EQ(tree.last_visible(), a1x);
  tree.expand(a, 1);
  EXPECT_FALSE(tree.expanded(a));
  // Closing the item does not reset the record that it has been open.
  EXPECT_TRUE(tree.expanded_once(a));
  EXPECT_EQ(tree.last_visible(), a);
}

}  // namespace

// The data of a tree view without the window: items with text, images and
// item data in ordered children, insertion first/last/sorted/after an item,
// the selection (caret), expansion and the TVM_GETNEXTITEM relations.
// Item ids are the values the control hands out as HTREEITEM.
#pragma once

#include "win/base.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace orx::platform {

class treeview_model {
 public:
  using item_id = ULONG_PTR;  // 0: no item
  // The special insertion places and the root, as HTREEITEM values.
  static constexpr item_id root = static_cast<item_id>(-0x10000);
  static constexpr item_id first = static_cast<item_id>(-0x0FFFF);
  static constexpr item_id last = static_cast<item_id>(-0x0FFFE);
  static constexpr item_id sort = static_cast<item_id>(-0x0FFFD);

  // TVM_GETNEXTITEM codes.
  enum relation : UINT {
    next_root = 0,
    next_sibling = 1,
    previous_sibling = 2,
    parent_of = 3,
    child_of = 4,
    first_visible = 5,
    next_visible = 6,
    previous_visible = 7,
    caret = 9,
  };

  struct item_data {
    std::u16string text;
    int image = 0;
    int selected_image = 0;
    LPARAM data = 0;
  };

  // Returns the new item, or 0 when the parent or the item to insert after
  // is not there (an item to insert after must be a child of the parent).
  item_id insert(item_id parent, item_id after, item_data data);
  // Removes the item and everything below it (root: every item); returns
  // the removed items, children before their parents.
  std::vector<item_id> remove(item_id item);
  // What remove() would remove, in the same order, without removing it.
  std::vector<item_id> subtree(item_id item) const;

  size_t count() const { return nodes_.size(); }
  const item_data* item(item_id id) const;
  item_data* item(item_id id);

  item_id next(UINT relation, item_id from) const;

  item_id selection() const { return selection_; }
  // TVM_SELECTITEM with TVGN_CARET: 0 clears. False for an unknown item;
  // `changed` tells whether the selection moved (TVN_SELCHANGED).
  bool select(item_id id, bool* changed = nullptr);

  // TVE_COLLAPSE 1, TVE_EXPAND 2, TVE_TOGGLE 3; false for an unknown item.
  bool expand(item_id id, UINT action);
  bool expanded(item_id id) const;
  // Whether the item was ever expanded (TVIS_EXPANDEDONCE).
  bool expanded_once(item_id id) const;
  bool has_children(item_id id) const;
  // Whether `item` lies below `ancestor` (not the item itself).
  bool is_below(item_id item, item_id ancestor) const;
  // The last item shown, 0 when the tree is empty.
  item_id last_visible() const;

 private:
  struct node {
    item_data data;
    item_id parent = 0;
    std::vector<item_id> children;
    bool expanded = false;
    bool expanded_once = false;
  };
  const std::vector<item_id>* children_of(item_id parent) const;
  std::vector<item_id>* children_of(item_id parent);
  item_id sibling(item_id id, int direction) const;
  bool visible(item_id id) const;
  item_id last_visible_below(item_id id) const;
  void remove_below(item_id id, std::vector<item_id>& removed);
  void collect_below(item_id id, std::vector<item_id>& out) const;

  std::unordered_map<item_id, node> nodes_;
  std::vector<item_id> roots_;
  item_id selection_ = 0;
  item_id next_id_ = 1;
};

}  // namespace orx::platform

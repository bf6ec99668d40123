/*
 * Stores the items in a hash map by id, with each node holding its parent's id and the ordered ids
 * of its children; top-level ids are kept in a separate list. A stored parent of 0 marks a
 * top-level item and ends every upward walk. All relations are worked out on demand from these
 * links, so insertion and removal must keep the map, the child lists and the parent ids in step.
 * Lookups of unknown ids fail quietly, while the walks rely on each stored parent being present.
 */
#include "platform/comctl/treeview_model.h"

#include <algorithm>
#include <utility>

namespace orx::platform {
namespace {

// Folds ASCII letters only, so 'A' (65) becomes 'a' (97); other characters compare by their code
// units.
char16_t fold(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

bool less_folded(const std::u16string& a, const std::u16string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char16_t x, char16_t y) { return fold(x) < fold(y); });
}

}  // namespace

// Both 0 and root stand for the top level, so callers can pass a stored parent or a caller's
// TVI_ROOT. Null means an unknown parent.
const std::vector<treeview_model::item_id>* treeview_model::children_of(item_id parent) const {
  if (parent == 0 || parent == root) return &roots_;
  auto it = nodes_.find(parent);
  return it == nodes_.end() ? nullptr : &it->second.children;
}

std::vector<treeview_model::item_id>* treeview_model::children_of(item_id parent) {
  // as_const picks the const overload; without it this function would call itself.
  return const_cast<std::vector<item_id>*>(std::as_const(*this).children_of(parent));
}

treeview_model::item_id treeview_model::insert(item_id parent, item_id after, item_data data) {
  auto* siblings = children_of(parent);
  if (!siblings) return 0;
  std::vector<item_id>::iterator at;
  if (after == first) {
    at = siblings->begin();
  } else if (after == last || after == 0) {
    at = siblings->end();
  } else if (after == sort) {
    // Goes before the first sibling that sorts after the new text, so equal texts keep their order
    // of insertion: "b" among "a", "B", "c" lands between "B" and "c". This expects the siblings
    // to be in order already.
    at = std::find_if(siblings->begin(), siblings->end(),
                      [&](item_id id) { return less_folded(data.text, nodes_.at(id).data.text); });
  } else {
    at = std::find(siblings->begin(), siblings->end(), after);
    if (at == siblings->end()) return 0;
    ++at;
  }
  // Ids only count up and are not handed out again after a removal, so the handle of a deleted
  // item does not come to mean a new one.
  item_id id = next_id_++;
  siblings->insert(at, id);
  node n;
  n.data = std::move(data);
  n.parent = (parent == root) ? 0 : parent;
  nodes_.emplace(id, std::move(n));
  return id;
}

void treeview_model::remove_below(item_id id, std::vector<item_id>& removed) {
  auto it = nodes_.find(id);
  if (it == nodes_.end()) return;
  // The children are not unlinked one by one, since the list that names them goes with this node.
  for (item_id child : std::vector<item_id>(it->second.children)) remove_below(child, removed);
  removed.push_back(id);
  if (selection_ == id) selection_ = 0;
  nodes_.erase(id);
}

std::vector<treeview_model::item_id> treeview_model::remove(item_id id) {
  std::vector<item_id> removed;
  if (id == root || id == 0) {
    for (item_id top : std::vector<item_id>(roots_)) remove_below(top, removed);
    roots_.clear();
    return removed;
  }
  auto it = nodes_.find(id);
  if (it == nodes_.end()) return removed;
  auto* siblings = children_of(it->second.parent);
  // Unlinked while the node still exists, since its parent id is needed to find the list that
  // holds it.
  siblings->erase(std::find(siblings->begin(), siblings->end(), id));
  remove_below(id, removed);
  return removed;
}

void treeview_model::collect_below(item_id id, std::vector<item_id>& out) const {
  auto it = nodes_.find(id);
  if (it == nodes_.end()) return;
  for (item_id child : it->second.children) collect_below(child, out);
  // Added after its children: an item A with children B and C gives B, C, A, the order in which
  // remove lists them.
  out.push_back(id);
}

std::vector<treeview_model::item_id> treeview_model::subtree(item_id id) const {
  std::vector<item_id> out;
  if (id == root || id == 0) {
    for (item_id top : roots_) collect_below(top, out);
  } else {
    collect_below(id, out);
  }
  return out;
}

const treeview_model::item_data* treeview_model::item(item_id id) const {
  auto it = nodes_.find(id);
  return it == nodes_.end() ? nullptr : &it->second.data;
}

treeview_model::item_data* treeview_model::item(item_id id) {
  auto it = nodes_.find(id);
  return it == nodes_.end() ? nullptr : &it->second.data;
}

treeview_model::item_id treeview_model::sibling(item_id id, int direction) const {
  auto it = nodes_.find(id);
  if (it == nodes_.end()) return 0;
  // The dereference relies on the parent of an existing node being either 0 or itself in the map.
  const auto& siblings = *children_of(it->second.parent);
  auto at = std::find(siblings.begin(), siblings.end(), id);
  if (direction > 0) return (at + 1 == siblings.end()) ? 0 : *(at + 1);
  return at == siblings.begin() ? 0 : *(at - 1);
}

// Only the ancestors matter; whether the item itself is expanded plays no part.
bool treeview_model::visible(item_id id) const {
  auto it = nodes_.find(id);
  if (it == nodes_.end()) return false;
  for (item_id up = it->second.parent; up != 0; up = nodes_.at(up).parent) {
    if (!nodes_.at(up).expanded) return false;
  }
  return true;
}

// Follows the last child down through open items. The id must exist, as at() throws otherwise.
treeview_model::item_id treeview_model::last_visible_below(item_id id) const {
  while (true) {
    const node& n = nodes_.at(id);
    if (!n.expanded || n.children.empty()) return id;
    id = n.children.back();
  }
}

treeview_model::item_id treeview_model::next(UINT relation, item_id from) const {
  switch (relation) {
    case next_root:
    case first_visible:
      return roots_.empty() ? 0 : roots_.front();
    case caret:
      return selection_;
    case next_sibling:
      return sibling(from, 1);
    case previous_sibling:
      return sibling(from, -1);
    case parent_of: {
      auto it = nodes_.find(from);
      return it == nodes_.end() ? 0 : it->second.parent;
    }
    case child_of: {
      const auto* children = children_of(from);
      return (!children || children->empty()) ? 0 : children->front();
    }
    case next_visible: {
      if (!visible(from)) return 0;
      const node& n = nodes_.at(from);
      if (n.expanded && !n.children.empty()) return n.children.front();
      // With no open children, climbs until some level has a later sibling. For an open A holding
      // only B, followed by C, the step from B finds no sibling, moves up to A and returns C.
      for (item_id up = from; up != 0; up = nodes_.at(up).parent) {
        if (item_id after = sibling(up, 1)) return after;
      }
      return 0;
    }
    case previous_visible: {
      if (!visible(from)) return 0;
      // The row above is the deepest last shown item under the previous sibling; a first child has
      // its parent above it.
      if (item_id before = sibling(from, -1)) return last_visible_below(before);
      return nodes_.at(from).parent;
    }
    default:
      return 0;
  }
}

bool treeview_model::select(item_id id, bool* changed) {
  if (changed) *changed = false;
  if (id != 0 && !nodes_.count(id)) return false;
  if (changed) *changed = (id != selection_);
  selection_ = id;
  // Selecting an item shows it: its parents open.
  if (id) {
    for (item_id up = nodes_.at(id).parent; up != 0; up = nodes_.at(up).parent) nodes_.at(up).expanded = true;
  }
  return true;
}

bool treeview_model::expand(item_id id, UINT action) {
  auto it = nodes_.find(id);
  if (it == nodes_.end()) return false;
  // Keeps the two action bits and drops higher flags that may come with them in a TVM_EXPAND
  // request.
  switch (action & 3) {
    case 1: it->second.expanded = false; break;
    case 2: it->second.expanded = true; break;
    case 3: it->second.expanded = !it->second.expanded; break;
    default: return false;
  }
  // Set on opening and left alone on collapse, which is how the control recognises a first
  // expansion.
  if (it->second.expanded) it->second.expanded_once = true;
  return true;
}

bool treeview_model::expanded_once(item_id id) const {
  auto it = nodes_.find(id);
  return it != nodes_.end() && it->second.expanded_once;
}

bool treeview_model::has_children(item_id id) const {
  auto it = nodes_.find(id);
  return it != nodes_.end() && !it->second.children.empty();
}

bool treeview_model::is_below(item_id item, item_id ancestor) const {
  auto it = nodes_.find(item);
  if (it == nodes_.end()) return false;
  for (item_id up = it->second.parent; up != 0; up = nodes_.at(up).parent) {
    // The walk ends at parent 0, which is not compared, so root and 0 do not match as ancestors.
    if (up == ancestor) return true;
  }
  return false;
}

treeview_model::item_id treeview_model::last_visible() const {
  return roots_.empty() ? 0 : last_visible_below(roots_.back());
}

bool treeview_model::expanded(item_id id) const {
  auto it = nodes_.find(id);
  return it != nodes_.end() && it->second.expanded;
}

}  // namespace orx::platform

/*
 * Keeps a list view's columns and items in two vectors and answers by index, with no drawing or
 * messages. An item's texts grow only as they are set: slot 0 is its own text, and a slot past the
 * end reads as an empty string. insert_item and set_state on a single item both go through
 * change_state, which keeps the focus on one item. Indexes are plain positions, so an insert or
 * delete shifts the ones after it.
 */
#include "platform/comctl/listview_model.h"

#include <algorithm>

namespace orx::platform {

int listview_model::insert_column(int index, listview_column column) {
  if (index < 0) return -1;
  index = std::min(index, column_count());
  columns_.insert(columns_.begin() + index, std::move(column));
  // Sub-item texts stay with their items' columns; a new column starts empty.
  if (index > 0) {
    for (auto& it : items_) {
      // Shorter text lists need no new slot, since missing slots already read as empty. With texts
      // A, B, C and index 1 the result is A, empty, B, C.
      if (static_cast<int>(it.texts.size()) > index) it.texts.insert(it.texts.begin() + index, std::u16string());
    }
  }
  return index;
}

bool listview_model::delete_column(int index) {
  if (index < 0 || index >= column_count()) return false;
  columns_.erase(columns_.begin() + index);
  if (index > 0) {
    for (auto& it : items_) {
      if (static_cast<int>(it.texts.size()) > index) it.texts.erase(it.texts.begin() + index);
    }
  }
  return true;
}

const listview_column* listview_model::column(int index) const {
  if (index < 0 || index >= column_count()) return nullptr;
  // Points into columns_, so inserting or deleting a column can leave it dangling.
  return &columns_[index];
}

bool listview_model::set_column(int index, listview_column column) {
  if (index < 0 || index >= column_count()) return false;
  columns_[index] = std::move(column);
  return true;
}

bool listview_model::set_column_width(int index, int width) {
  if (index < 0 || index >= column_count()) return false;
  columns_[index].width = std::max(width, 0);
  return true;
}

int listview_model::insert_item(int index, listview_text text, LPARAM data, UINT state) {
  if (index < 0) return -1;
  index = std::min(index, item_count());
  // The item goes in with state 0 and gets its bits through change_state, so that a newly focused
  // item takes the focus from the old holder. The recorded changes are dropped here, so the caller
  // does not learn which item lost it.
  items_.insert(items_.begin() + index, item{{std::move(text)}, data, 0});
  if (state) {
    std::vector<listview_state_change> ignored;
    change_state(index, state, state, ignored);
  }
  return index;
}

bool listview_model::delete_item(int index) {
  if (!valid(index)) return false;
  items_.erase(items_.begin() + index);
  return true;
}

void listview_model::delete_all_items() { items_.clear(); }

bool listview_model::set_text(int index, int subitem, listview_text text) {
  // Sub-item 0 is accepted even when there are no columns; higher ones need an existing column.
  if (!valid(index) || subitem < 0 || (subitem > 0 && subitem >= column_count())) return false;
  auto& texts = items_[index].texts;
  // The gap is filled with empty strings because a default element, an empty optional, would mean
  // that the owner supplies the text.
  if (static_cast<int>(texts.size()) <= subitem) texts.resize(static_cast<size_t>(subitem) + 1, std::u16string());
  texts[subitem] = std::move(text);
  return true;
}

std::optional<listview_text> listview_model::text(int index, int subitem) const {
  if (!valid(index) || subitem < 0) return std::nullopt;
  const auto& texts = items_[index].texts;
  if (subitem >= static_cast<int>(texts.size())) return listview_text(std::u16string());
  return texts[subitem];
}

std::optional<LPARAM> listview_model::data(int index) const {
  if (!valid(index)) return std::nullopt;
  return items_[index].data;
}

bool listview_model::set_data(int index, LPARAM data) {
  if (!valid(index)) return false;
  items_[index].data = data;
  return true;
}

UINT listview_model::state(int index, UINT mask) const { return valid(index) ? items_[index].state & mask : 0; }

void listview_model::change_state(int index, UINT state, UINT mask, std::vector<listview_state_change>& changes) {
  auto set_one = [&](int i, UINT new_state, UINT new_mask) {
    UINT old_state = items_[i].state;
    UINT next = (old_state & ~new_mask) | (new_state & new_mask);
    if (next == old_state) return;
    items_[i].state = next;
    changes.push_back({i, old_state, next});
  };
  // Setting focus, or a selection in a single-selection view, takes it from
  // the others first.
  UINT exclusive = state_focused;
  if (single_selection_) exclusive |= state_selected;
  // Only bits being switched on are taken from the others; clearing the focus touches just this
  // item. State 3 with mask 3 takes 3 in a single-selection view, but 1 otherwise. Items that lose
  // a bit are recorded before the one that gains it.
  UINT taken = state & mask & exclusive;
  if (taken) {
    for (int i = 0; i < item_count(); ++i) {
      if (i != index) set_one(i, 0, taken);
    }
  }
  set_one(index, state, mask);
}

std::vector<listview_state_change> listview_model::set_state(int index, UINT state, UINT mask) {
  std::vector<listview_state_change> changes;
  if (index == -1) {
    // Focus cannot go to every item at once.
    UINT every_mask = mask;
    // Dropping the bit from the mask leaves the current focus as it is. State 3 with mask 3 in a
    // multiple-selection view selects every item and moves no focus. Clearing the focus everywhere
    // still works, as the bit is then absent from state.
    if (state & mask & state_focused) every_mask &= ~state_focused;
    if (single_selection_ && (state & mask & state_selected)) every_mask &= ~state_selected;
    for (int i = 0; i < item_count(); ++i) {
      UINT old_state = items_[i].state;
      UINT next = (old_state & ~every_mask) | (state & every_mask);
      if (next == old_state) continue;
      items_[i].state = next;
      changes.push_back({i, old_state, next});
    }
    return changes;
  }
  if (valid(index)) change_state(index, state, mask, changes);
  return changes;
}

int listview_model::next_item(int start, UINT flags) const {
  UINT wanted = 0;
  if (flags & next_focused) wanted |= state_focused;
  if (flags & next_selected) wanted |= state_selected;
  for (int i = std::max(start + 1, 0); i < item_count(); ++i) {
    // An item must have all wanted bits. With neither flag set, wanted is 0 and the first item
    // after start matches.
    if ((items_[i].state & wanted) == wanted) return i;
  }
  return -1;
}

DWORD listview_model::set_extended_style(DWORD mask, DWORD style) {
  DWORD previous = extended_style_;
  if (mask == 0) mask = 0xFFFFFFFFu;
  // Style bits outside the mask are ignored: 0x21 with mask 0x20 and style 0 becomes 0x01.
  extended_style_ = (extended_style_ & ~mask) | (style & mask);
  return previous;
}

int listview_model::step_target(int from, step key, int per_page) const {
  int count = item_count();
  if (count == 0) return -1;
  if (from < 0 || from >= count) return 0;  // the first key only puts the focus somewhere
  // A page is one row less than is shown, so one row of the old page stays in view: with 10 rows,
  // page down from 5 goes to 14. The minimum of 1 keeps the key moving in a tiny view.
  int page = std::max(per_page - 1, 1);
  int to = from;
  switch (key) {
    case step::up: to = from - 1; break;
    case step::down: to = from + 1; break;
    case step::page_up: to = from - page; break;
    case step::page_down: to = from + page; break;
    case step::home: to = 0; break;
    case step::end: to = count - 1; break;
  }
  return std::clamp(to, 0, count - 1);
}

}  // namespace orx::platform

// The data of a report-view list view without the window: columns, items
// with sub-item texts (or "ask the owner", LPSTR_TEXTCALLBACK), item data,
// item states, extended styles and the LVM_GETNEXTITEM search.
#pragma once

#include "win/base.h"

#include <optional>
#include <string>
#include <vector>

namespace orx::platform {

struct listview_column {
  std::u16string text;
  int width = 0;
  int format = 0;
};

// A text, or nothing when the owner gives it through LVN_GETDISPINFO.
using listview_text = std::optional<std::u16string>;

struct listview_state_change {
  int item;
  UINT old_state;
  UINT new_state;
};

class listview_model {
 public:
  // The item state bits the model keeps apart (LVIS_FOCUSED, LVIS_SELECTED).
  static constexpr UINT state_focused = 0x0001;
  static constexpr UINT state_selected = 0x0002;
  // LVM_GETNEXTITEM flags the model answers.
  static constexpr UINT next_focused = 0x0001;
  static constexpr UINT next_selected = 0x0002;

  explicit listview_model(bool single_selection = false) : single_selection_(single_selection) {}

  int column_count() const { return static_cast<int>(columns_.size()); }
  // At the index, or at the end when it is past it; returns the index.
  int insert_column(int index, listview_column column);
  bool delete_column(int index);
  const listview_column* column(int index) const;
  bool set_column(int index, listview_column column);
  bool set_column_width(int index, int width);

  int item_count() const { return static_cast<int>(items_.size()); }
  // At the index, or at the end when past it; -1 for a negative index.
  int insert_item(int index, listview_text text, LPARAM data = 0, UINT state = 0);
  bool delete_item(int index);
  void delete_all_items();

  // Sub-item 0 is the item's own text.
  bool set_text(int item, int subitem, listview_text text);
  // Nothing for an unknown item; a callback text is an empty optional.
  std::optional<listview_text> text(int item, int subitem) const;
  std::optional<LPARAM> data(int item) const;
  bool set_data(int item, LPARAM data);

  UINT state(int item, UINT mask) const;
  // LVM_SETITEMSTATE: item -1 is every item. Only one item is focused, and
  // only one selected in a single-selection view. Returns what changed, so
  // that the control can send LVN_ITEMCHANGED for each.
  std::vector<listview_state_change> set_state(int item, UINT state, UINT mask);

  // LVM_GETNEXTITEM: the first item after `start` (-1: from the first) that
  // has every state the flags ask for; -1 when there is none.
  int next_item(int start, UINT flags) const;

  // LVM_SETEXTENDEDLISTVIEWSTYLE: a mask of 0 means all bits; returns the
  // previous style.
  DWORD set_extended_style(DWORD mask, DWORD style);
  DWORD extended_style() const { return extended_style_; }

  // Where a navigation key moves the focus from `from` (-1: no focus yet),
  // with `per_page` rows shown; -1 when there are no items.
  enum class step { up, down, page_up, page_down, home, end };
  int step_target(int from, step key, int per_page) const;

 private:
  struct item {
    std::vector<listview_text> texts;
    LPARAM data;
    UINT state;
  };
  bool valid(int index) const { return index >= 0 && index < item_count(); }
  void change_state(int index, UINT state, UINT mask, std::vector<listview_state_change>& changes);

  bool single_selection_;
  std::vector<listview_column> columns_;
  std::vector<item> items_;
  DWORD extended_style_ = 0;
};

}  // namespace orx::platform

// The items of a list box (and of a combo box's list) without the window:
// texts with their item data, sorted insertion, the current selection, the
// top item, searches by prefix and exact text, and keyboard movement.
#pragma once

#include "win/base.h"

#include <optional>
#include <string>
#include <vector>

namespace orx::platform {

class list_model {
 public:
  static constexpr int not_found = -1;  // LB_ERR / CB_ERR

  explicit list_model(bool sorted = false) : sorted_(sorted) {}

  int count() const { return static_cast<int>(items_.size()); }
  // LB_ADDSTRING: at the end, or in order (ASCII case folded) when sorted.
  int add(std::u16string text, LPARAM data = 0);
  // LB_INSERTSTRING: at the index (-1: the end), never sorted.
  int insert(int index, std::u16string text, LPARAM data = 0);
  // LB_DELETESTRING: the count left, or not_found.
  int remove(int index);
  void reset();

  const std::u16string* text(int index) const;
  std::optional<LPARAM> data(int index) const;
  bool set_data(int index, LPARAM data);

  int current() const { return current_; }
  // -1 clears the selection; another index out of range also clears it and
  // gives false.
  bool set_current(int index);

  int top() const { return top_; }
  bool set_top(int index);
  // Moves the top so that `index` is among the `rows` items shown, and so
  // that no empty rows show below the last item while there are more items
  // than rows.
  void scroll_into_view(int index, int rows);

  // Searches begin after `after` (-1: from the first item) and wrap around.
  int find_prefix(int after, const std::u16string& prefix) const;
  int find_exact(int after, const std::u16string& text) const;

  // The item a navigation key leads to from the current one (VK_UP, VK_DOWN,
  // VK_HOME, VK_END, VK_PRIOR, VK_NEXT), `page` items per page; the current
  // item itself for other keys.
  int item_for_key(UINT virtual_key, int page) const;
  // The next item whose text starts with a typed character.
  int item_for_char(char16_t c) const;

 private:
  struct item {
    std::u16string text;
    LPARAM data;
  };
  bool valid(int index) const { return index >= 0 && index < count(); }
  int find(int after, const std::u16string& text, bool whole) const;

  bool sorted_;
  std::vector<item> items_;
  int current_ = -1;
  int top_ = 0;
};

}  // namespace orx::platform

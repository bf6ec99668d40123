/*
 * Keeps the items in one vector together with two indices into it, the current item and the top
 * row, and corrects those indices as items come and go. Both ways of adding end in insert, which
 * shifts the current index, while remove shifts or clears it and pulls the top back into range.
 * Searches share one wrapping loop over case-folded text. Key and character lookups only return an
 * index, so the caller applies it with set_current and scroll_into_view.
 */
#include "platform/user/controls/list_model.h"

#include <algorithm>

namespace orx::platform {
namespace {

constexpr UINT key_prior = 0x21, key_next = 0x22, key_end = 0x23, key_home = 0x24, key_up = 0x26, key_down = 0x28;

// Folds A to Z only; other letters, accented ones included, compare by their exact code unit.
char16_t fold(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

bool less_folded(const std::u16string& a, const std::u16string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char16_t x, char16_t y) { return fold(x) < fold(y); });
}

bool starts_with_folded(const std::u16string& text, const std::u16string& prefix) {
  if (prefix.size() > text.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (fold(text[i]) != fold(prefix[i])) return false;
  }
  return true;
}

}  // namespace

int list_model::add(std::u16string text, LPARAM data) {
  if (!sorted_) return insert(-1, std::move(text), data);
  // Finds the first item that sorts after the text, so equal texts keep the order they were added
  // in: "b" added to A, B, C goes to index 2. The binary search relies on the items already being
  // in this order.
  auto at = std::upper_bound(items_.begin(), items_.end(), text,
                             [](const std::u16string& t, const item& i) { return less_folded(t, i.text); });
  return insert(static_cast<int>(at - items_.begin()), std::move(text), data);
}

int list_model::insert(int index, std::u16string text, LPARAM data) {
  if (index == -1) index = count();
  if (index < 0 || index > count()) return not_found;
  items_.insert(items_.begin() + index, item{std::move(text), data});
  // The selection follows its item: with current 2, an insert at 1 or 2 makes it 3. No selection
  // (-1) is below every index and stays.
  if (current_ >= index) ++current_;
  return index;
}

int list_model::remove(int index) {
  if (!valid(index)) return not_found;
  items_.erase(items_.begin() + index);
  if (current_ == index) {
    current_ = -1;
  } else if (current_ > index) {
    --current_;
  }
  // The inner max keeps the upper bound at 0 for an emptied list, since std::clamp needs its low
  // bound not above its high one.
  top_ = std::clamp(top_, 0, std::max(0, count() - 1));
  return count();
}

void list_model::reset() {
  items_.clear();
  current_ = -1;
  top_ = 0;
}

// The pointer refers into the vector, so it holds only until items are added or removed.
const std::u16string* list_model::text(int index) const { return valid(index) ? &items_[index].text : nullptr; }

std::optional<LPARAM> list_model::data(int index) const {
  if (!valid(index)) return std::nullopt;
  return items_[index].data;
}

bool list_model::set_data(int index, LPARAM data) {
  if (!valid(index)) return false;
  items_[index].data = data;
  return true;
}

bool list_model::set_current(int index) {
  if (!valid(index)) {
    current_ = -1;
    return index == -1;
  }
  current_ = index;
  return true;
}

bool list_model::set_top(int index) {
  if (!valid(index)) return false;
  top_ = index;
  return true;
}

void list_model::scroll_into_view(int index, int rows) {
  rows = std::max(1, rows);
  if (valid(index)) {
    if (index < top_) top_ = index;
    // With top 2 and 5 rows, index 9 is past the last shown item 6, so the top becomes 5 and item
    // 9 is the bottom row.
    if (index >= top_ + rows) top_ = index - rows + 1;
  }
  top_ = std::clamp(top_, 0, std::max(0, count() - rows));
}

int list_model::find(int after, const std::u16string& text, bool whole) const {
  int n = count();
  if (n == 0) return not_found;
  // With 4 items and after 2, the order tried is 3, 0, 1, 2: the item searched from comes last and
  // can match itself. After the last item, start equals n and the modulo below brings it to 0.
  int start = (after < 0 || after >= n) ? 0 : after + 1;
  for (int step = 0; step < n; ++step) {
    int i = (start + step) % n;
    const auto& candidate = items_[i].text;
    // A prefix of the same length as the item is the whole text, so one test serves both searches.
    bool match = starts_with_folded(candidate, text) && (!whole || candidate.size() == text.size());
    if (match) return i;
  }
  return not_found;
}

int list_model::find_prefix(int after, const std::u16string& prefix) const { return find(after, prefix, false); }

int list_model::find_exact(int after, const std::u16string& text) const { return find(after, text, true); }

int list_model::item_for_key(UINT virtual_key, int page) const {
  int n = count();
  if (n == 0) return -1;
  int from = current_;
  page = std::max(1, page);
  int to = from;
  switch (virtual_key) {
    case key_up: to = from < 0 ? 0 : from - 1; break;
    case key_down: to = from + 1; break;
    case key_home: to = 0; break;
    case key_end: to = n - 1; break;
    case key_prior: to = from < 0 ? 0 : from - page; break;
    // With nothing selected, a page down counts from the top of the list: a page of 5 leads to
    // item 4. Steps past either end are caught by the clamp below.
    case key_next: to = from < 0 ? page - 1 : from + page; break;
    default: return from;
  }
  return std::clamp(to, 0, n - 1);
}

// Searching from the current item makes a repeated character step through the items that start
// with it, and wrap.
int list_model::item_for_char(char16_t c) const { return find_prefix(current_, std::u16string(1, c)); }

}  // namespace orx::platform

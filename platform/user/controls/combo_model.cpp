/*
 * Turns keys, characters and clicks into moves of the list's current item, and reports each
 * outcome in a combo_result. User moves go through select(), which ignores a negative or unchanged
 * index; set_selection() bypasses it and reports only success. toggle() remembers the current item
 * on opening, so moves made while the list is open take effect at once and close(true) can undo
 * them.
 */
#include "platform/user/controls/combo_model.h"

namespace orx::platform {
namespace {

constexpr UINT key_return = 0x0D, key_escape = 0x1B, key_up = 0x26, key_down = 0x28, key_f4 = 0x73;
constexpr int page = 8;  // items a page key moves by

}  // namespace

std::u16string combo_model::text() const {
  if (kind_ == kind::drop_down) return edit_.text();
  const std::u16string* selected = items_.text(items_.current());
  return selected ? *selected : std::u16string();
}

void combo_model::show_selection_in_edit() {
  if (kind_ != kind::drop_down) return;
  const std::u16string* selected = items_.text(items_.current());
  edit_.set_text(selected ? *selected : std::u16string());
  edit_.select_all();
}

bool combo_model::set_selection(int index) {
  bool ok = items_.set_current(index);
  show_selection_in_edit();
  return ok;
}

void combo_model::items_changed() {
  if (items_.current() < 0 && kind_ == kind::drop_down_list) show_selection_in_edit();
}

combo_result combo_model::select(int index) {
  combo_result result;
  if (index < 0 || index == items_.current()) return result;
  items_.set_current(index);
  show_selection_in_edit();
  result.selection_changed = true;
  return result;
}

combo_result combo_model::close(bool cancel) {
  combo_result result;
  if (!dropped_) return result;
  dropped_ = false;
  result.closed = true;
  result.cancelled = cancel;
  // Restores through set_current() because select() drops negative indexes, and the remembered one
  // is -1 if nothing was selected at opening. Opened at 2 and moved to 5, a cancel returns to 2
  // and reports a selection change; without a move it reports only the close.
  if (cancel && items_.current() != selection_when_opened_) {
    items_.set_current(selection_when_opened_);
    show_selection_in_edit();
    result.selection_changed = true;
  }
  return result;
}

combo_result combo_model::toggle() {
  if (dropped_) return close(false);
  combo_result result;
  dropped_ = true;
  selection_when_opened_ = items_.current();
  result.opened = true;
  return result;
}

combo_result combo_model::key(UINT virtual_key, bool alt) {
  // Tested before the movement keys, so Alt+Down toggles the list instead of moving the selection.
  // Return and Escape are special only while the list is open; otherwise they reach item_for_key()
  // like other keys.
  if (virtual_key == key_f4 || (alt && (virtual_key == key_up || virtual_key == key_down))) return toggle();
  if (dropped_ && virtual_key == key_return) return close(false);
  if (dropped_ && virtual_key == key_escape) return cancel();
  int target = items_.item_for_key(virtual_key, page);
  return select(target);
}

combo_result combo_model::type_char(char16_t c) {
  if (kind_ == kind::drop_down) {
    edit_.type_char(c);
    return {};
  }
  return select(items_.item_for_char(c));
}

combo_result combo_model::choose(int index) {
  if (index < 0 || index >= items_.count()) return {};
  return select(index);
}

combo_result combo_model::cancel() { return close(true); }

combo_result combo_model::click_item(int index) {
  if (!dropped_ || index < 0 || index >= items_.count()) return {};
  // Selecting before close(false) keeps the clicked item. Clicking the current item still closes
  // the list, with selection_changed left false.
  combo_result result = select(index);
  combo_result closing = close(false);
  result.closed = closing.closed;
  return result;
}

}  // namespace orx::platform

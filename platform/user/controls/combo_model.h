// A combo box without its windows: the item list, the committed selection,
// the drop-down state and the edit text of CBS_DROPDOWN, with keyboard and
// mouse selection. The window class sends CBN_* from the results.
#pragma once

#include "platform/user/controls/edit_model.h"
#include "platform/user/controls/list_model.h"

namespace orx::platform {

struct combo_result {
  bool selection_changed = false;  // CBN_SELCHANGE
  bool opened = false;             // CBN_DROPDOWN
  bool closed = false;             // CBN_CLOSEUP
  bool cancelled = false;          // closed by Escape: CBN_SELENDCANCEL, else CBN_SELENDOK
};

class combo_model {
 public:
  enum class kind { drop_down, drop_down_list };

  combo_model(kind k, bool sorted) : kind_(k), items_(sorted) {}

  list_model& items() { return items_; }
  const list_model& items() const { return items_; }
  edit_model& edit() { return edit_; }

  int selection() const { return items_.current(); }
  bool dropped() const { return dropped_; }
  // WM_GETTEXT: the edit's text, or the selected item's for a drop-down list.
  std::u16string text() const;

  // CB_SETCURSEL: no notification; the edit shows the item.
  bool set_selection(int index);
  // CB_RESETCONTENT and friends call this after changing the items.
  void items_changed();

  // The drop-down button, F4 or Alt+Up/Down.
  combo_result toggle();
  combo_result key(UINT virtual_key, bool alt);
  combo_result type_char(char16_t c);  // a drop-down list selects by first letter
  combo_result click_item(int index);  // a click on the open list
  combo_result choose(int index);      // a click on a list always shown (CBS_SIMPLE)
  // Escape, a click outside or the focus leaving: the open list closes and
  // the selection goes back to what it was when it opened.
  combo_result cancel();

 private:
  combo_result select(int index);
  combo_result close(bool cancel);
  void show_selection_in_edit();

  kind kind_;
  list_model items_;
  edit_model edit_;
  bool dropped_ = false;
  int selection_when_opened_ = -1;
};

}  // namespace orx::platform

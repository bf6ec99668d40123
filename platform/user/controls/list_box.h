// The "ListBox" class and the drop-down list of a combo box ("ComboLBox"),
// both drawn and kept by one procedure over a list_model.
#pragma once

#include <windows.h>

#include "platform/user/controls/list_model.h"

#include <functional>

namespace orx::platform {

// The combo box side of a drop-down list. The combo box keeps the mouse
// capture and the focus while its list is open, so the list only shows the
// combo box's items and answers where they are. The list of a CBS_SIMPLE
// combo box is a child that is always shown and reports clicks itself.
class drop_down_list {
 public:
  enum class placement { popup, child };
  // A hidden "ComboLBox" window, a top-level popup owned by `owner` or its
  // child, showing `items` (which must outlive the window), with a vertical
  // scroll bar when asked.
  drop_down_list(HWND owner, list_model& items, bool scroll_bar, placement where = placement::popup);
  ~drop_down_list();
  drop_down_list(const drop_down_list&) = delete;
  drop_down_list& operator=(const drop_down_list&) = delete;

  HWND window() const { return window_; }
  // Placed at a rectangle (of the screen for a popup, of the owner's client
  // area for a child) and shown without taking activation.
  void show(const RECT& area);
  void hide();
  bool visible() const;
  // The item under a screen point, or -1 outside the items.
  int item_at(POINT screen) const;
  // A press on the list's scroll bar at a screen point: the bar's tracking
  // runs until the button goes up; false when the point is not on the bar.
  bool track_scroll_bar(POINT screen);
  // The item drawn highlighted (and scrolled into view) while the mouse
  // moves over the list or typing matches it; -1 shows the current item
  // again.
  void set_hot(int index);
  int hot() const;
  // The items or the current one changed: scroll it into view and repaint.
  void refresh();
  void set_font(HFONT font);
  int item_height() const;
  // Called by the list window as it is destroyed (with its owner, say).
  void detached();

  // A child list's clicks on an item.
  std::function<void(int index)> clicked;

 private:
  HWND window_ = nullptr;
};

}  // namespace orx::platform

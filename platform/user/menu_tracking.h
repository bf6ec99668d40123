// The popup menu being tracked (TrackPopupMenu), for the automation
// interface: what it shows and choosing one of its items.
#pragma once

#include "win/base.h"

#include <optional>
#include <string>
#include <vector>

namespace orx::platform::user::menu_tracking {

struct shown_item {
  UINT id;
  std::u16string text;  // empty for separators
  bool separator, grayed, checked, popup;
  int depth;  // 0 for the tracked menu's own items, 1 for a submenu's, ...
};

// The items of the menu being tracked now, if any; each popup item is
// followed by its submenu's items.
std::optional<std::vector<shown_item>> current_items();
// Ends the tracked menu as if the item with that id were clicked, in the
// menu or one of its submenus; false when no menu is tracked or the item is
// missing, grayed, a separator or under a grayed popup item.
bool choose(UINT id);
// Ends the tracked menu without a choice.
bool cancel();

}  // namespace orx::platform::user::menu_tracking

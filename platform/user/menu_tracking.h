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
};

// The items of the menu being tracked now, if any.
std::optional<std::vector<shown_item>> current_items();
// Ends the tracked menu as if the item with that id were clicked; false
// when no menu is tracked or the item is missing, grayed or a separator.
bool choose(UINT id);
// Ends the tracked menu without a choice.
bool cancel();

}  // namespace orx::platform::user::menu_tracking

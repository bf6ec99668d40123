// The menu objects behind HMENU, shared by the menu calls (menu.cpp) and
// TrackPopupMenu's loop (menu_tracking.cpp). One mutex guards every menu's
// items; it is never held while a window procedure runs.
#pragma once

#include <windows.h>

#include "platform/kernel/handle_table.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orx::platform::user {

struct menu_item {
  UINT flags = 0;  // MF_ state and kind bits
  UINT_PTR id = 0;
  HMENU submenu = nullptr;
  std::u16string text;
};

class menu_object : public kernel_object {
 public:
  bool popup = false;
  std::vector<menu_item> items;
};

std::mutex& menu_mutex();
std::shared_ptr<menu_object> menu_of(HMENU menu);

// The modal loop of TrackPopupMenu(Ex); the chosen command or 0.
UINT track_popup_menu(HMENU menu, UINT flags, int x, int y, HWND owner);

}  // namespace orx::platform::user

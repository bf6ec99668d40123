// How a top-level window looks to X: its shape from the window region, and
// whether the user's window manager manages it.
#pragma once

#include <windows.h>

#include "platform/gdi/band_region.h"

#include <cstdint>
#include <vector>

namespace orx::platform::display {

// The layout of an XRectangle, without the X headers.
struct shape_rectangle {
  int16_t x, y;
  uint16_t width, height;
  bool operator==(const shape_rectangle&) const = default;
};

// The region's spans inside a window of the given size, top to bottom and
// left to right in each band (the order X calls YXBanded).
std::vector<shape_rectangle> shape_rectangles(const gdi::band_region& region, SIZE window);

// Popups that come and go with a click (menus, drop-down lists, tool tips)
// bypass the window manager; every other window is managed, so that it has
// a task-bar entry, takes focus and is stacked by the user.
bool bypasses_window_manager(DWORD style, DWORD ex_style);

// Stacking through a window manager, which frames windows and takes one
// raise at a time: of the new order (topmost first), the windows to raise,
// bottom first, so that the lower ones that kept their order (and other
// programs' windows between them) stay where they are.
std::vector<unsigned long> windows_to_raise(const std::vector<unsigned long>& before,
                                            const std::vector<unsigned long>& after);

}  // namespace orx::platform::display

// Where a dialog goes on the screen: centred on a reference rectangle and
// kept inside the work area, one axis at a time.
#pragma once

#include "win/base.h"

namespace orx::platform {

// `window` moved so that its centre lies on the centre of `reference`, then
// pushed inside `work_area` on each axis (a window larger than the work area
// starts at its start).
RECT centered_rect(const RECT& window, const RECT& reference, const RECT& work_area);

// Moves a top-level window (size, z-order and activation unchanged) to the
// centre of `reference`'s window rectangle, or of the work area when the
// reference is null or hidden.
void center_window_on(HWND window, HWND reference);

// Moves a child window to the centre of its parent's client area.
void center_child_in_parent(HWND window);

}  // namespace orx::platform

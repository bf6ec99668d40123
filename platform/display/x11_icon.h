// A window's icons as the _NET_WM_ICON property wants them: for each icon,
// its width, its height, then its pixels as 0xAARRGGBB, row by row from the
// top, each value in an unsigned long (Xlib's form of 32-bit properties).
#pragma once

#include <windows.h>

#include <vector>

namespace orx::platform::display {

// Empty when neither icon can be read. An icon without alpha takes its
// transparency from its mask.
std::vector<unsigned long> net_wm_icon(HICON big, HICON small);

}  // namespace orx::platform::display

// Window regions to X shapes; which windows bypass the window manager.
#include "platform/display/x11_window_traits.h"

#include <algorithm>
#include <cstddef>

namespace orx::platform::display {

std::vector<shape_rectangle> shape_rectangles(const gdi::band_region& region, SIZE window) {
  // X coordinates are 16-bit; a window is never larger.
  LONG width = std::clamp<LONG>(window.cx, 0, INT16_MAX);
  // With both sides at most 32767, no coordinate or extent below is cut short by its cast. A
  // negative size becomes 0 and gives no rectangles.
  LONG height = std::clamp<LONG>(window.cy, 0, INT16_MAX);
  std::vector<shape_rectangle> out;
  region.for_each_span(RECT{0, 0, width, height}, [&](LONG top, LONG bottom, LONG left, LONG right) {
    out.push_back(shape_rectangle{static_cast<int16_t>(left), static_cast<int16_t>(top),
                                  static_cast<uint16_t>(right - left), static_cast<uint16_t>(bottom - top)});
  });
  return out;
}

bool bypasses_window_manager(DWORD style, DWORD ex_style) {
  // WS_CAPTION is made of two bits, one of them WS_BORDER, so a popup with a plain border must not
  // count as captioned.
  bool popup = (style & WS_POPUP) && (style & WS_CAPTION) != WS_CAPTION;
  return popup && (ex_style & (WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE));
}

// Going from 1, 2, 3 to 3, 1, 2 raises only 3, since 1 and 2 kept their order.
std::vector<unsigned long> windows_to_raise(const std::vector<unsigned long>& before,
                                            const std::vector<unsigned long>& after) {
  auto was_above = [&](unsigned long a, unsigned long b) {
    auto pa = std::find(before.begin(), before.end(), a), pb = std::find(before.begin(), before.end(), b);
    // A window missing from the old order has no known place, so it and those above it are raised.
    return pa != before.end() && pb != before.end() && pa < pb;
  };
  size_t settled = after.empty() ? 0 : after.size() - 1;  // after[settled...] keep their old order
  while (settled > 0 && was_above(after[settled - 1], after[settled])) --settled;
  // Walks the first settled entries backwards, so that the topmost window is raised last.
  return std::vector<unsigned long>(after.rend() - static_cast<std::ptrdiff_t>(settled), after.rend());
}

}  // namespace orx::platform::display

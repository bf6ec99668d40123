// Window regions to X shapes; which windows bypass the window manager.
#include "platform/display/x11_window_traits.h"

#include <algorithm>

namespace orx::platform::display {

std::vector<shape_rectangle> shape_rectangles(const gdi::band_region& region, SIZE window) {
  // X coordinates are 16-bit; a window is never larger.
  LONG width = std::clamp<LONG>(window.cx, 0, INT16_MAX);
  LONG height = std::clamp<LONG>(window.cy, 0, INT16_MAX);
  std::vector<shape_rectangle> out;
  region.for_each_span(RECT{0, 0, width, height}, [&](LONG top, LONG bottom, LONG left, LONG right) {
    out.push_back(shape_rectangle{static_cast<int16_t>(left), static_cast<int16_t>(top),
                                  static_cast<uint16_t>(right - left), static_cast<uint16_t>(bottom - top)});
  });
  return out;
}

bool bypasses_window_manager(DWORD style, DWORD ex_style) {
  bool popup = (style & WS_POPUP) && (style & WS_CAPTION) != WS_CAPTION;
  return popup && (ex_style & (WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE));
}

}  // namespace orx::platform::display

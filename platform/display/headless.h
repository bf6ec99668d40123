// The headless display: the screen composed in memory from the visible
// top-level windows (bottom to top, through their regions), and pictures of
// a window or of the whole screen as PNG files.
#pragma once

#include "platform/gdi/gdi_internal.h"

#include <functional>
#include <memory>
#include <string>

namespace orx::platform::display {

// Paints what is pending (WM_PAINT of the calling thread's windows is
// dispatched by the caller's loop; this only composes).
std::shared_ptr<gdi::bitmap_object> compose_screen();
// The same from pixels a caller provides for each visible top-level window
// (a window it gives none for is left out).
using pixel_source = std::function<std::shared_ptr<gdi::bitmap_object>(HWND top_level)>;
std::shared_ptr<gdi::bitmap_object> compose_screen(const pixel_source& pixels_of);
bool save_png(const std::shared_ptr<gdi::bitmap_object>& bitmap, const std::string& path);
bool save_window_png(HWND top_level, const std::string& path);
bool save_screen_png(const std::string& path);

// True when windows are to stay in memory: ORX_HEADLESS=1 or no DISPLAY.
bool headless_wanted();

}  // namespace orx::platform::display

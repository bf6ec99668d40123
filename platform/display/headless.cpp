// The in-memory screen.
#include "platform/display/headless.h"

#include "platform/user/screen.h"
#include "platform/user/window_internal.h"
#include "platform/user/window_surface.h"

#include <cstdlib>
#include <cstring>

namespace orx::platform::display {

// Saves a bitmap through a short-lived handle of the GDI layer.
bool save_png(const std::shared_ptr<gdi::bitmap_object>& bitmap, const std::string& path) {
  // A window without pixels arrives here as null, and the save fails.
  if (bitmap == nullptr) return false;
  HBITMAP handle = add_handle<HBITMAP>(bitmap);
  BOOL ok = orx_save_bitmap_png(handle, path.c_str());
  // Removed whether or not the save worked, or each picture would leave a handle in the table.
  handle_table::instance().remove(handle_number(handle));
  return ok != FALSE;
}

bool headless_wanted() {
  const char* headless = std::getenv("ORX_HEADLESS");
  // Only exactly "1" forces headless; "0" or "true" leaves the decision to DISPLAY, where an empty
  // value counts as unset.
  if (headless && std::strcmp(headless, "1") == 0) return true;
  const char* display = std::getenv("DISPLAY");
  return display == nullptr || *display == 0;
}

// Copies: other threads may be painting the windows meanwhile.
std::shared_ptr<gdi::bitmap_object> compose_screen() { return compose_screen(user::copy_of_pixels); }

std::shared_ptr<gdi::bitmap_object> compose_screen(const pixel_source& pixels_of) {
  SIZE size = user::screen_size();
  auto screen = std::make_shared<gdi::bitmap_object>(size.cx, size.cy, 32, true, true);
  std::vector<HWND> tops;
  {
    // The lock covers only the copying of the list; the pixel source is called later without it. A
    // window may go meanwhile, hence the null checks in the loop.
    std::lock_guard lock(user::tree_mutex());
    tops = user::top_level_windows();
  }
  // Bottom first, so that windows nearer the top cover it.
  for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
    HWND w = *it;
    if (!IsWindowVisible(w)) continue;
    auto object = user::window_of(w);
    if (object == nullptr) continue;
    RECT r = user::screen_rect(w);
    auto pixels = pixels_of(w);
    if (pixels == nullptr) continue;
    HRGN region;
    {
      std::lock_guard lock(user::tree_mutex());
      region = object->region;
    }
    for (int y = 0; y < pixels->height(); ++y) {
      // Window pixels are moved to screen coordinates and clipped there: with r.left at -10,
      // columns 0 to 9 are skipped and column 10 lands on screen column 0.
      int sy = r.top + y;
      if (sy < 0 || sy >= size.cy) continue;
      for (int x = 0; x < pixels->width(); ++x) {
        int sx = r.left + x;
        if (sx < 0 || sx >= size.cx) continue;
        // The region is in window coordinates, so it is tested with x and y, not sx and sy.
        if (region && !PtInRegion(region, x, y)) continue;
        screen->set(sx, sy, pixels->get(x, y));
      }
    }
  }
  return screen;
}

bool save_window_png(HWND top_level, const std::string& path) {
  if (!IsWindow(top_level)) return false;
  // A child's handle gives the picture of the whole top-level window it sits in.
  return save_png(user::copy_of_pixels(GetAncestor(top_level, GA_ROOT)), path);
}

bool save_screen_png(const std::string& path) { return save_png(compose_screen(), path); }

}  // namespace orx::platform::display

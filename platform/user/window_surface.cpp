// Surfaces for window and client DCs.
#include "platform/user/window_surface.h"

#include "platform/user/window_internal.h"

#include <atomic>
#include <unordered_map>

namespace orx::platform::user {

namespace {

std::mutex& pixels_mutex() {
  static std::mutex m;
  return m;
}
std::unordered_map<HWND, std::shared_ptr<gdi::bitmap_object>>& pixels() {
  static std::unordered_map<HWND, std::shared_ptr<gdi::bitmap_object>> map;
  return map;
}
std::atomic<change_listener> listener{nullptr};

// A window's area (whole window or client) inside its top-level window.
class window_area_surface : public gdi::dc_surface {
 public:
  window_area_surface(HWND window, bool whole) : window_(window), whole_(whole) {}

  std::shared_ptr<gdi::bitmap_object> target() override {
    HWND root = GetAncestor(window_, GA_ROOT);
    return root ? top_level_pixels(root) : nullptr;
  }
  POINT origin() override {
    HWND root = GetAncestor(window_, GA_ROOT);
    RECT root_rect = screen_rect(root);
    POINT p;
    if (whole_) {
      RECT r = screen_rect(window_);
      p = POINT{r.left, r.top};
    } else {
      p = client_origin(window_);
    }
    return POINT{p.x - root_rect.left, p.y - root_rect.top};
  }
  SIZE size() override {
    RECT r;
    if (whole_) {
      r = screen_rect(window_);
    } else {
      GetClientRect(window_, &r);
    }
    return SIZE{r.right - r.left, r.bottom - r.top};
  }
  void changed(const RECT& device_area) override {
    auto l = listener.load();
    if (l == nullptr) return;
    POINT o = origin();
    RECT area = device_area;
    OffsetRect(&area, o.x, o.y);
    l(GetAncestor(window_, GA_ROOT), area);
  }
  HWND window() override { return window_; }

 private:
  HWND window_;
  bool whole_;
};

std::shared_ptr<gdi::dc_surface> surface_for(HWND window, bool whole) {
  if (window == nullptr || !IsWindow(window)) return nullptr;
  return std::make_shared<window_area_surface>(window, whole);
}

}  // namespace

void install_window_surfaces() {
  static std::once_flag once;
  std::call_once(once, [] { gdi::set_window_surface_hook(surface_for); });
}

std::shared_ptr<gdi::bitmap_object> top_level_pixels(HWND top_level) {
  RECT r = screen_rect(top_level);
  int width = std::max(1, static_cast<int>(r.right - r.left));
  int height = std::max(1, static_cast<int>(r.bottom - r.top));
  std::lock_guard lock(pixels_mutex());
  auto& map = pixels();
  // Pixels of windows that are gone are dropped on the way.
  for (auto it = map.begin(); it != map.end();) it = IsWindow(it->first) ? std::next(it) : map.erase(it);
  auto& bitmap = map[top_level];
  if (!bitmap || bitmap->width() != width || bitmap->height() != height) {
    auto fresh = std::make_shared<gdi::bitmap_object>(width, height, 32, true, true);
    if (bitmap) {
      // Keep what was drawn where the two sizes overlap.
      for (int y = 0; y < std::min(height, bitmap->height()); ++y)
        for (int x = 0; x < std::min(width, bitmap->width()); ++x) fresh->set(x, y, bitmap->get(x, y));
    }
    bitmap = fresh;
  }
  return bitmap;
}

void set_change_listener(change_listener l) { listener.store(l); }

}  // namespace orx::platform::user

// Surfaces for window and client DCs.
#include "platform/user/window_surface.h"

#include "platform/user/window_internal.h"

#include <atomic>
#include <cstring>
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

using gdi::band_region;
using gdi::region_op;

// A window's shape on the screen: its rectangle, cut to its window region.
band_region screen_shape(const window_object& w) {
  RECT r = screen_rect(w.self);
  band_region shape(r);
  if (w.region) {
    if (auto region = gdi::region_of(w.region)) {
      band_region cut = region->region;
      cut.offset(r.left, r.top);
      shape.combine(cut, region_op::op_and);
    }
  }
  return shape;
}

// Takes away the visible windows of a sibling list that lie above `below`
// (all of them when below is null).
void exclude_windows(band_region& area, const std::vector<HWND>& siblings, HWND below) {
  for (HWND h : siblings) {
    if (h == below) return;
    auto s = window_of(h);
    if (s && (s->style & WS_VISIBLE)) area.combine(screen_shape(*s), region_op::op_diff);
  }
}

bool is_locked(HWND window) {
  HWND locked = locked_update_window();
  return locked && (window == locked || IsChild(locked, window));
}

// Where a window DC (whole) or client DC may draw, in screen coordinates:
// inside the window and its region, inside each parent's client area and
// region, never over children (WS_CLIPCHILDREN) or siblings above
// (WS_CLIPSIBLINGS). A hidden child draws nothing, nor does a window under
// LockWindowUpdate. A hidden top-level window still draws into its pixels.
band_region drawable_area(HWND window, bool whole) {
  std::lock_guard lock(tree_mutex());
  auto w = window_of(window);
  if (w == nullptr || is_locked(window)) return band_region();
  band_region area = screen_shape(*w);
  if (!whole) {
    POINT origin = client_origin(window);
    RECT client{origin.x, origin.y, origin.x + (w->client_rect.right - w->client_rect.left),
                origin.y + (w->client_rect.bottom - w->client_rect.top)};
    area.combine(band_region(client), region_op::op_and);
  }
  if (w->style & WS_CLIPCHILDREN) exclude_windows(area, w->children, nullptr);
  for (auto child = w; child->parent; child = window_of(child->parent)) {
    auto parent = window_of(child->parent);
    if (parent == nullptr || !(child->style & WS_VISIBLE)) return band_region();
    if (child->style & WS_CLIPSIBLINGS) exclude_windows(area, parent->children, child->self);
    POINT origin = client_origin(parent->self);
    RECT client{origin.x, origin.y, origin.x + (parent->client_rect.right - parent->client_rect.left),
                origin.y + (parent->client_rect.bottom - parent->client_rect.top)};
    area.combine(band_region(client), region_op::op_and);
    area.combine(screen_shape(*parent), region_op::op_and);
  }
  return area;
}

// A window's area (whole window or client) inside its top-level window.
class window_area_surface : public gdi::dc_surface {
 public:
  // The visible part is taken when the DC is made, as the tree is then.
  window_area_surface(HWND window, bool whole) : window_(window), whole_(whole) {
    visible_ = drawable_area(window, whole);
    POINT o = device_origin();
    visible_.offset(-o.x, -o.y);
  }

  std::shared_ptr<gdi::bitmap_object> target() override {
    HWND root = GetAncestor(window_, GA_ROOT);
    return root ? top_level_pixels(root) : nullptr;
  }
  POINT origin() override {
    HWND root = GetAncestor(window_, GA_ROOT);
    RECT root_rect = screen_rect(root);
    POINT p = device_origin();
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
  const band_region* visible() override { return &visible_; }

  // Draws only inside this part of the device area as well (BeginPaint's
  // update region).
  void restrict(const band_region& device_area) { visible_.combine(device_area, region_op::op_and); }

 private:
  // Device (0, 0) on the screen.
  POINT device_origin() {
    if (!whole_) return client_origin(window_);
    RECT r = screen_rect(window_);
    return POINT{r.left, r.top};
  }

  HWND window_;
  bool whole_;
  band_region visible_;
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
  std::lock_guard pixels_lock(gdi::window_pixels_mutex());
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

std::shared_ptr<gdi::bitmap_object> copy_of_pixels(HWND top_level) {
  std::lock_guard lock(gdi::window_pixels_mutex());
  auto pixels = top_level_pixels(top_level);
  auto copy = std::make_shared<gdi::bitmap_object>(pixels->width(), pixels->height(), pixels->bpp(),
                                                   pixels->top_down(), pixels->dib());
  std::memcpy(copy->bits(), pixels->bits(), std::min(copy->size_bytes(), pixels->size_bytes()));
  return copy;
}

void set_change_listener(change_listener l) { listener.store(l); }

void restrict_window_dc(HDC dc, const gdi::band_region& device_area) {
  auto d = gdi::dc_of(dc);
  if (!d) return;
  if (auto surface = std::dynamic_pointer_cast<window_area_surface>(d->surface)) surface->restrict(device_area);
}

}  // namespace orx::platform::user

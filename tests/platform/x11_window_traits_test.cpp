// How the X11 back-end shows a top-level window: the X shape of its region
// and whether the window manager manages it.
#include <windows.h>

#include "platform/display/x11_window_traits.h"

#include <gtest/gtest.h>

namespace {

using orx::platform::display::bypasses_window_manager;
using orx::platform::display::shape_rectangle;
using orx::platform::display::shape_rectangles;
using orx::platform::display::windows_to_raise;
using orx::platform::gdi::band_region;
using orx::platform::gdi::region_op;

// Joins the rectangles one by one onto an empty region. Overlapping ones merge, and an empty list
// leaves the region empty.
band_region region_of(std::initializer_list<RECT> rects) {
  band_region region;
  for (const RECT& r : rects) region.combine(band_region(r), region_op::op_or);
  return region;
}

// The input RECTs hold edges while the shapes hold x, y, width and height: {6, 0, 9, 4} becomes
// {6, 0, 3, 4}. The cross is cut at y 4 and 6, where its width changes, giving bands 4, 2 and 4
// high. Clipping turns {-5, -5, 20, 3} into {0, 0, 10, 3} in a window 10 wide.
TEST(x11_window_traits, shapes_are_the_region_spans_inside_the_window) {
  struct row {
    const char* what;
    band_region region;
    SIZE window;
    std::vector<shape_rectangle> shape;
  };
  const row rows[] = {
      {"a rectangle", region_of({{0, 0, 10, 5}}), {10, 5}, {{0, 0, 10, 5}}},
      {"an empty region hides everything", band_region(), {10, 5}, {}},
      {"two spans in one band", region_of({{0, 0, 3, 4}, {6, 0, 9, 4}}), {10, 5}, {{0, 0, 3, 4}, {6, 0, 3, 4}}},
      {"a cross: three bands, top to bottom",
       region_of({{4, 0, 6, 10}, {0, 4, 10, 6}}),
       {10, 10},
       {{4, 0, 2, 4}, {0, 4, 10, 2}, {4, 6, 2, 4}}},
      {"clipped to the window", region_of({{-5, -5, 20, 3}}), {10, 5}, {{0, 0, 10, 3}}},
      {"outside the window", region_of({{20, 20, 30, 30}}), {10, 5}, {}},
  };
  for (const auto& r : rows) EXPECT_EQ(shape_rectangles(r.region, r.window), r.shape) << r.what;
}

// The two rows that bypass are popups with both WS_EX_TOPMOST and WS_EX_TOOLWINDOW and no caption.
// Other rows lack at least one of these, so one style alone is shown not to be enough.
TEST(x11_window_traits, only_click_away_popups_bypass_the_window_manager) {
  struct row {
    const char* what;
    DWORD style, ex_style;
    bool bypasses;
  };
  const row rows[] = {
      {"an overlapped window", WS_OVERLAPPEDWINDOW, 0, false},
      {"a skinned popup", WS_POPUP, 0, false},
      {"a topmost popup", WS_POPUP, WS_EX_TOPMOST, false},
      {"a popup dialog with a caption", WS_POPUP | WS_CAPTION, WS_EX_TOOLWINDOW, false},
      {"a menu", WS_POPUP | WS_BORDER, WS_EX_TOPMOST | WS_EX_TOOLWINDOW, true},
      {"a drop-down list", WS_POPUP | WS_BORDER, WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE, true},
      {"a tool window that is no popup", WS_OVERLAPPED | WS_CAPTION, WS_EX_TOOLWINDOW, false},
  };
  for (const auto& r : rows) EXPECT_EQ(bypasses_window_manager(r.style, r.ex_style), r.bypasses) << r.what;
}

// The before and after lists run from top to bottom, but the result is in the order of raising, so
// the last one raised ends on top. From {1, 2, 3, 4}, raising 4 and then 3 gives {3, 4, 1, 2}. A
// window going down is expressed by raising those now above it: from {1, 2, 3}, raising 3 and then
// 2 leaves 1 at the bottom.
TEST(x11_window_traits, a_window_manager_is_asked_to_raise_only_what_came_up) {
  using ids = std::vector<unsigned long>;
  struct row {
    const char* what;
    ids before, after, raised;
  };
  const row rows[] = {
      {"the bottom window comes to the top", {1, 2, 3}, {3, 1, 2}, {3}},
      {"a new window on top", {1, 2}, {4, 1, 2}, {4}},
      {"two come up, bottom first", {1, 2, 3, 4}, {3, 4, 1, 2}, {4, 3}},
      {"the top one goes down", {1, 2, 3}, {2, 3, 1}, {3, 2}},
      {"a window went away", {1, 2, 3}, {1, 3}, {}},
      {"the first window", {}, {1}, {}},
  };
  for (const auto& r : rows) EXPECT_EQ(windows_to_raise(r.before, r.after), r.raised) << r.what;
}

}  // namespace

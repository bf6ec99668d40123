// Window pixels and the headless screen: painting reaches the window's
// surface, children draw inside their parent's, the screen composes windows
// in z-order through their regions, and PNG pictures of both.
#include <windows.h>

#include "platform/display/headless.h"
#include "platform/user/window_surface.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

LRESULT CALLBACK colour_proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_PAINT) {
    PAINTSTRUCT ps;
    // The DC from BeginPaint is clipped to the update region, so filling the whole client area
    // changes just the invalid part. EndPaint completes the validation; without the pair the
    // window would keep asking for WM_PAINT.
    HDC dc = BeginPaint(w, &ps);
    RECT r;
    GetClientRect(w, &r);
    HBRUSH brush = CreateSolidBrush(static_cast<COLORREF>(GetWindowLongPtrW(w, GWLP_USERDATA)));
    FillRect(dc, &r, brush);
    DeleteObject(brush);
    EndPaint(w, &ps);
    return 0;
  }
  return DefWindowProcW(w, m, wp, lp);
}

// Makes a window that paints itself in one colour, kept in its user data. The static initialiser
// registers the class once per process. The colour is stored after creation, so messages sent
// during creation see zero; changing it later shows nothing until the window is invalidated and
// painted.
HWND coloured(DWORD style, int x, int y, int w, int h, COLORREF colour, HWND parent = nullptr) {
  static const bool registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = colour_proc;
    wc.lpszClassName = u"orx-test-colour";
    return RegisterClassW(&wc) != 0;
  }();
  (void)registered;
  HWND window = CreateWindowExW(0, u"orx-test-colour", u"", style, x, y, w, h, parent, nullptr, nullptr, nullptr);
  SetWindowLongPtrW(window, GWLP_USERDATA, static_cast<LONG_PTR>(colour));
  return window;
}

// Drops the top byte, leaving 0xRRGGBB. A COLORREF has the opposite order: RGB(255, 0, 0) is
// 0x0000FF as a COLORREF but is compared here as 0xFF0000.
uint32_t rgb(uint32_t pixel) { return pixel & 0xFFFFFF; }

TEST(user_display, paint_reaches_window_pixels_and_the_composed_screen) {
  HWND back = coloured(WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, RGB(0, 0, 255));
  HWND front = coloured(WS_POPUP | WS_VISIBLE, 50, 50, 100, 100, RGB(255, 0, 0));
  // Covers 10 to 30 in the front window, which is 60 to 80 on the screen.
  HWND inner = coloured(WS_CHILD | WS_VISIBLE, 10, 10, 20, 20, RGB(0, 255, 0), front);
  UpdateWindow(back);
  UpdateWindow(front);
  // These pixels count from the window's own corner: (15, 15) here is (65, 65) on the screen,
  // inside the child.
  auto pixels = orx::platform::user::top_level_pixels(front);
  EXPECT_EQ(rgb(pixels->get(5, 5)), 0xFF0000u);
  EXPECT_EQ(rgb(pixels->get(15, 15)), 0x00FF00u);  // the child drew inside its parent
  auto screen = orx::platform::display::compose_screen();
  // (20, 20) lies in the back window alone; (70, 70) is (20, 20) in the front one, inside its
  // child.
  EXPECT_EQ(rgb(screen->get(20, 20)), 0x0000FFu);
  EXPECT_EQ(rgb(screen->get(70, 70)), 0x00FF00u);
  EXPECT_EQ(rgb(screen->get(55, 55)), 0xFF0000u);  // the front window covers the back one
  // Through a region only part of the front window shows.
  SetWindowRgn(front, CreateRectRgn(0, 0, 10, 10), FALSE);
  // The region keeps window coordinates 0 to 10, screen 50 to 60. So (55, 55) stays red, while
  // (70, 70) falls outside it and shows the back window's blue.
  screen = orx::platform::display::compose_screen();
  EXPECT_EQ(rgb(screen->get(55, 55)), 0xFF0000u);
  EXPECT_EQ(rgb(screen->get(70, 70)), 0x0000FFu);
  orx::test::temp_folder folder;
  std::string window_png = (folder.path() / "window.png").string();
  std::string screen_png = (folder.path() / "screen.png").string();
  EXPECT_TRUE(orx::platform::display::save_window_png(inner, window_png));
  EXPECT_TRUE(orx::platform::display::save_screen_png(screen_png));
  EXPECT_GT(std::filesystem::file_size(window_png), 0u);
  EXPECT_GT(std::filesystem::file_size(screen_png), 0u);
  DestroyWindow(front);
  DestroyWindow(back);
}

// The siblings cover 10 to 50 and 30 to 70, so (40, 40) lies in both, (15, 15) in the first alone
// and (65, 65) in the second alone. The z-order carries over from one case to the next.
TEST(user_display, overlapping_siblings_show_the_one_on_top) {
  HWND p = coloured(WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, RGB(255, 255, 255));
  HWND first = coloured(WS_CHILD | WS_VISIBLE, 10, 10, 40, 40, RGB(255, 0, 0), p);
  HWND second = coloured(WS_CHILD | WS_VISIBLE, 30, 30, 40, 40, RGB(0, 0, 255), p);
  struct case_ {
    HWND raise;
    uint32_t overlap;
  } cases[] = {
      {nullptr, 0xFF0000u},  // the first created is on top
      {second, 0x0000FFu},
      {first, 0xFF0000u},
  };
  for (const auto& c : cases) {
    // The flags make the zero position and size ignored, so this changes the z-order alone.
    if (c.raise) SetWindowPos(c.raise, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    InvalidateRect(p, nullptr, TRUE);
    UpdateWindow(p);
    auto pixels = orx::platform::user::top_level_pixels(p);
    EXPECT_EQ(rgb(pixels->get(40, 40)), c.overlap);
    EXPECT_EQ(rgb(pixels->get(15, 15)), 0xFF0000u);
    EXPECT_EQ(rgb(pixels->get(65, 65)), 0x0000FFu);
    // Hit testing must agree with what is drawn. The popup sits at the screen's corner, so the
    // same point serves for both.
    EXPECT_EQ(WindowFromPoint(POINT{40, 40}), c.overlap == 0xFF0000u ? first : second);
  }
  DestroyWindow(p);
}

TEST(user_display, default_frame_and_caption_are_drawn) {
  HWND w = coloured(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 120, 90, RGB(255, 255, 255));
  UpdateWindow(w);
  auto pixels = orx::platform::user::top_level_pixels(w);
  EXPECT_EQ(rgb(pixels->get(0, 0)), 0x404040u);
  int border = GetSystemMetrics(SM_CXFRAME);
  EXPECT_EQ(rgb(pixels->get(110, border + 2)), 0x0054A6u);  // caption blue, as 0xRRGGBB
  RECT client;
  GetClientRect(w, &client);
  POINT origin{0, 0};
  // With the window at (0, 0), the client origin in screen coordinates is also its place in the
  // window's pixels.
  ClientToScreen(w, &origin);
  EXPECT_EQ(rgb(pixels->get(origin.x + 5, origin.y + 5)), 0xFFFFFFu);
  DestroyWindow(w);
}

// Fills a window's client area through GetDC (or its whole window through
// GetWindowDC), with whatever clip the program selects dropped first.
void fill_through_dc(HWND w, COLORREF colour, bool whole = false) {
  HDC dc = whole ? GetWindowDC(w) : GetDC(w);
  // A failed ASSERT leaves this helper only; the calling test goes on.
  ASSERT_NE(dc, nullptr);
  SelectClipRgn(dc, nullptr);  // never reaches beyond the window's visible part
  HBRUSH brush = CreateSolidBrush(colour);
  // Far larger than the 100 by 100 test windows and reaching into negative coordinates, so the
  // fill would spill over the neighbours if the DC did not hold it back.
  RECT all{-500, -500, 500, 500};
  FillRect(dc, &all, brush);
  DeleteObject(brush);
  ReleaseDC(w, dc);
}

// A popup at the screen's corner, painted once, whose pixels are window coordinates.
struct painted_top {
  HWND window;
  explicit painted_top(DWORD extra_style = 0)
      : window(coloured(WS_POPUP | WS_VISIBLE | extra_style, 0, 0, 100, 100, RGB(255, 255, 255))) {}
  // Runs also when a failed ASSERT leaves the test early, and takes the children along.
  ~painted_top() { DestroyWindow(window); }
  // Fetches the pixels anew on each call, so it sees drawing done since the last one.
  uint32_t at(int x, int y) const { return rgb(orx::platform::user::top_level_pixels(window)->get(x, y)); }
  // Has to bring the children back too: clip_siblings_keeps_the_sibling_above expects red again at
  // (40, 40) after a green fill crossed it.
  void paint_all() const {
    InvalidateRect(window, nullptr, TRUE);
    UpdateWindow(window);
  }
};

TEST(user_display, update_area_is_a_region) {
  painted_top top;
  HWND w = top.window;
  UpdateWindow(w);
  // The window is already painted white; the new colour shows only where a later WM_PAINT may
  // draw.
  SetWindowLongPtrW(w, GWLP_USERDATA, RGB(255, 0, 0));
  RECT a{0, 0, 10, 10}, b{50, 50, 60, 60}, c{80, 0, 90, 10};
  InvalidateRect(w, &a, FALSE);
  InvalidateRect(w, &b, FALSE);
  InvalidateRect(w, &c, FALSE);
  // Takes the third square out again before any painting, leaving two separate ones.
  ValidateRect(w, &c);
  RECT bound;
  EXPECT_TRUE(GetUpdateRect(w, &bound, FALSE));
  EXPECT_EQ(bound.left, 0);
  // The bounding box of the two remaining squares ends at 60; with the third still in, it would
  // end at 90.
  EXPECT_EQ(bound.right, 60);
  EXPECT_EQ(bound.bottom, 60);
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  // Two separate squares make a complex region. (30, 30) is inside their bounding box but in
  // neither square.
  EXPECT_EQ(GetUpdateRgn(w, region, FALSE), COMPLEXREGION);
  EXPECT_TRUE(PtInRegion(region, 5, 5));
  EXPECT_TRUE(PtInRegion(region, 55, 55));
  EXPECT_FALSE(PtInRegion(region, 30, 30));
  EXPECT_FALSE(PtInRegion(region, 85, 5));
  UpdateWindow(w);  // the procedure fills its whole client area; only the region changes
  struct point_case {
    int x, y;
    uint32_t colour;
  } points[] = {{5, 5, 0xFF0000u}, {55, 55, 0xFF0000u}, {30, 30, 0xFFFFFFu}, {85, 5, 0xFFFFFFu}, {15, 5, 0xFFFFFFu}};
  for (const auto& p : points) EXPECT_EQ(top.at(p.x, p.y), p.colour) << p.x << "," << p.y;
  // Painting has validated the window, so both queries now find nothing.
  EXPECT_FALSE(GetUpdateRect(w, &bound, FALSE));
  EXPECT_EQ(GetUpdateRgn(w, region, FALSE), NULLREGION);
  // A region invalidates its own shape; ValidateRgn takes one away.
  HRGN strip = CreateRectRgn(0, 20, 100, 30);
  // Cuts columns 40 to 60 out of the strip. At row 25, x = 10 and x = 90 turn blue and x = 50
  // keeps its white.
  HRGN middle = CreateRectRgn(40, 0, 60, 100);
  InvalidateRgn(w, strip, FALSE);
  ValidateRgn(w, middle);
  SetWindowLongPtrW(w, GWLP_USERDATA, RGB(0, 0, 255));
  UpdateWindow(w);
  EXPECT_EQ(top.at(10, 25), 0x0000FFu);
  EXPECT_EQ(top.at(50, 25), 0xFFFFFFu);
  EXPECT_EQ(top.at(90, 25), 0x0000FFu);
  // Invalidating and validating do not take the regions over, so the test still owns them.
  DeleteObject(strip);
  DeleteObject(middle);
  DeleteObject(region);
}

TEST(user_display, dcs_draw_only_in_the_visible_part_of_their_window) {
  struct case_ {
    const char* what;
    DWORD parent_style;
    DWORD child_style;
    bool child_region;
    POINT inside_child;      // window coordinates of the top-level window
    uint32_t child_after_parent_fill;
    POINT beyond_parent;     // where the child reaches past its parent's client area
    uint32_t after_child_fill;
  } cases[] = {
      {"parent draws over children", 0, 0, false, {25, 25}, 0x00FF00u, {0, 0}, 0},
      {"WS_CLIPCHILDREN keeps them", WS_CLIPCHILDREN, 0, false, {25, 25}, 0x0000FFu, {0, 0}, 0},
      {"a child stays inside its parent", 0, 0, false, {75, 75}, 0x00FF00u, {95, 95}, 0xFFFFFFu},
      {"and inside its window region", 0, 0, true, {30, 30}, 0x00FF00u, {45, 45}, 0x00FF00u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The style goes to the popup as well as to the parent inside it.
    painted_top top(c.parent_style);
    // Covers 10 to 90 in the top-level window, so (5, 5) is outside it.
    HWND parent = coloured(WS_CHILD | WS_VISIBLE | c.parent_style, 10, 10, 80, 80, RGB(255, 255, 255), top.window);
    // The child at (20, 20) in the parent: 30 by 30, or reaching past the parent's edge.
    bool reaching = c.beyond_parent.x > 50;
    // In top-level coordinates the child covers 20 to 50, or 70 to 120 when reaching, past the
    // parent's edge at 90. There (75, 75) is inside both and (95, 95) is beyond the parent.
    HWND child = coloured(WS_CHILD | WS_VISIBLE | c.child_style, reaching ? 60 : 10, reaching ? 60 : 10,
                          reaching ? 50 : 30, reaching ? 50 : 30, RGB(0, 0, 255), parent);
    // Leaves 20 to 35 of the child in top-level coordinates, so (30, 30) is in and (45, 45) is
    // out. The system owns the region after this call, so it is not deleted here.
    if (c.child_region) SetWindowRgn(child, CreateRectRgn(0, 0, 15, 15), FALSE);
    top.paint_all();
    fill_through_dc(parent, RGB(0, 255, 0));
    EXPECT_EQ(top.at(c.inside_child.x, c.inside_child.y), c.child_after_parent_fill);
    EXPECT_EQ(top.at(5, 5), 0xFFFFFFu);  // the top-level window around the parent
    // A zero x marks the cases that stop after the parent's fill.
    if (c.beyond_parent.x != 0) {
      fill_through_dc(child, RGB(255, 0, 0));
      EXPECT_EQ(top.at(c.inside_child.x, c.inside_child.y), 0xFF0000u);
      EXPECT_EQ(top.at(c.beyond_parent.x, c.beyond_parent.y), c.after_child_fill);
    }
  }
}

TEST(user_display, clip_siblings_keeps_the_sibling_above) {
  painted_top top;
  HWND above = coloured(WS_CHILD | WS_VISIBLE, 10, 10, 40, 40, RGB(255, 0, 0), top.window);
  HWND below = coloured(WS_CHILD | WS_VISIBLE, 30, 30, 40, 40, RGB(0, 0, 255), top.window);
  top.paint_all();
  fill_through_dc(below, RGB(0, 255, 0));
  EXPECT_EQ(top.at(40, 40), 0x00FF00u);  // without WS_CLIPSIBLINGS it draws over the one above
  // Changing the style draws nothing by itself; the repaint that follows removes the earlier green
  // before the fill is tried again.
  SetWindowLongW(below, GWL_STYLE, GetWindowLongW(below, GWL_STYLE) | WS_CLIPSIBLINGS);
  top.paint_all();
  fill_through_dc(below, RGB(0, 255, 0));
  EXPECT_EQ(top.at(40, 40), 0xFF0000u);
  // Outside the overlap the fill still arrives, so it was clipped and not dropped.
  EXPECT_EQ(top.at(60, 60), 0x00FF00u);
  // A hidden child draws nothing over its parent (what it showed stays until the parent repaints).
  ShowWindow(above, SW_HIDE);
  // The helper requires a DC even for the hidden window, so the drawing has to be lost by
  // clipping, not for want of a DC.
  fill_through_dc(above, RGB(0, 0, 0));
  EXPECT_EQ(top.at(15, 15), 0xFF0000u);
}

TEST(user_display, lock_window_update_holds_drawing_until_let_go) {
  painted_top top;
  HWND child = coloured(WS_CHILD | WS_VISIBLE, 10, 10, 30, 30, RGB(0, 0, 255), top.window);
  top.paint_all();
  ASSERT_TRUE(LockWindowUpdate(top.window));
  EXPECT_FALSE(LockWindowUpdate(child));  // one window at a time
  fill_through_dc(top.window, RGB(0, 0, 0));
  // Goes through GetWindowDC, so both ways to get a DC are tried under the lock.
  fill_through_dc(child, RGB(0, 0, 0), true);
  SetWindowLongPtrW(child, GWLP_USERDATA, RGB(0, 255, 0));
  InvalidateRect(child, nullptr, TRUE);
  UpdateWindow(child);
  EXPECT_EQ(top.at(5, 5), 0xFFFFFFu);
  EXPECT_EQ(top.at(20, 20), 0x0000FFu);
  ASSERT_TRUE(LockWindowUpdate(nullptr));
  RECT r;
  // Drawing attempted under the lock is not replayed; the windows it touched become invalid
  // instead.
  EXPECT_TRUE(GetUpdateRect(top.window, &r, FALSE));
  EXPECT_TRUE(GetUpdateRect(child, &r, FALSE));
  MSG msg;
  // The limit ends the loop even if a window kept asking for WM_PAINT.
  for (int i = 0; i < 100 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i) DispatchMessageW(&msg);
  // White, not the black of the fill made under the lock.
  EXPECT_EQ(top.at(5, 5), 0xFFFFFFu);
  EXPECT_EQ(top.at(20, 20), 0x00FF00u);  // repainted as it is now
}

}  // namespace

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

uint32_t rgb(uint32_t pixel) { return pixel & 0xFFFFFF; }

TEST(user_display, paint_reaches_window_pixels_and_the_composed_screen) {
  HWND back = coloured(WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, RGB(0, 0, 255));
  HWND front = coloured(WS_POPUP | WS_VISIBLE, 50, 50, 100, 100, RGB(255, 0, 0));
  HWND inner = coloured(WS_CHILD | WS_VISIBLE, 10, 10, 20, 20, RGB(0, 255, 0), front);
  UpdateWindow(back);
  UpdateWindow(front);
  auto pixels = orx::platform::user::top_level_pixels(front);
  EXPECT_EQ(rgb(pixels->get(5, 5)), 0xFF0000u);
  EXPECT_EQ(rgb(pixels->get(15, 15)), 0x00FF00u);  // the child drew inside its parent
  auto screen = orx::platform::display::compose_screen();
  EXPECT_EQ(rgb(screen->get(20, 20)), 0x0000FFu);
  EXPECT_EQ(rgb(screen->get(70, 70)), 0x00FF00u);
  EXPECT_EQ(rgb(screen->get(55, 55)), 0xFF0000u);  // the front window covers the back one
  // Through a region only part of the front window shows.
  SetWindowRgn(front, CreateRectRgn(0, 0, 10, 10), FALSE);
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
    if (c.raise) SetWindowPos(c.raise, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    InvalidateRect(p, nullptr, TRUE);
    UpdateWindow(p);
    auto pixels = orx::platform::user::top_level_pixels(p);
    EXPECT_EQ(rgb(pixels->get(40, 40)), c.overlap);
    EXPECT_EQ(rgb(pixels->get(15, 15)), 0xFF0000u);
    EXPECT_EQ(rgb(pixels->get(65, 65)), 0x0000FFu);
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
  ClientToScreen(w, &origin);
  EXPECT_EQ(rgb(pixels->get(origin.x + 5, origin.y + 5)), 0xFFFFFFu);
  DestroyWindow(w);
}

}  // namespace

// The X thread copies window pixels while the window's thread paints into
// them without pause, and resizes the window now and then: the X window ends
// with exactly the pixels the layer has. Run in the sanitizer builds, it
// shows that the copy never reads a surface while another thread draws.
#include <windows.h>

#include <gtest/gtest.h>  // before the X headers, whose None and Bool macros it would meet

#include "platform/display/headless.h"
#include "platform/gdi/gdi_internal.h"
#include "tests/platform/slow/x_child_case.h"
#include "tests/platform/slow/x_probe.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace {

using orx::test::pump;
using orx::test::wait_until;
using orx::test::x_probe;

void fill(HDC dc, const RECT& r, COLORREF colour) {
  HBRUSH brush = CreateSolidBrush(colour);
  FillRect(dc, &r, brush);
  DeleteObject(brush);
}

TEST(x11_painting, continuous_painting_while_the_x_side_copies_ends_with_the_layers_pixels) {
  orx::test::run_under_xvfb("x11_painting.DISABLED_painting_child");
}

TEST(x11_painting, DISABLED_painting_child) {
  ::alarm(120);
  x_probe probe;
  ASSERT_NE(probe.display(), nullptr);
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"orx-x11-painting";
  RegisterClassW(&wc);
  constexpr int left = 40, top = 30, width = 160, height = 120;
  HWND w = CreateWindowExW(0, u"orx-x11-painting", u"x11 painting", WS_POPUP, left, top, width, height, nullptr,
                           nullptr, nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  ShowWindow(w, SW_SHOW);
  Window xw = 0;
  ASSERT_TRUE(wait_until([&] { return (xw = probe.find("x11 painting")) != 0; }, pump)) << "no X window";

  // Bands of changing colours, whole fills and resizes, for a bounded while.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  for (int i = 0; i < 200000 && std::chrono::steady_clock::now() < until; ++i) {
    if (i % 97 == 0) {
      int grow = (i / 97) % 2 * 20;
      SetWindowPos(w, nullptr, 0, 0, width + grow, height + grow, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    HDC dc = GetDC(w);
    RECT client;
    GetClientRect(w, &client);
    int y = i % client.bottom;
    fill(dc, RECT{0, y, client.right, std::min<LONG>(client.bottom, y + 7)},
         RGB(i * 7 % 256, i * 13 % 256, i * 29 % 256));
    if (i % 50 == 0) fill(dc, client, RGB(i % 256, 255 - i % 256, 128));
    ReleaseDC(w, dc);
    if (i % 10 == 0) pump();
  }

  // A last picture at the first size.
  SetWindowPos(w, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  {
    HDC dc = GetDC(w);
    fill(dc, RECT{0, 0, width, height}, RGB(20, 120, 60));
    fill(dc, RECT{10, 10, 70, 50}, RGB(240, 200, 10));
    ReleaseDC(w, dc);
  }
  int mismatches = -1;
  auto same_as_layer = [&] {
    auto screen = orx::platform::display::compose_screen();
    mismatches =
        probe.mismatches(xw, width, height, [&](int x, int y) { return screen->get(left + x, top + y) & 0xFFFFFF; });
    return mismatches == 0;
  };
  EXPECT_TRUE(wait_until(same_as_layer, pump)) << mismatches << " pixels differ";
  auto shown = probe.pixels(xw, width, height);
  ASSERT_EQ(shown.size(), static_cast<size_t>(width * height));
  EXPECT_EQ(shown[static_cast<size_t>(20 * width + 20)], 0xF0C80Au);
  EXPECT_EQ(shown[static_cast<size_t>(100 * width + 100)], 0x14783Cu);
  DestroyWindow(w);
  std::exit(::testing::Test::HasFailure() ? 1 : 0);
}

}  // namespace

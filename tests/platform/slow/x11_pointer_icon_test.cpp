// On X: a window's icons become its _NET_WM_ICON; a window holding the
// capture has the pointer grabbed, given up with the capture; and the
// cursor position follows the pointer out of the program's windows.
#include <windows.h>

#include <gtest/gtest.h>  // before the X headers, whose None and Bool macros it would meet

#include "tests/platform/slow/x_child_case.h"
#include "tests/platform/slow/x_probe.h"
#include "tests/platform/support/test_icon.h"

#include <X11/Xatom.h>

#include <unistd.h>

#include <vector>

namespace {

using orx::test::pump;
using orx::test::wait_until;
using orx::test::x_probe;

// The _NET_WM_ICON values of an X window (empty when it has none).
std::vector<unsigned long> icon_property(Display* d, Window w) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_ICON", False), 0, 1 << 16, False, XA_CARDINAL, &type, &format,
                         &count, &after, &data) == Success &&
      data && format == 32) {
    auto* values = reinterpret_cast<unsigned long*>(data);
    out.assign(values, values + count);
  }
  if (data) XFree(data);
  return out;
}

TEST(x11_pointer_icon, icons_grab_and_leaving_reach_x) {
  orx::test::run_under_xvfb("x11_pointer_icon.DISABLED_child");
}

TEST(x11_pointer_icon, DISABLED_child) {
  ::alarm(120);
  x_probe probe;
  ASSERT_NE(probe.display(), nullptr);
  Display* d = probe.display();
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"orx-x11-pointer";
  RegisterClassW(&wc);
  HWND w = CreateWindowExW(0, u"orx-x11-pointer", u"x11 pointer", WS_POPUP | WS_VISIBLE, 100, 100, 120, 90, nullptr,
                           nullptr, nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  Window xw = 0;
  ASSERT_TRUE(wait_until([&] { return (xw = probe.find("x11 pointer")) != 0; }, pump)) << "no X window";

  // The icon.
  HICON icon = orx::test::solid_test_icon(RGB(0, 0, 255), 32);
  SendMessageW(w, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
  std::vector<unsigned long> shown;
  EXPECT_TRUE(wait_until([&] { return (shown = icon_property(d, xw)).size() == 2 + 32 * 32; }, pump));
  if (shown.size() == 2 + 32 * 32) {
    EXPECT_EQ(shown[0], 32u);
    EXPECT_EQ(shown[1], 32u);
    EXPECT_EQ(shown[2 + 40] & 0xFFFFFFFFu, 0xFF0000FFu);  // Xlib widens the 32-bit values with their sign
  }

  // The grab: another client cannot take the pointer while the capture lasts.
  auto probe_can_grab = [&] {
    int result = XGrabPointer(d, probe.root(), False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None,
                              CurrentTime);
    if (result == GrabSuccess) XUngrabPointer(d, CurrentTime);
    XSync(d, False);
    return result == GrabSuccess;
  };
  SetCapture(w);
  EXPECT_TRUE(wait_until([&] { return !probe_can_grab(); }, pump)) << "the capture did not grab the pointer";
  ReleaseCapture();
  EXPECT_TRUE(wait_until(probe_can_grab, pump)) << "the grab outlived the capture";

  // Leaving: the pointer goes in, then out to the desktop, where no motion
  // reaches the program.
  XWarpPointer(d, None, probe.root(), 0, 0, 0, 0, 150, 130);
  XSync(d, False);
  POINT at{};
  EXPECT_TRUE(wait_until([&] { return GetCursorPos(&at) && at.x == 150 && at.y == 130; }, pump));
  XWarpPointer(d, None, probe.root(), 0, 0, 0, 0, 400, 300);
  XSync(d, False);
  EXPECT_TRUE(wait_until([&] { return GetCursorPos(&at) && at.x == 400 && at.y == 300; }, pump))
      << "the cursor stayed at " << at.x << "," << at.y;
  DestroyWindow(w);
  DestroyIcon(icon);
}

}  // namespace

// Minimising on X: the program's own SW_MINIMIZE takes the X window off the
// screen and SW_RESTORE brings it back where it was; a window iconified
// from outside (unmapped, or marked hidden, as window managers do) is
// minimised on its thread and restored when it is mapped again. There is
// no window manager in the test, so the test does what one would.
#include <windows.h>

#include <gtest/gtest.h>  // before the X headers, whose None and Bool macros it would meet

#include "tests/platform/slow/x_child_case.h"
#include "tests/platform/slow/x_probe.h"

#include <X11/Xatom.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

using orx::test::pump;
using orx::test::wait_until;
using orx::test::x_probe;

std::vector<WPARAM> sizes;  // WM_SIZE kinds the window saw

LRESULT CALLBACK state_window_proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_SIZE) sizes.push_back(wp);
  return DefWindowProcW(w, m, wp, lp);
}

bool saw(WPARAM kind) { return std::find(sizes.begin(), sizes.end(), kind) != sizes.end(); }

void pump_for(std::chrono::milliseconds span) {
  auto until = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < until) {
    pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TEST(x11_window_state, minimising_and_restoring_reach_x_and_come_back_from_it) {
  orx::test::run_under_xvfb("x11_window_state.DISABLED_minimize_child");
}

TEST(x11_window_state, DISABLED_minimize_child) {
  ::alarm(120);
  x_probe probe;
  ASSERT_NE(probe.display(), nullptr);
  Display* d = probe.display();
  WNDCLASSW wc{};
  wc.lpfnWndProc = state_window_proc;
  wc.lpszClassName = u"orx-x11-state";
  RegisterClassW(&wc);
  constexpr int left = 50, top = 40, width = 120, height = 90;
  HWND w = CreateWindowExW(0, u"orx-x11-state", u"x11 state", WS_POPUP, left, top, width, height, nullptr, nullptr,
                           nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  ShowWindow(w, SW_SHOW);
  Window xw = 0;
  ASSERT_TRUE(wait_until([&] { return (xw = probe.find("x11 state")) != 0; }, pump)) << "no X window";
  auto viewable = [&] { return probe.attributes(xw).map_state == IsViewable; };
  auto back_in_place = [&] {
    XWindowAttributes a = probe.attributes(xw);
    EXPECT_EQ(a.x, left);
    EXPECT_EQ(a.y, top);
    EXPECT_EQ(a.width, width);
    EXPECT_EQ(a.height, height);
  };

  // The program's own.
  ShowWindow(w, SW_MINIMIZE);
  EXPECT_TRUE(saw(SIZE_MINIMIZED));
  EXPECT_TRUE(wait_until([&] { return !viewable(); }, pump)) << "SW_MINIMIZE left the X window on the screen";
  sizes.clear();
  ShowWindow(w, SW_RESTORE);
  EXPECT_TRUE(saw(SIZE_RESTORED));
  EXPECT_TRUE(wait_until(viewable, pump)) << "SW_RESTORE did not map the X window";
  back_in_place();

  // From outside, the ways window managers iconify a window; they restore
  // it by mapping it again.
  Atom net_state = XInternAtom(d, "_NET_WM_STATE", False);
  Atom hidden = XInternAtom(d, "_NET_WM_STATE_HIDDEN", False);
  struct way {
    const char* name;
    std::function<void()> iconify, restore;
  };
  const way ways[] = {
      {"unmapped", [&] { XUnmapWindow(d, xw); }, [&] { XMapWindow(d, xw); }},
      {"marked hidden",
       [&] {
         XChangeProperty(d, xw, net_state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&hidden), 1);
       },
       [&] {
         XDeleteProperty(d, xw, net_state);
         XMapWindow(d, xw);
       }},
  };
  for (const way& each : ways) {
    SCOPED_TRACE(each.name);
    sizes.clear();
    each.iconify();
    XSync(d, False);
    EXPECT_TRUE(wait_until([&] { return IsIconic(w) != FALSE; }, pump)) << "not minimised on its thread";
    EXPECT_TRUE(saw(SIZE_MINIMIZED));
    pump_for(std::chrono::milliseconds(300));  // the X side follows the layer
    EXPECT_FALSE(viewable());
    sizes.clear();
    each.restore();
    XSync(d, False);
    EXPECT_TRUE(wait_until([&] { return IsIconic(w) == FALSE; }, pump)) << "not restored on its thread";
    EXPECT_TRUE(saw(SIZE_RESTORED));
    EXPECT_TRUE(wait_until(viewable, pump));
    back_in_place();
    pump_for(std::chrono::milliseconds(300));
  }
  DestroyWindow(w);
  std::exit(::testing::Test::HasFailure() ? 1 : 0);
}

}  // namespace

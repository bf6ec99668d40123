// The X11 back-end on an Xvfb server of the test's own: a shaped window
// shows where the layer puts it, with the pixels the headless screen has,
// takes clicks and typed text sent as X events, follows moves both ways
// and closes on the window manager's request; the clipboard crosses to
// other X programs and back.
//
// The back-end is chosen once per process, so each case runs in a child
// process with DISPLAY set.
#include <windows.h>

#include <gtest/gtest.h>  // before the X headers, whose None and Bool macros it would meet

#include "platform/display/headless.h"
#include "platform/display/x11_window_traits.h"
#include "platform/gdi/gdi_internal.h"
#include "tests/platform/slow/x_child_case.h"
#include "tests/platform/slow/x_probe.h"
#include "tests/platform/slow/xvfb_server.h"
#include "tests/support/child_process.h"
#include "tests/platform/support/clipboard_text.h"

#include <X11/Xatom.h>
#include <X11/extensions/shape.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace {

using orx::test::wait_until;
using orx::test::x_probe;

using orx::test::pump;
using orx::test::run_under_xvfb;

// What the test window saw.
struct seen_input {
  std::vector<POINT> downs, ups;
  std::u16string typed;
  int closes = 0;
  std::vector<int> wheel;
};
seen_input seen;

LRESULT CALLBACK test_window_proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_LBUTTONDOWN: seen.downs.push_back(POINT{static_cast<SHORT>(LOWORD(lp)), static_cast<SHORT>(HIWORD(lp))}); return 0;
    case WM_LBUTTONUP: seen.ups.push_back(POINT{static_cast<SHORT>(LOWORD(lp)), static_cast<SHORT>(HIWORD(lp))}); return 0;
    case WM_CHAR: seen.typed += static_cast<char16_t>(wp); return 0;
    case WM_CLOSE: ++seen.closes; break;
    case WM_MOUSEWHEEL: seen.wheel.push_back(static_cast<SHORT>(HIWORD(wp))); return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(w, &ps);
      RECT r;
      GetClientRect(w, &r);
      HBRUSH back = CreateSolidBrush(RGB(30, 90, 160));
      FillRect(dc, &r, back);
      DeleteObject(back);
      RECT band{10, 20, r.right - 10, 60};
      HBRUSH red = CreateSolidBrush(RGB(220, 40, 30));
      FillRect(dc, &band, red);
      DeleteObject(red);
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, RGB(250, 250, 210));
      TextOutW(dc, 20, 80, u"X11 shaped", 10);
      EndPaint(w, &ps);
      return 0;
    }
    default: break;
  }
  return DefWindowProcW(w, m, wp, lp);
}

// A disc of rows: many bands, so the shape has many rectangles.
HRGN disc_region(int width, int height) {
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  double rx = width / 2.0, ry = height / 2.0;
  for (int y = 0; y < height; ++y) {
    double dy = (y + 0.5 - ry) / ry;
    int half = static_cast<int>(rx * std::sqrt(std::max(0.0, 1 - dy * dy)));
    HRGN row = CreateRectRgn(static_cast<int>(rx) - half, y, static_cast<int>(rx) + half, y + 1);
    CombineRgn(region, region, row, RGN_OR);
    DeleteObject(row);
  }
  return region;
}

HWND make_test_window(const char16_t* title, int x, int y, int width, int height) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = test_window_proc;
  wc.lpszClassName = u"orx-x11-test";
  RegisterClassW(&wc);
  return CreateWindowExW(0, u"orx-x11-test", title, WS_POPUP, x, y, width, height, nullptr, nullptr, nullptr, nullptr);
}

TEST(x11_display, shaped_window_takes_input_and_shows_its_pixels) {
  run_under_xvfb("x11_display.DISABLED_shaped_window_child");
}

TEST(x11_display, DISABLED_shaped_window_child) {
  ::alarm(120);  // a stuck child ends, and the parent's wait with it
  x_probe probe;
  ASSERT_NE(probe.display(), nullptr);
  constexpr int left = 100, top = 80, width = 200, height = 150;
  HWND w = make_test_window(u"x11 shaped", left, top, width, height);
  ASSERT_NE(w, nullptr);
  HRGN shape = disc_region(width, height);
  HRGN kept = CreateRectRgn(0, 0, 0, 0);
  CombineRgn(kept, shape, nullptr, RGN_COPY);
  SetWindowRgn(w, shape, TRUE);  // the window owns it now
  ShowWindow(w, SW_SHOW);
  UpdateWindow(w);
  SetForegroundWindow(w);

  Window xw = 0;
  ASSERT_TRUE(wait_until([&] { return (xw = probe.find("x11 shaped")) != 0; }, pump)) << "no X window";
  XWindowAttributes a = probe.attributes(xw);
  EXPECT_EQ(a.x, left);
  EXPECT_EQ(a.y, top);
  EXPECT_EQ(a.width, width);
  EXPECT_EQ(a.height, height);
  EXPECT_TRUE(a.override_redirect == False) << "an ordinary window is left to the window manager";

  // The X shape is the window region.
  {
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(probe.display(), xw, ShapeBounding, &count, &ordering);
    auto expected = orx::platform::display::shape_rectangles(orx::platform::gdi::region_of(kept)->region,
                                                             SIZE{width, height});
    ASSERT_EQ(static_cast<size_t>(count), expected.size());
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(rects[i].x, expected[i].x);
      EXPECT_EQ(rects[i].y, expected[i].y);
      EXPECT_EQ(rects[i].width, expected[i].width);
      EXPECT_EQ(rects[i].height, expected[i].height);
    }
    if (rects) XFree(rects);
  }

  // Inside the shape, X shows exactly what the headless screen composes.
  int mismatches = -1;
  auto pixels_match = [&] {
    auto screen = orx::platform::display::compose_screen();
    mismatches = probe.mismatches(
        xw, width, height, [&](int x, int y) { return screen->get(left + x, top + y) & 0xFFFFFF; },
        [&](int x, int y) { return PtInRegion(kept, x, y) != FALSE; });
    return mismatches == 0;
  };
  EXPECT_TRUE(wait_until(pixels_match, pump)) << mismatches << " pixels differ";

  // A click at a window point arrives there, in client coordinates.
  probe.click(xw, 60, 50);
  ASSERT_TRUE(wait_until([] { return !seen.ups.empty(); }, pump)) << "no click";
  ASSERT_EQ(seen.downs.size(), 1u);
  EXPECT_EQ(seen.downs[0].x, 60);
  EXPECT_EQ(seen.downs[0].y, 50);
  EXPECT_EQ(seen.ups[0].x, 60);

  // Typed text, with Shift, punctuation and a character the keymap only
  // gets for the test.
  // Keys the keymap only gets for the test: a Latin-1 letter, a Cyrillic
  // one (a keysym outside Latin-1 and Unicode) and a dead accent that the
  // input method composes with the next letter.
  bool bound = probe.bind_spare_key(XK_eacute) && probe.bind_spare_key(XK_Cyrillic_zhe) &&
               probe.bind_spare_key(XK_dead_acute);
  probe.type(xw, "Hi x11, (ok)!");
  if (bound) {
    probe.type_keysym(xw, XK_eacute);
    probe.type_keysym(xw, XK_Cyrillic_zhe);
    probe.type_keysym(xw, XK_dead_acute);
    probe.type_keysym(xw, XK_a);
  }
  std::u16string expected = bound ? u"Hi x11, (ok)!\u00e9\u0436\u00e1" : u"Hi x11, (ok)!";
  EXPECT_TRUE(wait_until([&] { return seen.typed == expected; }, pump, std::chrono::seconds(5)))
      << "typed " << seen.typed.size() << " characters";

  // The program's move and resize reach X.
  SetWindowPos(w, nullptr, 300, 200, 220, 160, SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_TRUE(wait_until(
      [&] {
        auto now = probe.attributes(xw);
        return now.x == 300 && now.y == 200 && now.width == 220 && now.height == 160;
      },
      pump));

  // A move made outside the program reaches the layer.
  XMoveResizeWindow(probe.display(), xw, 40, 30, 240, 170);
  XSync(probe.display(), False);
  RECT r{};
  EXPECT_TRUE(wait_until(
      [&] {
        GetWindowRect(w, &r);
        return r.left == 40 && r.top == 30 && r.right == 280 && r.bottom == 200;
      },
      pump))
      << r.left << "," << r.top << " " << r.right << "," << r.bottom;

  // The window manager's close request is WM_CLOSE; the window goes, and
  // its X window with it.
  probe.ask_to_close(xw);
  EXPECT_TRUE(wait_until([] { return seen.closes == 1; }, pump));
  EXPECT_FALSE(IsWindow(w));
  EXPECT_TRUE(wait_until([&] { return probe.find("x11 shaped") == 0; }, pump));
  DeleteObject(kept);
  std::exit(::testing::Test::HasFailure() ? 1 : 0);
}

// A window shown while ORX_HEADLESS=1 (or the display cannot be opened)
// stays in memory: no X window, the headless screen has it.
TEST(x11_display, DISABLED_headless_child) {
  ::alarm(60);
  HWND w = make_test_window(u"x11 headless", 10, 10, 60, 40);
  ShowWindow(w, SW_SHOW);
  UpdateWindow(w);
  for (int i = 0; i < 20; ++i) {
    pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto screen = orx::platform::display::compose_screen();
  EXPECT_EQ(screen->get(14, 14) & 0xFFFFFF, 0x1E5AA0u) << "the window's background on the headless screen";
  x_probe probe;
  if (probe.display()) {
    EXPECT_EQ(probe.find("x11 headless"), 0u);
  }
  DestroyWindow(w);
  std::exit(::testing::Test::HasFailure() ? 1 : 0);
}

TEST(x11_display, windows_stay_in_memory_when_asked_or_when_the_display_cannot_be_opened) {
  if (!orx::test::xvfb_server::installed()) GTEST_SKIP() << "Xvfb is not installed";
  orx::test::xvfb_server server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  {
    orx::test::child_process asked("x11_display.DISABLED_headless_child",
                                   {{"DISPLAY", server.display()}, {"ORX_HEADLESS", "1"}});
    EXPECT_TRUE(asked.succeeded());
  }
  // A display number nobody serves: the layer says so and goes on.
  orx::test::child_process unreachable("x11_display.DISABLED_headless_child",
                                       {{"DISPLAY", ":1999"}, {"ORX_HEADLESS", "0"}});
  EXPECT_TRUE(unreachable.succeeded());
}

// The viewable X windows of these ids, bottom first, as X stacks them.
std::vector<Window> stacking_of(x_probe& probe, std::initializer_list<Window> ids) {
  Window root_return, parent, *children = nullptr;
  unsigned int count = 0;
  std::vector<Window> out;
  XQueryTree(probe.display(), probe.root(), &root_return, &parent, &children, &count);
  for (unsigned int i = 0; i < count; ++i)
    if (std::find(ids.begin(), ids.end(), children[i]) != ids.end()) out.push_back(children[i]);
  if (children) XFree(children);
  return out;
}

TEST(x11_display, stacking_visibility_title_focus_and_wheel_follow_the_layer) {
  run_under_xvfb("x11_display.DISABLED_stacking_child");
}

TEST(x11_display, DISABLED_stacking_child) {
  ::alarm(120);
  x_probe probe;
  ASSERT_NE(probe.display(), nullptr);
  HWND lower = make_test_window(u"x11 lower", 50, 50, 200, 150);
  HWND upper = make_test_window(u"x11 upper", 100, 100, 200, 150);
  ShowWindow(lower, SW_SHOW);
  ShowWindow(upper, SW_SHOW);
  Window xl = 0, xu = 0;
  ASSERT_TRUE(wait_until([&] { return (xl = probe.find("x11 lower")) && (xu = probe.find("x11 upper")); }, pump));
  EXPECT_TRUE(wait_until([&] { return stacking_of(probe, {xl, xu}) == std::vector<Window>{xl, xu}; }, pump));

  // Raising the lower window in the layer raises its X window.
  SetWindowPos(lower, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_TRUE(wait_until([&] { return stacking_of(probe, {xl, xu}) == std::vector<Window>{xu, xl}; }, pump));

  // A new title shows on the X window.
  SetWindowTextW(upper, u"x11 renamed \u00e9");
  EXPECT_TRUE(wait_until([&] { return probe.find("x11 renamed \xe9") == xu; }, pump)) << "WM_NAME is Latin-1";

  // X focus given to a window activates it in the layer.
  SetActiveWindow(lower);
  auto x_focus = [&] {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(probe.display(), &focus, &revert);
    return focus;
  };
  ASSERT_TRUE(wait_until([&] { return x_focus() == xl; }, pump)) << "the layer's active window has the X focus";
  XSetInputFocus(probe.display(), xu, RevertToParent, CurrentTime);
  XSync(probe.display(), False);
  EXPECT_TRUE(wait_until([&] { return GetActiveWindow() == upper; }, pump));

  // The focus going to another program ends the activation; coming back
  // starts it again.
  Window other = XCreateSimpleWindow(probe.display(), probe.root(), 600, 500, 50, 50, 0, 0, 0);
  XMapWindow(probe.display(), other);
  XSync(probe.display(), False);
  ASSERT_TRUE(wait_until([&] { return probe.attributes(other).map_state == IsViewable; }, pump));
  XSetInputFocus(probe.display(), other, RevertToParent, CurrentTime);
  XSync(probe.display(), False);
  EXPECT_TRUE(wait_until([&] { return GetActiveWindow() == nullptr; }, pump));
  XSetInputFocus(probe.display(), xu, RevertToParent, CurrentTime);
  XSync(probe.display(), False);
  EXPECT_TRUE(wait_until([&] { return GetActiveWindow() == upper; }, pump));
  XDestroyWindow(probe.display(), other);

  // The wheel: a notch each way, to the window with the keyboard.
  probe.click(xu, 20, 20, Button4);
  probe.click(xu, 20, 20, Button5);
  EXPECT_TRUE(wait_until([] { return seen.wheel.size() == 2; }, pump));
  EXPECT_EQ(seen.wheel, (std::vector<int>{WHEEL_DELTA, -WHEEL_DELTA}));

  // Hidden, the X window is unmapped; shown again, it is back.
  ShowWindow(upper, SW_HIDE);
  EXPECT_TRUE(wait_until([&] { return probe.attributes(xu).map_state == IsUnmapped; }, pump));
  ShowWindow(upper, SW_SHOW);
  EXPECT_TRUE(wait_until([&] { return probe.attributes(xu).map_state == IsViewable; }, pump));
  DestroyWindow(upper);
  DestroyWindow(lower);
  EXPECT_TRUE(wait_until([&] { return stacking_of(probe, {xl, xu}).empty(); }, pump));
  std::exit(::testing::Test::HasFailure() ? 1 : 0);
}

// Asks the CLIPBOARD owner for a target, as another X program pastes;
// the property's bytes, or "<refused>".
std::string paste_as(Display* display, const char* target_name) {
  Window requestor = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  Atom clipboard = XInternAtom(display, "CLIPBOARD", False), target = XInternAtom(display, target_name, False);
  Atom property = XInternAtom(display, "PASTED", False);
  XConvertSelection(display, clipboard, target, property, requestor, CurrentTime);
  XFlush(display);
  std::string out = "<no answer>";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  XEvent e;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!XCheckTypedWindowEvent(display, requestor, SelectionNotify, &e)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    out = "<refused>";
    if (e.xselection.property == None) break;
    Atom type;
    int format;
    unsigned long count, left;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, requestor, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count, &left,
                       &data);
    if (data) {
      out.assign(reinterpret_cast<char*>(data), format == 32 ? count * sizeof(long) : count);
      if (format == 32) {
        // TARGETS: the atom names, one per line.
        std::string names;
        for (unsigned long i = 0; i < count; ++i) {
          char* name = XGetAtomName(display, reinterpret_cast<Atom*>(data)[i]);
          names += std::string(name) + "\n";
          XFree(name);
        }
        out = names;
      }
      XFree(data);
    }
    break;
  }
  XDestroyWindow(display, requestor);
  return out;
}

// Another X program that owns CLIPBOARD with a UTF-8 text and answers
// requests for it until it is told to stop (at most thirty seconds).
class outside_copier {
 public:
  explicit outside_copier(std::string text) : text_(std::move(text)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~outside_copier() {
    stop_ = true;
    thread_.join();
  }
  bool owns() const { return owns_; }

 private:
  void serve() {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return;
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    Atom clipboard = XInternAtom(d, "CLIPBOARD", False), utf8 = XInternAtom(d, "UTF8_STRING", False);
    XSetSelectionOwner(d, clipboard, w, CurrentTime);
    owns_ = XGetSelectionOwner(d, clipboard) == w;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!stop_ && std::chrono::steady_clock::now() < deadline) {
      XEvent e;
      if (!XCheckTypedEvent(d, SelectionRequest, &e)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      const XSelectionRequestEvent& r = e.xselectionrequest;
      XEvent reply{};
      reply.xselection.type = SelectionNotify;
      reply.xselection.requestor = r.requestor;
      reply.xselection.selection = r.selection;
      reply.xselection.target = r.target;
      reply.xselection.time = r.time;
      reply.xselection.property = None;
      if (r.target == utf8) {
        XChangeProperty(d, r.requestor, r.property, utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text_.data()), static_cast<int>(text_.size()));
        reply.xselection.property = r.property;
      }
      XSendEvent(d, r.requestor, False, NoEventMask, &reply);
      XFlush(d);
    }
    XDestroyWindow(d, w);
    XCloseDisplay(d);
  }

  std::string text_;
  std::atomic<bool> stop_{false}, owns_{false};
  std::thread thread_;
};

TEST(x11_display, clipboard_crosses_to_other_x_programs_and_back) {
  run_under_xvfb("x11_display.DISABLED_clipboard_child");
}

TEST(x11_display, DISABLED_clipboard_child) {
  ::alarm(120);
  x_probe probe;
  ASSERT_NE(probe.display(), nullptr);
  HWND w = make_test_window(u"x11 clipboard", 10, 10, 80, 60);
  ShowWindow(w, SW_SHOW);

  // The program copies: other programs paste it in the forms it offers.
  orx::test::put_clipboard_text(u"copied \u00e9\u4e2d");
  Atom clipboard = XInternAtom(probe.display(), "CLIPBOARD", False);
  ASSERT_TRUE(wait_until([&] { return XGetSelectionOwner(probe.display(), clipboard) != None; }, pump));
  EXPECT_EQ(paste_as(probe.display(), "UTF8_STRING"), "copied \xc3\xa9\xe4\xb8\xad");
  EXPECT_EQ(paste_as(probe.display(), "STRING"), "copied \xe9?");
  std::string targets = paste_as(probe.display(), "TARGETS");
  EXPECT_NE(targets.find("UTF8_STRING\n"), std::string::npos) << targets;
  EXPECT_NE(targets.find("STRING\n"), std::string::npos) << targets;
  EXPECT_EQ(paste_as(probe.display(), "image/png"), "<refused>");

  // Another program copies: the program's clipboard reads its text.
  {
    outside_copier copier("from outside \xe2\x9c\x93");
    ASSERT_TRUE(wait_until([&] { return copier.owns(); }, pump));
    ASSERT_TRUE(OpenClipboard(nullptr));
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(GlobalLock(data))), u"from outside \u2713");
    GlobalUnlock(data);
    CloseClipboard();
  }
  DestroyWindow(w);
  std::exit(::testing::Test::HasFailure() ? 1 : 0);
}

}  // namespace

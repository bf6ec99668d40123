// The cursor a window sets in WM_SETCURSOR is the one X shows over it: the
// pointer is moved into the layer's X window and the server's current
// cursor image compared with that of the same font cursor on a window of
// the test's own. XFixes, which reads the image, is loaded at run time; the
// case is skipped without it.
#include <windows.h>

#include <gtest/gtest.h>  // before the X headers, whose None and Bool macros it would meet

#include "tests/platform/slow/x_child_case.h"
#include "tests/platform/slow/x_probe.h"

#include <X11/cursorfont.h>
#include <X11/extensions/Xfixes.h>

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <vector>

namespace {

using orx::test::pump;
using orx::test::wait_until;
using orx::test::x_probe;

std::atomic<LPCSTR> wanted_cursor{IDC_ARROW};

LRESULT CALLBACK cursor_window_proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_SETCURSOR && LOWORD(lp) == HTCLIENT) {
    SetCursor(LoadCursorA(nullptr, wanted_cursor.load()));
    return TRUE;
  }
  return DefWindowProcW(w, m, wp, lp);
}

// The server's current cursor image, through XFixes loaded at run time.
class cursor_reader {
 public:
  explicit cursor_reader(Display* d) : display_(d), library_(dlopen("libXfixes.so.3", RTLD_NOW)) {
    if (library_ == nullptr) return;
    auto query = reinterpret_cast<Bool (*)(Display*, int*, int*)>(dlsym(library_, "XFixesQueryExtension"));
    auto version = reinterpret_cast<Status (*)(Display*, int*, int*)>(dlsym(library_, "XFixesQueryVersion"));
    get_ = reinterpret_cast<XFixesCursorImage* (*)(Display*)>(dlsym(library_, "XFixesGetCursorImage"));
    int event_base = 0, error_base = 0, major = 2, minor = 0;
    if (!query || !version || !get_ || !query(d, &event_base, &error_base) || !version(d, &major, &minor)) get_ = nullptr;
  }
  ~cursor_reader() {
    if (library_) dlclose(library_);
  }
  cursor_reader(const cursor_reader&) = delete;
  cursor_reader& operator=(const cursor_reader&) = delete;

  bool usable() const { return get_ != nullptr; }
  // Size and pixels of the current cursor, empty when unknown.
  std::vector<unsigned long> image() {
    XFixesCursorImage* c = get_(display_);
    if (c == nullptr) return {};
    std::vector<unsigned long> out{c->width, c->height};
    out.insert(out.end(), c->pixels, c->pixels + static_cast<size_t>(c->width) * c->height);
    XFree(c);
    return out;
  }

 private:
  Display* display_;
  void* library_;
  XFixesCursorImage* (*get_)(Display*) = nullptr;
};

TEST(x11_cursor_shape, the_cursor_set_in_wm_setcursor_shows_over_the_window) {
  orx::test::run_under_xvfb("x11_cursor_shape.DISABLED_cursor_child");
}

TEST(x11_cursor_shape, DISABLED_cursor_child) {
  ::alarm(120);
  x_probe probe;
  ASSERT_NE(probe.display(), nullptr);
  Display* d = probe.display();
  cursor_reader reader(d);
  if (!reader.usable()) {
    std::fprintf(stderr, "XFixes cannot be loaded; cursor images not compared\n");
    std::exit(0);
  }
  WNDCLASSW wc{};
  wc.lpfnWndProc = cursor_window_proc;
  wc.lpszClassName = u"orx-x11-cursor";
  RegisterClassW(&wc);
  HWND w = CreateWindowExW(0, u"orx-x11-cursor", u"x11 cursor", WS_POPUP, 40, 40, 120, 90, nullptr, nullptr, nullptr,
                           nullptr);
  ASSERT_NE(w, nullptr);
  ShowWindow(w, SW_SHOW);
  Window xw = 0;
  ASSERT_TRUE(wait_until([&] { return (xw = probe.find("x11 cursor")) != 0; }, pump)) << "no X window";

  // A window of the test's own shows each font cursor for reference.
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  Window reference = XCreateWindow(d, probe.root(), 300, 40, 60, 60, 0, CopyFromParent, InputOutput, CopyFromParent,
                                   CWOverrideRedirect, &attributes);
  XMapWindow(d, reference);
  XSync(d, False);
  struct row {
    LPCSTR name;
    unsigned int shape;
  };
  const row rows[] = {{IDC_HAND, XC_hand2}, {IDC_IBEAM, XC_xterm}, {IDC_SIZEWE, XC_sb_h_double_arrow}};
  int step = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.shape);
    Cursor font_cursor = XCreateFontCursor(d, r.shape);
    XDefineCursor(d, reference, font_cursor);
    XWarpPointer(d, None, reference, 0, 0, 0, 0, 30, 30);
    XSync(d, False);
    std::vector<unsigned long> expected;
    ASSERT_TRUE(wait_until([&] { return !(expected = reader.image()).empty(); }, pump));
    wanted_cursor = r.name;
    // Into the window, at another point each time so that it moves.
    ++step;
    XWarpPointer(d, None, xw, 0, 0, 0, 0, 20 + step * 10, 30);
    XSync(d, False);
    EXPECT_TRUE(wait_until([&] { return reader.image() == expected; }, pump)) << "another cursor over the window";
    XFreeCursor(d, font_cursor);
  }
  XDestroyWindow(d, reference);
  DestroyWindow(w);
  std::exit(::testing::Test::HasFailure() ? 1 : 0);
}

}  // namespace

// Windows and classes: creation and destruction messages, window longs,
// properties, A/W subclass chains, the non-client protocol, hit testing,
// paint order, CBT hooks.
#include <windows.h>

#include "tests/platform/support/dialog_builder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Records the messages a window gets (by window and message).
struct message_log {
  // In order of arrival, so positions can be compared to check which message came first.
  std::vector<std::pair<HWND, UINT>> entries;
  bool has(HWND w, UINT m) const {
    for (auto& e : entries)
      if (e.first == w && e.second == m) return true;
    return false;
  }
  // Finds the first occurrence. A message that never came gives SIZE_MAX, which sorts after every
  // real position, so a test comparing positions may need to check for it separately.
  size_t index(HWND w, UINT m) const {
    for (size_t i = 0; i < entries.size(); ++i)
      if (entries[i].first == w && entries[i].second == m) return i;
    return SIZE_MAX;
  }
};

// The log of the running test, null between tests. Being per thread, it leaves out windows that a
// test creates on another thread.
thread_local message_log* current_log = nullptr;
// The child and the wParam of each WM_PARENTNOTIFY. It outlives a single test, so TearDown empties
// it.
thread_local std::vector<std::pair<HWND, WPARAM>> parent_notes;

LRESULT CALLBACK logging_proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (current_log) current_log->entries.emplace_back(w, m);
  if (m == WM_PARENTNOTIFY) parent_notes.emplace_back(reinterpret_cast<HWND>(lp), wp);
  // BeginPaint validates the window. Without it WM_PAINT would keep coming and the loops that
  // empty the queue would not end.
  if (m == WM_PAINT) {
    PAINTSTRUCT ps;
    BeginPaint(w, &ps);
    EndPaint(w, &ps);
    return 0;
  }
  return DefWindowProcW(w, m, wp, lp);
}

class user_window : public ::testing::Test {
 protected:
  // Runs once for all tests of the fixture. One class is registered through the W call and one
  // through the A call, since that decides which character set its windows start with.
  static void SetUpTestSuite() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = logging_proc;
    wc.lpszClassName = u"orx-test-logging";
    // Room for two 8-byte values, at offsets 0 and 8; the window long test depends on this size.
    wc.cbWndExtra = 16;
    RegisterClassW(&wc);
    WNDCLASSA wa{};
    wa.lpfnWndProc = DefWindowProcA;
    wa.lpszClassName = "orx-test-ansi";
    RegisterClassA(&wa);
  }
  void SetUp() override { current_log = &log; }
  // The log dies with the fixture object, so the pointer to it is cleared first.
  void TearDown() override {
    current_log = nullptr;
    parent_notes.clear();
  }
  // The default position of 10, 10 is relied on by the deferred move test.
  HWND top(DWORD style = WS_OVERLAPPEDWINDOW, int x = 10, int y = 10, int w = 200, int h = 150) {
    return CreateWindowExW(0, u"orx-test-logging", u"top", style, x, y, w, h, nullptr, nullptr, nullptr, nullptr);
  }
  // For a child window the menu argument carries the control id, hence the cast.
  HWND child(HWND parent, int id, int x, int y, int w, int h, DWORD ex_style = 0, DWORD style = WS_CHILD | WS_VISIBLE) {
    return CreateWindowExW(ex_style, u"orx-test-logging", u"child", style, x, y, w, h, parent,
                           reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
  }
  message_log log;
};

TEST_F(user_window, creation_sends_nccreate_nccalcsize_create_in_order) {
  HWND w = top();
  ASSERT_NE(w, nullptr);
  // All three arrive while CreateWindowEx is still running, so the log already holds them when
  // top() returns.
  size_t nc = log.index(w, WM_NCCREATE), calc = log.index(w, WM_NCCALCSIZE), create = log.index(w, WM_CREATE);
  ASSERT_NE(nc, SIZE_MAX);
  EXPECT_LT(nc, calc);
  EXPECT_LT(calc, create);
  EXPECT_TRUE(IsWindow(w));
  EXPECT_TRUE(DestroyWindow(w));
  EXPECT_FALSE(IsWindow(w));
}

TEST_F(user_window, unknown_class_fails_with_its_error) {
  EXPECT_EQ(CreateWindowExA(0, "no-such-class", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
  WNDCLASSW wc{};
  wc.lpfnWndProc = logging_proc;
  wc.lpszClassName = u"ORX-TEST-LOGGING";  // names ignore case
  // The same name in another case counts as the same class, so registering it again returns 0.
  EXPECT_EQ(RegisterClassW(&wc), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));
}

TEST_F(user_window, destroy_sends_destroy_parent_first_and_ncdestroy_children_first) {
  HWND p = top();
  HWND c = child(p, 1, 0, 0, 10, 10);
  // Drops the creation messages, so the positions below are those of the destruction alone.
  log.entries.clear();
  ASSERT_TRUE(DestroyWindow(p));
  // The expected order is WM_DESTROY for p, then for c, followed by WM_NCDESTROY for c, then for
  // p. A parent can therefore still reach its children in WM_DESTROY, and has none left in
  // WM_NCDESTROY.
  EXPECT_LT(log.index(p, WM_DESTROY), log.index(c, WM_DESTROY));
  EXPECT_LT(log.index(c, WM_NCDESTROY), log.index(p, WM_NCDESTROY));
  EXPECT_LT(log.index(p, WM_DESTROY), log.index(p, WM_NCDESTROY));
  EXPECT_FALSE(IsWindow(c));
}

TEST_F(user_window, parent_notify_on_create_and_destroy_unless_excluded) {
  HWND p = top();
  HWND c = child(p, 7, 0, 0, 10, 10);
  HWND quiet = child(p, 8, 0, 0, 10, 10, WS_EX_NOPARENTNOTIFY);
  // Two children were created but one has WS_EX_NOPARENTNOTIFY, so only the other is announced.
  ASSERT_EQ(parent_notes.size(), 1u);
  EXPECT_EQ(parent_notes[0].first, c);
  // The low word is the event and the high word the child's id.
  EXPECT_EQ(parent_notes[0].second, MAKEWPARAM(WM_CREATE, 7));
  DestroyWindow(quiet);
  DestroyWindow(c);
  ASSERT_EQ(parent_notes.size(), 2u);
  EXPECT_EQ(parent_notes[1].second, MAKEWPARAM(WM_DESTROY, 7));
  DestroyWindow(p);
}

TEST_F(user_window, window_longs_extra_bytes_and_errors) {
  HWND w = top();
  // Returns the value stored before, which is 0 for a new window.
  EXPECT_EQ(SetWindowLongPtrW(w, GWLP_USERDATA, 1234), 0);
  EXPECT_EQ(GetWindowLongPtrW(w, GWLP_USERDATA), 1234);
  // The last full slot: 8 + 8 = 16 is just inside the extra bytes, while the read at 12 further
  // down would end at 20.
  SetWindowLongPtrW(w, 8, 0x1122334455667788LL);
  EXPECT_EQ(GetWindowLongPtrW(w, 8), 0x1122334455667788LL);
  // A result of 0 is also a valid value, so the error code has to be cleared first to tell the two
  // apart.
  SetLastError(0);
  EXPECT_EQ(GetWindowLongPtrW(w, 12), 0);  // past the 16 extra bytes
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX));
  // WS_CAPTION is made of more than one bit, so the masked value is compared with the whole
  // constant and not just with zero.
  EXPECT_EQ(GetWindowLongW(w, GWL_STYLE) & WS_CAPTION, static_cast<LONG>(WS_CAPTION));
  SetLastError(0);
  EXPECT_EQ(GetWindowLongW(reinterpret_cast<HWND>(99999), GWL_STYLE), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  DestroyWindow(w);
}

TEST_F(user_window, properties_by_name_case_insensitive_and_atoms) {
  HWND w = top();
  int data = 0;
  EXPECT_TRUE(SetPropA(w, "Orx.Data", &data));
  // Set through the A call and read through the W call in another case: both must reach the same
  // property.
  EXPECT_EQ(GetPropW(w, u"ORX.DATA"), &data);
  EXPECT_TRUE(SetPropA(w, MAKEINTATOM(42), reinterpret_cast<HANDLE>(5)));
  EXPECT_EQ(GetPropA(w, MAKEINTATOM(42)), reinterpret_cast<HANDLE>(5));
  // Removing a property hands back the stored value, and the lookup after it finds nothing.
  EXPECT_EQ(RemovePropA(w, "orx.data"), &data);
  EXPECT_EQ(GetPropA(w, "orx.data"), nullptr);
  DestroyWindow(w);
}

// Subclass procedures of both sets, each passing on through CallWindowProc.
WNDPROC previous_a = nullptr, previous_w = nullptr;
// The last text each subclass procedure was given, in its own character set.
std::string seen_by_a;
std::u16string seen_by_w;

// Installed with the A call, so it expects narrow text. It must pass messages on with
// CallWindowProcA, so that they are converted on the way to a W procedure.
LRESULT CALLBACK subclass_a(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_SETTEXT && lp) seen_by_a = reinterpret_cast<const char*>(lp);
  return CallWindowProcA(previous_a, w, m, wp, lp);
}
LRESULT CALLBACK subclass_w(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_SETTEXT && lp) seen_by_w = reinterpret_cast<const char16_t*>(lp);
  return CallWindowProcW(previous_w, w, m, wp, lp);
}

TEST_F(user_window, a_w_subclass_chain_keeps_text_intact) {
  HWND w = top();  // a W class
  // The returned value may be a handle that stands for a procedure of the other character set. It
  // is only to be used with CallWindowProc or put back, not called directly.
  previous_a = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(subclass_a)));
  EXPECT_FALSE(IsWindowUnicode(w));
  previous_w = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(subclass_w)));
  EXPECT_TRUE(IsWindowUnicode(w));
  const std::u16string text = u"Gr\u00fc\u00dfe \u20ac";
  // The text passes through subclass_w, then subclass_a, then logging_proc, so it is converted to
  // narrow and back to wide on the way.
  ASSERT_TRUE(SetWindowTextW(w, text.c_str()));
  EXPECT_EQ(seen_by_w, text);
  // The literal is split because the e after \xdf would otherwise be read as another hex digit.
  EXPECT_EQ(seen_by_a, "Gr\xfc\xdf" "e \x80");  // the A side is Windows-1252
  WCHAR wide[32];
  EXPECT_EQ(GetWindowTextW(w, wide, 32), static_cast<int>(text.size()));
  EXPECT_EQ(std::u16string(wide), text);
  char narrow[32];
  // n leaves out the terminator, so the string is built from exactly the characters copied.
  int n = GetWindowTextA(w, narrow, 32);
  EXPECT_EQ(std::string(narrow, static_cast<size_t>(n)), seen_by_a);
  EXPECT_EQ(GetWindowTextLengthA(w), static_cast<int>(seen_by_a.size()));
  // Setting through the A side arrives intact at the W procedure too.
  SetWindowTextA(w, "abc \x80");
  EXPECT_EQ(seen_by_w, u"abc \u20ac");
  // Unhooking restores the original procedure.
  SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous_w));
  // Taken off in the reverse order of installing: the W procedure first, which brings back the A
  // one, and then the A procedure.
  SetWindowLongPtrA(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous_a));
  EXPECT_EQ(GetWindowLongPtrW(w, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(logging_proc));
  EXPECT_TRUE(IsWindowUnicode(w));
  DestroyWindow(w);
}

TEST_F(user_window, text_truncates_into_small_buffers) {
  HWND w = CreateWindowExA(0, "orx-test-ansi", "abcdef", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  char small[4];
  // Four bytes hold three characters and the terminator; the return value counts only the
  // characters.
  EXPECT_EQ(GetWindowTextA(w, small, 4), 3);
  EXPECT_STREQ(small, "abc");
  WCHAR wide[3];
  EXPECT_EQ(GetWindowTextW(w, wide, 3), 2);
  EXPECT_EQ(std::u16string(wide), u"ab");
  DestroyWindow(w);
}

// A frame of 5 pixels on every side and 30 on top, then 10 after a change.
thread_local int custom_top = 30;
// With a nonzero wParam, rgrc[0] arrives as the window's rectangle and is turned into the client
// area in place. The form with a zero wParam is left to the default.
LRESULT CALLBACK custom_frame_proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_NCCALCSIZE && wp) {
    auto* p = reinterpret_cast<NCCALCSIZE_PARAMS*>(lp);
    p->rgrc[0].left += 5;
    p->rgrc[0].right -= 5;
    p->rgrc[0].top += custom_top;
    p->rgrc[0].bottom -= 5;
    return 0;
  }
  return DefWindowProcW(w, m, wp, lp);
}

TEST_F(user_window, nccalcsize_defines_client_area_and_framechanged_asks_again) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = custom_frame_proc;
  wc.lpszClassName = u"orx-test-custom-frame";
  // A class of that name registered by another test would keep its own procedure.
  ASSERT_NE(RegisterClassW(&wc), 0);
  // Put back to the starting value, because the test changes it below and may be run again in the
  // same process.
  custom_top = 30;
  HWND w = CreateWindowExW(0, u"orx-test-custom-frame", u"", WS_POPUP, 100, 50, 200, 100, nullptr, nullptr, nullptr, nullptr);
  RECT client;
  GetClientRect(w, &client);
  // Width 200 - 5 - 5 = 190, and height 100 - 30 - 5 = 65.
  EXPECT_EQ(client.right, 190);
  EXPECT_EQ(client.bottom, 65);
  POINT origin{0, 0};
  ClientToScreen(w, &origin);
  // The client area starts at 100 + 5 and 50 + 30 on the screen.
  EXPECT_EQ(origin.x, 105);
  EXPECT_EQ(origin.y, 80);
  custom_top = 10;
  // Nothing moves or changes size here. SWP_FRAMECHANGED alone makes the window get WM_NCCALCSIZE
  // again, and the height becomes 100 - 10 - 5 = 85.
  SetWindowPos(w, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
  GetClientRect(w, &client);
  EXPECT_EQ(client.bottom, 85);
  DestroyWindow(w);
  // Lets the registration above succeed again if the test is repeated in this process.
  UnregisterClassW(u"orx-test-custom-frame", nullptr);
}

TEST_F(user_window, windowposchanging_edits_are_honoured) {
  struct local {
    static LRESULT CALLBACK proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
      // Sent before the new position is applied, so what is written to the structure is what the
      // window gets. Widths up to 120 pass unchanged.
      if (m == WM_WINDOWPOSCHANGING) {
        auto* pos = reinterpret_cast<WINDOWPOS*>(lp);
        pos->cx = std::min(pos->cx, 120);
      }
      return DefWindowProcW(w, m, wp, lp);
    }
  };
  WNDCLASSW wc{};
  wc.lpfnWndProc = local::proc;
  wc.lpszClassName = u"orx-test-limit";
  RegisterClassW(&wc);
  HWND w = CreateWindowExW(0, u"orx-test-limit", u"", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
  // Asks for a width of 300 and gets 120; the position and the height of 40 are not touched by the
  // procedure.
  MoveWindow(w, 10, 20, 300, 40, FALSE);
  RECT r;
  GetWindowRect(w, &r);
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.right - r.left, 120);
  EXPECT_EQ(r.bottom - r.top, 40);
  DestroyWindow(w);
}

TEST_F(user_window, show_window_tracks_minimised_and_maximised) {
  HWND w = top();
  // ShowWindow returns whether the window was visible before, not whether the call worked, so
  // false is right for a new window.
  EXPECT_FALSE(ShowWindow(w, SW_SHOW));
  EXPECT_TRUE(IsWindowVisible(w));
  RECT before;
  GetWindowRect(w, &before);
  ShowWindow(w, SW_MAXIMIZE);
  EXPECT_TRUE(IsZoomed(w));
  RECT max;
  GetWindowRect(w, &max);
  EXPECT_EQ(max.right - max.left, GetSystemMetrics(SM_CXSCREEN));
  ShowWindow(w, SW_MINIMIZE);
  EXPECT_TRUE(IsIconic(w));
  ShowWindow(w, SW_RESTORE);
  EXPECT_FALSE(IsIconic(w));
  EXPECT_FALSE(IsZoomed(w));
  RECT after;
  GetWindowRect(w, &after);
  EXPECT_TRUE(EqualRect(&before, &after));
  ShowWindow(w, SW_HIDE);
  EXPECT_FALSE(IsWindowVisible(w));
  DestroyWindow(w);
}

// Picks the one window that answers HTTRANSPARENT, so a test can switch this on and off without
// another class.
thread_local HWND transparent_window = nullptr;
LRESULT CALLBACK transparent_proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_NCHITTEST && w == transparent_window) return HTTRANSPARENT;
  return DefWindowProcW(w, m, wp, lp);
}

TEST_F(user_window, hit_testing_skips_transparent_hidden_and_outside_region) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = transparent_proc;
  wc.lpszClassName = u"orx-test-hit";
  RegisterClassW(&wc);
  HWND p = CreateWindowExW(0, u"orx-test-hit", u"", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
  // The first child created is on top of its later siblings.
  HWND above = CreateWindowExW(0, u"orx-test-hit", u"", WS_CHILD | WS_VISIBLE, 10, 10, 50, 50, p, nullptr, nullptr, nullptr);
  HWND below = CreateWindowExW(0, u"orx-test-hit", u"", WS_CHILD | WS_VISIBLE, 10, 10, 50, 50, p, nullptr, nullptr, nullptr);
  EXPECT_EQ(WindowFromPoint(POINT{20, 20}), above);
  // The window on top now declares itself transparent, so the search goes on to the sibling under
  // it on the same thread.
  transparent_window = above;
  EXPECT_EQ(WindowFromPoint(POINT{20, 20}), below);
  // Opaque again, so that hiding the window is the only reason it is passed over next.
  transparent_window = nullptr;
  ShowWindow(above, SW_HIDE);
  EXPECT_EQ(WindowFromPoint(POINT{20, 20}), below);
  // A region of the left half of the lower child: the right half is the parent's.
  SetWindowRgn(below, CreateRectRgn(0, 0, 25, 50), FALSE);
  // The region is relative to the child, which sits at 10: columns 0 to 25 are 10 to 35 on the
  // screen. So 15 is inside, while 45 is within the child's rectangle but outside its region.
  EXPECT_EQ(WindowFromPoint(POINT{15, 20}), below);
  EXPECT_EQ(WindowFromPoint(POINT{45, 20}), p);
  RECT box;
  // GetWindowRgn copies into a region that already exists, so an empty one is made first. The copy
  // is the test's to delete; the one given to SetWindowRgn now belongs to the system.
  HRGN copy = CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(GetWindowRgn(below, copy), SIMPLEREGION);
  GetRgnBox(copy, &box);
  EXPECT_EQ(box.right, 25);
  DeleteObject(copy);
  EXPECT_EQ(WindowFromPoint(POINT{500, 500}), nullptr);
  DestroyWindow(p);
}

TEST_F(user_window, paint_goes_to_parents_before_children) {
  HWND p = top(WS_POPUP | WS_VISIBLE, 0, 0, 100, 100);
  HWND c1 = child(p, 1, 0, 0, 40, 40);
  HWND c2 = child(c1, 2, 5, 5, 10, 10);
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  // The first paints are done, so everything after this comes from the invalidation.
  log.entries.clear();
  InvalidateRect(p, nullptr, TRUE);  // no WS_CLIPCHILDREN: the children too
  std::vector<HWND> painted;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_PAINT) painted.push_back(msg.hwnd);
    DispatchMessageW(&msg);
  }
  // Parent, child, grandchild: a child that painted first would be drawn over by its parent.
  EXPECT_EQ(painted, (std::vector<HWND>{p, c1, c2}));
  // With this style the area under the children is left out when the parent is invalidated, so c1
  // and c2 have nothing to paint.
  SetWindowLongW(p, GWL_STYLE, GetWindowLongW(p, GWL_STYLE) | WS_CLIPCHILDREN);
  InvalidateRect(p, nullptr, TRUE);
  painted.clear();
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_PAINT) painted.push_back(msg.hwnd);
    DispatchMessageW(&msg);
  }
  EXPECT_EQ(painted, (std::vector<HWND>{p}));
  DestroyWindow(p);
}

// CBT hook: records activation requests and whether the window was already active.
thread_local std::vector<std::pair<HWND, bool>> cbt_activations;
thread_local HHOOK cbt_hook = nullptr;
// The window is compared with the active one at the moment of the call, which shows whether the
// hook ran before or after the change.
LRESULT CALLBACK cbt_proc(int code, WPARAM wp, LPARAM lp) {
  if (code == HCBT_ACTIVATE) {
    HWND w = reinterpret_cast<HWND>(wp);
    cbt_activations.emplace_back(w, GetActiveWindow() == w);
  }
  return CallNextHookEx(cbt_hook, code, wp, lp);
}

TEST_F(user_window, cbt_hook_sees_activation_before_it_happens_on_its_thread_only) {
  // No module is needed for a hook on a thread of the calling process; the thread id limits it to
  // this thread.
  cbt_hook = SetWindowsHookExW(WH_CBT, cbt_proc, nullptr, GetCurrentThreadId());
  ASSERT_NE(cbt_hook, nullptr);
  HWND w = top();
  ShowWindow(w, SW_SHOW);
  ASSERT_FALSE(cbt_activations.empty());
  EXPECT_EQ(cbt_activations.back().first, w);
  // False means the window was not yet active when the hook was asked; the next line shows that it
  // is by now.
  EXPECT_FALSE(cbt_activations.back().second);
  EXPECT_EQ(GetActiveWindow(), w);
  size_t seen = cbt_activations.size();
  std::thread other([] {
    HWND x = CreateWindowExW(0, u"orx-test-logging", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ShowWindow(x, SW_SHOW);
    DestroyWindow(x);
  });
  // The other thread is done before the count is compared, so its activation cannot come in late.
  other.join();
  EXPECT_EQ(cbt_activations.size(), seen);
  EXPECT_TRUE(UnhookWindowsHookEx(cbt_hook));
  DestroyWindow(w);
}

// A nonzero answer to HCBT_CREATEWND refuses the window; every other code is let through.
LRESULT CALLBACK blocking_cbt(int code, WPARAM, LPARAM) { return code == HCBT_CREATEWND ? 1 : 0; }

TEST_F(user_window, cbt_hook_can_refuse_creation) {
  HHOOK hook = SetWindowsHookExW(WH_CBT, blocking_cbt, nullptr, GetCurrentThreadId());
  EXPECT_EQ(top(), nullptr);
  UnhookWindowsHookEx(hook);
  // The same call works once the hook is gone, so the refusal came from the hook.
  HWND w = top();
  EXPECT_NE(w, nullptr);
  DestroyWindow(w);
}

TEST_F(user_window, capture_changes_are_announced) {
  HWND a = top(), b = top();
  SetCapture(a);
  EXPECT_EQ(GetCapture(), a);
  log.entries.clear();
  // Capture passes straight from a to b, and a, the window that loses it, is the one told.
  SetCapture(b);
  EXPECT_TRUE(log.has(a, WM_CAPTURECHANGED));
  ReleaseCapture();
  EXPECT_TRUE(log.has(b, WM_CAPTURECHANGED));
  EXPECT_EQ(GetCapture(), nullptr);
  DestroyWindow(a);
  DestroyWindow(b);
}

// Walks the direct children from the top of the z-order down; a parent without children gives an
// empty list.
std::vector<HWND> children_in_z_order(HWND parent) {
  std::vector<HWND> seen;
  for (HWND h = GetWindow(parent, GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT)) seen.push_back(h);
  return seen;
}

TEST_F(user_window, tree_queries_follow_z_order) {
  HWND p = top();
  HWND first = child(p, 1, 0, 0, 5, 5);
  HWND second = child(p, 2, 0, 0, 5, 5);
  HWND third = child(p, 3, 0, 0, 5, 5);
  // Children go below their siblings: creation order from the top.
  EXPECT_EQ(children_in_z_order(p), (std::vector<HWND>{first, second, third}));
  EXPECT_EQ(GetWindow(first, GW_HWNDPREV), nullptr);
  EXPECT_EQ(GetWindow(first, GW_HWNDLAST), third);
  EXPECT_EQ(GetWindow(third, GW_HWNDFIRST), first);
  EXPECT_EQ(GetParent(first), p);
  EXPECT_EQ(GetDlgItem(p, 1), first);
  EXPECT_EQ(GetDlgCtrlID(second), 2);
  // Goes in front of all its siblings, giving third, first, second.
  SetWindowPos(third, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_EQ(children_in_z_order(p), (std::vector<HWND>{third, first, second}));
  SetWindowPos(third, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  // The second argument is the window to be placed behind. The previous line left first, second,
  // third, so putting first behind second gives second, first, third.
  SetWindowPos(first, second, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_EQ(children_in_z_order(p), (std::vector<HWND>{second, first, third}));
  std::vector<HWND> seen;
  EnumChildWindows(
      p, [](HWND h, LPARAM l) { reinterpret_cast<std::vector<HWND>*>(l)->push_back(h); return TRUE; },
      reinterpret_cast<LPARAM>(&seen));
  EXPECT_EQ(seen, (std::vector<HWND>{second, first, third}));
  char name[64];
  EXPECT_GT(GetClassNameA(first, name, sizeof name), 0);
  EXPECT_STREQ(name, "orx-test-logging");
  DestroyWindow(p);
}

// Each control of a template is created below the ones before it, so it
// keeps its place without being moved (a move in z-order reaches a
// subclass as WM_WINDOWPOSCHANGING).
thread_local std::vector<HWND> restacked;
LRESULT CALLBACK restack_noting_proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  // Without SWP_NOZORDER the change also covers the place in the z-order, which is what must not
  // happen here.
  if (m == WM_WINDOWPOSCHANGING && !(reinterpret_cast<WINDOWPOS*>(lp)->flags & SWP_NOZORDER)) restacked.push_back(w);
  return DefWindowProcW(w, m, wp, lp);
}

TEST_F(user_window, dialog_controls_take_template_order_without_being_restacked) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = restack_noting_proc;
  wc.lpszClassName = u"orx-test-restack";
  RegisterClassW(&wc);
  restacked.clear();
  auto d = orx::test::popup_dialog(0, 100, 60);
  // The vertical positions are 4 + 14 * id, so 18, 32 and 46, and the controls do not start at the
  // same place.
  for (DWORD id : {1, 2, 3}) {
    auto item = orx::test::dialog_item(0, id, WS_TABSTOP, 4, static_cast<short>(4 + 14 * id));
    item.window_class = orx::test::template_text(u"orx-test-restack");
    d.items.push_back(item);
  }
  HWND dialog = orx::test::create_test_dialog(d, [](HWND, UINT m, WPARAM, LPARAM) -> INT_PTR { return m == WM_INITDIALOG; });
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(children_in_z_order(dialog),
            (std::vector<HWND>{GetDlgItem(dialog, 1), GetDlgItem(dialog, 2), GetDlgItem(dialog, 3)}));
  // The right order alone would not be enough: it could also be reached by moving controls after
  // creating them, and that would have been noted here.
  EXPECT_TRUE(restacked.empty());
  DestroyWindow(dialog);
}

// DefWindowProc colours a control by its kind: the window colour for what
// takes text and lists, the 3D face for buttons, statics and dialogs, the
// scroll bar colour for scroll bars; window text on it; brushes the
// system's, which DeleteObject keeps.
TEST_F(user_window, default_control_colours_are_the_system_colours) {
  struct case_ {
    UINT message;
    int background;
  } cases[] = {
      {WM_CTLCOLOREDIT, COLOR_WINDOW},    {WM_CTLCOLORLISTBOX, COLOR_WINDOW}, {WM_CTLCOLORMSGBOX, COLOR_WINDOW},
      {WM_CTLCOLORBTN, COLOR_3DFACE},     {WM_CTLCOLORSTATIC, COLOR_3DFACE},  {WM_CTLCOLORDLG, COLOR_3DFACE},
      {WM_CTLCOLORSCROLLBAR, COLOR_SCROLLBAR},
  };
  EXPECT_EQ(GetSysColor(COLOR_WINDOW), RGB(255, 255, 255));
  EXPECT_EQ(GetSysColor(COLOR_3DFACE), RGB(192, 192, 192));
  EXPECT_EQ(GetSysColor(COLOR_WINDOWTEXT), RGB(0, 0, 0));
  HWND w = top();
  HDC dc = CreateCompatibleDC(nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Colours that no row expects, so the checks below pass only if DefWindowProc really set both
    // on the device context.
    SetTextColor(dc, RGB(1, 2, 3));
    SetBkColor(dc, RGB(4, 5, 6));
    auto brush = reinterpret_cast<HBRUSH>(DefWindowProcW(w, c.message, reinterpret_cast<WPARAM>(dc), 0));
    EXPECT_EQ(brush, GetSysColorBrush(c.background));
    EXPECT_EQ(GetBkColor(dc), GetSysColor(c.background));
    EXPECT_EQ(GetTextColor(dc), GetSysColor(COLOR_WINDOWTEXT));
    LOGBRUSH seen{};
    // Deleting a system brush must have no effect; GetObject still describing it afterwards shows
    // that it survived.
    DeleteObject(brush);
    ASSERT_EQ(GetObjectW(brush, sizeof seen, &seen), static_cast<int>(sizeof seen));
    EXPECT_EQ(seen.lbColor, GetSysColor(c.background));
  }
  DeleteDC(dc);
  DestroyWindow(w);
}

TEST_F(user_window, deferred_moves_happen_at_the_end_and_cursors_are_shared) {
  HWND a = top(), b = top();
  HDWP batch = BeginDeferWindowPos(2);
  // Each call may return a different handle, so the result replaces batch before the next use.
  batch = DeferWindowPos(batch, a, nullptr, 1, 2, 30, 40, SWP_NOZORDER);
  batch = DeferWindowPos(batch, b, nullptr, 5, 6, 70, 80, SWP_NOZORDER);
  RECT r;
  GetWindowRect(a, &r);
  EXPECT_EQ(r.left, 10);  // not yet
  ASSERT_TRUE(EndDeferWindowPos(batch));
  GetWindowRect(a, &r);
  EXPECT_EQ(r.left, 1);
  GetWindowRect(b, &r);
  // The right edge is the new left plus the width, 5 + 70.
  EXPECT_EQ(r.right, 75);
  EXPECT_FALSE(EndDeferWindowPos(batch));  // already ended
  HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
  EXPECT_NE(arrow, nullptr);
  // The A and W calls give the same handle, because a system cursor is shared and not loaded anew.
  // That is also why it is not destroyed here.
  EXPECT_EQ(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW)), arrow);
  EXPECT_EQ(LoadCursorA(nullptr, MAKEINTRESOURCEA(1)), nullptr);
  SetCursor(arrow);
  EXPECT_EQ(GetCursor(), arrow);
  DestroyWindow(a);
  DestroyWindow(b);
}

}  // namespace

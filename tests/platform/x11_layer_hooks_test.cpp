// What the X11 back-end asks of the window manager, headless: geometry,
// activation, deactivation and minimising the user gave a window outside
// the program, carried out on the window's thread, and the clipboard
// reading another program's text.
#include <windows.h>

#include "platform/user/clipboard.h"
#include "platform/user/input_routing.h"
#include "tests/platform/support/clipboard_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

namespace routing = orx::platform::user::input_routing;

// Shared by every window of the test class, in order of arrival. SetUp empties it, and tests empty
// it again midway so that saw() speaks only of what came after that point.
std::vector<UINT> messages;

// Records before the default handling, so messages sent straight to the procedure count as well as
// those dispatched from the queue.
LRESULT CALLBACK hooks_proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  messages.push_back(m);
  return DefWindowProcW(w, m, wp, lp);
}

class x11_layer_hooks : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSW wc{};
    wc.lpfnWndProc = hooks_proc;
    wc.lpszClassName = u"orx-test-x11-hooks";
    // Runs for each test, and the class is not unregistered in between. A later registration of
    // the same name fails, its result is ignored, and the first one goes on serving.
    RegisterClassW(&wc);
    messages.clear();
  }
  HWND make(int x) {
    // A popup without border or caption, so its window rectangle is exactly what is asked for:
    // make(10) spans 10 to 60 across and 10 to 50 down.
    HWND w = CreateWindowExW(0, u"orx-test-x11-hooks", u"", WS_POPUP | WS_VISIBLE, x, 10, 50, 40, nullptr, nullptr,
                             nullptr, nullptr);
    made_.push_back(w);
    return w;
  }
  void TearDown() override {
    // DestroyWindow works only on the thread that created the window, which is the test's own
    // here.
    for (HWND w : made_) DestroyWindow(w);
  }
  static void pump() {
    // Stands in for the window thread's message loop. PeekMessageW returns at once when the queue
    // is empty, so a test whose request queued nothing does not hang here.
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  static bool saw(UINT m) { return std::find(messages.begin(), messages.end(), m) != messages.end(); }

  std::vector<HWND> made_;
};

TEST_F(x11_layer_hooks, a_place_from_outside_moves_the_window_on_its_thread) {
  HWND w = make(10);
  messages.clear();
  // The RECT holds edges, so the window goes from 50 by 40 to 130 by 100. It moves and changes
  // size, which is why WM_SIZE is expected below as well.
  ASSERT_TRUE(routing::placed_from_outside(w, RECT{200, 150, 330, 250}));
  RECT r;
  GetWindowRect(w, &r);
  EXPECT_EQ(r.left, 10) << "nothing happens before the window's thread looks at its queue";
  pump();
  GetWindowRect(w, &r);
  EXPECT_EQ(r.left, 200);
  EXPECT_EQ(r.top, 150);
  EXPECT_EQ(r.right, 330);
  EXPECT_EQ(r.bottom, 250);
  EXPECT_TRUE(saw(WM_WINDOWPOSCHANGED));
  EXPECT_TRUE(saw(WM_SIZE));
  for (UINT m : messages) EXPECT_LT(m, 0x10000u) << "the request itself never reaches the window";
}

TEST_F(x11_layer_hooks, a_place_from_outside_leaves_a_minimized_window_alone) {
  HWND w = make(10);
  ShowWindow(w, SW_MINIMIZE);
  // Taken after minimising, so the comparison is between two minimised states.
  RECT before;
  GetWindowRect(w, &before);
  routing::placed_from_outside(w, RECT{200, 150, 330, 250});
  pump();
  RECT after;
  GetWindowRect(w, &after);
  EXPECT_TRUE(EqualRect(&before, &after));
}

TEST_F(x11_layer_hooks, activation_from_outside_activates_enabled_windows_only) {
  HWND a = make(10), b = make(100), c = make(200);
  // Fixes the starting point whichever window creation left active. Without it, b could be active
  // already and the check would prove nothing.
  SetActiveWindow(a);
  ASSERT_TRUE(routing::activated_from_outside(b));
  pump();
  EXPECT_EQ(GetActiveWindow(), b);
  EnableWindow(c, FALSE);
  routing::activated_from_outside(c);
  pump();
  EXPECT_EQ(GetActiveWindow(), b) << "the owner of a modal dialog stays inactive";
}

TEST_F(x11_layer_hooks, deactivation_from_outside_ends_the_active_window_only) {
  HWND a = make(10), b = make(100);
  SetActiveWindow(a);
  // Drops the activation messages of the setup, which would otherwise make saw(WM_ACTIVATE) true.
  messages.clear();
  routing::deactivated_from_outside(b);  // not active: nothing happens
  pump();
  EXPECT_EQ(GetActiveWindow(), a);
  EXPECT_FALSE(saw(WM_ACTIVATE));
  ASSERT_TRUE(routing::deactivated_from_outside(a));
  pump();
  EXPECT_EQ(GetActiveWindow(), nullptr);
  EXPECT_EQ(GetFocus(), nullptr);
  EXPECT_TRUE(saw(WM_NCACTIVATE));
  EXPECT_TRUE(saw(WM_ACTIVATE));
  // Coming back activates it again.
  routing::activated_from_outside(a);
  pump();
  EXPECT_EQ(GetActiveWindow(), a);
}

std::u16string unicode_text() {
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  if (data == nullptr) return u"<none>";
  std::u16string text(static_cast<const char16_t*>(GlobalLock(data)));
  GlobalUnlock(data);
  return text;
}

TEST(x11_layer_clipboard, reads_another_programs_text_once_per_opening) {
  namespace clipboard = orx::platform::user::clipboard;
  orx::test::put_clipboard_text(u"ours");
  int asked = 0;
  std::optional<std::u16string> offered = u"theirs \u00e9";
  // The reader holds references to locals of this test, so it has to be taken out again before
  // they go out of scope.
  clipboard::set_outside_reader([&]() -> std::optional<std::u16string> {
    ++asked;
    return offered;
  });
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_EQ(unicode_text(), u"theirs \u00e9");
  HANDLE narrow = GetClipboardData(CF_TEXT);  // handles of this opening stay valid
  // Two formats were fetched in this opening but the reader ran once, so CF_TEXT comes from the
  // text already read.
  EXPECT_EQ(asked, 1);
  ASSERT_NE(narrow, nullptr);
  EXPECT_STREQ(static_cast<const char*>(GlobalLock(narrow)), "theirs \xe9");
  GlobalUnlock(narrow);
  CloseClipboard();

  // Nobody else offers anything: the program's own text stays.
  orx::test::put_clipboard_text(u"ours again");
  // The reader now returns nullopt. The new opening asks it again, bringing the count to 2, and
  // then falls back to the program's own text.
  offered.reset();
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_EQ(unicode_text(), u"ours again");
  EXPECT_EQ(asked, 2);
  CloseClipboard();
  clipboard::set_outside_reader(nullptr);
}

}  // namespace

namespace {

// Iconified or shown again by the user's window manager: the window follows
// on its own thread, once; a hidden window stays hidden.
TEST_F(x11_layer_hooks, minimising_and_restoring_from_outside_run_on_the_windows_thread) {
  HWND w = make(10);
  RECT placed;
  GetWindowRect(w, &placed);
  ASSERT_TRUE(routing::minimized_from_outside(w));
  EXPECT_FALSE(IsIconic(w)) << "nothing happens before the window's thread looks at its queue";
  pump();
  EXPECT_TRUE(IsIconic(w));
  // Told twice (an unmap and a hidden mark): still one minimised window.
  messages.clear();
  routing::minimized_from_outside(w);
  pump();
  EXPECT_TRUE(IsIconic(w));
  EXPECT_FALSE(saw(WM_SIZE)) << "a second notice changes nothing";

  ASSERT_TRUE(routing::restored_from_outside(w));
  pump();
  EXPECT_FALSE(IsIconic(w));
  RECT back;
  GetWindowRect(w, &back);
  EXPECT_TRUE(EqualRect(&back, &placed)) << "restored where it was";
  messages.clear();
  routing::restored_from_outside(w);
  pump();
  EXPECT_FALSE(saw(WM_SIZE)) << "a second notice changes nothing";

  // Hidden while not iconic, so an iconic window below could only come from the request.
  ShowWindow(w, SW_HIDE);
  routing::minimized_from_outside(w);
  pump();
  EXPECT_FALSE(IsIconic(w));
  EXPECT_FALSE(IsWindowVisible(w)) << "a window hidden since stays hidden";
}

}  // namespace

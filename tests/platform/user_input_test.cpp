// Input routing (mouse to the window under the point or the capture, keys
// to the focus), key state in step with the messages, the clipboard.
#include <windows.h>

#include "platform/user/clipboard.h"
#include "platform/user/input_routing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using orx::platform::user::input_routing::key;
using orx::platform::user::input_routing::mouse;

struct received {
  HWND window;
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
};
thread_local std::vector<received> inbox;

LRESULT CALLBACK input_proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if ((m >= WM_MOUSEFIRST && m <= WM_MOUSELAST) || (m >= WM_KEYFIRST && m <= WM_KEYLAST) ||
      (m >= WM_NCMOUSEMOVE && m <= WM_NCRBUTTONDBLCLK))
    inbox.push_back({w, m, wp, lp});
  return DefWindowProcW(w, m, wp, lp);
}

class user_input : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WNDCLASSW wc{};
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = input_proc;
    wc.lpszClassName = u"orx-test-input";
    RegisterClassW(&wc);
  }
  void SetUp() override { inbox.clear(); }
  HWND make(DWORD style, int x, int y, int w, int h, HWND parent = nullptr) {
    return CreateWindowExW(0, u"orx-test-input", u"", style, x, y, w, h, parent, nullptr, nullptr, nullptr);
  }
  static void pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
};

TEST_F(user_input, mouse_goes_to_the_window_under_the_point_in_client_coordinates) {
  HWND top = make(WS_POPUP | WS_VISIBLE, 100, 100, 200, 200);
  HWND child = make(WS_CHILD | WS_VISIBLE, 50, 50, 20, 20, top);
  ASSERT_TRUE(mouse(POINT{155, 157}, WM_LBUTTONDOWN, MK_LBUTTON));
  pump();
  ASSERT_EQ(inbox.size(), 1u);
  EXPECT_EQ(inbox[0].window, child);
  EXPECT_EQ(GET_X_LPARAM(inbox[0].lparam), 5);
  EXPECT_EQ(GET_Y_LPARAM(inbox[0].lparam), 7);
  // The click activated the top-level window.
  EXPECT_EQ(GetActiveWindow(), top);
  EXPECT_FALSE(mouse(POINT{900, 900}, WM_MOUSEMOVE, 0));
  DestroyWindow(top);
}

TEST_F(user_input, capture_takes_the_mouse_wherever_it_is) {
  HWND a = make(WS_POPUP | WS_VISIBLE, 0, 0, 50, 50);
  HWND b = make(WS_POPUP | WS_VISIBLE, 100, 0, 50, 50);
  SetCapture(a);
  mouse(POINT{120, 10}, WM_MOUSEMOVE, MK_LBUTTON);
  pump();
  ASSERT_EQ(inbox.size(), 1u);
  EXPECT_EQ(inbox[0].window, a);
  EXPECT_EQ(GET_X_LPARAM(inbox[0].lparam), 120);
  ReleaseCapture();
  inbox.clear();
  mouse(POINT{120, 10}, WM_MOUSEMOVE, 0);
  pump();
  ASSERT_EQ(inbox.size(), 1u);
  EXPECT_EQ(inbox[0].window, b);
  DestroyWindow(a);
  DestroyWindow(b);
}

TEST_F(user_input, second_click_is_a_double_click_and_frame_clicks_are_non_client) {
  HWND w = make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 200);
  POINT c{0, 0};
  ClientToScreen(w, &c);
  mouse(POINT{c.x + 10, c.y + 10}, WM_LBUTTONDOWN, MK_LBUTTON);
  mouse(POINT{c.x + 10, c.y + 10}, WM_LBUTTONUP, 0);
  mouse(POINT{c.x + 11, c.y + 10}, WM_LBUTTONDOWN, MK_LBUTTON);
  mouse(POINT{c.x + 60, c.y - 5}, WM_MOUSEMOVE, 0);  // over the caption
  pump();
  ASSERT_EQ(inbox.size(), 4u);
  EXPECT_EQ(inbox[0].message, static_cast<UINT>(WM_LBUTTONDOWN));
  EXPECT_EQ(inbox[2].message, static_cast<UINT>(WM_LBUTTONDBLCLK));
  EXPECT_EQ(inbox[3].message, static_cast<UINT>(WM_NCMOUSEMOVE));
  EXPECT_EQ(inbox[3].wparam, static_cast<WPARAM>(HTCAPTION));
  DestroyWindow(w);
}

TEST_F(user_input, keys_go_to_the_focus_and_key_state_follows_the_messages) {
  HWND top = make(WS_POPUP | WS_VISIBLE, 0, 0, 100, 100);
  HWND field = make(WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, top);
  SetForegroundWindow(top);
  SetFocus(field);
  EXPECT_EQ(GetFocus(), field);
  key(VK_SHIFT, true);
  key('A', true);
  EXPECT_EQ(GetKeyState(VK_SHIFT) & 0x8000, 0);  // not taken yet
  pump();
  EXPECT_NE(GetKeyState(VK_SHIFT) & 0x8000, 0);
  key('A', false);
  key(VK_SHIFT, false);
  pump();
  EXPECT_EQ(GetKeyState(VK_SHIFT) & 0x8000, 0);
  std::vector<UINT> kinds;
  WPARAM typed = 0;
  for (auto& r : inbox) {
    EXPECT_EQ(r.window, field);
    kinds.push_back(r.message);
    if (r.message == WM_CHAR) typed = r.wparam;
  }
  EXPECT_EQ(kinds, (std::vector<UINT>{WM_KEYDOWN, WM_KEYDOWN, WM_CHAR, WM_KEYUP, WM_KEYUP}));
  EXPECT_EQ(typed, static_cast<WPARAM>('A'));
  DestroyWindow(top);
}

TEST_F(user_input, disabled_windows_take_no_input) {
  HWND w = make(WS_POPUP | WS_VISIBLE | WS_DISABLED, 300, 300, 20, 20);
  EXPECT_FALSE(mouse(POINT{305, 305}, WM_LBUTTONDOWN, MK_LBUTTON));
  pump();
  EXPECT_TRUE(inbox.empty());
  DestroyWindow(w);
}

HGLOBAL text_block(const std::string& text) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
  std::memcpy(GlobalLock(block), text.c_str(), text.size() + 1);
  GlobalUnlock(block);
  return block;
}

TEST(user_clipboard, text_round_trip_in_both_forms) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  ASSERT_TRUE(EmptyClipboard());
  ASSERT_NE(SetClipboardData(CF_TEXT, text_block("caf\xe9")), nullptr);
  ASSERT_TRUE(CloseClipboard());
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  EXPECT_EQ(GetClipboardData(CF_TEXT), nullptr);  // closed
  ASSERT_TRUE(OpenClipboard(nullptr));
  HANDLE wide = GetClipboardData(CF_UNICODETEXT);
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(GlobalLock(wide))), u"caf\u00e9");
  GlobalUnlock(wide);
  HANDLE narrow = GetClipboardData(CF_TEXT);
  EXPECT_STREQ(static_cast<const char*>(GlobalLock(narrow)), "caf\xe9");
  GlobalUnlock(narrow);
  CloseClipboard();
  EXPECT_EQ(orx::platform::user::clipboard::current_text(), std::u16string(u"caf\u00e9"));
  orx::platform::user::clipboard::set_text_from_outside(u"from outside");
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_STREQ(static_cast<const char*>(GlobalLock(GetClipboardData(CF_TEXT))), "from outside");
  CloseClipboard();
}

TEST(user_clipboard, refuses_calls_without_opening_and_foreign_handles) {
  EXPECT_FALSE(EmptyClipboard());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLIPBOARD_NOT_OPEN));
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_EQ(SetClipboardData(CF_TEXT, reinterpret_cast<HANDLE>(123456)), nullptr);
  CloseClipboard();
  EXPECT_EQ(GlobalLock(reinterpret_cast<HGLOBAL>(123457)), nullptr);
}

TEST_F(user_input, caption_drag_moves_the_window) {
  HWND w = make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 200, 150);
  RECT before;
  GetWindowRect(w, &before);
  POINT grip{before.left + 60, before.top + GetSystemMetrics(SM_CYFRAME) + 5};
  // All queued first: the down starts the move loop, which takes the rest.
  mouse(grip, WM_LBUTTONDOWN, MK_LBUTTON);
  mouse(POINT{grip.x + 30, grip.y + 20}, WM_MOUSEMOVE, MK_LBUTTON);
  mouse(POINT{grip.x + 40, grip.y + 25}, WM_LBUTTONUP, 0);
  pump();
  RECT after;
  GetWindowRect(w, &after);
  EXPECT_EQ(after.left, before.left + 40);
  EXPECT_EQ(after.top, before.top + 25);
  EXPECT_EQ(after.right - after.left, 200);
  EXPECT_EQ(GetCapture(), nullptr);
  DestroyWindow(w);
}

}  // namespace

// What the toolkit asks of a window's frame and its controls' colours:
// icons (WM_SETICON/WM_GETICON and their X form), the system menu's greying
// and the commands it refuses, the move loop, the parent's colours reaching
// text statics and buttons, the dotted pen and movable local memory.
#include <windows.h>

#include "platform/display/x11_icon.h"
#include "platform/user/input_routing.h"
#include "tests/platform/support/test_icon.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace {

using orx::platform::user::input_routing::mouse;

constexpr COLORREF parent_text = RGB(200, 0, 0);
constexpr COLORREF parent_back = RGB(0, 0, 190);
// Shared between the window procedure and the test, which clears it before each control.
std::vector<UINT> colour_requests;

// Answers a control's request for colours by setting the text colour in the control's own DC and
// returning the background brush. It also records which message came, so the test can tell the two
// requests apart.
LRESULT CALLBACK colouring_parent(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_CTLCOLORSTATIC || m == WM_CTLCOLORBTN) {
    colour_requests.push_back(m);
    SetTextColor(reinterpret_cast<HDC>(wp), parent_text);
    // The control paints with the brush after this procedure has returned, so it must outlive the
    // call. Being static, it is made once and serves all later requests.
    static HBRUSH brush = CreateSolidBrush(parent_back);
    return reinterpret_cast<LRESULT>(brush);
  }
  return DefWindowProcW(w, m, wp, lp);
}

class user_frame_pieces : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so each class is registered a single time.
  static void SetUpTestSuite() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"orx-test-frame-pieces";
    RegisterClassW(&wc);
    wc.lpfnWndProc = colouring_parent;
    wc.lpszClassName = u"orx-test-colouring-parent";
    RegisterClassW(&wc);
  }
  // The fixed place at (100, 100) is what the expected positions in the two move tests are counted
  // from.
  static HWND make(DWORD style, const char16_t* cls = u"orx-test-frame-pieces", HWND parent = nullptr) {
    return CreateWindowExW(0, cls, u"Frame", style, 100, 100, 200, 150, parent, nullptr, nullptr, nullptr);
  }
  static void pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
};

TEST_F(user_frame_pieces, icons_are_kept_per_window_and_size) {
  HWND w = make(WS_OVERLAPPEDWINDOW);
  HICON big = orx::test::solid_test_icon(RGB(255, 0, 0), 32, true);
  HICON small = orx::test::solid_test_icon(RGB(0, 255, 0), 16, true);
  EXPECT_EQ(SendMessageW(w, WM_GETICON, ICON_SMALL2, 0), 0);
  // WM_SETICON answers the previous icon, and zero means there was none.
  EXPECT_EQ(SendMessageW(w, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big)), 0);
  // Without a small icon, ICON_SMALL2 answers the big one.
  EXPECT_EQ(SendMessageW(w, WM_GETICON, ICON_SMALL, 0), 0);
  EXPECT_EQ(SendMessageW(w, WM_GETICON, ICON_SMALL2, 0), reinterpret_cast<LRESULT>(big));
  EXPECT_EQ(SendMessageW(w, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small)), 0);
  EXPECT_EQ(SendMessageW(w, WM_GETICON, ICON_SMALL2, 0), reinterpret_cast<LRESULT>(small));
  EXPECT_EQ(SendMessageW(w, WM_GETICON, ICON_BIG, 0), reinterpret_cast<LRESULT>(big));
  // Setting again answers the icon it replaces.
  EXPECT_EQ(SendMessageW(w, WM_SETICON, ICON_BIG, 0), reinterpret_cast<LRESULT>(big));
  EXPECT_EQ(SendMessageW(w, WM_GETICON, ICON_BIG, 0), 0);

  // The X form: width, height, then ARGB rows; the mask's half is clear.
  auto data = orx::platform::display::net_wm_icon(big, small);
  // Each picture has two header words before its pixels: 2 + 1024 + 2 + 256 = 1284 in all.
  ASSERT_EQ(data.size(), 2u + 32 * 32 + 2u + 16 * 16);
  EXPECT_EQ(data[0], 32u);
  EXPECT_EQ(data[1], 32u);
  // Row 5, column 3: the two header words come first, then five rows of 32. Alpha is the top byte,
  // so a clear pixel keeps its red with alpha zero.
  EXPECT_EQ(data[2 + 5 * 32 + 3], 0x00FF0000u);   // left half: transparent
  EXPECT_EQ(data[2 + 5 * 32 + 20], 0xFFFF0000u);  // right half: opaque red
  // The big picture takes 1026 words, so the small one's width stands at index 1026.
  size_t second = 2 + 32 * 32;
  EXPECT_EQ(data[second], 16u);
  // Row 3, column 12 of 16, in the opaque right half.
  EXPECT_EQ(data[second + 2 + 16 * 3 + 12], 0xFF00FF00u);
  EXPECT_TRUE(orx::platform::display::net_wm_icon(nullptr, nullptr).empty());
  DestroyWindow(w);
  // Destroying a window does not free icons set with WM_SETICON; they stay the test's own.
  DestroyIcon(big);
  DestroyIcon(small);
}

TEST_F(user_frame_pieces, the_system_menu_greys_and_refuses_what_the_style_lacks) {
  struct case_ {
    const char* what;
    DWORD style;
    int show;
    UINT command;
    bool allowed;
  } cases[] = {
      {"no maximize box", WS_CAPTION | WS_SYSMENU, SW_SHOWNORMAL, SC_MAXIMIZE, false},
      {"no minimize box", WS_CAPTION | WS_SYSMENU, SW_SHOWNORMAL, SC_MINIMIZE, false},
      {"no sizing frame", WS_CAPTION | WS_SYSMENU, SW_SHOWNORMAL, SC_SIZE, false},
      {"normal window: nothing to restore", WS_OVERLAPPEDWINDOW, SW_SHOWNORMAL, SC_RESTORE, false},
      {"maximize box", WS_OVERLAPPEDWINDOW, SW_SHOWNORMAL, SC_MAXIMIZE, true},
      {"minimize box", WS_OVERLAPPEDWINDOW, SW_SHOWNORMAL, SC_MINIMIZE, true},
      {"sizing frame", WS_OVERLAPPEDWINDOW, SW_SHOWNORMAL, SC_SIZE, true},
      {"maximized: restore", WS_OVERLAPPEDWINDOW, SW_MAXIMIZE, SC_RESTORE, true},
      {"maximized: no maximize again", WS_OVERLAPPEDWINDOW, SW_MAXIMIZE, SC_MAXIMIZE, false},
      {"maximized: no move", WS_OVERLAPPEDWINDOW, SW_MAXIMIZE, SC_MOVE, false},
      {"close", WS_CAPTION | WS_SYSMENU, SW_SHOWNORMAL, SC_CLOSE, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HWND w = make(c.style);
    // What is greyed depends on the window's state as well as its style, so the window is shown in
    // that state before the menu is read.
    ShowWindow(w, c.show);
    // For an item that is not in the menu GetMenuState answers 0xFFFFFFFF, which has the greyed
    // bit set. A command expected to be allowed must therefore really be there.
    UINT state = GetMenuState(GetSystemMenu(w, FALSE), c.command, MF_BYCOMMAND);
    EXPECT_EQ((state & MF_GRAYED) == 0, c.allowed);
    DestroyWindow(w);
  }
  // DefWindowProc carries out only what the style allows.
  HWND plain = make(WS_CAPTION | WS_SYSMENU | WS_VISIBLE);
  SendMessageW(plain, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  EXPECT_FALSE(IsZoomed(plain));
  SendMessageW(plain, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_FALSE(IsIconic(plain));
  HWND full = make(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  SendMessageW(full, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  EXPECT_TRUE(IsZoomed(full));
  SendMessageW(full, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_TRUE(IsIconic(full));
  DestroyWindow(plain);
  DestroyWindow(full);
}

// Feeds the pointer's moves once the window's move loop holds the capture.
std::thread feed_the_move_loop(HWND window, std::function<void()> input) {
  // The move loop keeps the calling thread inside SendMessageW until the drag ends, so the input
  // has to come from a second thread.
  return std::thread([window, input] {
    // Input sent before the loop holds the capture would not steer the drag. The wait is bounded
    // at 2000 rounds of 2 ms, at least 4 seconds, after which the input is sent anyway, so the
    // thread still ends.
    for (int i = 0; i < 2000 && GetCapture() != window; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    input();
  });
}

TEST_F(user_frame_pieces, sc_move_without_a_point_starts_from_the_cursor) {
  HWND w = make(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  // The command's zero lParam gives no starting point, so the cursor's place becomes the reference
  // and must be set first.
  SetCursorPos(150, 120);
  auto feeder = feed_the_move_loop(w, [] {
    mouse(POINT{180, 130}, WM_MOUSEMOVE, MK_LBUTTON);
    mouse(POINT{190, 135}, WM_LBUTTONUP, 0);
  });
  SendMessageW(w, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, 0);
  feeder.join();
  RECT r;
  GetWindowRect(w, &r);
  // The pointer goes from (150, 120) to its release at (190, 135), 40 right and 15 down, so the
  // corner moves from (100, 100) to (140, 115). The release's own position counts, not just the
  // last move's.
  EXPECT_EQ(r.left, 140);
  EXPECT_EQ(r.top, 115);
  EXPECT_EQ(GetCapture(), nullptr);
  DestroyWindow(w);
}

TEST_F(user_frame_pieces, a_drag_begun_with_the_right_button_ends_on_its_release) {
  HWND w = make(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  ASSERT_TRUE(mouse(POINT{150, 120}, WM_RBUTTONDOWN, MK_RBUTTON));
  // GetKeyState follows the messages this thread has taken, so the press must be pumped before the
  // button reads as down. The loop is then entered with the right button held.
  pump();
  ASSERT_LT(GetKeyState(VK_RBUTTON), 0);
  auto feeder = feed_the_move_loop(w, [] {
    mouse(POINT{160, 120}, WM_MOUSEMOVE, MK_RBUTTON);
    mouse(POINT{160, 120}, WM_LBUTTONUP, MK_RBUTTON);  // not the button that began it
    mouse(POINT{170, 125}, WM_MOUSEMOVE, MK_RBUTTON);
    mouse(POINT{175, 125}, WM_RBUTTONUP, 0);
  });
  // The feeder is already running but waits for the capture, so the start can still be set here.
  SetCursorPos(150, 120);
  SendMessageW(w, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, 0);
  feeder.join();
  RECT r;
  GetWindowRect(w, &r);
  // Counted from (150, 120) to the right button's release at (175, 125). Had the left button's
  // release ended the drag, the window would stand at (110, 100).
  EXPECT_EQ(r.left, 125);
  EXPECT_EQ(r.top, 105);
  // The move loop took the release itself, and the thread's key state must still show the button
  // as up.
  EXPECT_GE(GetKeyState(VK_RBUTTON), 0);
  DestroyWindow(w);
}

COLORREF pixel_of(HWND w, int x, int y) {
  HDC dc = GetDC(w);
  COLORREF c = GetPixel(dc, x, y);
  ReleaseDC(w, dc);
  return c;
}

// Looks for an exact match, so the text must have at least one pixel in the pure colour. Stops at
// the first one found.
bool has_pixel(HWND w, COLORREF colour) {
  RECT r;
  GetClientRect(w, &r);
  for (int y = 0; y < r.bottom; ++y)
    for (int x = 0; x < r.right; ++x)
      if (pixel_of(w, x, y) == colour) return true;
  return false;
}

TEST_F(user_frame_pieces, text_statics_and_buttons_take_their_parents_colours) {
  HWND parent = make(WS_POPUP | WS_VISIBLE, u"orx-test-colouring-parent");
  struct case_ {
    const char16_t* cls;
    DWORD style;
    UINT message;
    bool parent_background;
  } cases[] = {
      {u"Static", SS_LEFT, WM_CTLCOLORSTATIC, true},
      {u"Button", BS_AUTOCHECKBOX, WM_CTLCOLORSTATIC, true},
      {u"Button", BS_GROUPBOX, WM_CTLCOLORSTATIC, true},
      {u"Button", BS_PUSHBUTTON, WM_CTLCOLORBTN, false},
  };
  for (const auto& c : cases) {
    colour_requests.clear();
    HWND control = CreateWindowExW(0, c.cls, u"WWWW", WS_CHILD | WS_VISIBLE | c.style, 5, 5, 120, 30, parent, nullptr,
                                   nullptr, nullptr);
    // Paints at once, so the colour request has arrived before the checks below.
    UpdateWindow(control);
    // Stops the test before front() is called on an empty vector.
    ASSERT_FALSE(colour_requests.empty());
    EXPECT_EQ(colour_requests.front(), c.message);
    SCOPED_TRACE(static_cast<int>(c.style));
    // A point near the lower right corner of the 120 by 30 control, where the background shows. A
    // push button paints its own face there, so the parent's brush must not appear.
    EXPECT_EQ(pixel_of(control, 115, 25) == parent_back, c.parent_background);
    // Holds for the push button too: it takes the parent's text colour though not its background.
    EXPECT_TRUE(has_pixel(control, parent_text));
    DestroyWindow(control);
  }
  DestroyWindow(parent);
}

TEST_F(user_frame_pieces, the_alternate_pen_sets_every_other_pixel) {
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 16, 4);
  // A new memory DC has a one-pixel bitmap, so nothing useful could be drawn before this. The old
  // one is kept to be put back.
  HGDIOBJ old_bitmap = SelectObject(dc, bitmap);
  RECT all{0, 0, 16, 4};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  HPEN pen = CreatePen(PS_ALTERNATE, 3, RGB(0, 0, 0));
  ASSERT_NE(pen, nullptr);
  HGDIOBJ old_pen = SelectObject(dc, pen);
  MoveToEx(dc, 0, 1, nullptr);
  // LineTo leaves out its end point, so this covers columns 0 to 15, the full row.
  LineTo(dc, 16, 1);
  for (int x = 0; x < 16; ++x) EXPECT_EQ(GetPixel(dc, x, 1), x % 2 == 0 ? RGB(0, 0, 0) : RGB(255, 255, 255)) << x;
  EXPECT_EQ(GetPixel(dc, 4, 2), RGB(255, 255, 255));  // one pixel wide whatever the width asked
  // An object must not be deleted while it is selected in a DC, so the old ones go back first.
  SelectObject(dc, old_pen);
  SelectObject(dc, old_bitmap);
  DeleteObject(pen);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
}

TEST_F(user_frame_pieces, movable_local_memory_locks_to_its_bytes) {
  // LHND asks for movable, zeroed memory: the result is a handle that LocalLock turns into an
  // address, and the bytes start at zero.
  HLOCAL block = LocalAlloc(LHND, 64);
  ASSERT_NE(block, nullptr);
  auto* bytes = static_cast<unsigned char*>(LocalLock(block));
  ASSERT_NE(bytes, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(bytes[i], 0);
  bytes[63] = 7;
  // LocalUnlock answers FALSE both when the last lock is gone and on failure; the last error tells
  // the two apart.
  EXPECT_FALSE(LocalUnlock(block));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  // Locking again must find the byte written before the unlock.
  EXPECT_EQ(static_cast<unsigned char*>(LocalLock(block))[63], 7);
  // Null means the block was freed; a failure would give the handle back.
  EXPECT_EQ(LocalFree(block), nullptr);
  int not_a_block = 0;
  EXPECT_EQ(LocalLock(&not_a_block), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(user_frame_pieces, metrics_the_toolkit_reads) {
  for (int metric : {SM_CXHTHUMB, SM_CYVTHUMB, SM_CYSMCAPTION, SM_CXSMSIZE, SM_CXSIZE, SM_CXSMICON, SM_CXVSCROLL})
    EXPECT_GT(GetSystemMetrics(metric), 0) << metric;
  EXPECT_LT(GetSystemMetrics(SM_CYSMCAPTION), GetSystemMetrics(SM_CYCAPTION));
  HWND w = make(WS_OVERLAPPEDWINDOW);
  // The window was made without a menu bar. Its system menu is separate and does not count here.
  EXPECT_EQ(GetMenu(w), nullptr);
  DestroyWindow(w);
}

}  // namespace

// DefWindowProc's WM_SETCURSOR, reached through routed mouse moves: the class
// cursor over the client area, size cursors over the sizing border, the arrow
// elsewhere, and a child's parent deciding first.
#include <windows.h>

#include "platform/user/input_routing.h"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace routing = orx::platform::user::input_routing;

// A parent that claims the cursor over its children when asked to.
bool parent_claims = false;

// With parent_claims set, answers for a window other than itself: it shows the wait cursor and
// returns TRUE, which ends the search for a cursor. In other cases DefWindowProcW decides, so over
// its own client area the class cursor still shows.
LRESULT CALLBACK claiming_proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  // WM_SETCURSOR carries the window under the pointer in wp. A child's DefWindowProcW passes the
  // message to its parent first, so wp differs from w exactly when the parent is asked on a
  // child's behalf.
  if (m == WM_SETCURSOR && parent_claims && reinterpret_cast<HWND>(wp) != w) {
    SetCursor(LoadCursorA(nullptr, IDC_WAIT));
    return TRUE;
  }
  return DefWindowProcW(w, m, wp, lp);
}

// SetUp calls this before each test and no class is unregistered here, so later registrations of a
// name fail and the first stays in use. The result is ignored.
void register_class(const char16_t* name, WNDPROC proc, LPCSTR cursor) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = proc;
  wc.lpszClassName = name;
  wc.hCursor = cursor ? LoadCursorA(nullptr, cursor) : nullptr;
  RegisterClassW(&wc);
}

// The cursor after the pointer moved to a screen point and this thread took the move.
HCURSOR cursor_after_move(POINT p) {
  routing::mouse(p, WM_MOUSEMOVE, 0);
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  // Read after the queue is drained, since the shape changes while the thread handles the move.
  return GetCursor();
}

class user_cursor : public ::testing::Test {
 protected:
  void SetUp() override {
    register_class(u"orx-cursor-top", claiming_proc, IDC_HAND);
    register_class(u"orx-cursor-ibeam", DefWindowProcW, IDC_IBEAM);
    register_class(u"orx-cursor-none", DefWindowProcW, nullptr);
    // Covers 300 to 540 across and 200 to 380 down on the screen. The two children take client
    // rows 10 to 40, leaving the lower client area free for the class cursor.
    top_ = CreateWindowExW(0, u"orx-cursor-top", u"Cursors", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 300, 200, 240, 180,
                           nullptr, nullptr, nullptr, nullptr);
    ibeam_ = CreateWindowExW(0, u"orx-cursor-ibeam", u"", WS_CHILD | WS_VISIBLE, 10, 10, 40, 30, top_, nullptr,
                             nullptr, nullptr);
    none_ = CreateWindowExW(0, u"orx-cursor-none", u"", WS_CHILD | WS_VISIBLE, 60, 10, 40, 30, top_, nullptr,
                            nullptr, nullptr);
    SetActiveWindow(top_);
    parent_claims = false;
  }
  void TearDown() override {
    parent_claims = false;
    // Destroys the children along with it.
    DestroyWindow(top_);
  }
  POINT inside(HWND w, int dx = 0, int dy = 0) {
    RECT r;
    // Gives screen coordinates for a child too, which is what routing::mouse is handed.
    GetWindowRect(w, &r);
    return POINT{(r.left + r.right) / 2 + dx, (r.top + r.bottom) / 2 + dy};
  }
  HWND top_ = nullptr, ibeam_ = nullptr, none_ = nullptr;
};

TEST_F(user_cursor, each_part_of_a_sizable_window) {
  RECT r;
  GetWindowRect(top_, &r);
  RECT client;
  GetClientRect(top_, &client);
  POINT origin{0, 0};
  ClientToScreen(top_, &origin);
  LONG mid_x = (r.left + r.right) / 2, mid_y = (r.top + r.bottom) / 2;
  // The client rectangle starts at zero, so its bottom is a height. Adding origin.y turns it into
  // a screen row, and 5 less lands just inside, well below the children.
  LONG client_bottom = origin.y + client.bottom - 5;
  // A RECT's right and bottom lie one past the window, so its last column is r.right - 1, here
  // 539. Three rows above the client origin is still caption.
  struct {
    const char* where;
    POINT at;
    LPCSTR shape;
  } cases[] = {
      {"client area (class cursor)", POINT{mid_x, client_bottom}, IDC_HAND},
      {"left border", POINT{r.left, mid_y}, IDC_SIZEWE},
      {"right border", POINT{r.right - 1, mid_y}, IDC_SIZEWE},
      {"top border", POINT{mid_x, r.top}, IDC_SIZENS},
      {"bottom border", POINT{mid_x, r.bottom - 1}, IDC_SIZENS},
      {"top-left corner", POINT{r.left, r.top}, IDC_SIZENWSE},
      {"bottom-right corner", POINT{r.right - 1, r.bottom - 1}, IDC_SIZENWSE},
      {"top-right corner", POINT{r.right - 1, r.top}, IDC_SIZENESW},
      {"bottom-left corner", POINT{r.left, r.bottom - 1}, IDC_SIZENESW},
      {"caption", POINT{mid_x, origin.y - 3}, IDC_ARROW},
      {"child with a class cursor", inside(ibeam_), IDC_IBEAM},
  };
  for (const auto& c : cases) {
    // The cross is none of the expected shapes, so a case cannot pass on the cursor left by the
    // one before it, as with the two side borders.
    SetCursor(LoadCursorA(nullptr, IDC_CROSS));
    // System cursors are shared: loading the same one again gives the same handle, so handles can
    // be compared.
    EXPECT_EQ(cursor_after_move(c.at), LoadCursorA(nullptr, c.shape)) << c.where;
  }
}

TEST_F(user_cursor, a_child_without_a_class_cursor_keeps_the_one_it_has) {
  SetCursor(LoadCursorA(nullptr, IDC_CROSS));
  // The parent's class has the hand, but the child must not inherit it: the cross set beforehand
  // stays.
  EXPECT_EQ(cursor_after_move(inside(none_)), LoadCursorA(nullptr, IDC_CROSS));
}

TEST_F(user_cursor, a_parent_answering_true_decides_for_its_child) {
  parent_claims = true;
  EXPECT_EQ(cursor_after_move(inside(ibeam_)), LoadCursorA(nullptr, IDC_WAIT));
  EXPECT_EQ(cursor_after_move(inside(none_)), LoadCursorA(nullptr, IDC_WAIT));
  parent_claims = false;
  // With the claim dropped, the same child shows its own class cursor again, so the parent's
  // earlier answer does not stick.
  EXPECT_EQ(cursor_after_move(inside(ibeam_)), LoadCursorA(nullptr, IDC_IBEAM));
}

TEST_F(user_cursor, the_layers_controls_show_their_own_cursors) {
  HWND edit = CreateWindowExW(0, u"Edit", u"text", WS_CHILD | WS_VISIBLE, 10, 60, 80, 24, top_, nullptr, nullptr,
                              nullptr);
  HWND button = CreateWindowExW(0, u"Button", u"OK", WS_CHILD | WS_VISIBLE, 100, 60, 80, 24, top_, nullptr, nullptr,
                                nullptr);
  // inside() would read an unfilled rectangle for a null window, so the test stops here if a
  // control could not be made.
  ASSERT_NE(edit, nullptr);
  ASSERT_NE(button, nullptr);
  // Moving from one to the other changes the cursor both ways.
  EXPECT_EQ(cursor_after_move(inside(edit)), LoadCursorA(nullptr, IDC_IBEAM));
  EXPECT_EQ(cursor_after_move(inside(button)), LoadCursorA(nullptr, IDC_ARROW));
  EXPECT_EQ(cursor_after_move(inside(edit)), LoadCursorA(nullptr, IDC_IBEAM));
}

}  // namespace

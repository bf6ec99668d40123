// The Edit on screen: mouse selection through input routing, lines and
// their EM_LINE* answers, caret keys across lines, scrolling that keeps the
// caret in view with the vertical bar in step, and a subclass that owns the
// edit's non-client area.
#include <windows.h>

#include "platform/kernel/clock.h"
#include "platform/user/controls/standard_controls.h"
#include "platform/user/input_routing.h"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace test_clock = orx::platform::test_clock;
using orx::platform::user::input_routing::mouse;

void pump() {
  MSG msg;
  for (int i = 0; i < 1000 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

constexpr int margin_x = 2, margin_y = 1;  // where an edit starts its text in its client area

class EditViewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    orx::platform::register_standard_controls();
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"orx-test-edit-view";
    RegisterClassW(&wc);
  }
  void SetUp() override {
    parent = CreateWindowExW(0, u"orx-test-edit-view", u"", WS_POPUP | WS_VISIBLE, 100, 100, 400, 300, nullptr,
                             nullptr, nullptr, nullptr);
    ASSERT_NE(parent, nullptr);
  }
  void TearDown() override {
    DestroyWindow(parent);
    pump();
    test_clock::resume();
  }
  HWND make_edit(DWORD style, int cx, int cy, const char16_t* text = u"") {
    HWND edit = CreateWindowExW(0, u"Edit", text, WS_CHILD | WS_VISIBLE | style, 10, 10, cx, cy, parent, nullptr,
                                nullptr, nullptr);
    EXPECT_NE(edit, nullptr);
    return edit;
  }
  // Width of a text and height of a line in the edit's font.
  static int width_of(HWND edit, const std::u16string& text) {
    HDC dc = GetDC(edit);
    auto font = reinterpret_cast<HGDIOBJ>(SendMessageW(edit, WM_GETFONT, 0, 0));
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    if (old) SelectObject(dc, old);
    ReleaseDC(edit, dc);
    return size.cx;
  }
  static int line_height(HWND edit) {
    HDC dc = GetDC(edit);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    ReleaseDC(edit, dc);
    return tm.tmHeight;
  }
  // The screen point just after `prefix` on the edit's first shown line `row`.
  static POINT after(HWND edit, const std::u16string& prefix, int row = 0) {
    POINT p{margin_x + width_of(edit, prefix), margin_y + row * line_height(edit) + line_height(edit) / 2};
    ClientToScreen(edit, &p);
    return p;
  }
  static std::pair<DWORD, DWORD> selection(HWND edit) {
    DWORD start = 0, end = 0;
    SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    return {start, end};
  }
  static void click(POINT at, WPARAM keys = 0) {
    mouse(at, WM_LBUTTONDOWN, MK_LBUTTON | keys);
    mouse(at, WM_LBUTTONUP, keys);
    pump();
  }
  static void key(HWND edit, WPARAM vk) { SendMessageW(edit, WM_KEYDOWN, vk, 0); }
  static LRESULT first_line(HWND edit) { return SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0); }

  HWND parent = nullptr;
};

using selection_range = std::pair<DWORD, DWORD>;

TEST_F(EditViewTest, ClickPutsTheCaretUnderThePointAndDragSelects) {
  HWND edit = make_edit(ES_AUTOHSCROLL, 200, 20, u"hello world");
  // Drag from "hel|" to "hello wo|", then back before the anchor.
  mouse(after(edit, u"hel"), WM_LBUTTONDOWN, MK_LBUTTON);
  mouse(after(edit, u"hello wo"), WM_MOUSEMOVE, MK_LBUTTON);
  mouse(after(edit, u"hello wo"), WM_LBUTTONUP, 0);
  pump();
  EXPECT_EQ(GetFocus(), edit);
  EXPECT_EQ(selection(edit), selection_range(3, 8));
  EXPECT_EQ(GetCapture(), nullptr);
  mouse(after(edit, u"hello"), WM_LBUTTONDOWN, MK_LBUTTON);
  mouse(after(edit, u"h"), WM_MOUSEMOVE, MK_LBUTTON);
  mouse(after(edit, u"h"), WM_LBUTTONUP, 0);
  pump();
  EXPECT_EQ(selection(edit), selection_range(1, 5));
  // Moving without the button selects nothing more.
  mouse(after(edit, u"hello world"), WM_MOUSEMOVE, 0);
  pump();
  EXPECT_EQ(selection(edit), selection_range(1, 5));
  click(after(edit, u"hello w"));
  EXPECT_EQ(selection(edit), selection_range(7, 7));
}

TEST_F(EditViewTest, ShiftClickExtendsAndDoubleClickTakesTheWord) {
  HWND edit = make_edit(ES_AUTOHSCROLL, 200, 20, u"hello world");
  click(after(edit, u"hel"));
  click(after(edit, u"hello wo"), MK_SHIFT);
  EXPECT_EQ(selection(edit), selection_range(3, 8));
  click(after(edit, u"hello wor"));
  click(after(edit, u"hello wor"));  // the second press is a double click
  EXPECT_EQ(selection(edit), selection_range(6, 11));
  // Past the end of the text is its end.
  POINT far = after(edit, u"hello world");
  far.x += 50;
  click(far);
  EXPECT_EQ(selection(edit), selection_range(11, 11));
}

TEST_F(EditViewTest, LineMessagesAnswerFromTheShownLines) {
  HWND edit = make_edit(ES_MULTILINE | ES_AUTOVSCROLL, 200, 100, u"first\r\nsecond line\r\n\r\nlast");
  EXPECT_EQ(SendMessageW(edit, EM_GETLINECOUNT, 0, 0), 4);
  struct row {
    WPARAM line;
    LRESULT index;
  };
  const row indexes[] = {{0, 0}, {1, 7}, {2, 20}, {3, 22}, {4, -1}};
  for (const row& r : indexes) EXPECT_EQ(SendMessageW(edit, EM_LINEINDEX, r.line, 0), r.index) << "line " << r.line;
  const row lengths[] = {{0, 5}, {5, 5}, {7, 11}, {20, 0}, {25, 4}, {26, 4}};
  for (const row& r : lengths) EXPECT_EQ(SendMessageW(edit, EM_LINELENGTH, r.line, 0), r.index) << "char " << r.line;
  const row lines_from[] = {{0, 0}, {6, 0}, {7, 1}, {21, 2}, {26, 3}};
  for (const row& r : lines_from) EXPECT_EQ(SendMessageW(edit, EM_LINEFROMCHAR, r.line, 0), r.index) << "char " << r.line;
  // -1: the caret's line; with a selection, what is left unselected on its lines.
  SendMessageW(edit, EM_SETSEL, 9, 9);
  EXPECT_EQ(SendMessageW(edit, EM_LINEINDEX, static_cast<WPARAM>(-1), 0), 7);
  EXPECT_EQ(SendMessageW(edit, EM_LINELENGTH, static_cast<WPARAM>(-1), 0), 11);
  SendMessageW(edit, EM_SETSEL, 3, 9);
  EXPECT_EQ(SendMessageW(edit, EM_LINELENGTH, static_cast<WPARAM>(-1), 0), 3 + 9);
  char16_t buffer[16] = {};
  buffer[0] = 6;  // room for six characters
  EXPECT_EQ(SendMessageW(edit, EM_GETLINE, 1, reinterpret_cast<LPARAM>(buffer)), 6);
  EXPECT_EQ(std::u16string(buffer, 6), u"second");
  buffer[0] = 15;
  EXPECT_EQ(SendMessageW(edit, EM_GETLINE, 9, reinterpret_cast<LPARAM>(buffer)), 0);
}

TEST_F(EditViewTest, LongLinesWrapAtSpacesWithoutAutoHScroll) {
  HWND probe = make_edit(ES_MULTILINE, 100, 40);
  // Room for "aaaa " but not for the next word's first letter.
  int room = width_of(probe, u"aaaa ") + width_of(probe, u"b") / 2;
  DestroyWindow(probe);
  HWND wrapped = make_edit(ES_MULTILINE, room + 2 * margin_x, 100, u"aaaa bbbb cccc");
  EXPECT_EQ(SendMessageW(wrapped, EM_GETLINECOUNT, 0, 0), 3);
  EXPECT_EQ(SendMessageW(wrapped, EM_LINEINDEX, 1, 0), 5);
  HWND wide = make_edit(ES_MULTILINE | ES_AUTOHSCROLL, room + 2 * margin_x, 100, u"aaaa bbbb cccc");
  EXPECT_EQ(SendMessageW(wide, EM_GETLINECOUNT, 0, 0), 1);
}

class EditLinesTest : public EditViewTest {
 protected:
  void SetUp() override {
    EditViewTest::SetUp();
    // Ten lines "l0" .. "l9", three shown, a vertical bar.
    std::u16string text;
    for (char16_t c = u'0'; c <= u'9'; ++c) text += std::u16string(c == u'0' ? u"" : u"\r\n") + u"l" + c;
    HWND probe = make_edit(ES_MULTILINE, 50, 50);
    int height = 3 * line_height(probe) + 2 * margin_y;
    DestroyWindow(probe);
    edit = make_edit(ES_MULTILINE | ES_AUTOVSCROLL | WS_VSCROLL, 120, height, text.c_str());
    SetFocus(edit);
  }
  size_t caret() const { return selection(edit).second; }
  SCROLLINFO bar() const {
    SCROLLINFO info{sizeof(info), SIF_ALL, 0, 0, 0, 0, 0};
    GetScrollInfo(edit, SB_VERT, &info);
    return info;
  }
  HWND edit = nullptr;
};

TEST_F(EditLinesTest, CaretKeysMoveAcrossLinesAndTheViewFollows) {
  struct step {
    WPARAM key;
    size_t caret;
    LRESULT first;
  };
  const step steps[] = {
      {VK_DOWN, 4, 0},  {VK_DOWN, 8, 0},  {VK_DOWN, 12, 1}, {VK_DOWN, 16, 2},  // the view follows the caret down
      {VK_END, 18, 2},  {VK_UP, 14, 2},                                        // Up keeps the column
      {VK_NEXT, 26, 4}, {VK_PRIOR, 14, 3}, {VK_HOME, 12, 3},
      {VK_NEXT, 24, 4}, {VK_NEXT, 36, 7},  {VK_NEXT, 36, 7},                   // the last page stays full
  };
  for (const step& s : steps) {
    key(edit, s.key);
    EXPECT_EQ(caret(), s.caret) << "key " << s.key;
    EXPECT_EQ(first_line(edit), s.first) << "key " << s.key;
    EXPECT_EQ(bar().nPos, s.first);
  }
  SCROLLINFO info = bar();
  EXPECT_EQ(info.nMin, 0);
  EXPECT_EQ(info.nMax, 9);
  EXPECT_EQ(info.nPage, 3u);
}

TEST_F(EditLinesTest, ScrollMessagesMoveTheViewNotTheCaret) {
  struct step {
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
    LRESULT first;
  };
  const step steps[] = {
      {WM_VSCROLL, SB_LINEDOWN, 0, 1},
      {WM_VSCROLL, SB_PAGEDOWN, 0, 4},
      {WM_VSCROLL, MAKEWPARAM(SB_THUMBTRACK, 6), 0, 6},
      {WM_VSCROLL, SB_BOTTOM, 0, 7},
      {WM_VSCROLL, SB_LINEUP, 0, 6},
      {WM_VSCROLL, SB_TOP, 0, 0},
      {EM_LINESCROLL, 0, 5, 5},
      {EM_LINESCROLL, 0, -2, 3},
      {EM_LINESCROLL, 0, 100, 7},
  };
  for (const step& s : steps) {
    SendMessageW(edit, s.message, s.wparam, s.lparam);
    EXPECT_EQ(first_line(edit), s.first) << "message " << s.message << " " << s.wparam << " " << s.lparam;
  }
  SendMessageW(edit, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(WHEEL_DELTA)), 0);
  EXPECT_EQ(first_line(edit), 4);  // three lines up a notch
  SendMessageW(edit, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-2 * WHEEL_DELTA)), 0);
  EXPECT_EQ(first_line(edit), 7);
  EXPECT_EQ(caret(), 0u);
  EXPECT_TRUE(SendMessageW(edit, EM_SCROLLCARET, 0, 0));
  EXPECT_EQ(first_line(edit), 0);
}

TEST_F(EditLinesTest, ItsOwnScrollBarScrollsItByClicks) {
  RECT frame;
  GetWindowRect(edit, &frame);
  POINT down_arrow{frame.right - 5, frame.bottom - 3};
  EXPECT_EQ(SendMessageW(edit, WM_NCHITTEST, 0, MAKELPARAM(down_arrow.x, down_arrow.y)), HTVSCROLL);
  click(down_arrow);
  EXPECT_EQ(first_line(edit), 1);
  click(down_arrow);
  EXPECT_EQ(first_line(edit), 2);
  EXPECT_EQ(bar().nPos, 2);
}

TEST_F(EditLinesTest, DragHeldBelowTheTextGoesOnScrollingOnTheTimer) {
  test_clock::stop();
  mouse(after(edit, u"l", 0), WM_LBUTTONDOWN, MK_LBUTTON);
  pump();  // the press takes the capture: the moves below go to the edit
  mouse(after(edit, u"l", 3), WM_MOUSEMOVE, MK_LBUTTON);  // just below the last shown line
  pump();
  EXPECT_EQ(selection(edit), selection_range(1, 13));
  EXPECT_EQ(first_line(edit), 1);
  for (LRESULT first : {2, 3}) {
    test_clock::advance(150);
    pump();
    EXPECT_EQ(first_line(edit), first);
  }
  EXPECT_EQ(selection(edit), selection_range(1, 21));
  mouse(after(edit, u"l", 3), WM_LBUTTONUP, 0);
  pump();
  test_clock::advance(500);
  pump();
  EXPECT_EQ(first_line(edit), 3);  // released: it stops
  EXPECT_EQ(selection(edit), selection_range(1, 21));
  test_clock::resume();
}

TEST_F(EditLinesTest, TypingOnTheLastShownLineScrollsWithAutoVScroll) {
  SendMessageW(edit, EM_SETSEL, 8, 8);  // start of line 2, the last one shown
  SendMessageW(edit, WM_CHAR, u'\r', 0);
  SendMessageW(edit, WM_CHAR, u'x', 0);
  EXPECT_EQ(SendMessageW(edit, EM_LINEFROMCHAR, static_cast<WPARAM>(-1), 0), 3);
  EXPECT_EQ(first_line(edit), 1);
  EXPECT_EQ(SendMessageW(edit, EM_GETLINECOUNT, 0, 0), 11);
  EXPECT_EQ(bar().nMax, 10);
}

TEST_F(EditViewTest, SingleLineAutoHScrollKeepsTheCaretInView) {
  HWND edit = make_edit(ES_AUTOHSCROLL, 60, 20);
  SetFocus(edit);
  for (char16_t c : std::u16string(u"the quick brown fox jumps")) SendMessageW(edit, WM_CHAR, c, 0);
  // The first shown character has moved on; the caret's end is in view.
  LRESULT first = first_line(edit);
  EXPECT_GT(first, 0);
  EXPECT_LE(width_of(edit, std::u16string(u"the quick brown fox jumps").substr(static_cast<size_t>(first))),
            60 - 2 * margin_x);
  key(edit, VK_HOME);
  EXPECT_EQ(first_line(edit), 0);
  // A click at the left edge of the scrolled text lands where the view is.
  key(edit, VK_END);
  first = first_line(edit);
  POINT left{margin_x, 10};
  ClientToScreen(edit, &left);
  click(left);
  EXPECT_NEAR(static_cast<double>(selection(edit).first), static_cast<double>(first), 1.0);
}

// A subclass that owns the edit's frame: a 6-pixel band it paints itself
// and answers HTBORDER for.
constexpr int band = 6;
constexpr COLORREF band_colour = RGB(200, 30, 30);
thread_local WNDPROC edit_proc_before = nullptr;
thread_local int band_paints = 0;

LRESULT CALLBACK banded_edit_proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_NCCALCSIZE: {
      auto* r = reinterpret_cast<RECT*>(lp);
      InflateRect(r, -band, -band);
      return 0;
    }
    case WM_NCHITTEST: {
      RECT frame;
      GetWindowRect(w, &frame);
      POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      if (!PtInRect(&frame, p)) return HTNOWHERE;
      InflateRect(&frame, -band, -band);
      return PtInRect(&frame, p) ? HTCLIENT : HTBORDER;
    }
    case WM_NCPAINT: {
      ++band_paints;
      HDC dc = GetWindowDC(w);
      RECT frame;
      GetWindowRect(w, &frame);
      OffsetRect(&frame, -frame.left, -frame.top);
      HBRUSH brush = CreateSolidBrush(band_colour);
      for (int i = 0; i < band; ++i) {
        RECT ring{frame.left + i, frame.top + i, frame.right - i, frame.bottom - i};
        FrameRect(dc, &ring, brush);
      }
      DeleteObject(brush);
      ReleaseDC(w, dc);
      return 0;
    }
    default: return CallWindowProcW(edit_proc_before, w, m, wp, lp);
  }
}

TEST_F(EditViewTest, SubclassAnswersForTheNonClientAreaGetTheirWay) {
  HWND edit = make_edit(WS_BORDER, 200, 40, u"hello world");
  edit_proc_before = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(banded_edit_proc)));
  band_paints = 0;
  SetWindowPos(edit, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
  RECT client;
  GetClientRect(edit, &client);
  EXPECT_EQ(client.right, 200 - 2 * band);
  EXPECT_EQ(client.bottom, 40 - 2 * band);
  // The text starts inside the subclass's band: a click after "hel" in the
  // client area lands there.
  click(after(edit, u"hel"));
  EXPECT_EQ(selection(edit), selection_range(3, 3));
  // A click on the band is the subclass's: the caret stays.
  RECT frame;
  GetWindowRect(edit, &frame);
  click(POINT{frame.left + band + margin_x + width_of(edit, u"hello w"), frame.top + 2});
  EXPECT_EQ(selection(edit), selection_range(3, 3));
  // The edit paints inside its client area only; the band keeps the subclass's colour.
  RedrawWindow(edit, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_ERASE | RDW_UPDATENOW);
  pump();
  EXPECT_GT(band_paints, 0);
  HDC dc = GetWindowDC(edit);
  EXPECT_EQ(GetPixel(dc, 1, 1), band_colour);
  EXPECT_EQ(GetPixel(dc, band - 1, 20), band_colour);
  EXPECT_EQ(GetPixel(dc, 200 - band, 20), band_colour);
  EXPECT_EQ(GetPixel(dc, band + 1, 40 - band - 1) & 0xFFFFFF, 0xFFFFFFu);  // the edit's background
  ReleaseDC(edit, dc);
  SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(edit_proc_before));
}

}  // namespace

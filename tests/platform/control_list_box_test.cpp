// The "ListBox" class through messages and routed input: LB_* answers,
// selection by mouse and keyboard with LBN_* notifications, the view
// following the selection, and the selected item drawn highlighted.
#include <windows.h>

#include "platform/user/controls/standard_controls.h"
#include "platform/user/input_routing.h"
#include "platform/user/window_surface.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using namespace orx::platform;
using user::input_routing::character;
using user::input_routing::key;
using user::input_routing::mouse;

constexpr int list_id = 7;

// Control id and notification code of what the parent was told. Tests clear it between steps, so
// each check sees just its own notifications.
thread_local std::vector<std::pair<int, int>> notes;

// A nonzero lparam is the control's window handle, which leaves out commands from menus and
// accelerators.
LRESULT CALLBACK parent_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_COMMAND && lparam != 0) notes.emplace_back(LOWORD(wparam), HIWORD(wparam));
  return DefWindowProcW(window, message, wparam, lparam);
}

class ListBoxTest : public ::testing::Test {
 protected:
  // Runs once for the suite, before the first window is made, since both classes must be
  // registered by then.
  static void SetUpTestSuite() {
    register_standard_controls();
    WNDCLASSW wc{};
    wc.lpfnWndProc = parent_proc;
    wc.lpszClassName = u"orx-test-list-parent";
    RegisterClassW(&wc);
  }
  void SetUp() override {
    notes.clear();
    parent = CreateWindowExW(0, u"orx-test-list-parent", u"", WS_POPUP | WS_VISIBLE, 100, 100, 300, 300, nullptr,
                             nullptr, nullptr, nullptr);
    ASSERT_NE(parent, nullptr);
    // Keyboard input goes to the foreground window's focus, so the key tests depend on this.
    SetForegroundWindow(parent);
  }
  void TearDown() override { DestroyWindow(parent); }

  // For a child window the menu parameter carries the control id. The texts are added by message,
  // so LBS_SORT decides their order.
  HWND make(DWORD style, std::initializer_list<const char16_t*> texts, int height = 150) {
    HWND list = CreateWindowExW(0, u"ListBox", u"", WS_CHILD | WS_VISIBLE | style, 10, 10, 150, height, parent,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(list_id)), nullptr, nullptr);
    for (auto text : texts) SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    return list;
  }
  // The cap of 1000 messages ends the loop even if a window keeps producing new ones.
  static void pump() {
    MSG msg;
    for (int i = 0; i < 1000 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  static void press(UINT virtual_key) {
    key(virtual_key, true);
    key(virtual_key, false);
    pump();
  }
  // The item rectangle is in client coordinates, while routed mouse input takes screen ones. The
  // point lies 5 pixels from the left and halfway down the row.
  static POINT point_of(HWND list, int index) {
    RECT r{};
    SendMessageW(list, LB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r));
    POINT p{r.left + 5, (r.top + r.bottom) / 2};
    ClientToScreen(list, &p);
    return p;
  }
  static void click(HWND list, int index) {
    POINT p = point_of(list, index);
    mouse(p, WM_LBUTTONDOWN, MK_LBUTTON);
    mouse(p, WM_LBUTTONUP, 0);
    pump();
  }
  // LB_GETTEXT also writes a terminator, so the buffer has one unit more than the length and is
  // trimmed afterwards. A bad index gives "(error)", so a comparison fails with a readable value.
  static std::u16string text_of(HWND list, int index) {
    auto length = SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0);
    if (length < 0) return u"(error)";
    std::u16string text(static_cast<size_t>(length) + 1, u'\0');
    SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<size_t>(length));
    return text;
  }
  // Reading also empties the log, other notifications included, so a second call in a row gives 0.
  static int selection_changes() {
    int n = 0;
    for (auto& [id, code] : notes) n += (id == list_id && code == LBN_SELCHANGE);
    notes.clear();
    return n;
  }

  HWND parent = nullptr;
};

TEST_F(ListBoxTest, ItemMessagesAnswerFromTheItems) {
  HWND list = make(0, {u"pear", u"Apple", u"banana"});
  struct row {
    UINT message;
    WPARAM wparam;
    const char16_t* text;
    LRESULT answer;
  };
  // The rows share one list and depend on their order. After the inserts it holds pear, fig,
  // Apple, banana, cherry, lime. Selecting 4 picks cherry, and deleting pear moves it to 3. The
  // failed LB_SETCURSEL with 8 still clears the selection, as the row after it shows.
  const row rows[] = {
      {LB_GETCOUNT, 0, nullptr, 3},
      {LB_ADDSTRING, 0, u"cherry", 3},  // at the end: not sorted
      {LB_INSERTSTRING, 1, u"fig", 1},
      {LB_INSERTSTRING, static_cast<WPARAM>(-1), u"lime", 5},
      {LB_INSERTSTRING, 9, u"none", LB_ERR},
      {LB_GETTEXTLEN, 2, nullptr, 5},
      {LB_GETTEXTLEN, 6, nullptr, LB_ERR},
      {LB_FINDSTRING, static_cast<WPARAM>(-1), u"APP", 2},
      {LB_FINDSTRING, 2, u"p", 0},  // wraps around
      {LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), u"ban", LB_ERR},
      {LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), u"BANANA", 3},
      {LB_GETCURSEL, 0, nullptr, LB_ERR},
      {LB_SETCURSEL, 4, nullptr, 4},
      {LB_GETCURSEL, 0, nullptr, 4},
      {LB_DELETESTRING, 0, nullptr, 5},
      {LB_GETCURSEL, 0, nullptr, 3},  // the selection follows its item
      {LB_DELETESTRING, 5, nullptr, LB_ERR},
      {LB_SELECTSTRING, static_cast<WPARAM>(-1), u"li", 4},
      {LB_SETCURSEL, 8, nullptr, LB_ERR},
      {LB_GETCURSEL, 0, nullptr, LB_ERR},
      {LB_SETITEMDATA, 1, nullptr, TRUE},
      {LB_GETITEMDATA, 9, nullptr, LB_ERR},
      {LB_GETTOPINDEX, 0, nullptr, 0},
      {LB_SETTOPINDEX, 9, nullptr, LB_ERR},
  };
  for (const row& r : rows) {
    // LB_SETITEMDATA takes a value in lparam where the other rows pass a text or null.
    LPARAM lparam = r.message == LB_SETITEMDATA ? 0x4242 : reinterpret_cast<LPARAM>(r.text);
    EXPECT_EQ(SendMessageW(list, r.message, r.wparam, lparam), r.answer) << std::hex << r.message;
  }
  EXPECT_EQ(SendMessageW(list, LB_GETITEMDATA, 1, 0), 0x4242);
  EXPECT_EQ(text_of(list, 0), u"fig");
  EXPECT_EQ(text_of(list, 4), u"lime");
  EXPECT_GT(SendMessageW(list, LB_GETITEMHEIGHT, 0, 0), 0);
  EXPECT_EQ(SendMessageW(list, LB_RESETCONTENT, 0, 0), 0);
  EXPECT_EQ(SendMessageW(list, LB_GETCOUNT, 0, 0), 0);
  EXPECT_TRUE(notes.empty());  // nothing a program does is announced
}

TEST_F(ListBoxTest, ASortedListAddsInOrderAndInsertsWhereItIsTold) {
  // Sorting ignores case: Apple, banana, pear. "cherry" then goes to 2 and "apricot" to 1.
  // LB_INSERTSTRING skips the sorting and puts "zebra" at 0, which pushes "pear" to 5.
  HWND list = make(LBS_SORT, {u"pear", u"Apple", u"banana"});
  EXPECT_EQ(text_of(list, 0), u"Apple");
  EXPECT_EQ(SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"cherry")), 2);
  EXPECT_EQ(SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"apricot")), 1);
  EXPECT_EQ(SendMessageW(list, LB_INSERTSTRING, 0, reinterpret_cast<LPARAM>(u"zebra")), 0);
  EXPECT_EQ(text_of(list, 5), u"pear");
}

TEST_F(ListBoxTest, TheMouseAndTheKeyboardSelectAndTellTheParent) {
  HWND list = make(LBS_NOTIFY, {u"alpha", u"beta", u"gamma", u"delta", u"epsilon"});
  click(list, 2);
  EXPECT_EQ(GetFocus(), list);
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 2);
  EXPECT_EQ(selection_changes(), 1);
  click(list, 2);  // the same item again, taken as a double click
  EXPECT_EQ(notes, (std::vector<std::pair<int, int>>{{list_id, LBN_DBLCLK}}));
  notes.clear();
  struct step {
    UINT key;
    LRESULT selection;
  };
  // Starts from selection 2. Down at the last item and Up at the first stay put, and Page Down
  // from 0 stops at the last of the five.
  const step steps[] = {{VK_DOWN, 3}, {VK_END, 4}, {VK_DOWN, 4}, {VK_HOME, 0}, {VK_UP, 0}, {VK_NEXT, 4}};
  int changes = 0;
  for (const step& s : steps) {
    LRESULT before = SendMessageW(list, LB_GETCURSEL, 0, 0);
    press(s.key);
    EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), s.selection) << s.key;
    // A key that leaves the selection where it was must not notify. Four of the six steps move it,
    // so four notifications are expected.
    changes += s.selection != before;
  }
  EXPECT_EQ(selection_changes(), changes);
  // The search starts after the current item 4, wraps round and ignores case, so "G" finds "gamma"
  // at 2.
  character(u'G');
  pump();
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 2);
  EXPECT_EQ(selection_changes(), 1);
  // A drag with the button held moves the selection along.
  mouse(point_of(list, 0), WM_LBUTTONDOWN, MK_LBUTTON);
  mouse(point_of(list, 3), WM_MOUSEMOVE, MK_LBUTTON);
  mouse(point_of(list, 3), WM_LBUTTONUP, 0);
  pump();
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 3);
  // The button release must give up the capture, or later mouse input would keep going to the
  // list.
  EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(ListBoxTest, WithoutLbsNotifyTheParentHearsNoSelection) {
  HWND list = make(0, {u"alpha", u"beta"});
  click(list, 1);
  press(VK_UP);
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 0);
  EXPECT_EQ(selection_changes(), 0);
}

TEST_F(ListBoxTest, TheViewFollowsTheSelectionAndTheScrollBar) {
  HWND list = make(LBS_NOTIFY | WS_VSCROLL, {});
  for (int i = 0; i < 30; ++i) {
    std::u16string text = u"item " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26));
    SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
  }
  auto height = static_cast<int>(SendMessageW(list, LB_GETITEMHEIGHT, 0, 0));
  RECT client{};
  GetClientRect(list, &client);
  // Integer division counts the rows that fit completely; a partly visible row at the bottom is
  // left out.
  int rows = client.bottom / height;
  ASSERT_GT(rows, 2);
  ASSERT_LT(rows, 30);
  SetFocus(list);
  press(VK_END);
  // With 10 rows, for example, the top index is 20, so items 20 to 29 fill the view and the last
  // one is at the bottom.
  EXPECT_EQ(SendMessageW(list, LB_GETTOPINDEX, 0, 0), 30 - rows);
  press(VK_PRIOR);
  // A page is one row less than the view. With 10 rows the selection goes from 29 to 20, the item
  // already at the top, so nothing scrolls.
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 29 - (rows - 1));
  EXPECT_EQ(SendMessageW(list, LB_GETTOPINDEX, 0, 0), 30 - rows);  // still in view
  press(VK_HOME);
  EXPECT_EQ(SendMessageW(list, LB_GETTOPINDEX, 0, 0), 0);
  // One line and then a page of rows - 1 lines add up to rows.
  SendMessageW(list, WM_VSCROLL, SB_LINEDOWN, 0);
  SendMessageW(list, WM_VSCROLL, SB_PAGEDOWN, 0);
  EXPECT_EQ(SendMessageW(list, LB_GETTOPINDEX, 0, 0), rows);
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = SIF_ALL;
  ASSERT_TRUE(GetScrollInfo(list, SB_VERT, &info));
  EXPECT_EQ(info.nPos, rows);
  // The range is inclusive, so 30 items end at 29.
  EXPECT_EQ(info.nMax, 29);
  EXPECT_EQ(info.nPage, static_cast<UINT>(rows));
  SendMessageW(list, WM_VSCROLL, SB_BOTTOM, 0);
  EXPECT_EQ(SendMessageW(list, LB_GETTOPINDEX, 0, 0), 30 - rows);  // no empty rows below the last
  EXPECT_EQ(SendMessageW(list, LB_SETTOPINDEX, 2, 0), 0);
  EXPECT_EQ(SendMessageW(list, LB_GETTOPINDEX, 0, 0), 2);
  // One pixel below the first row is the second row; with item 2 at the top that is item 3. A high
  // word of 0 means the point is inside the client area.
  EXPECT_EQ(HIWORD(SendMessageW(list, LB_ITEMFROMPOINT, 0, MAKELPARAM(5, height + 1))), 0);
  EXPECT_EQ(LOWORD(SendMessageW(list, LB_ITEMFROMPOINT, 0, MAKELPARAM(5, height + 1))), 3);
}

TEST_F(ListBoxTest, TheSelectedItemIsDrawnHighlighted) {
  // These are 0xRRGGBB as the surface stores them, not COLORREF values.
  constexpr uint32_t navy = 0x000080, white = 0xFFFFFF;
  HWND list = make(0, {u"one", u"two", u"three"});
  SendMessageW(list, LB_SETCURSEL, 1, 0);
  UpdateWindow(parent);
  UpdateWindow(list);
  // The child list draws into its top-level window's surface, so the parent's pixels are read.
  auto pixels = user::top_level_pixels(parent);
  ASSERT_NE(pixels, nullptr);
  // Converts the item's screen point to the parent's window coordinates, which index the surface.
  // The further 100 pixels stay inside the list's width of 150.
  auto row = [&](int index) {
    POINT p = point_of(list, index);
    RECT top{};
    GetWindowRect(parent, &top);
    return pixels->get(p.x - top.left + 100, p.y - top.top) & 0xFFFFFF;  // right of the text
  };
  EXPECT_EQ(row(0), white);
  EXPECT_EQ(row(1), navy);
  EXPECT_EQ(row(2), white);
  // Moving the selection has to repaint two rows: the old one back to white and the new one to
  // navy.
  SendMessageW(list, LB_SETCURSEL, 2, 0);
  UpdateWindow(list);
  EXPECT_EQ(row(1), white);
  EXPECT_EQ(row(2), navy);
}

TEST_F(ListBoxTest, AnOwnerDrawnListWithoutStringsKeepsItsValuesAsData) {
  HWND list = CreateWindowExA(0, "ListBox", "", WS_CHILD | LBS_OWNERDRAWFIXED, 0, 0, 50, 50, parent, nullptr, nullptr,
                              nullptr);
  ASSERT_NE(list, nullptr);
  // Values that are no pointers: read as text they would crash.
  EXPECT_EQ(SendMessageA(list, LB_ADDSTRING, 0, 0x31), 0);
  EXPECT_EQ(SendMessageA(list, LB_ADDSTRING, 0, 0x32), 1);
  EXPECT_EQ(SendMessageA(list, LB_GETITEMDATA, 0, 0), 0x31);
  // Without strings the search compares the stored values themselves, so 0x32 is found at index 1.
  EXPECT_EQ(SendMessageA(list, LB_FINDSTRING, static_cast<WPARAM>(-1), 0x32), 1);
  // With LBS_HASSTRINGS the texts are kept and translated as usual.
  HWND with_strings = CreateWindowExA(0, "ListBox", "", WS_CHILD | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS, 0, 0, 50, 50,
                                      parent, nullptr, nullptr, nullptr);
  // Added through the A call and read back through both, the text must be four characters in
  // either form.
  SendMessageA(with_strings, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("caf\xE9"));
  char16_t wide[8] = {};
  EXPECT_EQ(SendMessageW(with_strings, LB_GETTEXT, 0, reinterpret_cast<LPARAM>(wide)), 4);
  EXPECT_EQ(std::u16string(wide), u"caf\u00e9");
  char narrow[8] = {};
  EXPECT_EQ(SendMessageA(with_strings, LB_GETTEXT, 0, reinterpret_cast<LPARAM>(narrow)), 4);
  EXPECT_STREQ(narrow, "caf\xE9");
}

}  // namespace

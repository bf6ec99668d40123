// The automation protocol's pointer, typing and control-state commands,
// answered in-process (the window's thread is the caller's here) and
// checked against what the windows received.
#include <windows.h>

#include "platform/user/automation.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using orx::platform::user::automation::answer;
using orx::platform::user::automation::set_text_reporter;

struct heard {
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
};
// Global because a window procedure has no access to the fixture. SetUp empties it, and the tests
// do so again before each step they measure.
std::vector<heard> inbox;

// Keeps just mouse and keyboard messages, so creation, painting and activation don't disturb the
// comparisons. Child controls have their own procedures and leave nothing here.
LRESULT CALLBACK recording_proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if ((m >= WM_MOUSEFIRST && m <= WM_MOUSELAST) || (m >= WM_KEYFIRST && m <= WM_KEYLAST)) inbox.push_back({m, wp, lp});
  return DefWindowProcW(w, m, wp, lp);
}

std::string number(HWND w) { return std::to_string(reinterpret_cast<uintptr_t>(w)); }

// Gives each test a fresh window of a class registered once for the suite. The popup has no frame,
// so client coordinates are screen coordinates minus 100: the point 150,120 arrives as 50,20.
class user_automation_commands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitCommonControls();
    WNDCLASSW wc{};
    wc.lpfnWndProc = recording_proc;
    wc.lpszClassName = u"orx-test-automation-commands";
    RegisterClassW(&wc);
  }
  void SetUp() override {
    inbox.clear();
    window = CreateWindowExW(0, u"orx-test-automation-commands", u"Commands", WS_POPUP | WS_VISIBLE, 100, 100, 200,
                             150, nullptr, nullptr, nullptr, nullptr);
    SetActiveWindow(window);
  }
  void TearDown() override { DestroyWindow(window); }
  // Empties the queue without blocking. Queued input reaches recording_proc only when dispatched
  // here, and TranslateMessage adds the WM_CHAR messages that follow key presses.
  static void pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  // Mouse moves are left out because their number may vary; tests that care about them read the
  // inbox directly.
  std::vector<UINT> messages() const {
    std::vector<UINT> out;
    for (auto& h : inbox)
      if (h.message != WM_MOUSEMOVE) out.push_back(h.message);
    return out;
  }
  // Children are destroyed together with the window in TearDown, so tests needn't destroy them.
  HWND child(const char16_t* cls, DWORD style, const char16_t* text = u"") {
    return CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, 10, 10, 150, 100, window, nullptr, nullptr,
                           nullptr);
  }
  HWND window = nullptr;
};

TEST_F(user_automation_commands, pointer_commands_reach_the_window_under_the_point) {
  // Points are in screen coordinates. "move" expects an empty list because messages() drops the
  // moves, so that row checks only the reply and the absence of button messages.
  struct case_ {
    std::string request;
    std::vector<UINT> expected;
  } cases[] = {
      {"press 150 120", {WM_LBUTTONDOWN}},
      {"release 150 120", {WM_LBUTTONUP}},
      {"press 150 120 right", {WM_RBUTTONDOWN}},
      {"release 150 120 middle", {WM_MBUTTONUP}},
      {"rightclick 160 130", {WM_RBUTTONDOWN, WM_RBUTTONUP}},
      {"drag 110 110 190 190", {WM_LBUTTONDOWN, WM_LBUTTONUP}},
      {"move 150 120", {}},
      {"wheel 150 120 -240", {WM_MOUSEWHEEL}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    inbox.clear();
    EXPECT_EQ(answer(c.request), "OK\nEND\n");
    pump();
    EXPECT_EQ(messages(), c.expected);
  }
  // The drag went by the way to its end, and the wheel carried its turn.
  inbox.clear();
  answer("drag 110 110 190 190");
  pump();
  int moves = 0;
  // The comparison adds 1 for each move and 0 for anything else.
  for (auto& h : inbox) moves += h.message == WM_MOUSEMOVE;
  EXPECT_GE(moves, 2);
  ASSERT_FALSE(inbox.empty());
  // The drag ends at screen x 190, which is 90 from the window's left edge at 100.
  EXPECT_EQ(GET_X_LPARAM(inbox.back().lparam), 90);
  inbox.clear();
  answer("wheel 150 120 -240");
  pump();
  ASSERT_EQ(inbox.size(), 1u);
  // The turn is a signed value in the high word; without the cast, -240 would read as 65296.
  EXPECT_EQ(static_cast<SHORT>(HIWORD(inbox[0].wparam)), -240);
  // By handle: in the middle of the window (100..300 x 100..250).
  inbox.clear();
  EXPECT_EQ(answer("rightclick " + number(window)), "OK\nEND\n");
  pump();
  EXPECT_EQ(messages(), (std::vector<UINT>{WM_RBUTTONDOWN, WM_RBUTTONUP}));
  ASSERT_FALSE(inbox.empty());
  // The middle on screen is 200,175, which is 100,75 inside the window.
  EXPECT_EQ(GET_X_LPARAM(inbox.back().lparam), 100);
  EXPECT_EQ(GET_Y_LPARAM(inbox.back().lparam), 75);
  // Errors are a single line without the closing END that successful replies carry.
  EXPECT_EQ(answer("rightclick 999999"), "ERR no such window\n");
  EXPECT_EQ(answer("press 150 120 sideways"), "ERR unknown button\n");
  EXPECT_EQ(answer("press 5000 5000"), "ERR nothing took the input\n");
  EXPECT_EQ(answer("wheel 150 120"), "ERR bad wheel request\n");
}

TEST_F(user_automation_commands, typed_text_and_key_chords) {
  HWND edit = child(u"Edit", ES_AUTOHSCROLL);
  // The request is UTF-8 and the text runs to the end of the line, spaces included. The result is
  // read from the control, since its messages bypass the inbox.
  EXPECT_EQ(answer("type " + number(edit) + " h\xC3\xA9llo \xE2\x82\xAC"), "OK\nEND\n");
  pump();
  char16_t text[32] = {};
  GetWindowTextW(edit, text, 32);
  EXPECT_EQ(std::u16string(text), u"h\u00e9llo \u20ac");
  DestroyWindow(edit);

  inbox.clear();
  EXPECT_EQ(answer("chord " + number(window) + " 17+16+65"), "OK\nEND\n");
  pump();
  std::vector<std::pair<UINT, WPARAM>> keys;
  // WM_CHAR comes from TranslateMessage in pump rather than from the chord itself, so it is
  // skipped.
  for (auto& h : inbox)
    if (h.message != WM_CHAR) keys.emplace_back(h.message, h.wparam);
  // Keys go down in the order written and come up in reverse, so the first one is held around all
  // the others.
  EXPECT_EQ(keys, (std::vector<std::pair<UINT, WPARAM>>{{WM_KEYDOWN, 17},
                                                        {WM_KEYDOWN, 16},
                                                        {WM_KEYDOWN, 65},
                                                        {WM_KEYUP, 65},
                                                        {WM_KEYUP, 16},
                                                        {WM_KEYUP, 17}}));
  inbox.clear();
  EXPECT_EQ(answer("chord " + number(window) + " 18+115"), "OK\nEND\n");
  pump();
  ASSERT_GE(inbox.size(), 2u);
  // The first entry is the press of key 18. While it is held, the next key must arrive as a system
  // key press, not as WM_KEYDOWN.
  EXPECT_EQ(inbox[1].message, static_cast<UINT>(WM_SYSKEYDOWN));
  EXPECT_EQ(inbox[1].wparam, static_cast<WPARAM>(VK_F4));
  EXPECT_EQ(answer("chord " + number(window) + " 17+x"), "ERR bad chord\n");
  // Virtual-key codes fit in one byte, so 300 is refused just like text that isn't a number.
  EXPECT_EQ(answer("chord " + number(window) + " 300"), "ERR bad chord\n");
}

TEST_F(user_automation_commands, rectangles_and_states_of_controls) {
  HWND box = child(u"Button", BS_AUTOCHECKBOX, u"Check");
  SendMessageW(box, BM_SETCHECK, BST_CHECKED, 0);
  RECT r;
  GetWindowRect(box, &r);
  // The expected numbers come from the window itself, in the order left, top, right, bottom.
  EXPECT_EQ(answer("rect " + number(box)), "OK\n" + std::to_string(r.left) + ' ' + std::to_string(r.top) + ' ' +
                                               std::to_string(r.right) + ' ' + std::to_string(r.bottom) + "\nEND\n");
  // -1 stands for a state the control doesn't have: a check box has no selection, and the list
  // below has no check mark.
  EXPECT_EQ(answer("state " + number(box)), "OK\nchecked\t1\nselected\t-1\nEND\n");
  HWND list = child(u"ListBox", 0);
  for (const char16_t* item : {u"a", u"b", u"c"}) SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
  SendMessageW(list, LB_SETCURSEL, 2, 0);
  // The index counts from zero, so "c" is 2.
  EXPECT_EQ(answer("state " + number(list)), "OK\nchecked\t-1\nselected\t2\nEND\n");

  HWND bar = child(PROGRESS_CLASSW, 0);
  SendMessageW(bar, PBM_SETRANGE32, 10, 200);
  SendMessageW(bar, PBM_SETPOS, 50, 0);
  // The position comes first, then the low and high ends of the range.
  EXPECT_EQ(answer("progress " + number(bar)), "OK\n50\t10\t200\nEND\n");
  // The handle is a live window here, but of another class, which must be refused too.
  EXPECT_EQ(answer("progress " + number(list)), "ERR no such progress bar\n");
}

TEST_F(user_automation_commands, list_view_rows_with_their_selection) {
  HWND view = child(WC_LISTVIEWW, LVS_REPORT);
  LVCOLUMNW column{};
  column.mask = LVCF_TEXT | LVCF_WIDTH;
  column.cx = 60;
  // The structure's text pointer isn't const because it also serves for reading text back;
  // inserting only reads from it.
  column.pszText = const_cast<LPWSTR>(u"Name");
  SendMessageW(view, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
  column.pszText = const_cast<LPWSTR>(u"Size");
  SendMessageW(view, LVM_INSERTCOLUMNW, 1, reinterpret_cast<LPARAM>(&column));
  const char16_t* names[] = {u"one", u"tw\u00f6"};
  const char16_t* sizes[] = {u"1", u"2"};
  for (int i = 0; i < 2; ++i) {
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = i;
    item.pszText = const_cast<LPWSTR>(names[i]);
    SendMessageW(view, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    // The same structure is reused for the second column: the row goes in wParam, the column in
    // iSubItem.
    item.iSubItem = 1;
    item.pszText = const_cast<LPWSTR>(sizes[i]);
    SendMessageW(view, LVM_SETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
  }
  // LVM_SETITEMSTATE uses only state and stateMask, with the row in wParam, so mask and iItem can
  // stay zero.
  LVITEMW state{};
  state.stateMask = LVIS_SELECTED;
  state.state = LVIS_SELECTED;
  SendMessageW(view, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&state));
  // Each row is its index followed by its cells, separated by tabs and converted to UTF-8.
  EXPECT_EQ(answer("rows " + number(view)), "OK\n0\tone\t1\n1\ttw\xC3\xB6\t2\nEND\n");
  EXPECT_EQ(answer("state " + number(view)), "OK\nchecked\t-1\nselected\t1\nEND\n");
  EXPECT_EQ(answer("rows " + number(window)), "ERR no such list view\n");
}

TEST_F(user_automation_commands, the_toolkit_reports_what_a_skinned_control_shows) {
  HWND skinned = child(u"Button", BS_OWNERDRAW, u"inner");
  // The handle is captured by value, so the reporter doesn't depend on this scope. For other
  // windows it returns nothing, and the reply falls back to the window's own text, as "Commands"
  // shows.
  set_text_reporter([skinned](HWND w) -> std::optional<std::u16string> {
    if (w == skinned) return u"Shown \u00e9";
    return std::nullopt;
  });
  EXPECT_EQ(answer("text " + number(skinned)), "OK\nShown \xC3\xA9\nEND\n");
  EXPECT_EQ(answer("text " + number(window)), "OK\nCommands\nEND\n");
  EXPECT_NE(answer("children " + number(window)).find("Shown \xC3\xA9"), std::string::npos);
  // The reporter isn't tied to the fixture and would stay set for later tests, still comparing
  // with a handle that TearDown destroys. Clearing it also brings back the control's own text.
  set_text_reporter(nullptr);
  EXPECT_EQ(answer("text " + number(skinned)), "OK\ninner\nEND\n");
}

}  // namespace

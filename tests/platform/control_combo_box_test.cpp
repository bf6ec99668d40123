// The "ComboBox" class in a dialog, driven by messages and routed input:
// selection by keyboard and mouse, the drop-down list opening and closing
// with its notifications in order, the edit of CBS_DROPDOWN, texts added
// and read in both character sets, and the field drawn.
#include <windows.h>

#include "platform/user/controls/standard_controls.h"
#include "platform/user/dialog_template_writer.h"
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

constexpr int list_id = 1078, edit_combo_id = 1081, other_id = 1090;

// Points to the running fixture's log, for the dialog procedure to fill; null outside a test.
thread_local std::vector<std::pair<int, int>>* notes = nullptr;
thread_local HBRUSH edit_brush = nullptr;  // the dialog's answer to WM_CTLCOLOREDIT

// Logs each WM_COMMAND as id and notification code and leaves it unhandled. The brush is returned
// directly because for the WM_CTLCOLOR messages a dialog procedure's result is itself the answer;
// without a brush, FALSE leaves the default colours.
INT_PTR CALLBACK combo_dialog_proc(HWND, UINT message, WPARAM wparam, LPARAM) {
  if (message == WM_COMMAND && notes) notes->emplace_back(LOWORD(wparam), HIWORD(wparam));
  if (message == WM_CTLCOLOREDIT && edit_brush) return reinterpret_cast<INT_PTR>(edit_brush);
  return message == WM_INITDIALOG ? TRUE : FALSE;
}

// Describes one control of the dialog's column. The class ordinals are those of dialog templates:
// 0x80 Button, 0x81 Edit, 0x85 ComboBox. For a combo box, cy covers the open list as well as the
// field.
dialog_item_description item(DWORD id, WORD class_ordinal, DWORD style, short y, short cy) {
  dialog_item_description d;
  d.style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | style;
  d.x = 10;
  d.y = y;
  d.cx = 100;
  d.cy = cy;
  d.id = id;
  d.window_class = {template_name::kind::ordinal, class_ordinal, {}};
  return d;
}

// Holds a dialog with a drop-down list, a drop-down with an edit, a plain edit and a default
// button. Keys and clicks go in through input routing and reach the controls when pump runs, as
// they would in a program; messages sent directly act at once.
class ComboBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    register_standard_controls();
    notes = &log;
    dialog_description d;
    d.style = WS_POPUP | WS_VISIBLE;
    d.x = 20;
    d.y = 20;
    d.cx = 220;
    d.cy = 160;
    // The order of the items is also their Tab order. The 76 units of the first combo box reach
    // past the second one at y 30, which works because a closed combo box is only as tall as its
    // field.
    d.items = {item(list_id, 0x85, CBS_DROPDOWNLIST | WS_VSCROLL, 10, 76),
               item(edit_combo_id, 0x85, CBS_DROPDOWN | CBS_AUTOHSCROLL, 30, 76),
               item(other_id, 0x81, 0, 50, 12), item(IDOK, 0x80, BS_DEFPUSHBUTTON, 130, 14)};
    auto bytes = write_dialog_template(d);
    dialog = CreateDialogIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()), nullptr,
                                        combo_dialog_proc, 0);
    ASSERT_NE(dialog, nullptr);
    // Routed keys go to the focus of the foreground window, so the dialog has to be in front.
    SetForegroundWindow(dialog);
    // There is no CBS_SORT, so the order of adding gives the indices the tests count on: Normal 0,
    // Slow 1, Slowest 2, Fast 3.
    for (auto text : {u"Normal", u"Slow", u"Slowest", u"Fast"}) {
      SendMessageW(combo(), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
      SendMessageW(edit_combo(), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    }
    // The dialog focused its first control; tests give the focus themselves.
    SetFocus(GetDlgItem(dialog, other_id));
    // The messages left from creation and the focus change are handled first and the log emptied
    // after, so that each test starts with an empty log.
    pump();
    log.clear();
  }
  void TearDown() override {
    // A test that destroys the dialog itself sets the member to null.
    if (dialog) DestroyWindow(dialog);
    notes = nullptr;
  }

  HWND combo() const { return GetDlgItem(dialog, list_id); }
  HWND edit_combo() const { return GetDlgItem(dialog, edit_combo_id); }
  LRESULT selection(HWND c) const { return SendMessageW(c, CB_GETCURSEL, 0, 0); }
  bool dropped(HWND c) const { return SendMessageW(c, CB_GETDROPPEDSTATE, 0, 0) != 0; }

  // IsDialogMessageW comes first, since it gives Tab, Enter and Escape their meaning in a dialog;
  // what it leaves is dispatched as usual. The limit keeps endless posting from hanging a test.
  void pump() {
    MSG msg;
    for (int i = 0; i < 1000 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
      if (!IsDialogMessageW(dialog, &msg)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
  }
  void press(UINT virtual_key) {
    key(virtual_key, true);
    key(virtual_key, false);
    pump();
  }
  // Alt is pumped before the other key goes down and released after it, so the combo box sees the
  // key while Alt is held.
  void press_with_alt(UINT virtual_key) {
    key(VK_MENU, true);
    pump();
    press(virtual_key);
    key(VK_MENU, false);
    pump();
  }
  // Feeds in a finished character with no key press around it, so it does not depend on a keyboard
  // layout.
  void type(char16_t c) {
    character(c);
    pump();
  }
  void click_at(POINT screen) {
    mouse(screen, WM_LBUTTONDOWN, MK_LBUTTON);
    mouse(screen, WM_LBUTTONUP, 0);
    pump();
  }
  POINT centre_of(HWND window) const {
    RECT r{};
    GetWindowRect(window, &r);
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  // The screen point of an item in the open list of a combo box.
  POINT list_item(HWND c, int index) const {
    RECT list{};
    SendMessageW(c, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&list));
    auto height = static_cast<int>(SendMessageW(c, CB_GETITEMHEIGHT, 0, 0));
    // The added 1 skips the list's top border. With items 20 high, item 2 has its middle at top +
    // 1 + 40 + 10 = top + 51. This holds while the list is not scrolled.
    return POINT{list.left + 10, list.top + 1 + index * height + height / 2};
  }
  // Finds the list's window by the point just inside its rectangle. Call it only while the list is
  // open; otherwise whatever lies there is returned.
  HWND open_list(HWND c) const {
    RECT list{};
    SendMessageW(c, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&list));
    return WindowFromPoint(POINT{list.left + 5, list.top + 5});
  }
  std::u16string text_w(HWND c) const {
    char16_t buffer[64] = {};
    GetWindowTextW(c, buffer, 64);
    return buffer;
  }
  // The notifications of one control since the last look, codes only.
  std::vector<int> codes_of(int id) {
    std::vector<int> codes;
    for (auto& [from, code] : log)
      if (from == id) codes.push_back(code);
    // The whole log is emptied, including entries of other controls, so ask for the control that
    // matters before anything else reads the log.
    log.clear();
    return codes;
  }

  std::vector<std::pair<int, int>> log;
  HWND dialog = nullptr;
};

TEST_F(ComboBoxTest, TheFieldIsAsTallAsItsTextAndTheListOpensBelowIt) {
  RECT field{}, list{};
  GetWindowRect(combo(), &field);
  auto item_height = static_cast<int>(SendMessageW(combo(), CB_GETITEMHEIGHT, 0, 0));
  // An index of -1 stands for the field instead of an item.
  EXPECT_EQ(field.bottom - field.top, SendMessageW(combo(), CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0));
  EXPECT_LT(field.bottom - field.top, 2 * item_height + 10);  // not the 76 units of the template
  SendMessageW(combo(), CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&list));
  EXPECT_EQ(list.top, field.bottom);
  EXPECT_EQ(list.left, field.left);
  // The 2 is the border, one pixel above and one below. The list's rectangle can be asked for
  // while it is closed.
  EXPECT_EQ(list.bottom - list.top, 4 * item_height + 2);  // four items fit
  // Heights set by the program: the field's (-1) and the items'.
  EXPECT_EQ(SendMessageW(combo(), CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), 30), CB_OKAY);
  EXPECT_EQ(SendMessageW(combo(), CB_SETITEMHEIGHT, 0, 20), CB_OKAY);
  // A height of zero is refused and the 20 set before stays, as the next checks show: the list is
  // then 4 * 20 + 2 = 82 high.
  EXPECT_EQ(SendMessageW(combo(), CB_SETITEMHEIGHT, 0, 0), CB_ERR);
  GetWindowRect(combo(), &field);
  EXPECT_EQ(field.bottom - field.top, 30);
  EXPECT_EQ(SendMessageW(combo(), CB_GETITEMHEIGHT, 0, 0), 20);
  SendMessageW(combo(), CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&list));
  EXPECT_EQ(list.bottom - list.top, 4 * 20 + 2);
  // Other controls below are reachable: the combo box does not cover them.
  EXPECT_EQ(WindowFromPoint(centre_of(GetDlgItem(dialog, other_id))), GetDlgItem(dialog, other_id));
}

TEST_F(ComboBoxTest, ArrowsAndLettersSelectWhileClosedWithOneNotificationEach) {
  SetFocus(combo());
  EXPECT_EQ(codes_of(list_id), std::vector<int>{CBN_SETFOCUS});
  press(VK_DOWN);
  EXPECT_EQ(selection(combo()), 0);
  press(VK_DOWN);
  EXPECT_EQ(selection(combo()), 1);
  EXPECT_EQ(text_w(combo()), u"Slow");
  // The search starts after the current item, so from Slow at 1 it reaches Slowest at 2 before it
  // would come round to Slow again.
  type(u's');  // the next item starting with s
  EXPECT_EQ(text_w(combo()), u"Slowest");
  press(VK_HOME);
  EXPECT_EQ(selection(combo()), 0);
  // The selection cannot move, so nothing is announced. The four codes below belong to the two
  // Downs, the letter and Home.
  press(VK_UP);  // already the first
  EXPECT_EQ(codes_of(list_id), (std::vector<int>{CBN_SELCHANGE, CBN_SELCHANGE, CBN_SELCHANGE, CBN_SELCHANGE}));
  EXPECT_FALSE(dropped(combo()));
  // Enter on a closed list is the dialog's: it presses the default button.
  press(VK_RETURN);
  EXPECT_EQ(codes_of(IDOK), std::vector<int>{BN_CLICKED});
}

TEST_F(ComboBoxTest, F4OpensAndEnterKeepsWhatTheArrowsChose) {
  SetFocus(combo());
  // A selection set by message is not announced. Clearing the log afterwards removes the focus
  // notification.
  SendMessageW(combo(), CB_SETCURSEL, 1, 0);
  log.clear();
  press(VK_F4);
  EXPECT_TRUE(dropped(combo()));
  HWND list = open_list(combo());
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(IsWindowVisible(list));
  EXPECT_NE(list, combo());
  EXPECT_EQ(GetFocus(), combo());  // the list never takes the focus
  // With the list open an arrow changes the selection straight away, so CBN_SELCHANGE comes before
  // Enter's CBN_SELENDOK.
  press(VK_DOWN);
  EXPECT_EQ(selection(combo()), 2);
  press(VK_RETURN);
  EXPECT_FALSE(dropped(combo()));
  EXPECT_FALSE(IsWindowVisible(list));
  EXPECT_EQ(selection(combo()), 2);
  EXPECT_EQ(codes_of(list_id), (std::vector<int>{CBN_DROPDOWN, CBN_SELCHANGE, CBN_SELENDOK, CBN_CLOSEUP}));
  EXPECT_TRUE(codes_of(IDOK).empty());  // the open list took Enter
}

TEST_F(ComboBoxTest, EnterTakesTheItemTheMouseHighlights) {
  SetFocus(combo());
  press(VK_F4);
  // Moving the mouse only highlights: the item becomes the selection when Enter is pressed.
  mouse(list_item(combo(), 3), WM_MOUSEMOVE, 0);
  pump();
  press(VK_RETURN);
  EXPECT_FALSE(dropped(combo()));
  EXPECT_EQ(selection(combo()), 3);
  // Arrows take over from the mouse again.
  press(VK_F4);
  mouse(list_item(combo(), 1), WM_MOUSEMOVE, 0);
  pump();
  // The arrow moves on from the selected item, not from the highlighted one: the selection is 3
  // and the mouse is over 1, and Up gives 2 where counting from the mouse would give 0.
  press(VK_UP);
  press(VK_RETURN);
  EXPECT_EQ(selection(combo()), 2);
}

TEST_F(ComboBoxTest, EscapeOrAltUpCloseTheListEscapeUndoingTheChoice) {
  SetFocus(combo());
  SendMessageW(combo(), CB_SETCURSEL, 1, 0);
  log.clear();
  press_with_alt(VK_DOWN);
  ASSERT_TRUE(dropped(combo()));
  // This moves the selection from 1 to 2. Escape puts 1 back, and that change is announced by a
  // second CBN_SELCHANGE after the list has closed.
  press(VK_DOWN);
  press(VK_ESCAPE);
  EXPECT_FALSE(dropped(combo()));
  EXPECT_EQ(selection(combo()), 1);
  EXPECT_EQ(codes_of(list_id),
            (std::vector<int>{CBN_DROPDOWN, CBN_SELCHANGE, CBN_SELENDCANCEL, CBN_CLOSEUP, CBN_SELCHANGE}));
  EXPECT_TRUE(codes_of(IDCANCEL).empty());  // the open list took Escape
  press_with_alt(VK_DOWN);
  press(VK_DOWN);
  // Unlike Escape, Alt+Up accepts what the arrows chose, so the selection stays at 2.
  press_with_alt(VK_UP);
  EXPECT_FALSE(dropped(combo()));
  EXPECT_EQ(selection(combo()), 2);
}

TEST_F(ComboBoxTest, AClickOpensTheListAndAClickOnAnItemChoosesIt) {
  // The press takes the focus and opens the list; the release over the field must leave it open.
  click_at(centre_of(combo()));
  EXPECT_EQ(GetFocus(), combo());
  ASSERT_TRUE(dropped(combo()));
  EXPECT_EQ(codes_of(list_id), (std::vector<int>{CBN_SETFOCUS, CBN_DROPDOWN}));
  click_at(list_item(combo(), 2));
  EXPECT_FALSE(dropped(combo()));
  EXPECT_EQ(selection(combo()), 2);
  EXPECT_EQ(text_w(combo()), u"Slowest");
  // The choice is announced once the list has closed.
  EXPECT_EQ(codes_of(list_id), (std::vector<int>{CBN_SELENDOK, CBN_CLOSEUP, CBN_SELCHANGE}));
  EXPECT_EQ(GetCapture(), nullptr);
}

// One gesture instead of two clicks: the button stays down from the field to the item, and its
// release there makes the choice.
TEST_F(ComboBoxTest, PressingOnTheFieldAndReleasingOnAnItemChoosesIt) {
  POINT field = centre_of(combo());
  mouse(field, WM_LBUTTONDOWN, MK_LBUTTON);
  // The list has to be open before the mouse moves on to it, so the press is handled on its own.
  pump();
  ASSERT_TRUE(dropped(combo()));
  POINT target = list_item(combo(), 3);
  mouse(target, WM_MOUSEMOVE, MK_LBUTTON);
  mouse(target, WM_LBUTTONUP, 0);
  pump();
  EXPECT_FALSE(dropped(combo()));
  EXPECT_EQ(selection(combo()), 3);
}

TEST_F(ComboBoxTest, AClickOutsideOrTheFocusLeavingCancelsTheOpenList) {
  SendMessageW(combo(), CB_SETCURSEL, 0, 0);
  click_at(centre_of(combo()));
  ASSERT_TRUE(dropped(combo()));
  log.clear();
  RECT dialog_area{};
  GetWindowRect(dialog, &dialog_area);
  // The dialog's bottom right corner is clear of both the field and its list.
  click_at(POINT{dialog_area.right - 5, dialog_area.bottom - 5});
  EXPECT_FALSE(dropped(combo()));
  EXPECT_EQ(selection(combo()), 0);
  EXPECT_EQ(codes_of(list_id), (std::vector<int>{CBN_SELENDCANCEL, CBN_CLOSEUP}));
  EXPECT_EQ(GetCapture(), nullptr);

  // The click outside closed the list but did not take the focus from the combo box, so F4 still
  // reaches it.
  press(VK_F4);
  ASSERT_TRUE(dropped(combo()));
  log.clear();
  // SetFocus sends its messages directly, so nothing needs pumping. The list has to be cancelled
  // and closed before the combo box reports losing the focus.
  SetFocus(GetDlgItem(dialog, other_id));
  EXPECT_FALSE(dropped(combo()));
  EXPECT_EQ(codes_of(list_id), (std::vector<int>{CBN_SELENDCANCEL, CBN_CLOSEUP, CBN_KILLFOCUS}));
}

TEST_F(ComboBoxTest, ALongListScrollsByItsBarAndTheWheelAndStaysOpen) {
  HWND c = combo();
  // With the four from SetUp this makes 20 items, more than the list shows at once, so it gets a
  // scroll bar.
  for (int i = 0; i < 16; ++i) {
    std::u16string text = u"More " + std::u16string(1, static_cast<char16_t>(u'a' + i));
    SendMessageW(c, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
  }
  SetFocus(c);
  press(VK_F4);
  HWND list = open_list(c);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(SendMessageW(list, LB_GETTOPINDEX, 0, 0), 0);
  RECT area{};
  GetWindowRect(list, &area);
  click_at(POINT{area.right - 9, area.bottom - 9});  // the bar's down arrow
  EXPECT_EQ(SendMessageW(list, LB_GETTOPINDEX, 0, 0), 1);
  EXPECT_TRUE(dropped(c));
  // The combo box itself holds the mouse while the list is open, which is how it learns of clicks
  // outside. Using the scroll bar must not lose that capture.
  EXPECT_EQ(GetCapture(), c);
  // The distance is the signed high word of wparam. One notch down scrolls three lines, taking the
  // top item from 1 to 4.
  SendMessageW(c, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA)), 0);
  EXPECT_EQ(SendMessageW(list, LB_GETTOPINDEX, 0, 0), 4);
  press(VK_ESCAPE);
  log.clear();
  // Closed, the wheel moves the selection.
  SendMessageW(c, CB_SETCURSEL, 5, 0);
  // On a closed list one notch moves the selection by a single item, here up from 5 to 4, and is
  // announced like a key press.
  SendMessageW(c, WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), 0);
  EXPECT_EQ(selection(c), 4);
  EXPECT_EQ(codes_of(list_id), std::vector<int>{CBN_SELCHANGE});
}

TEST_F(ComboBoxTest, DisablingOrDestroyingTheComboBoxTakesItsOpenListAlong) {
  SetFocus(combo());
  press(VK_F4);
  HWND list = open_list(combo());
  ASSERT_NE(list, nullptr);
  // The list is a window of its own and would stay on the screen unless the combo box closed it
  // when disabled. It is hidden here, not destroyed, as its handle is still asked about below.
  EnableWindow(combo(), FALSE);
  EXPECT_FALSE(dropped(combo()));
  EXPECT_FALSE(IsWindowVisible(list));
  EnableWindow(combo(), TRUE);
  SetFocus(combo());
  press(VK_F4);
  ASSERT_TRUE(dropped(combo()));
  DestroyWindow(dialog);
  // Keeps TearDown from destroying the dialog a second time.
  dialog = nullptr;
  EXPECT_FALSE(IsWindow(list));
  EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(ComboBoxTest, CbShowDropDownOpensAndClosesWithTheSameNotifications) {
  EXPECT_TRUE(SendMessageW(combo(), CB_SHOWDROPDOWN, TRUE, 0));
  EXPECT_TRUE(dropped(combo()));
  // Opening an open list does nothing, so CBN_DROPDOWN appears once. Closing by message counts as
  // accepting, hence CBN_SELENDOK.
  SendMessageW(combo(), CB_SHOWDROPDOWN, TRUE, 0);  // already open
  SendMessageW(combo(), CB_SHOWDROPDOWN, FALSE, 0);
  EXPECT_FALSE(dropped(combo()));
  EXPECT_EQ(codes_of(list_id), (std::vector<int>{CBN_DROPDOWN, CBN_SELENDOK, CBN_CLOSEUP}));
}

TEST_F(ComboBoxTest, ItemMessagesAnswerLikeTheList) {
  HWND c = combo();
  struct row {
    UINT message;
    WPARAM wparam;
    const char16_t* text;
    LRESULT answer;
  };
  // The rows run in order on one combo box, and later ones depend on earlier ones: First is
  // inserted at 0, measured as 5 characters and deleted again, which leaves 4 items, so deleting
  // index 4 fails. Searches begin after the index given, -1 meaning from the start, and ignore
  // case.
  const row rows[] = {
      {CB_GETCOUNT, 0, nullptr, 4},
      {CB_FINDSTRING, static_cast<WPARAM>(-1), u"slo", 1},
      {CB_FINDSTRING, 1, u"slo", 2},
      {CB_FINDSTRING, 2, u"slo", 1},  // wraps around
      {CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), u"SLOWEST", 2},
      {CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), u"Slo", CB_ERR},
      {CB_INSERTSTRING, 0, u"First", 0},
      {CB_INSERTSTRING, 9, u"Nowhere", CB_ERR},
      {CB_GETLBTEXTLEN, 0, nullptr, 5},
      {CB_GETLBTEXTLEN, 7, nullptr, CB_ERR},
      {CB_DELETESTRING, 0, nullptr, 4},
      {CB_DELETESTRING, 4, nullptr, CB_ERR},
      {CB_SETCURSEL, 9, nullptr, CB_ERR},
      {CB_GETCURSEL, 0, nullptr, CB_ERR},
      {CB_SELECTSTRING, static_cast<WPARAM>(-1), u"fa", 3},
      {CB_GETCURSEL, 0, nullptr, 3},
      {CB_SELECTSTRING, static_cast<WPARAM>(-1), u"none", CB_ERR},
      {CB_GETCURSEL, 0, nullptr, 3},  // a failed search keeps the selection
      {CB_SETITEMDATA, 1, nullptr, TRUE},
      {CB_GETITEMDATA, 7, nullptr, CB_ERR},
      {CB_LIMITTEXT, 5, nullptr, CB_ERR},  // a drop-down list has no edit
  };
  for (const row& r : rows) {
    // For CB_SETITEMDATA the parameter is a plain value, which is read back after the loop; in the
    // other rows it is the text, or 0 where there is none.
    LPARAM lparam = r.message == CB_SETITEMDATA ? 0x5151 : reinterpret_cast<LPARAM>(r.text);
    EXPECT_EQ(SendMessageW(c, r.message, r.wparam, lparam), r.answer) << std::hex << r.message;
  }
  EXPECT_EQ(SendMessageW(c, CB_GETITEMDATA, 1, 0), 0x5151);
  EXPECT_EQ(text_w(c), u"Fast");
  // A drop-down list selects the item of a text it is given.
  EXPECT_EQ(SendMessageW(c, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"slow")), TRUE);
  // The whole text has to match, so slow finds Slow and not Slowest. A text that matches no item
  // fails and leaves the selection as it was.
  EXPECT_EQ(selection(c), 1);
  EXPECT_EQ(SendMessageW(c, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"no such item")), CB_ERR);
  EXPECT_EQ(selection(c), 1);
  EXPECT_TRUE(codes_of(list_id).empty());  // nothing a program does is announced
  SendMessageW(c, CB_RESETCONTENT, 0, 0);
  EXPECT_EQ(SendMessageW(c, CB_GETCOUNT, 0, 0), 0);
  EXPECT_EQ(text_w(c), u"");
}

TEST_F(ComboBoxTest, TextsAddedInOneCharacterSetReadBackInTheOther) {
  HWND c = combo();
  SendMessageW(c, CB_RESETCONTENT, 0, 0);
  // The literal is split because a hexadecimal escape takes in all the hex digits that follow, and
  // the a of "ais" is one. In code page 1252, 0xE7 is a c with cedilla and 0x80 the euro sign.
  EXPECT_EQ(SendMessageA(c, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("Fran\xE7" "ais \x80")), 0);
  EXPECT_EQ(SendMessageW(c, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"Espa\u00f1ol")), 1);
  char16_t wide[32] = {};
  // Lengths count characters without the terminating null: ten for the first text and seven for
  // the second.
  EXPECT_EQ(SendMessageW(c, CB_GETLBTEXTLEN, 0, 0), 10);
  EXPECT_EQ(SendMessageW(c, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(wide)), 10);
  EXPECT_EQ(std::u16string(wide), u"Fran\u00e7ais \u20ac");
  char narrow[32] = {};
  EXPECT_EQ(SendMessageA(c, CB_GETLBTEXTLEN, 1, 0), 7);
  EXPECT_EQ(SendMessageA(c, CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(narrow)), 7);
  EXPECT_STREQ(narrow, "Espa\xF1ol");
  EXPECT_EQ(SendMessageA(c, CB_GETLBTEXT, 5, reinterpret_cast<LPARAM>(narrow)), CB_ERR);
  EXPECT_EQ(SendMessageA(c, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("espa\xF1ol")), 1);
  // Besides testing the search, this selects item 0, whose text the window text below has to
  // repeat.
  EXPECT_EQ(SendMessageA(c, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("Fran")), 0);
  // The window text is the selected item's, in either set.
  char title[32] = {};
  EXPECT_EQ(GetWindowTextA(c, title, 32), 10);
  EXPECT_STREQ(title, "Fran\xE7" "ais \x80");
  EXPECT_EQ(text_w(c), u"Fran\u00e7ais \u20ac");
  EXPECT_EQ(GetWindowTextLengthA(c), 10);
}

// What SetWindowLongPtrA returned for the previous procedure. It may be a handle and not an
// address, so it is called through CallWindowProcA only.
WNDPROC combo_before_subclass = nullptr;
thread_local std::string narrow_seen;

LRESULT CALLBACK narrow_subclass(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // The text is copied because a translated string need only last as long as the message.
  if (message == CB_ADDSTRING) narrow_seen = reinterpret_cast<const char*>(lparam);
  return CallWindowProcA(combo_before_subclass, window, message, wparam, lparam);
}

TEST_F(ComboBoxTest, ANarrowSubclassSeesNarrowTextFromAWideCaller) {
  HWND c = combo();
  // Installing the procedure with the A function marks the window as narrow, so a message sent
  // wide has its text translated before this procedure sees it and back again on the way to the
  // combo box.
  combo_before_subclass = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(c, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(narrow_subclass)));
  EXPECT_EQ(SendMessageW(c, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"Gr\u00fc\u00dfe")), 4);
  EXPECT_EQ(narrow_seen, "Gr\xFC\xDF" "e");
  char16_t wide[16] = {};
  EXPECT_EQ(SendMessageW(c, CB_GETLBTEXT, 4, reinterpret_cast<LPARAM>(wide)), 5);
  EXPECT_EQ(std::u16string(wide), u"Gr\u00fc\u00dfe");
  // Put back before TearDown, so the destruction runs through the original procedure alone.
  SetWindowLongPtrA(c, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(combo_before_subclass));
}

TEST_F(ComboBoxTest, ASuperclassOfTheComboBoxHasItsTextsTranslatedToo) {
  WNDCLASSW wc{};
  ASSERT_TRUE(GetClassInfoW(nullptr, u"ComboBox", &wc));
  // The class is a copy of ComboBox under another name, with the same procedure. Translation of
  // texts in messages must therefore not depend on the class being called ComboBox.
  wc.lpszClassName = u"orx-test-super-combo";
  RegisterClassW(&wc);
  HWND c = CreateWindowExW(0, u"orx-test-super-combo", u"", WS_CHILD | CBS_DROPDOWNLIST, 0, 0, 80, 80, dialog,
                           nullptr, nullptr, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(SendMessageA(c, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("na\xEFve")), 0);
  char16_t wide[16] = {};
  EXPECT_EQ(SendMessageW(c, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(wide)), 5);
  EXPECT_EQ(std::u16string(wide), u"na\u00efve");
  DestroyWindow(c);
}

TEST_F(ComboBoxTest, AnOwnerDrawnComboWithoutStringsKeepsItsValuesAsData) {
  // Owner-drawn without CBS_HASSTRINGS: the parameter of CB_ADDSTRING is kept as the item's data
  // and is never a text to translate.
  HWND owner_drawn = CreateWindowExA(0, "ComboBox", "", WS_CHILD | CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED, 0, 0, 50, 80,
                                     dialog, nullptr, nullptr, nullptr);
  ASSERT_NE(owner_drawn, nullptr);
  // Values that are no pointers: read as text they would crash.
  EXPECT_EQ(SendMessageA(owner_drawn, CB_ADDSTRING, 0, 0x77), 0);
  EXPECT_EQ(SendMessageA(owner_drawn, CB_ADDSTRING, 0, 0x99), 1);
  EXPECT_EQ(SendMessageA(owner_drawn, CB_GETITEMDATA, 1, 0), 0x99);
  EXPECT_EQ(SendMessageA(owner_drawn, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), 0x77), 0);
  LPARAM data = 0;
  // Without strings CB_GETLBTEXT copies the item's value itself, so the buffer must hold an LPARAM
  // and the answer is its size in bytes.
  EXPECT_EQ(SendMessageA(owner_drawn, CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(&data)), LRESULT{sizeof data});
  EXPECT_EQ(data, 0x99);
  DestroyWindow(owner_drawn);
}

TEST_F(ComboBoxTest, ADropDownTypesInItsEditAndArrowsFillItFromTheList) {
  HWND c = edit_combo();
  SetFocus(c);
  // The combo box hands the focus on to the edit inside it, so the focused window is its child.
  HWND edit = GetFocus();
  ASSERT_NE(edit, c);
  EXPECT_EQ(GetParent(edit), c);
  type(u'S');
  type(u'p');
  EXPECT_EQ(text_w(c), u"Sp");
  EXPECT_EQ(SendMessageW(c, CB_GETCURSEL, 0, 0), CB_ERR);
  // Each typed character gives one CBN_EDITUPDATE followed by one CBN_EDITCHANGE.
  EXPECT_EQ(codes_of(edit_combo_id), (std::vector<int>{CBN_SETFOCUS, CBN_EDITUPDATE, CBN_EDITCHANGE, CBN_EDITUPDATE,
                                                        CBN_EDITCHANGE}));
  press(VK_DOWN);
  EXPECT_EQ(selection(c), 0);
  EXPECT_EQ(text_w(c), u"Normal");
  DWORD start = 0, end = 0;
  SendMessageW(c, CB_GETEDITSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(end, 6u);  // the item's text stands selected
  EXPECT_EQ(codes_of(edit_combo_id), std::vector<int>{CBN_SELCHANGE});  // not an edit change
  // An empty selection at the end lets the next characters be appended; with the text still
  // selected, the first would replace it.
  EXPECT_TRUE(SendMessageW(c, CB_SETEDITSEL, 0, MAKELPARAM(6, 6)));
  // Normal has 6 characters, so a limit of 7 admits the exclamation mark and refuses the question
  // mark, which is why a single pair of edit codes follows.
  EXPECT_TRUE(SendMessageW(c, CB_LIMITTEXT, 7, 0));
  type(u'!');
  type(u'?');
  EXPECT_EQ(text_w(c), u"Normal!");
  EXPECT_EQ(codes_of(edit_combo_id), (std::vector<int>{CBN_EDITUPDATE, CBN_EDITCHANGE}));
  // Text set by the program is not announced: the only code left at the end is CBN_KILLFOCUS.
  SetWindowTextW(c, u"typed");
  EXPECT_EQ(text_w(c), u"typed");
  // Moving into the edit from the combo box is not a focus change; leaving is.
  SetFocus(c);
  SetFocus(GetDlgItem(dialog, other_id));
  EXPECT_EQ(codes_of(edit_combo_id), std::vector<int>{CBN_KILLFOCUS});
}

TEST_F(ComboBoxTest, TheDialogChoosesTheColoursOfADropDownsEdit) {
  // The surface stores pixels as 0xRRGGBB, whereas the brush takes a COLORREF with red in the low
  // byte, so the same red is written in two ways.
  constexpr uint32_t red = 0xFF0000;
  edit_brush = CreateSolidBrush(0x000000FF);
  // The edit was already painted without the brush, so it must be made to paint again.
  InvalidateRect(edit_combo(), nullptr, TRUE);
  UpdateWindow(dialog);
  HWND edit = GetWindow(edit_combo(), GW_CHILD);
  ASSERT_NE(edit, nullptr);
  RECT area{}, top{};
  GetWindowRect(edit, &area);
  GetWindowRect(dialog, &top);
  auto pixels = user::top_level_pixels(dialog);
  // The surface belongs to the dialog as a whole, so screen positions have the dialog's corner
  // subtracted. The edit is empty, and this point near its lower right corner shows plain
  // background.
  EXPECT_EQ(pixels->get(area.right - top.left - 4, area.bottom - top.top - 2) & 0xFFFFFF, red);
  DeleteObject(edit_brush);
  // The dialog procedure of later tests on this thread would otherwise go on returning a deleted
  // brush.
  edit_brush = nullptr;
}

TEST_F(ComboBoxTest, TypingIntoAnOpenDropDownPointsAtTheItemItStarts) {
  HWND c = edit_combo();
  SetFocus(c);
  press(VK_F4);
  ASSERT_TRUE(dropped(c));
  // Slow would fit two items; the added e leaves only Slowest. Enter then replaces the typed text
  // with the item's own spelling.
  for (char16_t ch : std::u16string(u"slowe")) type(ch);
  press(VK_RETURN);
  EXPECT_FALSE(dropped(c));
  EXPECT_EQ(selection(c), 2);
  EXPECT_EQ(text_w(c), u"Slowest");
  // Text that starts no item stays as typed.
  press(VK_F4);
  for (char16_t ch : std::u16string(u"zz")) type(ch);
  press(VK_RETURN);
  EXPECT_EQ(text_w(c), u"zz");
  // The text and the selection may differ: the field shows zz while Slowest is still the selected
  // item.
  EXPECT_EQ(selection(c), 2);
}

TEST_F(ComboBoxTest, TabbingIntoADropDownSelectsItsTextAndTabbingOutLeavesIt) {
  SetWindowTextW(edit_combo(), u"typed");
  SetFocus(combo());
  press(VK_TAB);
  ASSERT_EQ(GetParent(GetFocus()), edit_combo());
  // The starting values differ from the expected 0 and 5, so a message that goes unanswered fails
  // the test.
  DWORD start = 1, end = 0;
  SendMessageW(edit_combo(), CB_GETEDITSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(end, 5u);
  press(VK_TAB);
  EXPECT_EQ(GetFocus(), GetDlgItem(dialog, other_id));
  EXPECT_EQ(codes_of(edit_combo_id), (std::vector<int>{CBN_SETFOCUS, CBN_KILLFOCUS}));
}

TEST_F(ComboBoxTest, ADropDownOpensFromItsButtonAndTakesEnterWhileOpen) {
  HWND c = edit_combo();
  RECT r{};
  GetWindowRect(c, &r);
  // Five pixels from the right edge is on the drop-down button and not in the edit.
  click_at(POINT{r.right - 5, (r.top + r.bottom) / 2});
  ASSERT_TRUE(dropped(c));
  EXPECT_EQ(GetParent(GetFocus()), c);
  // Nothing is selected at first, so the first Down chooses Normal and the second Slow.
  press(VK_DOWN);
  press(VK_DOWN);
  press(VK_RETURN);
  EXPECT_FALSE(dropped(c));
  EXPECT_EQ(text_w(c), u"Slow");
  EXPECT_TRUE(codes_of(IDOK).empty());
}

TEST_F(ComboBoxTest, ASimpleComboShowsItsListBelowTheEditAlways) {
  // A simple combo box has no closed state: its list is part of the window, which therefore keeps
  // its full height.
  HWND c = CreateWindowExW(0, u"ComboBox", u"", WS_CHILD | WS_VISIBLE | CBS_SIMPLE, 250, 10, 120, 120, dialog,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(other_id + 1)), nullptr, nullptr);
  ASSERT_NE(c, nullptr);
  for (auto text : {u"red", u"green", u"blue"}) SendMessageW(c, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
  RECT area{};
  GetWindowRect(c, &area);
  EXPECT_EQ(area.bottom - area.top, 120);  // the list takes the height below the field
  click_at(list_item(c, 1));
  EXPECT_EQ(selection(c), 1);
  EXPECT_EQ(text_w(c), u"green");
  EXPECT_EQ(GetParent(GetFocus()), c);
  press(VK_DOWN);
  EXPECT_EQ(text_w(c), u"blue");
  // There is nothing to drop, so F4 changes nothing. The click and the arrow each give one
  // CBN_SELCHANGE, with no opening or closing codes around them.
  press(VK_F4);
  EXPECT_FALSE(dropped(c));
  EXPECT_EQ(codes_of(other_id + 1), (std::vector<int>{CBN_SETFOCUS, CBN_SELCHANGE, CBN_SELCHANGE}));
  DestroyWindow(c);
}

TEST_F(ComboBoxTest, TheFocusedFieldAndTheOpenListShowTheSelectionHighlighted) {
  constexpr uint32_t navy = 0x000080, white = 0xFFFFFF;
  HWND c = combo();
  SendMessageW(c, CB_SETCURSEL, 1, 0);
  SetFocus(c);
  UpdateWindow(dialog);
  UpdateWindow(c);
  RECT field{};
  GetWindowRect(c, &field);
  RECT dialog_area{};
  GetWindowRect(dialog, &dialog_area);
  auto pixels = user::top_level_pixels(dialog);
  ASSERT_NE(pixels, nullptr);
  // Right of the text, left of the button.
  int x = field.right - dialog_area.left - 25, y = (field.top + field.bottom) / 2 - dialog_area.top;
  // The selected text does not reach this point, so it shows the highlight behind it.
  EXPECT_EQ(pixels->get(x, y) & 0xFFFFFF, navy);

  press(VK_F4);
  HWND list = open_list(c);
  ASSERT_NE(list, nullptr);
  UpdateWindow(list);
  // The open list is a top-level window with its own surface, so its points are relative to its
  // own corner and not the dialog's.
  auto list_pixels = user::top_level_pixels(list);
  ASSERT_NE(list_pixels, nullptr);
  RECT list_area{};
  GetWindowRect(list, &list_area);
  // Reads the background of an item at its middle height, near the right edge and clear of the
  // short texts.
  auto row = [&](int index) {
    POINT p = list_item(c, index);
    return list_pixels->get(list_area.right - list_area.left - 8, p.y - list_area.top) & 0xFFFFFF;
  };
  EXPECT_EQ(row(1), navy);
  EXPECT_EQ(row(0), white);
  EXPECT_EQ(row(2), white);
  press(VK_DOWN);
  UpdateWindow(list);
  EXPECT_EQ(row(1), white);
  EXPECT_EQ(row(2), navy);
  // The field is not marked while the list is open.
  UpdateWindow(c);
  // The surface obtained at the start is read again here, so it must follow later painting and not
  // be a snapshot.
  EXPECT_EQ(pixels->get(x, y) & 0xFFFFFF, white);
}

}  // namespace

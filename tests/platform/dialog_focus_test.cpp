// The focus inside a dialog through the layer's API: kept across
// deactivation, moved by WM_NEXTDLGCTL, and the default-button look that
// follows it from push button to push button and back to the default id.
#include <windows.h>

#include "tests/platform/support/dialog_builder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace orx::test;

constexpr int id_edit = 10, id_ok = IDOK, id_other = 11, id_disabled = 12, id_last = 13, id_drawn = 14;

// TRUE for WM_DRAWITEM says the owner-drawn button has been painted, though nothing is drawn. TRUE
// for WM_INITDIALOG lets the dialog choose the first focus itself.
INT_PTR CALLBACK focus_proc(HWND, UINT message, WPARAM, LPARAM) {
  if (message == WM_DRAWITEM) return TRUE;
  return message == WM_INITDIALOG;
}

// An edit, OK (the template's default push button), a push button, a
// disabled one, another push button and an owner-drawn one, all tab stops.
HWND sample_dialog() {
  auto d = popup_dialog(WS_VISIBLE, 200, 60);
  d.items.push_back(dialog_item(0x81, id_edit, WS_TABSTOP | WS_BORDER, 4, 4, u"some text"));
  d.items.push_back(dialog_item(0x80, id_ok, WS_TABSTOP | BS_DEFPUSHBUTTON, 4, 20, u"OK"));
  d.items.push_back(dialog_item(0x80, id_other, WS_TABSTOP | BS_PUSHBUTTON, 48, 20, u"Other"));
  d.items.push_back(dialog_item(0x80, id_disabled, WS_TABSTOP | WS_DISABLED | BS_PUSHBUTTON, 92, 20, u"Off"));
  d.items.push_back(dialog_item(0x80, id_last, WS_TABSTOP | BS_PUSHBUTTON, 136, 20, u"Last"));
  d.items.push_back(dialog_item(0x80, id_drawn, WS_TABSTOP | BS_OWNERDRAW, 4, 40, u"Drawn"));
  return create_test_dialog(d, focus_proc);
}

// The low bits of the style hold the kind of button. The default look is a change of that kind
// between BS_PUSHBUTTON and BS_DEFPUSHBUTTON, so it can be read without painting.
DWORD button_type(HWND dialog, int id) {
  return static_cast<DWORD>(GetWindowLongW(GetDlgItem(dialog, id), GWL_STYLE)) & BS_TYPEMASK;
}

HWND item(HWND dialog, int id) { return GetDlgItem(dialog, id); }

TEST(DialogFocusTest, TheFirstTabStopHasTheFocusWithItsTextSelected) {
  HWND dialog = sample_dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(GetFocus(), item(dialog, id_edit));
  // Seeded with values other than the expected 0 and 9, so an answer that writes nothing fails.
  // The edit's "some text" has 9 characters.
  DWORD start = 1, end = 0;
  SendMessageW(item(dialog, id_edit), EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(end, 9u);
  DestroyWindow(dialog);
}

TEST(DialogFocusTest, WmNextDlgCtlMovesToTheNextThePreviousOrTheGivenControl) {
  HWND dialog = sample_dialog();
  ASSERT_NE(dialog, nullptr);
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"orx-test-focus-stranger";
  RegisterClassW(&wc);
  HWND stranger = CreateWindowExW(0, u"orx-test-focus-stranger", u"", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr,
                                  nullptr, nullptr);
  // lParam decides how wParam is read: when FALSE, 0 asks for the next control and 1 for the
  // previous; when TRUE, wParam is the handle of the control to focus.
  struct row {
    int from;
    WPARAM wparam;  // a control id when by_handle
    bool by_handle;
    int expected;
  };
  const row rows[] = {
      {id_edit, 0, false, id_ok},       {id_other, 0, false, id_last},   // the disabled one is skipped
      {id_drawn, 0, false, id_edit},    // wraps to the first
      {id_edit, 1, false, id_drawn},    // previous, wrapping to the last
      {id_last, 1, false, id_other},    {id_edit, id_last, true, id_last},
      {id_ok, 0, true, id_ok},          // a null control: nothing moves
  };
  for (const row& r : rows) {
    // Puts the focus on the row's start with the handle form, so no row depends on where the one
    // before ended.
    SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(item(dialog, r.from)), TRUE);
    ASSERT_EQ(GetFocus(), item(dialog, r.from));
    // By handle, a zero id becomes a null control; otherwise the number goes through as it is.
    WPARAM wparam = r.by_handle ? reinterpret_cast<WPARAM>(r.wparam ? item(dialog, static_cast<int>(r.wparam)) : nullptr)
                                : r.wparam;
    SendMessageW(dialog, WM_NEXTDLGCTL, wparam, r.by_handle);
    EXPECT_EQ(GetDlgCtrlID(GetFocus()), r.expected) << r.from << " " << r.wparam;
  }
  SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(stranger), TRUE);  // not a control of the dialog
  // The last row left the focus on OK, and a window from elsewhere must not move it.
  EXPECT_EQ(GetDlgCtrlID(GetFocus()), id_ok);
  DestroyWindow(stranger);
  DestroyWindow(dialog);
}

TEST(DialogFocusTest, TheFocusComesBackAfterDeactivationAndActivation) {
  HWND first = sample_dialog();
  HWND second = sample_dialog();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Setting the focus in an inactive dialog also activates it. So first is active for a moment,
  // the next line brings second back, and each dialog has a focus to remember.
  SendMessageW(first, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(item(first, id_last)), TRUE);
  SendMessageW(second, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(item(second, id_other)), TRUE);
  EXPECT_EQ(GetActiveWindow(), second);
  EXPECT_EQ(GetFocus(), item(second, id_other));

  SetActiveWindow(first);
  EXPECT_EQ(GetFocus(), item(first, id_last));
  SetActiveWindow(second);
  EXPECT_EQ(GetFocus(), item(second, id_other));

  // Hidden and shown again: the same control.
  ShowWindow(second, SW_HIDE);
  SetActiveWindow(first);
  EXPECT_EQ(GetFocus(), item(first, id_last));
  // SW_SHOW activates the window too, so no SetActiveWindow is needed to get the focus back.
  ShowWindow(second, SW_SHOW);
  EXPECT_EQ(GetFocus(), item(second, id_other));

  // A control that went away: the first tab stop instead.
  SetActiveWindow(first);
  // Destroyed while its dialog is inactive, so the remembered control no longer exists when second
  // comes back.
  DestroyWindow(item(second, id_other));
  SetActiveWindow(second);
  EXPECT_EQ(GetFocus(), item(second, id_edit));
  DestroyWindow(first);
  DestroyWindow(second);
}

TEST(DialogFocusTest, TheDefaultButtonLookFollowsTheFocus) {
  HWND dialog = sample_dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(SendMessageW(dialog, DM_GETDEFID, 0, 0), MAKELONG(id_ok, DC_HASDEFID));  // from the template
  struct row {
    const char* step;
    int focus;       // moved there with WM_NEXTDLGCTL, or 0 for DM_SETDEFID below
    int set_def_id;  // DM_SETDEFID first when not 0
    DWORD ok, other, last;
  };
  // The rows build on each other. DM_SETDEFID in the sixth makes Last the default, so the eighth,
  // back on the edit, shows the look on Last where the first showed it on OK.
  const row rows[] = {
      {"edit focused", id_edit, 0, BS_DEFPUSHBUTTON, BS_PUSHBUTTON, BS_PUSHBUTTON},
      {"on a push button", id_other, 0, BS_PUSHBUTTON, BS_DEFPUSHBUTTON, BS_PUSHBUTTON},
      {"to the next one", id_last, 0, BS_PUSHBUTTON, BS_PUSHBUTTON, BS_DEFPUSHBUTTON},
      {"owner-drawn", id_drawn, 0, BS_PUSHBUTTON, BS_PUSHBUTTON, BS_PUSHBUTTON},
      {"back to the edit", id_edit, 0, BS_DEFPUSHBUTTON, BS_PUSHBUTTON, BS_PUSHBUTTON},
      {"another default id", 0, id_last, BS_PUSHBUTTON, BS_PUSHBUTTON, BS_DEFPUSHBUTTON},
      {"leaving a button for it", id_other, 0, BS_PUSHBUTTON, BS_DEFPUSHBUTTON, BS_PUSHBUTTON},
      {"and back", id_edit, 0, BS_PUSHBUTTON, BS_PUSHBUTTON, BS_DEFPUSHBUTTON},
  };
  for (const row& r : rows) {
    // The edit has the focus in the row that uses this, so the look moves to the new default at
    // once, with no focus change.
    if (r.set_def_id) SendMessageW(dialog, DM_SETDEFID, static_cast<WPARAM>(r.set_def_id), 0);
    if (r.focus) SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(item(dialog, r.focus)), TRUE);
    EXPECT_EQ(button_type(dialog, id_ok), r.ok) << r.step;
    EXPECT_EQ(button_type(dialog, id_other), r.other) << r.step;
    EXPECT_EQ(button_type(dialog, id_last), r.last) << r.step;
    // The owner-drawn kind shares the same bits, so writing a push button kind into them would
    // make the button stop asking its dialog to draw it.
    EXPECT_EQ(button_type(dialog, id_drawn), static_cast<DWORD>(BS_OWNERDRAW)) << r.step;
  }
  DestroyWindow(dialog);
}

TEST(DialogFocusTest, TabAndAClickMoveTheDefaultButtonLook) {
  HWND dialog = sample_dialog();
  ASSERT_NE(dialog, nullptr);
  // Tab from the edit to OK, then to Other.
  for (int i = 0; i < 2; ++i) {
    // A dialog handles Tab in its message loop, so the keys are posted and picked up while
    // pump_dialog runs, not sent to the control. The loop stops once Other has the focus, so a
    // second pass happens only if the first fell short.
    PostMessageW(item(dialog, id_edit), WM_KEYDOWN, VK_TAB, 0);
    PostMessageW(GetFocus(), WM_KEYDOWN, VK_TAB, 0);
    pump_dialog(dialog);
    if (GetFocus() == item(dialog, id_other)) break;
  }
  ASSERT_EQ(GetFocus(), item(dialog, id_other));
  EXPECT_EQ(button_type(dialog, id_other), static_cast<DWORD>(BS_DEFPUSHBUTTON));
  EXPECT_EQ(button_type(dialog, id_ok), static_cast<DWORD>(BS_PUSHBUTTON));

  // A click on the edit gives the look back to OK; one on Last takes it.
  for (int id : {id_edit, id_last}) {
    PostMessageW(item(dialog, id), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 3));
    PostMessageW(item(dialog, id), WM_LBUTTONUP, 0, MAKELPARAM(3, 3));
    pump_dialog(dialog);
    EXPECT_EQ(GetFocus(), item(dialog, id));
  }
  EXPECT_EQ(button_type(dialog, id_last), static_cast<DWORD>(BS_DEFPUSHBUTTON));
  EXPECT_EQ(button_type(dialog, id_other), static_cast<DWORD>(BS_PUSHBUTTON));
  EXPECT_EQ(button_type(dialog, id_ok), static_cast<DWORD>(BS_PUSHBUTTON));
  DestroyWindow(dialog);
}

}  // namespace

namespace {

// Answers a message box from inside, since MessageBoxW does not return until a button is pressed.
// The command is posted because the box is only about to be activated; it waits in the queue for
// the box's own loop.
LRESULT CALLBACK ok_answering_hook(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HCBT_ACTIVATE) {
    char16_t name[16] = {};
    GetClassNameW(reinterpret_cast<HWND>(wparam), name, 16);
    // The class name alone would also fit the owner, which is a dialog too and is activated when
    // the box closes.
    if (std::u16string(name) == u"#32770" && GetDlgItem(reinterpret_cast<HWND>(wparam), 0xFFFF))  // the box's text
      PostMessageW(reinterpret_cast<HWND>(wparam), WM_COMMAND, IDOK, 0);
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

TEST(DialogFocusTest, AfterAMessageBoxItsOwnerHasItsFocusBack) {
  HWND owner = sample_dialog();
  ASSERT_NE(owner, nullptr);
  SendMessageW(owner, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(item(owner, id_last)), TRUE);
  HHOOK hook = SetWindowsHookExW(WH_CBT, ok_answering_hook, nullptr, GetCurrentThreadId());
  {
    quit_guard guard;
    EXPECT_EQ(MessageBoxW(owner, u"Done.", u"Owner test", MB_OK), IDOK);
  }
  UnhookWindowsHookEx(hook);
  // MessageBoxW disables its owner while the box is up, so it has to be enabled again by the time
  // the call returns.
  EXPECT_TRUE(IsWindowEnabled(owner));
  EXPECT_EQ(GetActiveWindow(), owner);
  EXPECT_EQ(GetFocus(), item(owner, id_last));
  DestroyWindow(owner);
}

}  // namespace

namespace {

TEST(DialogFocusTest, APageDialogTakesTheFocusWhenShownOrWhenGivenIt) {
  HWND frame = sample_dialog();
  ASSERT_NE(frame, nullptr);
  SendMessageW(frame, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(item(frame, id_other)), TRUE);
  for (DWORD visible : {static_cast<DWORD>(WS_VISIBLE), DWORD{0}}) {
    auto d = popup_dialog(0, 80, 40);
    d.style = WS_CHILD | DS_CONTROL | visible;
    d.items.push_back(dialog_item(0x81, 30, WS_TABSTOP | WS_BORDER, 4, 4, u"page"));
    HWND page = create_test_dialog(d, focus_proc, frame);
    ASSERT_NE(page, nullptr);
    if (visible) {
      EXPECT_EQ(GetFocus(), GetDlgItem(page, 30));  // shown inside the active window: at once
    } else {
      EXPECT_EQ(GetFocus(), item(frame, id_other));  // hidden: left alone
      ShowWindow(page, SW_SHOW);
      SetFocus(page);
      EXPECT_EQ(GetFocus(), GetDlgItem(page, 30));  // the page hands it on
    }
    // Takes the focus out of the page before it is destroyed, so the second pass starts from Other
    // as the first did.
    SendMessageW(frame, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(item(frame, id_other)), TRUE);
    DestroyWindow(page);
  }
  DestroyWindow(frame);
}

}  // namespace

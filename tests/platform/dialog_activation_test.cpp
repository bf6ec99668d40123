// Activation and focus around dialogs: no recursion through DM_GETDEFID or a
// CBT hook that moves the focus on HCBT_ACTIVATE; showing, hiding and
// destroying hand the activation and focus where they belong; "#32770"
// windows made directly; Tab and group navigation through child dialogs.
#include <windows.h>

#include "tests/platform/support/dialog_builder.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using orx::test::create_test_dialog;
using orx::test::dialog_item;
using orx::test::popup_dialog;

// In a dialog template these numbers stand for the predefined Button and Edit classes in place of
// a class name.
constexpr WORD button_class = 0x80, edit_class = 0x81;
constexpr int first_id = 101, second_id = 102, third_id = 103;

int user_messages = 0;

// Gives WM_USER a meaning of its own: it moves the focus, which used to ask
// the procedure for the default id again, without end.
INT_PTR CALLBACK own_wm_user_proc(HWND dialog, UINT message, WPARAM, LPARAM) {
  // DM_GETDEFID has the same value as WM_USER, so asking for the default id lands here too. The
  // limit of 50 ends a recursion before the stack runs out, and the count then shows the failure.
  if (message == WM_USER) {
    if (++user_messages < 50) SetFocus(GetNextDlgTabItem(dialog, GetFocus(), FALSE));
    return TRUE;
  }
  return message == WM_INITDIALOG;
}

INT_PTR CALLBACK plain_proc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

// The first control alone starts a group, so all three share one, and all are tab stops. The third
// is the template's default button.
orx::platform::dialog_description three_controls(DWORD style = WS_VISIBLE) {
  auto d = popup_dialog(style, 120, 60);
  d.items.push_back(dialog_item(edit_class, first_id, WS_TABSTOP | WS_GROUP, 4, 4));
  d.items.push_back(dialog_item(button_class, second_id, WS_TABSTOP | BS_PUSHBUTTON, 4, 20, u"Two"));
  d.items.push_back(dialog_item(button_class, third_id, WS_TABSTOP | BS_DEFPUSHBUTTON, 50, 20, u"Three"));
  return d;
}

// Hands the key straight to IsDialogMessageW, without the message queue, as if typed into the
// focused control. The result is TRUE when the dialog handled it.
BOOL press(HWND dialog, UINT virtual_key) {
  MSG msg{GetFocus(), WM_KEYDOWN, virtual_key, 1, 0, {}};
  return IsDialogMessageW(dialog, &msg);
}

TEST(dialog_activation, focus_moves_do_not_ask_the_procedure_for_the_default_id) {
  user_messages = 0;
  HWND dialog = create_test_dialog(three_controls(), own_wm_user_proc);
  ASSERT_NE(dialog, nullptr);
  // Six Tabs take the focus twice round the three tab stops and back to the edit.
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(press(dialog, VK_TAB));
  // DM_SETDEFID is WM_USER + 1, so the procedure does not count it.
  SendMessageW(dialog, DM_SETDEFID, second_id, 0);
  SetFocus(GetDlgItem(dialog, first_id));
  EXPECT_EQ(user_messages, 0);
  // The default-button look still follows the focus and the default id.
  EXPECT_TRUE(SendDlgItemMessageW(dialog, second_id, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON);
  EXPECT_FALSE(SendDlgItemMessageW(dialog, third_id, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON);
  // Enter is where the procedure is asked.
  press(dialog, VK_RETURN);
  EXPECT_GE(user_messages, 1);
  DestroyWindow(dialog);
}

int activations = 0;
HHOOK cbt_hook = nullptr;

LRESULT CALLBACK focusing_hook(int code, WPARAM wparam, LPARAM lparam) {
  // HCBT_ACTIVATE comes before the window is active, so SetFocus here would activate it again and
  // call the hook again, unless the activation under way is recognized. The limit of 50 keeps a
  // failure countable.
  if (code == HCBT_ACTIVATE && ++activations < 50) {
    HWND window = reinterpret_cast<HWND>(wparam);
    HWND control = GetWindow(window, GW_CHILD);
    SetFocus(control ? control : window);
  }
  return CallNextHookEx(cbt_hook, code, wparam, lparam);
}

TEST(dialog_activation, a_cbt_hook_focusing_on_activation_does_not_activate_again) {
  activations = 0;
  cbt_hook = SetWindowsHookExW(WH_CBT, focusing_hook, nullptr, GetCurrentThreadId());
  // The hook must be in place by now, since a visible dialog is activated while it is created.
  HWND dialog = create_test_dialog(three_controls(), plain_proc);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(activations, 1);
  EXPECT_EQ(GetActiveWindow(), dialog);
  EXPECT_TRUE(IsChild(dialog, GetFocus()));
  UnhookWindowsHookEx(cbt_hook);
  DestroyWindow(dialog);
}

class window_activation : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"orx-test-activation";
    RegisterClassW(&wc);
  }
  static HWND make(DWORD style, HWND parent = nullptr) {
    // The parent argument serves as the owner when the style is WS_POPUP and as the parent when it
    // is WS_CHILD; the tests use both.
    return CreateWindowExW(0, u"orx-test-activation", u"", style, 10, 10, 100, 80, parent, nullptr, nullptr, nullptr);
  }
};

TEST_F(window_activation, set_window_pos_showing_a_window_activates_and_focuses_it) {
  HWND other = make(WS_POPUP | WS_VISIBLE);
  SetActiveWindow(other);
  HWND quiet = make(WS_POPUP);
  // SWP_NOMOVE and SWP_NOSIZE make the zero position and size count for nothing. This call and the
  // one for shown differ in SWP_NOACTIVATE alone.
  SetWindowPos(quiet, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW | SWP_NOACTIVATE);
  EXPECT_EQ(GetActiveWindow(), other);
  HWND shown = make(WS_POPUP);
  SetWindowPos(shown, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW);
  EXPECT_EQ(GetActiveWindow(), shown);
  EXPECT_EQ(GetFocus(), shown);
  DestroyWindow(shown);
  DestroyWindow(quiet);
  DestroyWindow(other);
}

TEST_F(window_activation, hiding_the_focused_child_gives_the_focus_to_its_parent) {
  HWND top = make(WS_POPUP | WS_VISIBLE);
  HWND child = make(WS_CHILD | WS_VISIBLE, top);
  HWND grandchild = make(WS_CHILD | WS_VISIBLE, child);
  SetFocus(grandchild);
  // The focus climbs one level for each hide: grandchild to child, then child to top.
  ShowWindow(grandchild, SW_HIDE);
  EXPECT_EQ(GetFocus(), child);
  ShowWindow(child, SW_HIDE);
  EXPECT_EQ(GetFocus(), top);
  DestroyWindow(top);
}

TEST_F(window_activation, destroying_a_hidden_active_popup_activates_its_owner) {
  HWND owner = make(WS_POPUP | WS_VISIBLE);
  HWND popup = make(WS_POPUP, owner);
  // Made without WS_VISIBLE, the popup can still be active, and destroying it must hand the
  // activation on as for a visible one.
  SetActiveWindow(popup);
  ASSERT_EQ(GetActiveWindow(), popup);
  DestroyWindow(popup);
  EXPECT_EQ(GetActiveWindow(), owner);
  DestroyWindow(owner);
}

TEST_F(window_activation, end_dialog_on_a_modeless_dialog_enables_and_activates_its_owner) {
  HWND owner = make(WS_POPUP | WS_VISIBLE);
  HWND dialog = create_test_dialog(three_controls(), plain_proc, owner);
  ASSERT_NE(dialog, nullptr);
  EnableWindow(owner, FALSE);  // as a program does for a dialog it runs itself
  ASSERT_EQ(GetActiveWindow(), dialog);
  // EndDialog hides a modeless dialog but does not destroy it, so the test destroys the window
  // below. Left disabled, the owner would take no more mouse or keyboard input.
  EndDialog(dialog, 1);
  EXPECT_TRUE(IsWindowEnabled(owner));
  EXPECT_EQ(GetActiveWindow(), owner);
  DestroyWindow(dialog);
  DestroyWindow(owner);
}

// Starts as a value that is neither null nor a real window, so a probe that never ran cannot pass
// for a released capture.
HWND capture_in_dialog = reinterpret_cast<HWND>(1);

INT_PTR CALLBACK capture_probe_proc(HWND dialog, UINT message, WPARAM, LPARAM) {
  if (message == WM_INITDIALOG) {
    // Posted, so the capture is read once the modal loop runs and not during creation.
    PostMessageW(dialog, WM_APP, 0, 0);
    return TRUE;
  }
  if (message == WM_APP) {
    capture_in_dialog = GetCapture();
    EndDialog(dialog, 5);
    return TRUE;
  }
  return FALSE;
}

TEST_F(window_activation, dialog_box_takes_the_mouse_capture) {
  orx::test::quit_guard guard;
  HWND owner = make(WS_POPUP | WS_VISIBLE);
  SetCapture(owner);
  auto bytes = orx::platform::write_dialog_template(three_controls());
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()), owner,
                                    capture_probe_proc, 0),
            5);
  EXPECT_EQ(capture_in_dialog, nullptr);
  DestroyWindow(owner);
}

TEST_F(window_activation, a_dialog_class_window_made_directly_behaves_as_a_dialog) {
  WNDCLASSW info{};
  ASSERT_TRUE(GetClassInfoW(nullptr, u"#32770", &info));
  HWND dialog = CreateWindowExW(0, u"#32770", u"Direct", WS_POPUP | WS_VISIBLE, 0, 0, 200, 100, nullptr, nullptr,
                                nullptr, nullptr);
  ASSERT_NE(dialog, nullptr);
  // For a child window the menu argument carries the control id, which GetDlgItem and the default
  // id go by.
  HWND first = CreateWindowExW(0, u"Button", u"One", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, 40, 20, dialog,
                               reinterpret_cast<HMENU>(first_id), nullptr, nullptr);
  CreateWindowExW(0, u"Button", u"Two", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 50, 0, 40, 20, dialog,
                  reinterpret_cast<HMENU>(second_id), nullptr, nullptr);
  SendMessageW(dialog, DM_SETDEFID, second_id, 0);
  // The id is in the low word and DC_HASDEFID in the high word. No template gave this window a
  // default id, so it comes from DM_SETDEFID alone.
  EXPECT_EQ(SendMessageW(dialog, DM_GETDEFID, 0, 0), MAKELONG(second_id, DC_HASDEFID));
  // Made visible with no controls yet, the dialog holds the focus itself;
  // given the focus again it hands it to its first control.
  SetFocus(nullptr);
  SetFocus(dialog);
  EXPECT_EQ(GetFocus(), first);
  DestroyWindow(dialog);
}

// A parent dialog holding a child dialog (DS_CONTROL: WS_EX_CONTROLPARENT)
// between two of its own controls; the child dialog holds two controls of
// its own and a grandchild dialog with one more.
class nested_dialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    auto top = popup_dialog(WS_VISIBLE, 200, 120);
    top.items.push_back(dialog_item(edit_class, 1, WS_TABSTOP | WS_GROUP, 4, 4));
    top.items.push_back(dialog_item(button_class, 2, WS_TABSTOP | WS_GROUP, 4, 100, u"Last"));
    parent = create_test_dialog(top, plain_proc);
    ASSERT_NE(parent, nullptr);
    auto page = popup_dialog(0, 150, 80);
    // Assigned whole, so nothing of the popup style is left in the child dialog.
    page.style = WS_CHILD | WS_VISIBLE | DS_CONTROL;
    // The first radio button alone has WS_GROUP and WS_TABSTOP, so 11, 12 and 13 form one group
    // that Tab enters at 11.
    page.items.push_back(dialog_item(button_class, 11, WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON, 4, 4, u"A"));
    page.items.push_back(dialog_item(button_class, 12, BS_AUTORADIOBUTTON, 4, 20, u"B"));
    page.items.push_back(dialog_item(button_class, 13, BS_AUTORADIOBUTTON, 4, 36, u"C"));
    child = create_test_dialog(page, plain_proc, parent);
    ASSERT_NE(child, nullptr);
    auto inner = popup_dialog(0, 60, 30);
    inner.style = WS_CHILD | WS_VISIBLE | DS_CONTROL;
    inner.items.push_back(dialog_item(edit_class, 21, WS_TABSTOP | WS_GROUP, 2, 2));
    grandchild = create_test_dialog(inner, plain_proc, child);
    ASSERT_NE(grandchild, nullptr);
    // The page sits between the parent's two controls in z-order.
    SetWindowPos(child, GetDlgItem(parent, 1), 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
  void TearDown() override { DestroyWindow(parent); }
  // GetDlgItem finds direct children only, so the id picks the dialog to ask: below 10 the parent,
  // below 20 the page, the rest the grandchild.
  HWND item(int id) {
    if (id < 10) return GetDlgItem(parent, id);
    if (id < 20) return GetDlgItem(child, id);
    return GetDlgItem(grandchild, id);
  }
  HWND parent = nullptr, child = nullptr, grandchild = nullptr;
};

TEST_F(nested_dialogs, tab_walks_into_child_dialogs_and_out_again) {
  SetFocus(item(1));
  std::vector<int> visited;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(press(parent, VK_TAB));
    visited.push_back(GetDlgCtrlID(GetFocus()));
  }
  // From 1, Tab enters the page at 11, passes 12 and 13, which are no tab stops, reaches 21 in the
  // grandchild, leaves to 2 and wraps to 1.
  EXPECT_EQ(visited, (std::vector<int>{11, 21, 2, 1, 11}));
  ASSERT_TRUE(press(parent, VK_DOWN));
  EXPECT_EQ(GetFocus(), item(12));
  EXPECT_EQ(SendMessageW(item(12), BM_GETCHECK, 0, 0), BST_CHECKED);
}

TEST_F(nested_dialogs, next_tab_and_group_items) {
  struct case_ {
    const char* what;
    bool group;
    int from;  // 0: no control
    bool previous;
    int expected;
  } cases[] = {
      {"first tab stop", false, 0, false, 1},
      {"last tab stop", false, 0, true, 2},
      {"into the page", false, 1, false, 11},
      {"into the nested page", false, 11, false, 21},
      {"back out of the nested page", false, 21, true, 11},
      {"back out of the page", false, 11, true, 1},
      {"wraps forward", false, 2, false, 1},
      {"group from no control", true, 0, false, 1},
      {"group moves on", true, 11, false, 12},
      {"group wraps forward", true, 13, false, 11},
      {"group wraps back", true, 11, true, 13},
      {"a control alone in its group", true, 21, false, 21},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HWND from = c.from ? item(c.from) : nullptr;
    // The outermost dialog is passed in each case, even when the starting control lies in a nested
    // one, so the search has to climb out as well as go in. From 13 going forward, the group wraps
    // to 11 and does not leave the page.
    HWND got = c.group ? GetNextDlgGroupItem(parent, from, c.previous) : GetNextDlgTabItem(parent, from, c.previous);
    EXPECT_EQ(GetDlgCtrlID(got), c.expected);
  }
}

}  // namespace

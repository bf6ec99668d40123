// IsDialogMessage through the layer's API: Tab, arrows in a group, Enter with
// and without a default id, Enter in a control that wants it, Escape and a
// mnemonic; the dialog item helpers.
#include <windows.h>

#include "platform/user/dialog_template_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace orx::platform;

constexpr const char16_t* key_control_class = u"orx-test-key-control";

struct key_log {
  std::vector<int> commands;      // WM_COMMAND ids the dialog got
  std::vector<HWND> clicked;      // BM_CLICK receivers
  std::vector<HWND> keys_taken;   // controls that got WM_KEYDOWN
};
// Window and dialog procedures get no pointer to the test, so they reach its log through this. It
// is null outside a test, which is why each use checks it first.
thread_local key_log* log_now = nullptr;

// A control whose WM_GETDLGCODE answer is its GWLP_USERDATA, and which keeps
// a check state for BM_SETCHECK/BM_GETCHECK.
LRESULT CALLBACK key_control_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_GETDLGCODE:
      // The user data is 0 until a test sets it, so by default a control asks for nothing special.
      return GetWindowLongPtrW(window, GWLP_USERDATA);
    case BM_CLICK:
      // The click is recorded and sends no WM_COMMAND, so the commands in the log come from the
      // dialog's own key handling.
      if (log_now) log_now->clicked.push_back(window);
      return 0;
    case WM_KEYDOWN:
      if (log_now) log_now->keys_taken.push_back(window);
      return 0;
    case BM_SETCHECK:
      // The number itself is kept as the property's handle. A control that was never set has no
      // property and reads as null, which is 0, BST_UNCHECKED.
      SetPropW(window, u"check", reinterpret_cast<HANDLE>(static_cast<uintptr_t>(wparam)));
      return 0;
    case BM_GETCHECK:
      return static_cast<LRESULT>(reinterpret_cast<uintptr_t>(GetPropW(window, u"check")));
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

INT_PTR CALLBACK logging_dialog_proc(HWND, UINT message, WPARAM wparam, LPARAM) {
  if (message == WM_COMMAND && log_now) log_now->commands.push_back(LOWORD(wparam));
  return message == WM_INITDIALOG ? TRUE : FALSE;
}

dialog_item_description control(DWORD id, DWORD style, std::u16string title) {
  dialog_item_description item;
  item.style = WS_CHILD | WS_VISIBLE | style;
  // Spaces the controls by the last digit of the id: 101 is at 20 and 106 at 120, each 18 wide.
  item.x = static_cast<short>((id % 10) * 20);
  item.cx = 18;
  item.cy = 10;
  item.id = id;
  item.window_class = {template_name::kind::text, 0, key_control_class};
  item.title = {template_name::kind::text, 0, std::move(title)};
  return item;
}

class DialogKeyboardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = key_control_proc;
    wc.lpszClassName = key_control_class;
    RegisterClassW(&wc);
  }
  void SetUp() override {
    // Set before the dialog is created, because creation already sends messages to both
    // procedures.
    log_now = &log;
    dialog_description d;
    d.style = WS_POPUP | WS_VISIBLE;
    d.cx = 200;
    d.cy = 40;
    d.items = {
        control(101, WS_TABSTOP | WS_GROUP, u"first"),
        control(102, WS_TABSTOP, u"second"),
        control(103, WS_GROUP, u"&Go"),  // no tab stop: reached by its mnemonic
        control(104, WS_TABSTOP | WS_GROUP, u"r1"),
        control(105, 0, u"r2"),
        control(106, WS_TABSTOP | WS_GROUP, u"last"),
    };
    auto bytes = write_dialog_template(d);
    dialog = CreateDialogIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()), nullptr,
                                        logging_dialog_proc, 0);
    ASSERT_NE(dialog, nullptr);
  }
  void TearDown() override {
    // The window goes first, while the log it may still write to is in place.
    DestroyWindow(dialog);
    log_now = nullptr;
  }
  HWND item(int id) const { return GetDlgItem(dialog, id); }
  // Builds the message by hand and skips the queue. Without a target it goes to the focused
  // control, as a typed key would.
  BOOL key(UINT virtual_key, HWND target = nullptr) {
    MSG msg{};
    msg.hwnd = target ? target : GetFocus();
    msg.message = WM_KEYDOWN;
    msg.wParam = virtual_key;
    return IsDialogMessageW(dialog, &msg);
  }
  BOOL sys_char(char16_t c) {
    MSG msg{};
    msg.hwnd = GetFocus();
    msg.message = WM_SYSCHAR;
    msg.wParam = c;
    return IsDialogMessageW(dialog, &msg);
  }

  key_log log;
  HWND dialog = nullptr;
};

TEST_F(DialogKeyboardTest, TabWalksTheTabStopsInTemplateOrderAndWraps) {
  ASSERT_EQ(GetFocus(), item(101));
  // 103 and 105 have no WS_TABSTOP and are passed over; after 106 the walk starts again at 101.
  const int order[] = {102, 104, 106, 101};
  for (int id : order) {
    EXPECT_TRUE(key(VK_TAB));
    EXPECT_EQ(GetFocus(), item(id)) << id;
  }
  EXPECT_EQ(GetNextDlgTabItem(dialog, item(101), TRUE), item(106));
}

TEST_F(DialogKeyboardTest, ArrowsMoveInsideTheGroupAndClickRadioButtons) {
  // Makes 105 a radio button to the dialog while 104 still answers 0. The arrow therefore clicks
  // 105 as well as focusing it.
  SetWindowLongPtrW(item(105), GWLP_USERDATA, DLGC_RADIOBUTTON);
  SetFocus(item(104));
  EXPECT_TRUE(key(VK_DOWN));
  EXPECT_EQ(GetFocus(), item(105));
  EXPECT_EQ(log.clicked, std::vector<HWND>{item(105)});
  EXPECT_TRUE(key(VK_DOWN));
  EXPECT_EQ(GetFocus(), item(104));  // wrapped inside the group
  EXPECT_EQ(GetNextDlgGroupItem(dialog, item(101), FALSE), item(102));
}

TEST_F(DialogKeyboardTest, EnterPressesIdokOrTheDefaultIdAndEscapeCancels) {
  EXPECT_TRUE(key(VK_RETURN));
  SendMessageW(dialog, DM_SETDEFID, 106, 0);
  EXPECT_TRUE(key(VK_RETURN));
  EXPECT_TRUE(key(VK_ESCAPE));
  // With no default id Enter gives IDOK; after DM_SETDEFID it gives 106. No control has the id
  // IDOK or IDCANCEL, so the commands do not depend on such a button.
  EXPECT_EQ(log.commands, (std::vector<int>{IDOK, 106, IDCANCEL}));
}

TEST_F(DialogKeyboardTest, AControlThatWantsAllKeysGetsEnterItself) {
  SetWindowLongPtrW(item(101), GWLP_USERDATA, DLGC_WANTALLKEYS);  // a multi-line edit with ES_WANTRETURN
  // TRUE although the key is the control's: IsDialogMessageW dispatches the message itself, so the
  // caller must not do so again.
  EXPECT_TRUE(key(VK_RETURN));
  EXPECT_TRUE(log.commands.empty());
  EXPECT_EQ(log.keys_taken, std::vector<HWND>{item(101)});
}

TEST_F(DialogKeyboardTest, AMnemonicFocusesAndClicksItsButton) {
  // The answer marks 103 as a button, which is what makes the mnemonic click it. The G in "&Go"
  // matches a lower-case g.
  SetWindowLongPtrW(item(103), GWLP_USERDATA, DLGC_UNDEFPUSHBUTTON);
  EXPECT_TRUE(sys_char(u'g'));
  EXPECT_EQ(GetFocus(), item(103));
  EXPECT_EQ(log.clicked, std::vector<HWND>{item(103)});
}

TEST_F(DialogKeyboardTest, IsDialogMessageAReadsAMnemonicInTheAnsiCodePage) {
  SetWindowLongPtrW(item(103), GWLP_USERDATA, DLGC_UNDEFPUSHBUTTON);
  SetWindowTextW(item(103), u"&\u00e9tat");
  MSG msg{};
  msg.hwnd = GetFocus();
  msg.message = WM_SYSCHAR;
  msg.wParam = 0xE9;  // e acute in 1252
  EXPECT_TRUE(IsDialogMessageA(dialog, &msg));
  EXPECT_EQ(GetFocus(), item(103));
  EXPECT_EQ(log.clicked, std::vector<HWND>{item(103)});
}

TEST_F(DialogKeyboardTest, MessagesForOtherWindowsAreNotTheDialogs) {
  // A top-level window, not a child of the dialog, so a Tab meant for it must be left to the
  // caller.
  HWND other = CreateWindowExW(0, key_control_class, u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  MSG msg{};
  msg.hwnd = other;
  msg.message = WM_KEYDOWN;
  msg.wParam = VK_TAB;
  EXPECT_FALSE(IsDialogMessageW(dialog, &msg));
  DestroyWindow(other);
}

TEST_F(DialogKeyboardTest, ItemTextsNumbersAndChecks) {
  EXPECT_TRUE(SetDlgItemTextW(dialog, 102, u"hello"));
  char16_t text[16] = {};
  EXPECT_EQ(GetDlgItemTextW(dialog, 102, text, 16), 5u);
  EXPECT_EQ(std::u16string(text), u"hello");
  EXPECT_EQ(GetDlgItemTextW(dialog, 999, text, 16), 0u);
  // The buffer still held "hello", so a missing control has to empty it.
  EXPECT_EQ(text[0], 0);

  struct row {
    const char* text;
    BOOL is_signed;
    BOOL translated;
    UINT value;
  };
  // The limits are tried one step apart: 4294967295 is the largest unsigned 32-bit value, and
  // 2147483648 is one above the largest signed one. Text that does not fit or parse whole gives 0
  // and FALSE.
  const row rows[] = {
      {"42", FALSE, TRUE, 42},        {"-17", TRUE, TRUE, static_cast<UINT>(-17)},
      {"-17", FALSE, FALSE, 0},       {"12x", FALSE, FALSE, 0},
      {"", FALSE, FALSE, 0},          {"4294967295", FALSE, TRUE, 4294967295u},
      {"4294967296", FALSE, FALSE, 0}, {"2147483648", TRUE, FALSE, 0},
  };
  for (const row& r : rows) {
    SetDlgItemTextA(dialog, 101, r.text);
    // Neither TRUE nor FALSE, so a flag that is not written fails the check.
    BOOL translated = 2;
    EXPECT_EQ(GetDlgItemInt(dialog, 101, &translated, r.is_signed), r.value) << r.text;
    EXPECT_EQ(translated, r.translated) << r.text;
  }
  SetDlgItemInt(dialog, 101, static_cast<UINT>(-5), TRUE);
  char narrow[16] = {};
  GetDlgItemTextA(dialog, 101, narrow, 16);
  EXPECT_EQ(std::string(narrow), "-5");

  // Checks 105 and clears the rest of the range 104 to 105. CheckDlgButton below touches one
  // control, so both end up checked.
  EXPECT_TRUE(CheckRadioButton(dialog, 104, 105, 105));
  EXPECT_EQ(IsDlgButtonChecked(dialog, 104), static_cast<UINT>(BST_UNCHECKED));
  EXPECT_EQ(IsDlgButtonChecked(dialog, 105), static_cast<UINT>(BST_CHECKED));
  EXPECT_TRUE(CheckDlgButton(dialog, 104, BST_CHECKED));
  EXPECT_EQ(IsDlgButtonChecked(dialog, 104), static_cast<UINT>(BST_CHECKED));
  EXPECT_EQ(SendDlgItemMessageW(dialog, 105, BM_GETCHECK, 0, 0), BST_CHECKED);
}

}  // namespace

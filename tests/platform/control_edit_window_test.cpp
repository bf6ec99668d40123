// The Edit class through messages: typing, selection, the clipboard,
// password and read-only behaviour, notifications, Enter in a dialog.
#include <windows.h>

#include "platform/user/dialog_template_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace orx::platform;

// Pairs of control id and notification code, in the order the dialog received them.
struct edit_notes {
  std::vector<std::pair<int, int>> commands;
};
// Set before the dialog is created and cleared after it is destroyed, so messages sent during both
// are still recorded. The dialog procedure has no other route to the fixture.
thread_local edit_notes* edit_log = nullptr;

// FALSE for WM_COMMAND records the notification without claiming it. TRUE for WM_INITDIALOG leaves
// the initial focus to the dialog manager.
INT_PTR CALLBACK edit_dialog_proc(HWND, UINT message, WPARAM wparam, LPARAM) {
  if (message == WM_COMMAND && edit_log) edit_log->commands.emplace_back(LOWORD(wparam), HIWORD(wparam));
  return message == WM_INITDIALOG ? TRUE : FALSE;
}

// The last digit of the id places the control: 301 gives x = 40 and 304 gives x = 160. The width
// of 38 leaves a gap of two dialog units. Ordinal 0x81 is the dialog template's number for the
// Edit class.
dialog_item_description edit_item(DWORD id, DWORD style) {
  dialog_item_description item;
  item.style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | style;
  item.x = static_cast<short>((id % 10) * 40);
  item.cx = 38;
  item.cy = 12;
  item.id = id;
  item.window_class = {template_name::kind::ordinal, 0x81, {}};
  return item;
}

class EditWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    edit_log = &log;
    dialog_description d;
    d.style = WS_POPUP | WS_VISIBLE;
    d.cx = 200;
    d.cy = 40;
    d.items = {edit_item(301, ES_AUTOHSCROLL), edit_item(302, ES_PASSWORD), edit_item(303, ES_READONLY),
               edit_item(304, ES_MULTILINE)};
    auto bytes = write_dialog_template(d);
    dialog = CreateDialogIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()), nullptr,
                                        edit_dialog_proc, 0);
    ASSERT_NE(dialog, nullptr);
  }
  // The dialog goes first, because its controls may still send WM_COMMAND while they are being
  // destroyed.
  void TearDown() override {
    DestroyWindow(dialog);
    edit_log = nullptr;
  }
  HWND item(int id) const { return GetDlgItem(dialog, id); }
  // Sends WM_CHAR straight to the control, so no focus, key translation or message loop is
  // involved and the text has changed on return.
  void type(int id, const std::u16string& keys) {
    for (char16_t c : keys) SendMessageW(item(id), WM_CHAR, c, 0);
  }
  // Holds at most 127 characters and the terminator; longer text would come back cut.
  std::u16string text(int id) {
    char16_t buffer[128] = {};
    GetWindowTextW(item(id), buffer, 128);
    return buffer;
  }
  // The block holds one extra unit for the terminator, so "before" takes (6 + 1) * 2 = 14 bytes.
  // It must be unlocked before it is handed over; after SetClipboardData succeeds the system owns
  // it, so it is not freed here.
  void set_clipboard(const std::u16string& value) {
    ASSERT_TRUE(OpenClipboard(dialog));
    EmptyClipboard();
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (value.size() + 1) * 2);
    auto* out = static_cast<char16_t*>(GlobalLock(block));
    std::copy(value.begin(), value.end(), out);
    out[value.size()] = 0;
    GlobalUnlock(block);
    SetClipboardData(CF_UNICODETEXT, block);
    CloseClipboard();
  }
  // The text is copied before the unlock and close, since the handle belongs to the clipboard. An
  // empty result can mean either no Unicode text or a clipboard that did not open.
  std::u16string clipboard() {
    std::u16string value;
    if (!OpenClipboard(dialog)) return value;
    if (HANDLE block = GetClipboardData(CF_UNICODETEXT)) {
      value = static_cast<const char16_t*>(GlobalLock(block));
      GlobalUnlock(block);
    }
    CloseClipboard();
    return value;
  }

  edit_notes log;
  HWND dialog = nullptr;
};

TEST_F(EditWindowTest, TypingChangesTheTextAndNotifies) {
  type(301, u"abc\b");
  EXPECT_EQ(text(301), u"ab");
  size_t changes = 0;
  // Three letters and the backspace change the text once apiece, hence four notifications.
  for (auto& c : log.commands) changes += (c.first == 301 && c.second == EN_CHANGE);
  EXPECT_EQ(changes, 4u);
  // With "ab" present and a limit of 3, "c" still fits. "d" is refused and leaves EN_MAXTEXT as
  // the last notification.
  SendMessageW(item(301), EM_LIMITTEXT, 3, 0);
  type(301, u"cd");
  EXPECT_EQ(text(301), u"abc");
  EXPECT_EQ(log.commands.back(), std::make_pair(301, static_cast<int>(EN_MAXTEXT)));
}

TEST_F(EditWindowTest, SetTextNotifiesAndTheLimitsAreWindows) {
  // Drops whatever creating the dialog logged, so the exact sequence below comes from
  // SetWindowTextW alone.
  log.commands.clear();
  SetWindowTextW(item(301), u"set");
  std::vector<int> codes;
  for (auto& c : log.commands)
    if (c.first == 301) codes.push_back(c.second);
  EXPECT_EQ(codes, (std::vector<int>{EN_UPDATE, EN_CHANGE}));
  EXPECT_EQ(SendMessageW(item(301), EM_GETLIMITTEXT, 0, 0), 30000);
  // Zero asks for the largest limit, which for a single-line edit is 0x7FFFFFFE rather than no
  // text at all.
  SendMessageW(item(301), EM_SETLIMITTEXT, 0, 0);
  EXPECT_EQ(SendMessageW(item(301), EM_GETLIMITTEXT, 0, 0), 0x7FFFFFFE);
}

TEST_F(EditWindowTest, SelectionReplaceAndClipboardRoundTrip) {
  SetWindowTextW(item(301), u"hello world");
  // The end is exclusive: 0 to 5 covers "hello" and leaves the space in place.
  SendMessageW(item(301), EM_SETSEL, 0, 5);
  DWORD start = 0, end = 0;
  SendMessageW(item(301), EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(end, 5u);
  SendMessageW(item(301), WM_CUT, 0, 0);
  EXPECT_EQ(clipboard(), u"hello");
  EXPECT_EQ(text(301), u" world");
  // " world" is six characters long, so an empty selection at 6 puts the caret at the end for the
  // paste.
  SendMessageW(item(301), EM_SETSEL, 6, 6);
  SendMessageW(item(301), WM_PASTE, 0, 0);
  EXPECT_EQ(text(301), u" worldhello");
  // The caret stands after the pasted text, so "!" is appended. TRUE makes the replacement
  // undoable, and the undo below takes back just this step, not the paste.
  SendMessageW(item(301), EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(u"!"));
  EXPECT_EQ(text(301), u" worldhello!");
  EXPECT_TRUE(SendMessageW(item(301), EM_UNDO, 0, 0));
  EXPECT_EQ(text(301), u" worldhello");
}

TEST_F(EditWindowTest, APasswordEditRefusesCopyAndCut) {
  type(302, u"secret");
  // A known value on the clipboard shows that nothing replaced it; an empty clipboard could not
  // tell a refusal from a failed read.
  set_clipboard(u"before");
  // 0 to -1 selects the whole text, so the refusals below cannot be put down to an empty
  // selection.
  SendMessageW(item(302), EM_SETSEL, 0, -1);
  SendMessageW(item(302), WM_COPY, 0, 0);
  SendMessageW(item(302), WM_CUT, 0, 0);
  EXPECT_EQ(clipboard(), u"before");
  EXPECT_EQ(text(302), u"secret");
  EXPECT_EQ(SendMessageW(item(302), EM_GETPASSWORDCHAR, 0, 0), u'*');
  UpdateWindow(item(302));
}

TEST_F(EditWindowTest, ReadOnlyRefusesTypingUntilCleared) {
  // ES_READONLY stops the user's typing, not the program: SetWindowTextW still replaces the text.
  SetWindowTextW(item(303), u"fixed");
  type(303, u"x");
  EXPECT_EQ(text(303), u"fixed");
  SendMessageW(item(303), EM_SETREADONLY, FALSE, 0);
  // Puts the caret behind the five characters of "fixed", so the typed "!" lands at the end.
  SendMessageW(item(303), EM_SETSEL, 5, 5);
  type(303, u"!");
  EXPECT_EQ(text(303), u"fixed!");
  // EM_SETREADONLY changes the style bit itself, so code that reads the style sees the new state.
  EXPECT_FALSE(GetWindowLongW(item(303), GWL_STYLE) & ES_READONLY);
}

TEST_F(EditWindowTest, EnterInAMultiLineEditWithoutWantReturnPressesTheDefault) {
  SetFocus(item(304));
  // IsDialogMessageW accepts a hand-filled message, so nothing has to be queued. The template has
  // no button, so the command falls back to IDOK.
  MSG msg{};
  msg.hwnd = item(304);
  msg.message = WM_KEYDOWN;
  msg.wParam = VK_RETURN;
  EXPECT_TRUE(IsDialogMessageW(dialog, &msg));
  ASSERT_FALSE(log.commands.empty());
  EXPECT_EQ(log.commands.back().first, IDOK);
}

// A multi-line edit wants all keys and does the dialog's part of Tab and
// Escape itself; the characters that follow are not typed.
TEST_F(EditWindowTest, AMultiLineEditWantsAllKeysAndMovesOnOrClosesInADialog) {
  // WM_GETDLGCODE carries the message being considered in lparam; the edit may look at it before
  // it answers.
  MSG tab{item(304), WM_KEYDOWN, VK_TAB, 0, 0, {0, 0}};
  EXPECT_EQ(SendMessageW(item(304), WM_GETDLGCODE, VK_TAB, reinterpret_cast<LPARAM>(&tab)) & DLGC_WANTALLKEYS,
            DLGC_WANTALLKEYS);
  EXPECT_EQ(SendMessageW(item(301), WM_GETDLGCODE, 0, 0) & DLGC_WANTALLKEYS, 0);
  // Gives the key to the focused control through IsDialogMessageW, then drains the queue. The
  // drain matters: a character or close message posted in response would otherwise stay unseen by
  // the checks that follow.
  auto press = [&](WPARAM key) {
    MSG down{GetFocus(), WM_KEYDOWN, key, 1, 0, {0, 0}};
    EXPECT_TRUE(IsDialogMessageW(dialog, &down));
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
      if (!IsDialogMessageW(dialog, &msg)) DispatchMessageW(&msg);
  };
  SetFocus(item(304));
  press(VK_TAB);
  // 304 is the last tab stop in the template, so Tab wraps round to 301.
  EXPECT_EQ(GetFocus(), item(301));
  EXPECT_EQ(text(304), u"");
  SetFocus(item(304));
  // Moving the focus can log notifications of its own; clearing them leaves the Escape to account
  // for what is found.
  log.commands.clear();
  press(VK_ESCAPE);
  ASSERT_FALSE(log.commands.empty());
  EXPECT_EQ(log.commands.back().first, IDCANCEL);
  EXPECT_EQ(text(304), u"");
}

TEST(EditOutsideADialog, TabAndEnterAreTyped) {
  // Without a parent no dialog handles Tab or Enter, so the edit takes them as text.
  HWND edit = CreateWindowExW(0, u"Edit", u"", WS_POPUP | ES_MULTILINE, 0, 0, 100, 40, nullptr, nullptr, nullptr,
                              nullptr);
  SendMessageW(edit, WM_KEYDOWN, VK_TAB, 0);
  SendMessageW(edit, WM_CHAR, u'\t', 0);
  // The key-down adds nothing by itself. The '\r' character that follows becomes the pair "\r\n",
  // which gives three characters in all with the tab.
  SendMessageW(edit, WM_KEYDOWN, VK_RETURN, 0);
  SendMessageW(edit, WM_CHAR, u'\r', 0);
  char16_t buffer[16] = {};
  GetWindowTextW(edit, buffer, 16);
  EXPECT_EQ(std::u16string(buffer), u"\t\r\n");
  DestroyWindow(edit);
}

// An A caller reads and replaces an edit's text in the ANSI code page.
TEST(EditAnsiCallers, GetLineAndReplaceSelectionAreTranslated) {
  HWND edit = CreateWindowExA(0, "Edit", "caf\xE9\r\nline two", WS_POPUP | ES_MULTILINE, 0, 0, 200, 60, nullptr,
                              nullptr, nullptr, nullptr);
  char line[16] = {};
  line[0] = 10;  // room for ten characters, as a WORD
  // The count covers the line's text without its line break: "caf\xE9" is four bytes.
  EXPECT_EQ(SendMessageA(edit, EM_GETLINE, 0, reinterpret_cast<LPARAM>(line)), 4);
  EXPECT_EQ(std::string(line, 4), "caf\xE9");
  // Zeroing the buffer lets the fifth byte show whether anything was written past a room of four.
  // "line two" has eight characters, so it is cut to "line".
  std::memset(line, 0, sizeof line);
  line[0] = 4;
  EXPECT_EQ(SendMessageA(edit, EM_GETLINE, 1, reinterpret_cast<LPARAM>(line)), 4);
  EXPECT_EQ(std::string(line, 5), std::string("line\0", 5));  // no terminator beyond the room
  // An empty selection at 0 turns the replacement into an insertion before the first character.
  SendMessageA(edit, EM_SETSEL, 0, 0);
  SendMessageA(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>("\xE0 "));
  char16_t wide[32] = {};
  GetWindowTextW(edit, wide, 32);
  EXPECT_EQ(std::u16string(wide), u"\u00E0 caf\u00E9\r\nline two");
  DestroyWindow(edit);
}

// What GetWindowLongPtrA and GetClassLongPtrA give for a built-in class is
// a procedure an A caller can call; set back, the window keeps its W one.
TEST(BuiltInProceduresForAnsiCallers, AreCallableAndSetBackAsTheUnicodeOne) {
  HWND edit = CreateWindowExA(0, "Edit", "", WS_POPUP, 0, 0, 100, 20, nullptr, nullptr, nullptr, nullptr);
  auto proc = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(edit, GWLP_WNDPROC));
  ASSERT_NE(proc, nullptr);
  EXPECT_EQ(reinterpret_cast<WNDPROC>(GetClassLongPtrA(edit, GCLP_WNDPROC)), proc);
  // The procedure is called directly, not through CallWindowProc, so it has to translate the ANSI
  // text itself.
  EXPECT_TRUE(proc(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("caf\xE9")));
  char16_t wide[16] = {};
  GetWindowTextW(edit, wide, 16);
  EXPECT_EQ(std::u16string(wide), u"caf\u00E9");
  char narrow[16] = {};
  EXPECT_EQ(proc(edit, WM_GETTEXT, 16, reinterpret_cast<LPARAM>(narrow)), 4);
  EXPECT_STREQ(narrow, "caf\xE9");
  WNDCLASSA info{};
  // A null instance looks up the system's own class, so this procedure comes from the class and
  // not from a window.
  ASSERT_TRUE(GetClassInfoA(nullptr, "Button", &info));
  HWND button = CreateWindowExA(0, "Button", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  EXPECT_TRUE(info.lpfnWndProc(button, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("\xE9t\xE9")));
  GetWindowTextW(button, wide, 16);
  EXPECT_EQ(std::u16string(wide), u"\u00E9t\u00E9");
  // Taken before the set, to compare the Unicode view of the procedure before and after it.
  auto unicode_proc = GetWindowLongPtrW(edit, GWLP_WNDPROC);
  EXPECT_EQ(SetWindowLongPtrA(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc)), reinterpret_cast<LONG_PTR>(proc));
  EXPECT_TRUE(IsWindowUnicode(edit));
  EXPECT_EQ(GetWindowLongPtrW(edit, GWLP_WNDPROC), unicode_proc);
  DestroyWindow(button);
  DestroyWindow(edit);
}

}  // namespace

// The Edit class through messages: typing, selection, the clipboard,
// password and read-only behaviour, notifications, Enter in a dialog.
#include <windows.h>

#include "platform/user/dialog_template_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace orx::platform;

struct edit_notes {
  std::vector<std::pair<int, int>> commands;
};
thread_local edit_notes* edit_log = nullptr;

INT_PTR CALLBACK edit_dialog_proc(HWND, UINT message, WPARAM wparam, LPARAM) {
  if (message == WM_COMMAND && edit_log) edit_log->commands.emplace_back(LOWORD(wparam), HIWORD(wparam));
  return message == WM_INITDIALOG ? TRUE : FALSE;
}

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
  void TearDown() override {
    DestroyWindow(dialog);
    edit_log = nullptr;
  }
  HWND item(int id) const { return GetDlgItem(dialog, id); }
  void type(int id, const std::u16string& keys) {
    for (char16_t c : keys) SendMessageW(item(id), WM_CHAR, c, 0);
  }
  std::u16string text(int id) {
    char16_t buffer[128] = {};
    GetWindowTextW(item(id), buffer, 128);
    return buffer;
  }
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
  for (auto& c : log.commands) changes += (c.first == 301 && c.second == EN_CHANGE);
  EXPECT_EQ(changes, 4u);
  SendMessageW(item(301), EM_LIMITTEXT, 3, 0);
  type(301, u"cd");
  EXPECT_EQ(text(301), u"abc");
  EXPECT_EQ(log.commands.back(), std::make_pair(301, static_cast<int>(EN_MAXTEXT)));
}

TEST_F(EditWindowTest, SetTextNotifiesAndTheLimitsAreWindows) {
  log.commands.clear();
  SetWindowTextW(item(301), u"set");
  std::vector<int> codes;
  for (auto& c : log.commands)
    if (c.first == 301) codes.push_back(c.second);
  EXPECT_EQ(codes, (std::vector<int>{EN_UPDATE, EN_CHANGE}));
  EXPECT_EQ(SendMessageW(item(301), EM_GETLIMITTEXT, 0, 0), 30000);
  SendMessageW(item(301), EM_SETLIMITTEXT, 0, 0);
  EXPECT_EQ(SendMessageW(item(301), EM_GETLIMITTEXT, 0, 0), 0x7FFFFFFE);
}

TEST_F(EditWindowTest, SelectionReplaceAndClipboardRoundTrip) {
  SetWindowTextW(item(301), u"hello world");
  SendMessageW(item(301), EM_SETSEL, 0, 5);
  DWORD start = 0, end = 0;
  SendMessageW(item(301), EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(end, 5u);
  SendMessageW(item(301), WM_CUT, 0, 0);
  EXPECT_EQ(clipboard(), u"hello");
  EXPECT_EQ(text(301), u" world");
  SendMessageW(item(301), EM_SETSEL, 6, 6);
  SendMessageW(item(301), WM_PASTE, 0, 0);
  EXPECT_EQ(text(301), u" worldhello");
  SendMessageW(item(301), EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(u"!"));
  EXPECT_EQ(text(301), u" worldhello!");
  EXPECT_TRUE(SendMessageW(item(301), EM_UNDO, 0, 0));
  EXPECT_EQ(text(301), u" worldhello");
}

TEST_F(EditWindowTest, APasswordEditRefusesCopyAndCut) {
  type(302, u"secret");
  set_clipboard(u"before");
  SendMessageW(item(302), EM_SETSEL, 0, -1);
  SendMessageW(item(302), WM_COPY, 0, 0);
  SendMessageW(item(302), WM_CUT, 0, 0);
  EXPECT_EQ(clipboard(), u"before");
  EXPECT_EQ(text(302), u"secret");
  EXPECT_EQ(SendMessageW(item(302), EM_GETPASSWORDCHAR, 0, 0), u'*');
  UpdateWindow(item(302));
}

TEST_F(EditWindowTest, ReadOnlyRefusesTypingUntilCleared) {
  SetWindowTextW(item(303), u"fixed");
  type(303, u"x");
  EXPECT_EQ(text(303), u"fixed");
  SendMessageW(item(303), EM_SETREADONLY, FALSE, 0);
  SendMessageW(item(303), EM_SETSEL, 5, 5);
  type(303, u"!");
  EXPECT_EQ(text(303), u"fixed!");
  EXPECT_FALSE(GetWindowLongW(item(303), GWL_STYLE) & ES_READONLY);
}

TEST_F(EditWindowTest, EnterInAMultiLineEditWithoutWantReturnPressesTheDefault) {
  SetFocus(item(304));
  MSG msg{};
  msg.hwnd = item(304);
  msg.message = WM_KEYDOWN;
  msg.wParam = VK_RETURN;
  EXPECT_TRUE(IsDialogMessageW(dialog, &msg));
  ASSERT_FALSE(log.commands.empty());
  EXPECT_EQ(log.commands.back().first, IDOK);
}

}  // namespace

// Dialogs of both character sets: one made by the A functions is an A
// window whose procedure gets CP_ACP (1252) text, one made by the W
// functions gets UTF-16, whichever side sends.
#include <windows.h>

#include "tests/platform/support/dialog_builder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace orx::test;

// Each procedure fills only its own member, so text that reached the wrong kind of procedure
// cannot satisfy the check.
struct text_seen {
  std::string narrow;
  std::u16string wide;
};
thread_local text_seen* seen = nullptr;

// Reads the text as bytes, which holds only for a dialog made by the A functions. It copies the
// text because the pointer is valid only during the message, and returns FALSE for WM_SETTEXT so
// that default processing still stores it.
INT_PTR CALLBACK narrow_proc(HWND, UINT message, WPARAM, LPARAM lparam) {
  if (message == WM_SETTEXT && seen && lparam) seen->narrow = reinterpret_cast<const char*>(lparam);
  return message == WM_INITDIALOG;
}

INT_PTR CALLBACK wide_proc(HWND, UINT message, WPARAM, LPARAM lparam) {
  if (message == WM_SETTEXT && seen && lparam) seen->wide = reinterpret_cast<const char16_t*>(lparam);
  return message == WM_INITDIALOG;
}

// Both special characters lie outside ASCII, and the euro sign is U+20AC but byte 0x80 in 1252, so
// merely widening or cutting the characters would not pass.
const std::u16string wide_text = u"Caf\u00e9 \u20ac5";
// The literal is split because a hex escape takes all the hex digits that follow; joined, the 5
// would become part of the escape.
const std::string narrow_text = "Caf\xe9 \x80" "5";  // the same in 1252

TEST(DialogNarrowTest, EachProcedureGetsTheTextOfItsOwnCharacterSet) {
  struct row {
    bool a_dialog;
    bool send_wide;
  };
  // Covers the four pairs of dialog kind and sending side; in the two mixed pairs the text has to
  // be converted on its way to the procedure.
  for (const row r : {row{true, true}, row{true, false}, row{false, true}, row{false, false}}) {
    text_seen s;
    seen = &s;
    auto d = popup_dialog(0, 60, 30);
    HWND dialog = r.a_dialog ? create_test_dialog_a(d, narrow_proc) : create_test_dialog(d, wide_proc);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(IsWindowUnicode(dialog), r.a_dialog ? FALSE : TRUE);
    if (r.send_wide) SetWindowTextW(dialog, wide_text.c_str());
    else SetWindowTextA(dialog, narrow_text.c_str());
    if (r.a_dialog) EXPECT_EQ(s.narrow, narrow_text) << r.send_wide;
    else EXPECT_EQ(s.wide, wide_text) << r.send_wide;
    // The default processing stored it: both sides read it back intact.
    char16_t wide[32] = {};
    char narrow[32] = {};
    GetWindowTextW(dialog, wide, 32);
    GetWindowTextA(dialog, narrow, 32);
    EXPECT_EQ(std::u16string(wide), wide_text);
    EXPECT_EQ(std::string(narrow), narrow_text);
    DestroyWindow(dialog);
    seen = nullptr;
  }
}

// Waits for a posted message before it acts, so the text is set while the modal loop is running.
// The wide call re-enters this procedure with WM_SETTEXT, which falls through to narrow_proc and
// is recorded there before EndDialog is called.
INT_PTR CALLBACK ending_narrow_proc(HWND dialog, UINT message, WPARAM, LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    PostMessageA(dialog, WM_APP, 0, 0);
    return TRUE;
  }
  if (message == WM_APP) {
    SetWindowTextW(dialog, wide_text.c_str());
    EndDialog(dialog, 5);
    return TRUE;
  }
  return narrow_proc(dialog, message, 0, lparam);
}

TEST(DialogNarrowTest, AModalADialogKeepsItsNarrowProcedure) {
  text_seen s;
  seen = &s;
  auto bytes = orx::platform::write_dialog_template(popup_dialog(0, 60, 30));
  quit_guard guard;
  INT_PTR result = DialogBoxIndirectParamA(nullptr, reinterpret_cast<LPCDLGTEMPLATEA>(bytes.data()), nullptr,
                                           ending_narrow_proc, 0);
  EXPECT_EQ(result, 5);
  EXPECT_EQ(s.narrow, narrow_text);
  seen = nullptr;
}

}  // namespace

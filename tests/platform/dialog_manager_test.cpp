// Dialogs created from templates through the layer's API: controls, the
// dialog procedure's conventions, the modal loop and the resource table.
#include <windows.h>

#include "platform/kernel/resource_table.h"
#include "platform/user/dialog_template_writer.h"
#include "platform/user/dialog_units.h"
#include "tests/platform/support/dialog_builder.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace orx::platform;

// The window class the sample templates name for their controls. SetUpTestSuite registers it, and
// a template that names it before then cannot be created.
constexpr const char16_t* control_class = u"orx-test-dialog-control";
constexpr UINT probe = 0x8000 + 1;       // WM_APP + 1
constexpr UINT set_result = 0x8000 + 2;  // answered through DWLP_MSGRESULT

// Carries facts between a test and the dialog procedure. The owner is an input the test sets
// before the call; the other fields are written by the procedure. Both flags start as true, the
// opposite of what the tests expect, so a procedure that never ran fails the checks.
struct probe_record {
  LPARAM init_param = 0;
  bool visible_during_init = true;
  bool owner_enabled_in_loop = true;
  HWND owner = nullptr;
};
// SetUp points this at the fixture's own record and TearDown clears it. The procedure runs on the
// thread that created the dialog, so a thread-local pointer reaches it without a creation
// parameter, which stays free to be tested itself.
thread_local probe_record* record = nullptr;

// Follows the dialog procedure's convention: nonzero means handled, FALSE asks for default
// processing. The sender gets the returned value itself only for a few messages such as
// WM_CTLCOLORDLG; for the others the answer is read from DWLP_MSGRESULT.
INT_PTR CALLBACK test_dialog_proc(HWND dialog, UINT message, WPARAM, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG:
      if (record) {
        record->init_param = lparam;
        record->visible_during_init = IsWindowVisible(dialog) != 0;
      }
      return TRUE;
    case probe:
      // Has to be sampled before EndDialog, because the owner is enabled again once the dialog
      // ends.
      if (record) record->owner_enabled_in_loop = IsWindowEnabled(record->owner) != 0;
      EndDialog(dialog, 42);
      return TRUE;
    case set_result:
      // The TRUE below only says that the message was handled; the sender receives the 77 stored
      // here.
      SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 77);
      return TRUE;
    case WM_CTLCOLORDLG:
      return 0x5151;
    default:
      return FALSE;
  }
}

// Posts the probe instead of sending it, so that it is dispatched only when the modal loop runs
// and the owner is already disabled. A sent probe would end the dialog while WM_INITDIALOG is
// still being handled.
INT_PTR CALLBACK posting_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_INITDIALOG) PostMessageW(dialog, probe, 0, 0);
  return test_dialog_proc(dialog, message, wparam, lparam);
}

template_name text(std::u16string value) { return {template_name::kind::text, 0, std::move(value)}; }

// Describes a captioned popup with two tab-stop controls, ids 101 and 102. The caller picks their
// class, so the same layout serves both the successful and the failing creations.
dialog_description sample_dialog(const std::u16string& item_class) {
  dialog_description d;
  d.extended = true;
  // DS_SETFONT announces the font data that follows in the template; that font fixes the size of a
  // dialog unit and with it the pixel size of the controls.
  d.style = WS_POPUP | WS_CAPTION | WS_VISIBLE | DS_SETFONT | DS_MODALFRAME;
  d.cx = 120;
  d.cy = 60;
  d.title = u"Sample";
  d.font = dialog_font{8, 400, false, 1, u"MS Shell Dlg"};
  for (DWORD id : {101u, 102u}) {
    dialog_item_description item;
    item.style = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
    // Spreads the controls by id: 101 gives 10 and 102 gives 20. The arithmetic is unsigned, so an
    // id below 100 would wrap.
    item.x = static_cast<short>(10 * id - 1000);
    item.y = 8;
    item.cx = 40;
    item.cy = 14;
    item.id = id;
    item.window_class = text(item_class);
    item.title = text(u"item");
    d.items.push_back(item);
  }
  return d;
}

class DialogManagerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = control_class;
    RegisterClassW(&wc);
  }
  void SetUp() override { record = &seen; }
  void TearDown() override { record = nullptr; }
  // The test framework builds a new fixture for each test, so a record never carries values over
  // from the test before.
  probe_record seen;
};

TEST_F(DialogManagerTest, ATemplateBecomesADialogWithItsControls) {
  // The call reads the template straight from this buffer, so the buffer has to live until the
  // call returns.
  auto bytes = write_dialog_template(sample_dialog(control_class));
  HWND dialog = CreateDialogIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()), nullptr,
                                           test_dialog_proc, 1234);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(seen.init_param, 1234);
  EXPECT_FALSE(seen.visible_during_init);  // WS_VISIBLE comes after WM_INITDIALOG
  EXPECT_TRUE(IsWindowVisible(dialog));
  char16_t class_name[32] = {};
  GetClassNameW(dialog, class_name, 32);
  EXPECT_EQ(std::u16string(class_name), u"#32770");

  HWND second = GetDlgItem(dialog, 102);
  ASSERT_NE(second, nullptr);
  // The template's sizes are in dialog units, so the expected pixels come from MapDialogRect and
  // the dialog's own font instead of fixed numbers. The control has no border, which makes its
  // client area equal to its full size.
  RECT expected{0, 0, 40, 14};
  ASSERT_TRUE(MapDialogRect(dialog, &expected));
  RECT client{};
  GetClientRect(second, &client);
  EXPECT_EQ(client.right, expected.right);
  EXPECT_EQ(client.bottom, expected.bottom);
  RECT dialog_client{};
  GetClientRect(dialog, &dialog_client);
  // The template's 120 by 60 describes the client area; caption and frame are added outside it, so
  // it is compared with the client rectangle.
  RECT mapped{0, 0, 120, 60};
  MapDialogRect(dialog, &mapped);
  EXPECT_EQ(dialog_client.right, mapped.right);
  EXPECT_EQ(dialog_client.bottom, mapped.bottom);
  EXPECT_EQ(GetFocus(), GetDlgItem(dialog, 101));  // WM_INITDIALOG returned TRUE
  EXPECT_TRUE(DestroyWindow(dialog));
}

TEST_F(DialogManagerTest, AnUnknownControlClassFailsTheCreation) {
  auto bytes = write_dialog_template(sample_dialog(u"no-such-class"));
  EXPECT_EQ(CreateDialogIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()), nullptr,
                                       test_dialog_proc, 0),
            nullptr);
  auto unknown_ordinal = sample_dialog(control_class);
  // Only the first item gets an ordinal without a class, and the second stays valid: one control
  // that cannot be created is enough to fail the whole dialog.
  unknown_ordinal.items[0].window_class = {template_name::kind::ordinal, 0x99, {}};
  bytes = write_dialog_template(unknown_ordinal);
  EXPECT_EQ(CreateDialogIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()), nullptr,
                                       test_dialog_proc, 0),
            nullptr);
}

TEST_F(DialogManagerTest, DefDlgProcReturnsCtlColorAsIsAndOtherAnswersThroughMsgResult) {
  auto bytes = write_dialog_template(sample_dialog(control_class));
  HWND dialog = CreateDialogIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()), nullptr,
                                           test_dialog_proc, 0);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(SendMessageW(dialog, WM_CTLCOLORDLG, 0, 0), 0x5151);
  EXPECT_EQ(SendMessageW(dialog, set_result, 0, 0), 77);
  // The procedure returns FALSE for the DM_ messages, so default processing answers them: 0 while
  // no default id is set, then the id in the low word and DC_HASDEFID in the high word.
  EXPECT_EQ(SendMessageW(dialog, DM_GETDEFID, 0, 0), 0);
  SendMessageW(dialog, DM_SETDEFID, 102, 0);
  EXPECT_EQ(SendMessageW(dialog, DM_GETDEFID, 0, 0), MAKELONG(102, DC_HASDEFID));
  DestroyWindow(dialog);
}

TEST_F(DialogManagerTest, DialogBoxDisablesItsOwnerAndReturnsEndDialogsValue) {
  HWND owner = CreateWindowExW(0, control_class, u"owner", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 200, 200, nullptr,
                               nullptr, nullptr, nullptr);
  ASSERT_NE(owner, nullptr);
  // Must be set before the modal call, since the probe reads it from inside the loop.
  seen.owner = owner;
  auto bytes = write_dialog_template(sample_dialog(control_class));
  orx::test::quit_guard guard;
  INT_PTR result = DialogBoxIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()), owner,
                                           posting_dialog_proc, 0);
  EXPECT_EQ(result, 42);
  EXPECT_FALSE(seen.owner_enabled_in_loop);
  EXPECT_TRUE(IsWindowEnabled(owner));
  DestroyWindow(owner);
}

TEST_F(DialogManagerTest, ADialogFromTheResourceTable) {
  auto bytes = write_dialog_template(sample_dialog(control_class));
  // The 555 here must match the number given to MAKEINTRESOURCEW below, as that is how the
  // template is found.
  register_resource(nullptr, resource_key(WORD{5}), resource_key(WORD{555}), bytes);
  HWND dialog = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(555), nullptr, test_dialog_proc, 9);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(seen.init_param, 9);
  EXPECT_NE(GetDlgItem(dialog, 101), nullptr);
  DestroyWindow(dialog);
  // Nothing is registered under 556. The modeless call reports that as null, the modal one as -1.
  EXPECT_EQ(CreateDialogParamW(nullptr, MAKEINTRESOURCEW(556), nullptr, test_dialog_proc, 0), nullptr);
  EXPECT_EQ(DialogBoxParamW(nullptr, MAKEINTRESOURCEW(556), nullptr, test_dialog_proc, 0), -1);
}

}  // namespace

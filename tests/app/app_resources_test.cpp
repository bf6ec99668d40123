// The program's dialog templates against the bytes an independent Python
// writer makes from the same tables (tests/fixtures/dialogs/app_*.dlg).
#include <gtest/gtest.h>
#include <windows.h>

#include "client/app/app_resources.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// A missing or unreadable file yields an empty vector instead of an error, so the caller asserts
// that the result is not empty before comparing.
std::vector<BYTE> fixture(WORD id) {
  std::ifstream in(ORX_SOURCE_DIR "/tests/fixtures/dialogs/app_" + std::to_string(id) + ".dlg", std::ios::binary);
  return std::vector<BYTE>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A null module stands for the running program itself. An absent id returns an empty vector, which
// then fails the comparison with a non-empty fixture. The length comes from the resource entry, so
// surplus bytes at the end count as a mismatch.
std::vector<BYTE> resource(WORD id) {
  HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCEA(id), RT_DIALOG);
  if (!found) return {};
  auto* data = static_cast<const BYTE*>(LockResource(LoadResource(nullptr, found)));
  return std::vector<BYTE>(data, data + SizeofResource(nullptr, found));
}

// TRUE for WM_INITDIALOG lets the dialog manager set the default focus; FALSE for the rest leaves
// those messages to its default handling.
INT_PTR CALLBACK quiet_dialog_proc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

}  // namespace

TEST(AppResources, EveryTemplateMatchesTheIndependentWriter) {
  register_app_resources();
  register_app_resources();  // a second call changes nothing
  ASSERT_EQ(app_dialog_ids().size(), 7u);
  for (WORD id : app_dialog_ids()) {
    SCOPED_TRACE(id);
    std::vector<BYTE> expected = fixture(id);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(resource(id), expected);
  }
}

TEST(AppResources, MainWindowHasTwentyControlsWithTheRightOnesVisible) {
  register_app_resources();
  HWND dialog = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(main_dialog_id), nullptr, quiet_dialog_proc, 0);
  ASSERT_NE(dialog, nullptr);
  int children = 0;
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) ++children;
  EXPECT_EQ(children, 20);
  // The style bit is read directly because IsWindowVisible also depends on the parent window and
  // would not show a control's own setting.
  for (int id : {1007, 1005, 1090, 1012, 1008})
    EXPECT_TRUE(GetWindowLongW(GetDlgItem(dialog, id), GWL_STYLE) & WS_VISIBLE) << id;
  for (int id : {1016, 1009, 1013, 1014, 1015, 1061, 1006, 1068})
    EXPECT_FALSE(GetWindowLongW(GetDlgItem(dialog, id), GWL_STYLE) & WS_VISIBLE) << id;
  char16_t caption[64] = {};
  GetWindowTextW(dialog, caption, 64);
  EXPECT_EQ(std::u16string(caption), u"ORX Beam Generic Dialog");
  DestroyWindow(dialog);
}

TEST(AppResources, ProgramIconsLoadInTheirSizes) {
  register_app_resources();
  for (auto [id, size] : {std::pair{program_icon_id, 32}, std::pair{small_program_icon_id, 16}}) {
    // Zero sizes without LR_DEFAULTSIZE ask for the resource's own size, so the width checked
    // below is the stored one, not a scaled copy.
    HICON icon = static_cast<HICON>(LoadImageA(nullptr, MAKEINTRESOURCEA(id), IMAGE_ICON, 0, 0, 0));
    ASSERT_NE(icon, nullptr) << id;
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAP bm{};
    GetObject(info.hbmColor, sizeof bm, &bm);
    EXPECT_EQ(bm.bmWidth, size);
    // GetIconInfo hands out new colour and mask bitmaps that belong to the caller; destroying the
    // icon does not free them.
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(icon);
  }
}

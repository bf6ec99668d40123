// Image statics: icons named by the template's text (name or ordinal) in the
// control's module, their sizing styles, STM_SETIMAGE/STM_SETICON handing
// back the previous image, and SS_NOTIFY clicks through mouse input.
#include <windows.h>

#include "platform/kernel/resource_table.h"
#include "platform/user/dialog_template_writer.h"
#include "platform/user/input_routing.h"
#include "tests/platform/support/window_pixel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace orx::platform;

// The two colours are each other with red and blue exchanged, so mixing up the channels would show
// as swapped halves.
constexpr COLORREF icon_left = RGB(0xE0, 0x10, 0x10), icon_right = RGB(0x10, 0x10, 0xE0);
constexpr WORD icon_image_id = 7301, icon_group_id = 7302;

// Writes the low byte first, as the icon resource formats require, whatever the host's byte order.
void put32(std::vector<BYTE>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
}
// Keeps the low 16 bits and drops the rest.
void put16(std::vector<BYTE>& out, uint32_t v) {
  out.push_back(static_cast<BYTE>(v));
  out.push_back(static_cast<BYTE>(v >> 8));
}

// A 16x16 opaque 32-bit icon, left half icon_left, right half icon_right,
// registered as an RT_ICON image with a group under the id and the name
// "ORXSTATICICON".
void register_test_icon() {
  // SetUp calls this before each test; the static's initialiser makes the registration happen once
  // per process.
  static bool done = [] {
    std::vector<BYTE> image;
    // A 40 byte BITMAPINFOHEADER: its size, the width, the height, one plane, 32 bits per pixel,
    // and six fields left at zero. The height is doubled because the colour rows and the mask rows
    // are counted together.
    put32(image, 40);
    put32(image, 16);
    put32(image, 32);  // colour and mask
    put16(image, 1);
    put16(image, 32);
    for (int i = 0; i < 6; ++i) put32(image, 0);
    // Rows of such a bitmap run from the bottom up, which makes no difference here as the pattern
    // changes only with x.
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        COLORREF c = x < 8 ? icon_left : icon_right;
        // Pixels hold red in bits 16 to 23, whereas a COLORREF holds it in the lowest byte, so the
        // channels are taken apart and put together again. The top byte is the opaque alpha.
        put32(image, 0xFF000000u | (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c));
      }
    }
    // A mask row has 16 one-bit pixels and is padded to four bytes, hence one 32-bit value per
    // row.
    for (int y = 0; y < 16; ++y) put32(image, 0);  // AND mask: all opaque
    std::vector<BYTE> group;
    // The group directory: a reserved 0, type 1 for icons and one entry. The entry then gives the
    // size, planes, depth, byte count and id of the image.
    put16(group, 0);
    put16(group, 1);
    put16(group, 1);
    group.insert(group.end(), {16, 16, 0, 0});
    put16(group, 1);
    put16(group, 32);
    put32(group, static_cast<uint32_t>(image.size()));
    // This id is the only link from the group to its image, so it must match the key the image is
    // registered under.
    put16(group, icon_image_id);
    register_resource(nullptr, resource_key(WORD{3}), resource_key(icon_image_id), image);
    // The same group is registered twice, so that a lookup by ordinal and one by name reach the
    // same picture.
    register_resource(nullptr, resource_key(WORD{14}), resource_key(icon_group_id), group);
    register_resource(nullptr, resource_key(WORD{14}), resource_key(std::u16string(u"ORXSTATICICON")), group);
    return true;
  }();
  (void)done;
}

// A solid 4x3 bitmap.
HBITMAP solid_bitmap(COLORREF colour, int cx = 4, int cy = 3) {
  // CreateBitmap copies the pixels, so the vector may go when the function returns. The caller
  // owns the bitmap and has to delete it.
  std::vector<DWORD> pixels(static_cast<size_t>(cx * cy),
                            (GetRValue(colour) << 16) | (GetGValue(colour) << 8) | GetBValue(colour));
  return CreateBitmap(cx, cy, 1, 32, pixels.data());
}

SIZE client_size(HWND window) {
  RECT r{};
  GetClientRect(window, &r);
  return SIZE{r.right, r.bottom};
}

using orx::test::drawn_pixel;

// The running test's list of WM_COMMAND notes, null when no test is active.
std::vector<std::pair<int, int>>* commands_now = nullptr;

LRESULT CALLBACK parent_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Keeps the control's id from the low word and the notification code from the high word, then
  // still passes the message on.
  if (message == WM_COMMAND && commands_now) commands_now->emplace_back(LOWORD(wparam), HIWORD(wparam));
  return DefWindowProcW(window, message, wparam, lparam);
}

class StaticTest : public ::testing::Test {
 protected:
  void SetUp() override {
    register_test_icon();
    WNDCLASSW wc{};
    wc.lpfnWndProc = parent_proc;
    wc.lpszClassName = u"orx-test-static-parent";
    // Runs before each test; once the class exists the call fails and the earlier registration
    // serves.
    RegisterClassW(&wc);
    commands_now = &commands;
    parent = CreateWindowExW(0, wc.lpszClassName, u"", WS_POPUP | WS_VISIBLE, 40, 40, 300, 200, nullptr, nullptr,
                             nullptr, nullptr);
    ASSERT_NE(parent, nullptr);
  }
  void TearDown() override {
    DestroyWindow(parent);
    commands_now = nullptr;
  }
  // `instance` is the module in which the control looks up the icon its text names. For a child
  // window the menu argument carries the id, which counts up from 101 in each test.
  HWND make(DWORD style, LPCWSTR text, int cx = 60, int cy = 50, HINSTANCE instance = orx_executable_module()) {
    return CreateWindowExW(0, u"Static", text, WS_CHILD | WS_VISIBLE | style, 10, 10, cx, cy, parent,
                           reinterpret_cast<HMENU>(static_cast<uintptr_t>(++next_id)), instance, nullptr);
  }
  void pump() {
    MSG msg;
    for (int i = 0; i < 1000 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i) DispatchMessageW(&msg);
  }

  std::vector<std::pair<int, int>> commands;
  HWND parent = nullptr;
  int next_id = 100;
};

TEST_F(StaticTest, TheTemplatesTextNamesTheIconAndTheStyleSizesIt) {
  // 0xFFFF followed by a number is how a dialog template writes an ordinal in place of a text.
  const char16_t ordinal[] = {0xFFFF, icon_group_id, 0};
  // The probes sit on both sides of the line between the icon's halves. Drawn at 32 pixels the
  // line is at x = 16, and at its own size at x = 8. Centred in 60 by 50, the icon starts at (60 -
  // 32) / 2 = 14 and (50 - 32) / 2 = 9, which moves the line to 30. Stretched to 60 pixels it is
  // at 30 as well.
  struct row {
    const char* what;
    LPCWSTR text;
    DWORD style;
    SIZE size;       // client size after creation
    POINT left_at;   // a pixel of the icon's left half
    POINT right_at;  // one of its right half
  } rows[] = {
      {"by name, sized to the default icon size", u"ORXSTATICICON", 0, {32, 32}, {2, 2}, {30, 30}},
      {"by ordinal", ordinal, 0, {32, 32}, {15, 5}, {16, 5}},
      {"at its own size in a control that keeps its size", ordinal, SS_REALSIZEIMAGE, {60, 50}, {7, 15}, {8, 0}},
      {"centred in a control that keeps its size", ordinal, SS_CENTERIMAGE, {60, 50}, {14 + 15, 9}, {14 + 16, 9 + 31}},
      {"stretched to the control", ordinal, SS_REALSIZECONTROL, {60, 50}, {29, 49}, {30, 0}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    HWND s = make(SS_ICON | r.style, r.text);
    ASSERT_NE(s, nullptr);
    EXPECT_NE(SendMessageW(s, STM_GETICON, 0, 0), 0);
    SIZE size = client_size(s);
    EXPECT_EQ(size.cx, r.size.cx);
    EXPECT_EQ(size.cy, r.size.cy);
    EXPECT_EQ(drawn_pixel(s, r.left_at.x, r.left_at.y), icon_left);
    EXPECT_EQ(drawn_pixel(s, r.right_at.x, r.right_at.y), icon_right);
    if (r.style == SS_REALSIZEIMAGE) {
      // Column 20 is past the 16 pixels of the unscaled icon, but would be in its right half if it
      // had been enlarged to 32.
      EXPECT_NE(drawn_pixel(s, 20, 5), icon_right);  // a 16-pixel icon
    }
    DestroyWindow(s);
  }
}

TEST_F(StaticTest, IconsComeFromTheControlsModuleOrTheSystem) {
  const char16_t unknown[] = {0xFFFF, 7399, 0};
  HWND missing = make(SS_ICON, unknown);
  ASSERT_NE(missing, nullptr);  // no icon, but the control is there
  EXPECT_EQ(SendMessageW(missing, STM_GETICON, 0, 0), 0);
  // With no icon to take a size from, the control keeps the width it was created with.
  EXPECT_EQ(client_size(missing).cx, 60);
  // A message box names the system's icons by their IDI_* ordinals.
  const char16_t question[] = {0xFFFF, 32514, 0};
  HWND system = make(SS_ICON, question);
  EXPECT_NE(SendMessageW(system, STM_GETICON, 0, 0), 0);
  EXPECT_EQ(client_size(system).cx, 32);
}

TEST_F(StaticTest, ALoadedIconHandedBackBelongsToTheCaller) {
  // Two controls with the same text: one gives its icon away, the other keeps its own until it is
  // destroyed.
  HWND kept = make(SS_ICON, u"ORXSTATICICON"), handed = make(SS_ICON, u"ORXSTATICICON");
  auto still_loaded = reinterpret_cast<HICON>(SendMessageW(kept, STM_GETICON, 0, 0));
  auto loaded = reinterpret_cast<HICON>(SendMessageW(handed, STM_GETICON, 0, 0));
  ASSERT_NE(loaded, nullptr);
  HICON stock = LoadIconA(nullptr, IDI_QUESTION);
  // The answer is the icon held until now, and from here on the caller has to free it.
  EXPECT_EQ(SendMessageW(handed, STM_SETICON, reinterpret_cast<WPARAM>(stock), 0), reinterpret_cast<LRESULT>(loaded));
  DestroyWindow(handed);
  DestroyWindow(kept);
  // The handed-back icon outlives the control, and the caller frees it once;
  // the one the control kept went with it.
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(loaded, &info));
  // GetIconInfo makes new bitmaps on each successful call, and the caller has to delete them.
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  EXPECT_TRUE(DestroyIcon(loaded));
  // The call fails because the handle died with the control that had loaded the icon.
  EXPECT_FALSE(GetIconInfo(still_loaded, &info));
}

TEST_F(StaticTest, IconsFromADialogTemplateByNameAndByOrdinal) {
  dialog_item_description item;
  item.style = WS_CHILD | WS_VISIBLE | SS_ICON;
  item.cx = item.cy = 40;
  item.id = 5;
  // 0x82 is the predefined ordinal for the static class in dialog templates.
  item.window_class = {template_name::kind::ordinal, 0x82, {}};
  item.title = {template_name::kind::text, 0, u"ORXSTATICICON"};
  // The copy takes over the style, size and class, so the two items differ only in id, place and
  // the way they name the icon.
  dialog_item_description by_ordinal = item;
  by_ordinal.id = 6;
  by_ordinal.x = 50;
  by_ordinal.title = {template_name::kind::ordinal, icon_group_id, {}};
  dialog_description d;
  d.style = WS_POPUP | WS_VISIBLE;
  d.cx = 100;
  d.cy = 60;
  d.items = {item, by_ordinal};
  auto bytes = write_dialog_template(d);
  // Creates a modeless dialog without a dialog procedure, so the test itself has to destroy it.
  // `bytes` must live until the call returns.
  HWND dialog = CreateDialogIndirectParamW(orx_executable_module(), reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()),
                                           nullptr, nullptr, 0);
  ASSERT_NE(dialog, nullptr);
  for (int id : {5, 6}) {
    SCOPED_TRACE(id);
    HWND s = GetDlgItem(dialog, id);
    EXPECT_NE(SendMessageW(s, STM_GETICON, 0, 0), 0);
    // The icon decides the size here too, not the 40 dialog units of the template.
    EXPECT_EQ(client_size(s).cx, 32);
    EXPECT_EQ(drawn_pixel(s, 1, 1), icon_left);
    EXPECT_EQ(drawn_pixel(s, 31, 1), icon_right);
  }
  DestroyWindow(dialog);
}

TEST_F(StaticTest, SettingAnImageHandsBackThePreviousOne) {
  HWND s = make(SS_BITMAP, u"");
  HBITMAP green = solid_bitmap(RGB(0, 0xC0, 0)), grey = solid_bitmap(RGB(0x40, 0x40, 0x40), 8, 6);
  // There was no earlier image, so the answer is 0. The control shrinks to the bitmap's 4 by 3
  // pixels, and the probe at 3,2 is its last one.
  EXPECT_EQ(SendMessageW(s, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(green)), 0);
  EXPECT_EQ(client_size(s).cx, 4);
  EXPECT_EQ(drawn_pixel(s, 3, 2), RGB(0, 0xC0, 0));
  EXPECT_EQ(SendMessageW(s, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(grey)),
            reinterpret_cast<LRESULT>(green));
  EXPECT_EQ(SendMessageW(s, STM_GETIMAGE, IMAGE_BITMAP, 0), reinterpret_cast<LRESULT>(grey));
  EXPECT_EQ(client_size(s).cy, 6);
  EXPECT_EQ(drawn_pixel(s, 7, 5), RGB(0x40, 0x40, 0x40));
  // An icon does not go into a bitmap static, nor a bitmap into an icon one.
  HICON stock = LoadIconA(nullptr, IDI_QUESTION);
  // A refused image also answers 0, so the STM_GETIMAGE below is what shows that the grey bitmap
  // is still there.
  EXPECT_EQ(SendMessageW(s, STM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(stock)), 0);
  EXPECT_EQ(SendMessageW(s, STM_SETICON, reinterpret_cast<WPARAM>(stock), 0), 0);
  EXPECT_EQ(SendMessageW(s, STM_GETIMAGE, IMAGE_BITMAP, 0), reinterpret_cast<LRESULT>(grey));
  HWND i = make(SS_ICON, u"");
  EXPECT_EQ(SendMessageW(i, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(green)), 0);
  EXPECT_EQ(SendMessageW(i, STM_SETICON, reinterpret_cast<WPARAM>(stock), 0), 0);
  // Setting a null icon empties the control and hands the old one back.
  EXPECT_EQ(SendMessageW(i, STM_SETIMAGE, IMAGE_ICON, 0), reinterpret_cast<LRESULT>(stock));
  EXPECT_EQ(SendMessageW(i, STM_GETICON, 0, 0), 0);
  DestroyWindow(s);
  DestroyWindow(i);
  // The test made the bitmaps and still owns them after the controls are gone.
  DeleteObject(green);
  DeleteObject(grey);
}

TEST_F(StaticTest, NotifyingStaticsReportClicksAndDoubleClicks) {
  HWND quiet = make(SS_LEFT, u"quiet");
  HWND loud = make(SS_NOTIFY, u"loud", 60, 20);
  // Both controls were created at the same place, so the quiet one is moved away to keep the
  // clicks apart.
  SetWindowPos(quiet, nullptr, 100, 100, 60, 20, SWP_NOZORDER);
  RECT r{};
  GetWindowRect(loud, &r);
  POINT p{r.left + 5, r.top + 5};
  using orx::platform::user::input_routing::mouse;
  // The second press falls on the same point soon after the first, so it counts as a double click.
  for (int i = 0; i < 2; ++i) {
    mouse(p, WM_LBUTTONDOWN, MK_LBUTTON);
    mouse(p, WM_LBUTTONUP, 0);
  }
  GetWindowRect(quiet, &r);
  mouse(POINT{r.left + 5, r.top + 5}, WM_LBUTTONDOWN, MK_LBUTTON);  // falls through to the parent
  mouse(POINT{r.left + 5, r.top + 5}, WM_LBUTTONUP, 0);
  pump();
  int id = GetDlgCtrlID(loud);
  // The exact list also shows that the second click does not add another STN_CLICKED and that the
  // control without SS_NOTIFY sends nothing.
  EXPECT_EQ(commands, (std::vector<std::pair<int, int>>{{id, STN_CLICKED}, {id, STN_DBLCLK}}));
}

}  // namespace

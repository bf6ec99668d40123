// Buttons and statics as window classes: check boxes, radio groups, clicks
// by message, Space and mouse, owner drawing; statics' hit tests; images,
// the box's side, wrapped labels and push-like check boxes in pixels.
#include <windows.h>

#include "platform/user/controls/standard_controls.h"
#include "platform/user/dialog_template_writer.h"
#include "platform/user/input_routing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace orx::platform;

// Collects what the buttons told their parent, in arrival order. The tests compare whole sequences
// or sizes, so an extra or a repeated notification fails as surely as a missing one.
struct button_log {
  std::vector<std::pair<int, int>> commands;  // id, notification
  std::vector<UINT> drawn_states;             // itemState of WM_DRAWITEM
};
// A dialog procedure is a plain function with no way to reach the fixture, so the fixture
// publishes its log here. Null means no test is running, and the procedure then handles nothing.
thread_local button_log* button_log_now = nullptr;

// Records and stays passive: WM_COMMAND is logged but still answered FALSE, while WM_DRAWITEM is
// answered TRUE for whatever control asks, although only buttons are logged. TRUE for
// WM_INITDIALOG leaves the choice of the first focus to the dialog manager.
INT_PTR CALLBACK button_dialog_proc(HWND, UINT message, WPARAM wparam, LPARAM lparam) {
  if (!button_log_now) return FALSE;
  // The low word is the control's id and the high word the notification: wparam 0x000500CE is
  // stored as {206, 5}, button 206 with BN_DOUBLECLICKED.
  if (message == WM_COMMAND) button_log_now->commands.emplace_back(LOWORD(wparam), HIWORD(wparam));
  if (message == WM_DRAWITEM) {
    auto* item = reinterpret_cast<DRAWITEMSTRUCT*>(lparam);
    if (item->CtlType == ODT_BUTTON) button_log_now->drawn_states.push_back(item->itemState);
    return TRUE;
  }
  return message == WM_INITDIALOG ? TRUE : FALSE;
}

// Describes one control of the row. The class ordinals are those of dialog templates: 0x80 is
// Button, the default here, and 0x82 is Static.
dialog_item_description button(DWORD id, DWORD style, WORD class_ordinal = 0x80) {
  dialog_item_description item;
  item.style = WS_CHILD | WS_VISIBLE | style;
  // The last digit of the id picks the place: 201 lands at x 30, 207 at 210 and 209 at 270. With a
  // width of 28 neighbours keep a gap of 2, and the last ends at 298, inside the dialog's 320.
  item.x = static_cast<short>((id % 10) * 30);
  item.cx = 28;
  item.cy = 12;
  item.id = id;
  item.window_class = {template_name::kind::ordinal, class_ordinal, {}};
  item.title = {template_name::kind::text, 0, u"b"};
  return item;
}

// Runs the controls inside a real dialog, because radio groups, IsDlgButtonChecked and the
// notifications all need a parent. BM_CLICK and the other sent messages take effect before
// SendMessageW returns, so those tests need no message loop.
class ButtonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the dialog exists, since creating it already sends messages to the procedure, and
    // with a null log WM_INITDIALOG would be answered FALSE.
    button_log_now = &log;
    dialog_description d;
    d.style = WS_POPUP | WS_VISIBLE;
    d.cx = 320;
    d.cy = 40;
    // The order matters: a radio group runs from one WS_GROUP item to the next. So 203 and 204
    // form one group, and 205 begins another even though it stands right beside them.
    d.items = {
        button(201, BS_AUTOCHECKBOX | WS_TABSTOP | WS_GROUP), button(202, BS_AUTO3STATE),
        button(203, BS_AUTORADIOBUTTON | WS_GROUP),           button(204, BS_AUTORADIOBUTTON),
        button(205, BS_AUTORADIOBUTTON | WS_GROUP),           button(206, BS_OWNERDRAW),
        button(207, BS_DEFPUSHBUTTON | WS_GROUP),             button(208, SS_LEFT, 0x82),
        button(209, SS_NOTIFY, 0x82),
    };
    auto bytes = write_dialog_template(d);
    dialog = CreateDialogIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()), nullptr,
                                        button_dialog_proc, 0);
    ASSERT_NE(dialog, nullptr);
  }
  void TearDown() override {
    // The dialog goes first, while the log is still published, because its destruction can still
    // send messages to the procedure.
    DestroyWindow(dialog);
    button_log_now = nullptr;
  }
  HWND item(int id) const { return GetDlgItem(dialog, id); }

  button_log log;
  HWND dialog = nullptr;
};

TEST_F(ButtonTest, CheckBoxesToggleAndNotify) {
  SendMessageW(item(201), BM_CLICK, 0, 0);
  EXPECT_EQ(IsDlgButtonChecked(dialog, 201), static_cast<UINT>(BST_CHECKED));
  SendMessageW(item(201), BM_CLICK, 0, 0);
  EXPECT_EQ(IsDlgButtonChecked(dialog, 201), static_cast<UINT>(BST_UNCHECKED));
  // A three-state box steps from unchecked to checked to indeterminate and back, so three clicks
  // return it to where it began.
  std::vector<UINT> three;
  for (int i = 0; i < 3; ++i) {
    SendMessageW(item(202), BM_CLICK, 0, 0);
    three.push_back(IsDlgButtonChecked(dialog, 202));
  }
  EXPECT_EQ(three, (std::vector<UINT>{BST_CHECKED, BST_INDETERMINATE, BST_UNCHECKED}));
  // Two clicks on 201 and three on 202, with one BN_CLICKED each, make five.
  ASSERT_EQ(log.commands.size(), 5u);
  EXPECT_EQ(log.commands[0], std::make_pair(201, static_cast<int>(BN_CLICKED)));
}

TEST_F(ButtonTest, AnAutomaticRadioButtonClearsOnlyItsOwnGroup) {
  // Checked first, so that the later clicks on 203 and 204 have a chance to clear it wrongly.
  // Clicking 204 must clear 203, its group neighbour, and leave 205 alone.
  SendMessageW(item(205), BM_CLICK, 0, 0);  // the next group
  SendMessageW(item(203), BM_CLICK, 0, 0);
  SendMessageW(item(204), BM_CLICK, 0, 0);
  EXPECT_EQ(IsDlgButtonChecked(dialog, 203), static_cast<UINT>(BST_UNCHECKED));
  EXPECT_EQ(IsDlgButtonChecked(dialog, 204), static_cast<UINT>(BST_CHECKED));
  EXPECT_EQ(IsDlgButtonChecked(dialog, 205), static_cast<UINT>(BST_CHECKED));
}

TEST_F(ButtonTest, SpaceAndAClickReleasedInsideClick) {
  HWND b = item(207);
  SendMessageW(b, WM_KEYDOWN, VK_SPACE, 0);
  // The state word also carries check and focus bits, hence the mask instead of a comparison.
  EXPECT_TRUE(SendMessageW(b, BM_GETSTATE, 0, 0) & BST_PUSHED);
  // The click belongs to the release of Space; the key going down only shows the button pushed.
  SendMessageW(b, WM_KEYUP, VK_SPACE, 0);
  SendMessageW(b, WM_LBUTTONDOWN, 0, MAKELONG(3, 3));
  SendMessageW(b, WM_LBUTTONUP, 0, MAKELONG(3, 3));
  SendMessageW(b, WM_LBUTTONDOWN, 0, MAKELONG(3, 3));
  // As a WORD, -20 is 0xFFEC, which the button must read back as a signed coordinate to see that
  // it lies left of its edge. The expected log therefore has two clicks, one from Space and one
  // from the first mouse press, and none from this one.
  SendMessageW(b, WM_LBUTTONUP, 0, MAKELONG(static_cast<WORD>(-20), 3));  // released outside
  EXPECT_EQ(log.commands, (std::vector<std::pair<int, int>>{{207, BN_CLICKED}, {207, BN_CLICKED}}));
  EXPECT_EQ(SendMessageW(b, WM_GETDLGCODE, 0, 0), DLGC_BUTTON | DLGC_DEFPUSHBUTTON);
  // Changing the type must also change the dialog code, since the dialog manager relies on that
  // code to move the default button around.
  SendMessageW(b, BM_SETSTYLE, BS_PUSHBUTTON, FALSE);
  EXPECT_EQ(SendMessageW(b, WM_GETDLGCODE, 0, 0), DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON);
}

// Two quick clicks make the second a double click (the class takes them):
// each kind counts it as a click, except the kinds that report double
// clicks (owner-drawn, BS_NOTIFY), which send BN_DOUBLECLICKED instead.
TEST_F(ButtonTest, AQuickSecondClickIsAClickOrADoubleClickNotice) {
  // Joins the dialog as a sixth kind of button, a plain one with BS_NOTIFY. As a child window it
  // is destroyed together with the dialog in TearDown.
  HWND notifying = CreateWindowExW(0, u"Button", u"n", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON | BS_NOTIFY, 0, 20, 28, 12,
                                   dialog, reinterpret_cast<HMENU>(210), nullptr, nullptr);
  ASSERT_NE(notifying, nullptr);
  // Two clicks undo each other on check box 201, while radio button 203 stays checked however
  // often it is clicked. 206 is owner-drawn and 210 has BS_NOTIFY, so their second click arrives
  // as a double click.
  struct case_ {
    int id;
    int second;     // what the second click sends
    UINT checked;   // the check state afterwards
  } cases[] = {
      {207, BN_CLICKED, BST_UNCHECKED},       {201, BN_CLICKED, BST_UNCHECKED},
      {203, BN_CLICKED, BST_CHECKED},         {206, BN_DOUBLECLICKED, BST_UNCHECKED},
      {210, BN_DOUBLECLICKED, BST_UNCHECKED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    log.commands.clear();
    RECT r;
    GetWindowRect(item(c.id), &r);
    // The point is in screen coordinates, as GetWindowRect returns them, because this input is
    // routed to whatever window lies there instead of being sent to the button.
    POINT at{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    using orx::platform::user::input_routing::mouse;
    // Both clicks are made at the same point and before any message is dispatched, so that the
    // second counts as a double click.
    for (int click = 0; click < 2; ++click) {
      ASSERT_TRUE(mouse(at, WM_LBUTTONDOWN, MK_LBUTTON));
      ASSERT_TRUE(mouse(at, WM_LBUTTONUP, 0));
    }
    MSG msg;
    // The limit of 100 keeps a window that posts to itself without end from hanging the test.
    for (int i = 0; i < 100 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i) DispatchMessageW(&msg);
    // Only the click codes are compared: a BS_NOTIFY button also reports other events, such as
    // BN_SETFOCUS.
    std::vector<std::pair<int, int>> clicks;
    for (auto& command : log.commands)
      if (command.second == BN_CLICKED || command.second == BN_DOUBLECLICKED) clicks.push_back(command);
    EXPECT_EQ(clicks, (std::vector<std::pair<int, int>>{{c.id, BN_CLICKED}, {c.id, c.second}}));
    EXPECT_EQ(IsDlgButtonChecked(dialog, c.id), c.checked);
    // A button captures the mouse while pressed; a capture left behind would take the input meant
    // for the next case.
    EXPECT_EQ(GetCapture(), nullptr);
  }
}

TEST_F(ButtonTest, OwnerDrawnButtonsAskTheirParentWithTheirState) {
  SendMessageW(item(206), BM_SETSTATE, TRUE, 0);
  // BM_SETSTATE only marks the button for painting. UpdateWindow paints at once, which sends the
  // WM_DRAWITEM that the log then holds.
  UpdateWindow(item(206));
  ASSERT_FALSE(log.drawn_states.empty());
  EXPECT_TRUE(log.drawn_states.back() & ODS_SELECTED);
  SendMessageW(item(206), BM_SETSTATE, FALSE, 0);
  UpdateWindow(item(206));
  // back() still holds the selected state unless the second BM_SETSTATE really caused another
  // drawing, so this checks the repaint too.
  EXPECT_FALSE(log.drawn_states.back() & ODS_SELECTED);
}

TEST_F(ButtonTest, StaticsAreTransparentToTheMouseUnlessTheyNotify) {
  EXPECT_EQ(SendMessageW(item(208), WM_NCHITTEST, 0, 0), HTTRANSPARENT);
  EXPECT_NE(SendMessageW(item(209), WM_NCHITTEST, 0, 0), HTTRANSPARENT);
  // A notifying static reports on the press alone; no button-up is sent here.
  SendMessageW(item(209), WM_LBUTTONDOWN, 0, 0);
  EXPECT_EQ(log.commands, (std::vector<std::pair<int, int>>{{209, STN_CLICKED}}));
}

// --- drawing --------------------------------------------------------------------

constexpr COLORREF face = 0xC0C0C0, white = 0xFFFFFF, black = 0, shadow = 0x808080;

// Paints what is pending before reading, so a test sees the effect of the message it just sent.
// The point must lie in the visible client area: elsewhere GetPixel returns CLR_INVALID, and the
// mask would turn that into white.
COLORREF pixel(HWND window, int x, int y) {
  UpdateWindow(window);
  HDC dc = GetDC(window);
  COLORREF c = GetPixel(dc, x, y) & 0xFFFFFF;
  ReleaseDC(window, dc);
  return c;
}

// The box around what is drawn black inside the 3-pixel edge (left -1: nothing).
RECT ink_box(HWND window) {
  UpdateWindow(window);
  RECT area{};
  GetClientRect(window, &area);
  HDC dc = GetDC(window);
  RECT box{-1, -1, -1, -1};
  for (int y = 3; y < area.bottom - 3; ++y) {
    for (int x = 3; x < area.right - 3; ++x) {
      if ((GetPixel(dc, x, y) & 0xFFFFFF) != black) continue;
      // The first black pixel seeds all four sides, after which the box only grows. Its edges are
      // inclusive, so a height is bottom - top + 1.
      if (box.left < 0) box = RECT{x, y, x, y};
      box.left = std::min<LONG>(box.left, x);
      box.right = std::max<LONG>(box.right, x);
      box.top = std::min<LONG>(box.top, y);
      box.bottom = std::max<LONG>(box.bottom, y);
    }
  }
  ReleaseDC(window, dc);
  return box;
}

// A solid, opaque cx by cy icon.
HICON solid_icon(COLORREF colour, int cx, int cy) {
  // A COLORREF holds its bytes as 0x00BBGGRR and the 32-bit bitmap as 0xAARRGGBB, so red and blue
  // change places: RGB(0x90, 0, 0) becomes 0xFF900000.
  std::vector<DWORD> pixels(static_cast<size_t>(cx * cy),
                            0xFF000000u | (GetRValue(colour) << 16) | (GetGValue(colour) << 8) | GetBValue(colour));
  // Rows of a monochrome bitmap are padded to 16 bits: 8 pixels take 2 bytes, and 6 rows take 12.
  // Zero bits in the mask mean opaque.
  std::vector<BYTE> mask_bits(static_cast<size_t>(((cx + 15) / 16) * 2 * cy), 0);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = CreateBitmap(cx, cy, 1, 32, pixels.data());
  info.hbmMask = CreateBitmap(cx, cy, 1, 1, mask_bits.data());
  HICON icon = CreateIconIndirect(&info);
  // CreateIconIndirect copies both bitmaps, so they are deleted here; the icon itself belongs to
  // the caller, who must destroy it.
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  return icon;
}

// Checks buttons by their pixels. The parent is an ordinary window and not a dialog, so sizes are
// given directly in pixels and do not depend on dialog units.
class ButtonDrawingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    register_standard_controls();
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"orx-test-button-parent";
    // The result is not checked because from the second test on the class already exists and
    // registering it fails. The window created next shows whether the class is usable.
    RegisterClassW(&wc);
    parent = CreateWindowExW(0, wc.lpszClassName, u"", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr,
                             nullptr, nullptr);
    ASSERT_NE(parent, nullptr);
  }
  void TearDown() override { DestroyWindow(parent); }
  HWND make(DWORD style, LPCWSTR text, int cx, int cy) {
    return CreateWindowExW(0, u"Button", text, WS_CHILD | WS_VISIBLE | style, 10, 10, cx, cy, parent, nullptr,
                           nullptr, nullptr);
  }
  HWND parent = nullptr;
};

TEST_F(ButtonDrawingTest, ImagesAreCentredAndGrayedWhenDisabled) {
  constexpr COLORREF dark_red = RGB(0x90, 0, 0);
  HICON icon = solid_icon(dark_red, 8, 6);
  std::vector<DWORD> bits(8 * 6, 0x00000090u);  // dark blue
  HBITMAP bitmap = CreateBitmap(8, 6, 1, 32, bits.data());
  struct row {
    const char* what;
    DWORD style;
    UINT type;
    HANDLE image;
    COLORREF colour;
  } rows[] = {
      {"icon push button", BS_ICON, IMAGE_ICON, icon, dark_red},
      {"bitmap push button", BS_BITMAP, IMAGE_BITMAP, bitmap, RGB(0, 0, 0x90)},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // The image is centred: (40 - 8) / 2 = 16 and (30 - 6) / 2 = 12 give its first column and row.
    // The tests below read its two opposite corners and the pixels just outside them.
    HWND b = make(r.style, u"text", 40, 30);
    // BM_SETIMAGE returns the image it replaces, here none. The later call with 0 hands the same
    // handle back, and the test, still its owner, deletes it at the end.
    EXPECT_EQ(SendMessageW(b, BM_SETIMAGE, r.type, reinterpret_cast<LPARAM>(r.image)), 0);
    EXPECT_EQ(SendMessageW(b, BM_GETIMAGE, r.type, 0), reinterpret_cast<LRESULT>(r.image));
    EXPECT_EQ(SendMessageW(b, BM_GETIMAGE, r.type == IMAGE_ICON ? IMAGE_BITMAP : IMAGE_ICON, 0), 0);
    // An 8x6 image in a 40x30 button: columns 16..23, rows 12..17.
    EXPECT_EQ(pixel(b, 16, 12), r.colour);
    EXPECT_EQ(pixel(b, 23, 17), r.colour);
    EXPECT_EQ(pixel(b, 15, 12), face);
    EXPECT_EQ(pixel(b, 24, 17), face);
    EnableWindow(b, FALSE);
    EXPECT_EQ(pixel(b, 16, 12), shadow);  // the embossed shape
    EXPECT_EQ(pixel(b, 24, 18), white);   // its highlight, one down and right
    EXPECT_EQ(SendMessageW(b, BM_SETIMAGE, r.type, 0), reinterpret_cast<LRESULT>(r.image));
    EXPECT_EQ(SendMessageW(b, BM_GETIMAGE, r.type, 0), 0);
    DestroyWindow(b);
  }
  DestroyIcon(icon);
  DeleteObject(bitmap);
}

TEST_F(ButtonDrawingTest, LeftTextPutsTheBoxOnTheRight) {
  for (DWORD type : {static_cast<DWORD>(BS_AUTOCHECKBOX), static_cast<DWORD>(BS_AUTORADIOBUTTON)}) {
    SCOPED_TRACE(type);
    // The labels are empty so that no letter covers a sampled point. In 21 rows the 13-pixel box
    // takes rows 4 to 16, with its middle at 10; its columns are 0 to 12 with middle 6, or 87 to
    // 99 with middle 93.
    HWND plain = make(type, u"", 100, 21), left_text = make(type | BS_LEFTTEXT, u"", 100, 21);
    // A 13-pixel box, white inside, centred vertically at the start or the end.
    EXPECT_EQ(pixel(plain, 6, 10), white);
    EXPECT_EQ(pixel(plain, 100 - 7, 10), face);
    EXPECT_EQ(pixel(left_text, 6, 10), face);
    EXPECT_EQ(pixel(left_text, 100 - 7, 10), white);
    DestroyWindow(plain);
    DestroyWindow(left_text);
  }
}

TEST_F(ButtonDrawingTest, MultilineLabelsWrapToTheWidth) {
  const char16_t* text = u"one two three four";
  HWND single = make(BS_PUSHBUTTON, text, 60, 80), wrapped = make(BS_PUSHBUTTON | BS_MULTILINE, text, 60, 80);
  RECT one = ink_box(single), many = ink_box(wrapped);
  // A left of -1 means nothing was drawn, and the sizes computed below would mean nothing.
  ASSERT_GE(one.left, 0);
  ASSERT_GE(many.left, 0);
  int line = one.bottom - one.top + 1;
  EXPECT_GT(many.bottom - many.top + 1, 2 * line);
  // ink_box looks at columns 3 to 56 only, which already limits the difference to 53; 52 asks for
  // a little more than that.
  EXPECT_LE(many.right - many.left, 60 - 8);  // within the button
  // Both blocks are centred vertically.
  EXPECT_NEAR((one.top + one.bottom) / 2, 40, 3);
  EXPECT_NEAR((many.top + many.bottom) / 2, 40, 3);
  DestroyWindow(single);
  DestroyWindow(wrapped);
}

TEST_F(ButtonDrawingTest, AlignmentBitsPlaceTheLabel) {
  // The label is short, so its possible places stay far apart: 12, 60 and 108 differ by 48,
  // against a tolerance of 8. For the centred check box the label's area begins at column 17,
  // which gives 17 + 51 = 68.
  struct row {
    const char* what;
    DWORD style;
    int centre_x;  // of the ink, within 8 pixels
    int centre_y;
  } rows[] = {
      {"push: centred by default", BS_PUSHBUTTON, 60, 20},
      {"push, left", BS_PUSHBUTTON | BS_LEFT, 12, 20},
      {"push, right", BS_PUSHBUTTON | BS_RIGHT, 108, 20},
      {"push, top", BS_PUSHBUTTON | BS_TOP, 60, 9},
      {"push, bottom", BS_PUSHBUTTON | BS_BOTTOM, 60, 31},
      {"check box: after the box by default", BS_CHECKBOX, 17 + 8, 20},
      {"check box, centred", BS_CHECKBOX | BS_CENTER, 17 + (120 - 17) / 2, 20},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    HWND b = make(r.style, u"ab", 120, 40);
    RECT ink = ink_box(b);
    // Only the left edge is cut. The top and bottom may still include the box, which is centred on
    // the same row as the label.
    if (r.style & BS_CHECKBOX) ink.left = std::max<LONG>(ink.left, 17);  // the box has black too
    EXPECT_NEAR((ink.left + ink.right) / 2, r.centre_x, 8);
    EXPECT_NEAR((ink.top + ink.bottom) / 2, r.centre_y, 4);
    DestroyWindow(b);
  }
}

TEST_F(ButtonDrawingTest, SetStyleRepaintsAndChangesOnlyTheType) {
  HWND b = make(BS_PUSHBUTTON | BS_MULTILINE | BS_ICON, u"OK", 60, 24);
  // Reading the pixel also paints the button, so the update region found after BM_SETSTYLE can
  // only come from that message.
  EXPECT_NE(pixel(b, 0, 0), black);
  SendMessageW(b, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
  RECT dirty{};
  EXPECT_TRUE(GetUpdateRect(b, &dirty, FALSE));
  // The low word holds the button's own style bits. Only the type among them may change, so the
  // expected value is 0x2041: type 1 with BS_MULTILINE and BS_ICON kept.
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(b, GWL_STYLE)) & 0xFFFF,
            static_cast<DWORD>(BS_DEFPUSHBUTTON | BS_MULTILINE | BS_ICON));
  EXPECT_EQ(pixel(b, 0, 0), black);  // the default button's frame
  SendMessageW(b, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
  EXPECT_NE(pixel(b, 0, 0), black);
  DestroyWindow(b);
}

TEST_F(ButtonDrawingTest, PushLikeCheckBoxesLookPushedWhenChecked) {
  HWND b = make(BS_AUTOCHECKBOX | BS_PUSHLIKE, u"", 60, 24);
  COLORREF raised = pixel(b, 0, 0);
  // An ordinary check box of this height would have the white middle of its box at this point.
  EXPECT_NE(pixel(b, 6, 12), white);  // no box
  SendMessageW(b, BM_CLICK, 0, 0);
  EXPECT_EQ(SendMessageW(b, BM_GETCHECK, 0, 0), BST_CHECKED);
  // A push button held down serves as the model, so the test fixes no colour for the sunken edge.
  // The comparison with the raised colour then shows that the edge really changed.
  HWND pushed = make(BS_PUSHBUTTON, u"", 60, 24);
  SendMessageW(pushed, BM_SETSTATE, TRUE, 0);
  EXPECT_EQ(pixel(b, 0, 0), pixel(pushed, 0, 0));  // the sunken edge
  EXPECT_NE(pixel(b, 0, 0), raised);
  DestroyWindow(b);
  DestroyWindow(pushed);
}

}  // namespace

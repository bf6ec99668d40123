// Dialog styles through the layer's API: DS_CENTER placement, the fonts of
// DS_SETFONT and DS_FIXEDSYS, DS_MODALFRAME's frame, a hidden dialog that
// leaves the activation alone, and the background from WM_CTLCOLORDLG.
#include <windows.h>

#include "platform/user/dialog_placement.h"
#include "platform/user/dialog_units.h"
#include "platform/user/window_surface.h"
#include "tests/platform/support/dialog_builder.h"

#include <gtest/gtest.h>

namespace {

using namespace orx::platform;
using namespace orx::test;

// Answering TRUE to WM_INITDIALOG asks the dialog code to set the initial focus itself. FALSE for
// the rest leaves those messages to the default handling.
INT_PTR CALLBACK plain_proc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

RECT work_area() {
  RECT r{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0);
  return r;
}

// The window is centred on the reference and then pushed back into the area. In the third row the
// centre is (950, 750), which would give left 850 and right 1050, so the window moves to
// 800..1000. When it is wider than the area, the left edge wins: 500 - 600 = -100 becomes 0 and
// the right side hangs over at 1200.
TEST(DialogStyleTest, CenteringKeepsTheWindowInsideTheWorkArea) {
  const RECT area{0, 0, 1000, 800};
  struct row {
    RECT window, reference, expected;
  };
  const row rows[] = {
      {{0, 0, 200, 100}, area, {400, 350, 600, 450}},                // on the work area
      {{5, 5, 105, 55}, {100, 100, 300, 200}, {150, 125, 250, 175}},  // on an owner
      {{0, 0, 200, 100}, {900, 700, 1000, 800}, {800, 700, 1000, 800}},  // owner in a corner
      {{0, 0, 200, 100}, {-300, -300, -100, -200}, {0, 0, 200, 100}},    // owner off screen
      {{0, 0, 1200, 100}, area, {0, 350, 1200, 450}},                    // wider than the area
  };
  for (const row& r : rows) {
    RECT got = centered_rect(r.window, r.reference, area);
    EXPECT_EQ(got.left, r.expected.left) << r.reference.left;
    EXPECT_EQ(got.top, r.expected.top) << r.reference.left;
    EXPECT_EQ(got.right, r.expected.right) << r.reference.left;
    EXPECT_EQ(got.bottom, r.expected.bottom) << r.reference.left;
  }
}

TEST(DialogStyleTest, DsCenterPutsTheDialogInTheMiddleOfTheWorkArea) {
  auto d = popup_dialog(DS_CENTER, 100, 50);
  // A template position far from the middle shows that DS_CENTER overrides it. The second half of
  // the test drops the style and expects this same position.
  d.x = 3;
  d.y = 4;
  HWND dialog = create_test_dialog(d, plain_proc);
  ASSERT_NE(dialog, nullptr);
  RECT r = window_rect_of(dialog), area = work_area();
  LONG cx = r.right - r.left, cy = r.bottom - r.top;
  // The two halves are rounded separately, and the order matters for odd sizes: with edges adding
  // up to 1000 and a width of 201, 500 - 100 gives 400, while (1000 - 201) / 2 would give 399.
  EXPECT_EQ(r.left, (area.left + area.right) / 2 - cx / 2);
  EXPECT_EQ(r.top, (area.top + area.bottom) / 2 - cy / 2);
  DestroyWindow(dialog);

  // The same template without DS_CENTER must land at its own position: 3 * 8 / 4 = 6 pixels across
  // and 4 * 16 / 8 = 8 down.
  d.style &= ~static_cast<DWORD>(DS_CENTER);
  dialog = create_test_dialog(d, plain_proc);
  ASSERT_NE(dialog, nullptr);
  r = window_rect_of(dialog);
  EXPECT_EQ(r.left, MulDiv(3, 8, 4));  // where the template says, in the system font's units
  EXPECT_EQ(r.top, MulDiv(4, 16, 8));
  DestroyWindow(dialog);
}

TEST(DialogStyleTest, TemplatePositionCountsFromTheOwnersClientAreaUnlessDsAbsAlign) {
  HWND owner = CreateWindowExW(0, u"Static", u"owner", WS_POPUP | WS_CAPTION | WS_VISIBLE, 200, 150, 400, 300,
                               nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(owner, nullptr);
  POINT client_origin{0, 0};
  ClientToScreen(owner, &client_origin);
  // With a client origin of 0 both rows below would expect the same left edge, and the test could
  // not tell owner-relative from absolute placement.
  ASSERT_NE(client_origin.x, 0);

  auto d = popup_dialog(0, 100, 50);
  d.x = 3;
  d.y = 4;
  const LONG dx = MulDiv(3, 8, 4), dy = MulDiv(4, 16, 8);  // system font units
  struct row {
    DWORD style;
    LONG left, top;
  };
  const row rows[] = {
      {0, client_origin.x + dx, client_origin.y + dy},
      {DS_ABSALIGN, dx, dy},
  };
  for (const row& r : rows) {
    // The style is built anew for each row, so DS_ABSALIGN is set only in the row that asks for
    // it.
    d.style = WS_POPUP | WS_CAPTION | r.style;
    HWND dialog = create_test_dialog(d, plain_proc, owner);
    ASSERT_NE(dialog, nullptr);
    RECT got = window_rect_of(dialog);
    EXPECT_EQ(got.left, r.left) << r.style;
    EXPECT_EQ(got.top, r.top) << r.style;
    DestroyWindow(dialog);
  }
  DestroyWindow(owner);
}

TEST(DialogStyleTest, DsCenterPutsAChildDialogInTheMiddleOfItsParentsClientArea) {
  HWND parent = CreateWindowExW(0, u"Static", u"parent", WS_POPUP | WS_VISIBLE, 100, 100, 400, 300, nullptr,
                                nullptr, nullptr, nullptr);
  ASSERT_NE(parent, nullptr);
  auto d = popup_dialog(DS_CENTER, 100, 50);
  d.style = WS_CHILD | DS_CENTER;
  HWND dialog = create_test_dialog(d, plain_proc, parent);
  ASSERT_NE(dialog, nullptr);
  RECT r = window_rect_of(dialog);
  // Passing 2 points converts both corners of the rectangle from screen to parent client
  // coordinates. The parent has no border or caption, so its client area is the full 400 x 300 and
  // the middle is (200, 150).
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  LONG cx = r.right - r.left, cy = r.bottom - r.top;
  EXPECT_EQ(r.left, 200 - cx / 2);
  EXPECT_EQ(r.top, 150 - cy / 2);
  // Destroying the parent destroys the child dialog with it, so the dialog needs no call of its
  // own.
  DestroyWindow(parent);
}

TEST(DialogStyleTest, DsFixedSysAloneGivesTheFixedSystemFontAndItsBaseUnits) {
  HWND dialog = create_test_dialog(popup_dialog(DS_FIXEDSYS, 40, 40), plain_proc);
  ASSERT_NE(dialog, nullptr);
  auto font = reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0));
  EXPECT_EQ(font, GetStockObject(SYSTEM_FIXED_FONT));
  HDC dc = CreateCompatibleDC(nullptr);
  // The previous font is kept so that it can be selected back before the DC is deleted. The
  // dialog's font must not stay selected there.
  HGDIOBJ old = SelectObject(dc, font);
  SIZE narrow{}, wide{};
  GetTextExtentPoint32W(dc, u"iiii", 4, &narrow);
  GetTextExtentPoint32W(dc, u"WWWW", 4, &wide);
  EXPECT_GT(narrow.cx, 0);
  EXPECT_EQ(narrow.cx, wide.cx);  // fixed pitch
  SelectObject(dc, old);
  DeleteDC(dc);
  auto units = base_units_of_font(font);
  ASSERT_TRUE(units);
  // Four horizontal and eight vertical dialog units make exactly one base unit each way, so the
  // mapped rectangle's right and bottom are the base units themselves.
  RECT r{0, 0, 4, 8};
  MapDialogRect(dialog, &r);
  EXPECT_EQ(r.right, units->x);
  EXPECT_EQ(r.bottom, units->y);
  DestroyWindow(dialog);
}

TEST(DialogStyleTest, DsSetFontKeepsTheTemplatesFaceAlsoWithDsFixedSys) {
  // DS_FIXEDSYS picks the fixed system font only when it stands alone. Together with DS_SETFONT
  // the template's own font counts, so both rounds expect the same face, height and weight.
  for (DWORD style : {static_cast<DWORD>(DS_SETFONT), static_cast<DWORD>(DS_SETFONT | DS_FIXEDSYS)}) {
    auto d = popup_dialog(style, 40, 40);
    d.font = dialog_font{8, 700, false, 1, u"MS Shell Dlg"};
    HWND dialog = create_test_dialog(d, plain_proc);
    ASSERT_NE(dialog, nullptr);
    auto font = reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0));
    ASSERT_NE(font, nullptr);
    EXPECT_NE(font, GetStockObject(SYSTEM_FIXED_FONT));
    LOGFONTW log{};
    ASSERT_TRUE(GetObjectW(font, sizeof log, &log));
    EXPECT_EQ(std::u16string(log.lfFaceName), u"MS Shell Dlg") << style;
    // 8 points at 96 dots per inch are 10.67 pixels, rounded to 11. The minus sign marks a
    // character height as opposed to a cell height.
    EXPECT_EQ(log.lfHeight, -MulDiv(8, 96, 72)) << style;
    EXPECT_EQ(log.lfWeight, 700) << style;
    DestroyWindow(dialog);
  }
}

TEST(DialogStyleTest, DsModalFrameGivesTheDialogFrame) {
  HWND dialog = create_test_dialog(popup_dialog(DS_MODALFRAME, 60, 30), plain_proc);
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(GetWindowLongW(dialog, GWL_EXSTYLE) & WS_EX_DLGMODALFRAME);
  RECT outer = window_rect_of(dialog), client{};
  GetClientRect(dialog, &client);
  // The difference between outer and client width is the frame on the left plus the frame on the
  // right, hence twice SM_CXDLGFRAME.
  EXPECT_EQ((outer.right - outer.left) - client.right, 2 * GetSystemMetrics(SM_CXDLGFRAME));
  EXPECT_EQ(client.right, MulDiv(60, 8, 4));  // the template size is the client area
  DestroyWindow(dialog);
}

TEST(DialogStyleTest, AHiddenDialogLeavesTheActivationAloneUntilItIsShown) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"orx-test-style-main";
  RegisterClassW(&wc);
  HWND main = CreateWindowExW(0, u"orx-test-style-main", u"main", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr,
                              nullptr, nullptr, nullptr);
  // Gives the activation and focus a known owner, so that any change made by the hidden dialog
  // would show.
  SetActiveWindow(main);
  auto d = popup_dialog(DS_SETFOREGROUND, 80, 40);
  // The dialog needs a tab stop of its own, because the focus checks below expect control 10 to
  // receive the focus once the dialog is shown.
  d.items.push_back(dialog_item(0x81, 10, WS_TABSTOP | WS_BORDER, 4, 4));
  HWND dialog = create_test_dialog(d, plain_proc);
  ASSERT_NE(dialog, nullptr);
  // DS_SETFOREGROUND is set, yet without WS_VISIBLE creation must not take activation or focus.
  // Both move only at the ShowWindow call below.
  EXPECT_EQ(GetActiveWindow(), main);
  EXPECT_EQ(GetFocus(), main);
  ShowWindow(dialog, SW_SHOW);
  EXPECT_EQ(GetActiveWindow(), dialog);
  EXPECT_EQ(GetFocus(), GetDlgItem(dialog, 10));  // WM_INITDIALOG's first tab stop
  DestroyWindow(dialog);

  SetActiveWindow(main);
  // With WS_VISIBLE in the template the dialog takes the foreground and the focus during creation,
  // without a ShowWindow call.
  d.style |= WS_VISIBLE;
  dialog = create_test_dialog(d, plain_proc);
  EXPECT_EQ(GetForegroundWindow(), dialog);
  EXPECT_EQ(GetFocus(), GetDlgItem(dialog, 10));
  DestroyWindow(dialog);
  DestroyWindow(main);
}

// Carries the brush for one dialog from the test to colouring_proc through the creation parameter.
// It lives on the test's stack, so the dialog has to be destroyed before it goes out of scope.
struct colour_probe {
  HBRUSH answer;
};

// Stores the probe pointer at WM_INITDIALOG and reads it back at WM_CTLCOLORDLG. For that message
// the return value is the brush itself and not a TRUE or FALSE answer, and null leaves the choice
// to the default.
INT_PTR CALLBACK colouring_proc(HWND dialog, UINT message, WPARAM, LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrW(dialog, DWLP_USER, lparam);
    return TRUE;
  }
  if (message == WM_CTLCOLORDLG) {
    auto* probe = reinterpret_cast<colour_probe*>(GetWindowLongPtrW(dialog, DWLP_USER));
    // The user slot is still null if a colour request comes before WM_INITDIALOG, so the pointer
    // is tested before use.
    return reinterpret_cast<INT_PTR>(probe ? probe->answer : nullptr);
  }
  return FALSE;
}

TEST(DialogStyleTest, TheBackgroundIsTheBrushWmCtlColorDlgAnswers) {
  HBRUSH own = CreateSolidBrush(RGB(0x12, 0x34, 0x56));
  struct row {
    HBRUSH answer;
    uint32_t pixel;  // 0xRRGGBB
  };
  // A COLORREF keeps red in its lowest byte, while the surface pixel has it on top. RGB(0x12,
  // 0x34, 0x56) is therefore expected as 0x123456.
  const row rows[] = {{own, 0x123456}, {nullptr, 0xC0C0C0}};  // none: the 3D face
  for (const row& r : rows) {
    colour_probe probe{r.answer};
    HWND dialog = create_test_dialog(popup_dialog(WS_VISIBLE, 60, 30), colouring_proc, nullptr,
                                     reinterpret_cast<LPARAM>(&probe));
    ASSERT_NE(dialog, nullptr);
    // Forces the pending paint now, since the pixels are read directly from the surface below.
    UpdateWindow(dialog);
    RECT outer = window_rect_of(dialog);
    POINT origin{0, 0};
    ClientToScreen(dialog, &origin);
    auto pixels = orx::platform::user::top_level_pixels(dialog);
    ASSERT_NE(pixels, nullptr);
    // The surface covers the whole window with its frame, so a client point is shifted by the
    // distance from the window's corner to the client origin. The mask drops the top byte and
    // leaves only the colour.
    for (POINT p : {POINT{2, 2}, POINT{50, 20}})
      EXPECT_EQ(pixels->get(origin.x - outer.left + p.x, origin.y - outer.top + p.y) & 0xFFFFFFu, r.pixel);
    DestroyWindow(dialog);
  }
  DeleteObject(own);
}

}  // namespace

namespace {

// Compares three controls with the dialog's face. The read-only edit and the icon's static must
// show the face grey, while the writable edit keeps a white background.
TEST(DialogStyleTest, StaticsButtonsAndReadOnlyEditsStandOnTheDialogsFace) {
  auto d = popup_dialog(WS_VISIBLE, 140, 40);
  d.items.push_back(dialog_item(0x81, 20, ES_READONLY, 4, 4, u"x"));
  d.items.push_back(dialog_item(0x81, 21, 0, 50, 4, u"x"));
  auto icon = dialog_item(0x82, 22, SS_ICON | SS_CENTERIMAGE, 96, 4);
  // At 8 x 16 base units, 40 x 30 dialog units are 80 x 60 pixels. That leaves bare background
  // between the centred image and the corner that is sampled.
  icon.cx = 40;
  icon.cy = 30;
  icon.title = template_ordinal(32515);  // IDI_EXCLAMATION
  d.items.push_back(icon);
  HWND dialog = create_test_dialog(d, plain_proc);
  ASSERT_NE(dialog, nullptr);
  UpdateWindow(dialog);
  RECT outer = window_rect_of(dialog);
  auto pixels = orx::platform::user::top_level_pixels(dialog);
  ASSERT_NE(pixels, nullptr);
  struct row {
    int id;
    uint32_t pixel;  // near the control's bottom right corner, away from text and image
  };
  for (const row r : {row{20, 0xC0C0C0u}, row{21, 0xFFFFFFu}, row{22, 0xC0C0C0u}}) {
    HWND control = GetDlgItem(dialog, r.id);
    ASSERT_NE(control, nullptr) << r.id;
    RECT client{};
    GetClientRect(control, &client);
    POINT p{client.right - 3, client.bottom - 3};
    ClientToScreen(control, &p);
    EXPECT_EQ(pixels->get(p.x - outer.left, p.y - outer.top) & 0xFFFFFFu, r.pixel) << r.id;
  }
  HDC dc = GetDC(dialog);
  // Sent straight to the dialog without a control, this shows the default answer: the light grey
  // brush is returned and the DC's background colour is set to match it.
  EXPECT_EQ(SendMessageW(dialog, WM_CTLCOLORBTN, reinterpret_cast<WPARAM>(dc), 0),
            reinterpret_cast<LRESULT>(GetStockObject(LTGRAY_BRUSH)));
  EXPECT_EQ(GetBkColor(dc), RGB(192, 192, 192));
  ReleaseDC(dialog, dc);
  DestroyWindow(dialog);
}

}  // namespace

// Skinned frames: the frame's geometry, the hit-test table, caption-button
// glyphs and clicks, the shape cut from a synthetic skin, the caption text,
// control colours and the per-thread dialog skin hook.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "client/gui/dialog-skin-hook.h"
#include "client/gui/gui-text.h"
#include "client/gui/lang-store.h"
#include "client/gui/tool-tip.h"
#include "client/gui/rich-view.h"
#include "client/gui/skin-button.h"
#include "client/gui/skin-frame.h"
#include "client/gui/skin-store.h"
#include "tests/gui/support/frame_skin.h"
#include "tests/gui/support/skin_fixtures.h"
#include "tests/gui/support/test_dialogs.h"
#include "client/gui/program-folder.h"
#include "platform/user/input_routing.h"
#include "platform/user/menu_tracking.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>

namespace {

using namespace skin_test;

class SkinFrame : public ::testing::Test {
 protected:
  // CaptionButtonClicks inherits this, so the skin is installed before that suite as well.
  static void SetUpTestSuite() { install_frame_skin(); }
};

// Messages the test dialogs' procedure saw.
constexpr UINT caption_command_message = WM_APP + 7;
// Shared by all the dialogs here. Each test_dialog clears it at the end of its constructor, so
// creation messages are not counted, and making a second dialog drops what the first one recorded.
std::vector<std::pair<UINT, WPARAM>> seen;

// Returning FALSE leaves the message to the default dialog handling, so a recorded WM_SYSCOMMAND
// still has its normal effect, such as moving the window.
INT_PTR CALLBACK recording_proc(HWND, UINT message, WPARAM wparam, LPARAM) {
  if (message == caption_command_message || message == WM_SYSCOMMAND || message == WM_ENTERSIZEMOVE)
    seen.emplace_back(message, wparam);
  return FALSE;
}

size_t count_seen(UINT message) {
  size_t n = 0;
  for (const auto& m : seen) n += m.first == message;
  return n;
}

// Handles what is queued now and returns without waiting for more. A handler may run a loop of its
// own inside the dispatch, as the caption drag and the system menu do, and then this call lasts
// until that loop ends.
void pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// A dialog of the given style, 200 x 120 dialog units, made through the
// layer's dialog manager (class "#32770").
struct test_dialog {
  // The four controls each meet a different rule of skin_dialog(): an edit with a client edge, a
  // push button, a text static and an icon static.
  explicit test_dialog(DWORD style, DWORD ex_style = 0, const char* title = "Frame") {
    CDialogTemplate t;
    t.set_header(style, ex_style, 10, 10, 200, 120);
    t.set_title(title);
    t.set_font(8, "MS Shell Dlg");
    t.add_item(5, 5, 100, 12, orx::test::edit_id, WS_CHILD | WS_VISIBLE | WS_TABSTOP, "Edit", "", WS_EX_CLIENTEDGE);
    t.add_item(5, 40, 40, 14, IDOK, WS_CHILD | WS_VISIBLE | WS_TABSTOP, "Button", "OK", 0);
    t.add_item(5, 60, 80, 10, 1002, WS_CHILD | WS_VISIBLE, "Static", "plain text", 0);
    t.add_item(90, 60, 20, 20, 1003, WS_CHILD | WS_VISIBLE | SS_ICON, "Static", "", 0);
    window = CreateDialogIndirectParamW(nullptr, t.build(), nullptr, recording_proc, 0);
    seen.clear();
  }
  ~test_dialog() {
    if (IsWindow(window)) DestroyWindow(window);
  }
  HWND item(int id) const { return GetDlgItem(window, id); }

  HWND window;
};

SIZE client_size(HWND window) {
  RECT r{};
  GetClientRect(window, &r);
  return SIZE{r.right, r.bottom};
}

POINT client_origin(HWND window) {
  POINT p{0, 0};
  ClientToScreen(window, &p);
  return p;
}

TEST_F(SkinFrame, DialogWithCaptionGetsBorderSevenAndCaptionTwentyOneKeepingItsClientSize) {
  test_dialog d(WS_POPUP | WS_CAPTION | WS_SYSMENU);
  ASSERT_NE(d.window, nullptr);
  SIZE before = client_size(d.window);
  // The window is resized around an unchanged client area. The width grows to the client's plus 2
  // * 7 = 14, the height to the client's plus 7 + 21 + 7 = 35, and the client starts at (7, 28)
  // within the window.
  skin_dialog(d.window);
  skin_frame* frame = skin_frame::find(d.window);
  ASSERT_NE(frame, nullptr);
  EXPECT_TRUE(frame->has_caption());
  EXPECT_TRUE(frame->skinned());
  EXPECT_TRUE(frame->shaped());
  EXPECT_TRUE(frame->paints_background());
  EXPECT_EQ(frame->border(), 7);
  EXPECT_EQ(frame->caption(), 21);
  EXPECT_EQ(frame->control_color(), 0xFFFFFFu);
  SIZE after = client_size(d.window);
  EXPECT_EQ(after.cx, before.cx);
  EXPECT_EQ(after.cy, before.cy);
  RECT w{};
  GetWindowRect(d.window, &w);
  POINT origin = client_origin(d.window);
  EXPECT_EQ(origin.x - w.left, 7);
  EXPECT_EQ(origin.y - w.top, 28);
  EXPECT_EQ(w.right - w.left, before.cx + 14);
  EXPECT_EQ(w.bottom - w.top, before.cy + 35);

  // The children: the client-edge edit is framed by "wnd-border", 6 pixels
  // and no caption; the button is skinned; the plain static is a
  // transparent rich view, the icon static keeps its look.
  skin_frame* edit = skin_frame::find(d.item(orx::test::edit_id));
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->skin_name(), "wnd-border");
  EXPECT_EQ(edit->border(), 6);
  EXPECT_EQ(edit->caption(), 0);
  EXPECT_FALSE(edit->has_caption());
  EXPECT_NE(skin_button::find(d.item(IDOK)), nullptr);
  rich_view* text = rich_view::find(d.item(1002));
  ASSERT_NE(text, nullptr);
  EXPECT_FALSE(text->opaque);
  EXPECT_EQ(rich_view::find(d.item(1003)), nullptr);

  // A second call changes nothing.
  skin_dialog(d.window);
  EXPECT_EQ(skin_frame::find(d.window), frame);
  EXPECT_EQ(client_size(d.window).cx, before.cx);
}

TEST_F(SkinFrame, DisabledSkinningLeavesDialogsAlone) {
  test_dialog d(WS_POPUP | WS_CAPTION | WS_SYSMENU);
  // The switch outlives this test, so it is turned on again before anything is checked and later
  // tests find skinning enabled.
  set_skinning_enabled(false);
  skin_dialog(d.window);
  set_skinning_enabled(true);
  EXPECT_EQ(skin_frame::find(d.window), nullptr);
  EXPECT_EQ(skin_button::find(d.item(IDOK)), nullptr);
}

TEST(FrameHitTest, TableWithAndWithoutThickFrame) {
  // A 200 x 150 window at (100, 100): border 7, caption 21, so the caption
  // band ends at y = 107 + 21 + 7 and the client starts at (107, 128).
  frame_hit_area area;
  area.window = RECT{100, 100, 300, 250};
  area.client = RECT{107, 128, 293, 243};
  area.border = 7;
  area.caption = 21;
  std::vector<caption_button> buttons(1);
  // x counts leftwards from the window's right edge and y down from its top. The values 30 and 3
  // put the button's corner at (270, 103), so the table's point (280, 110) falls on it.
  POINT place = caption_button_place(0, 7, 21, false);
  buttons[0].x_offset = place.x;
  buttons[0].y = place.y;
  buttons[0].message = WM_SYSCOMMAND;
  ASSERT_EQ(place.x, 30);
  ASSERT_EQ(place.y, 3);

  // Corner codes reach along the sides: at x 101, y 110 is still HTTOPLEFT while y 150 is HTLEFT.
  // Without WS_THICKFRAME the edge cannot be used for sizing and gives HTBORDER.
  struct row {
    DWORD style;
    POINT p;
    LRESULT code;
  } rows[] = {
      {WS_CAPTION | WS_SYSMENU, {50, 50}, frame_hit_nowhere},
      {WS_CAPTION | WS_SYSMENU, {101, 150}, HTBORDER},
      {WS_CAPTION | WS_SYSMENU, {200, 101}, HTBORDER},
      {WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, {101, 101}, HTTOPLEFT},
      {WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, {200, 101}, HTTOP},
      {WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, {295, 101}, HTTOPRIGHT},
      {WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, {101, 110}, HTTOPLEFT},
      {WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, {101, 150}, HTLEFT},
      {WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, {101, 245}, HTBOTTOMLEFT},
      {WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, {298, 110}, HTTOPRIGHT},
      {WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, {298, 150}, HTRIGHT},
      {WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, {298, 240}, HTBOTTOMRIGHT},
      {WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, {110, 248}, HTBOTTOMLEFT},
      {WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, {200, 248}, HTBOTTOM},
      {WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, {290, 248}, HTBOTTOMRIGHT},
      {WS_CAPTION | WS_SYSMENU, {110, 115}, HTSYSMENU},
      {WS_CAPTION, {110, 115}, HTCAPTION},  // no system menu: no corner for it
      {WS_CAPTION | WS_SYSMENU, {200, 115}, HTCAPTION},
      {WS_CAPTION | WS_SYSMENU, {280, 110}, HTBORDER},  // the close button
      {WS_CAPTION | WS_SYSMENU, {200, 140}, HTCLIENT},
      {WS_POPUP, {200, 115}, frame_hit_nowhere},  // no caption: above the client is nothing
      {WS_POPUP, {200, 140}, HTCLIENT},
  };
  for (const row& r : rows) {
    area.style = r.style;
    frame_hit hit = frame_hit_test(area, buttons, r.p);
    EXPECT_EQ(hit.code, r.code) << std::hex << r.style << std::dec << " at " << r.p.x << "," << r.p.y;
    // HTBORDER is the answer both for the plain edge and for a button, so the index has to tell
    // them apart: 0 for the point at x 280 and -1 for the other rows.
    EXPECT_EQ(hit.button, r.code == HTBORDER && r.p.x == 280 ? 0 : -1) << r.p.x << "," << r.p.y;
  }

  // Scroll bars and the menu below the caption band.
  int bar = GetSystemMetrics(SM_CXVSCROLL);
  area.style = WS_CAPTION | WS_VSCROLL | WS_HSCROLL;
  // The client gives up one bar's thickness at the right and at the bottom. Its top moves down to
  // 150, which leaves y 140 between the caption band and the client for the menu.
  area.client = RECT{107, 150, 293 - bar, 243 - bar};
  area.has_menu = true;
  EXPECT_EQ(frame_hit_test(area, buttons, POINT{293 - bar + 1, 200}).code, HTVSCROLL);
  EXPECT_EQ(frame_hit_test(area, buttons, POINT{200, 243 - bar + 1}).code, HTHSCROLL);
  EXPECT_EQ(frame_hit_test(area, buttons, POINT{293 - bar + 1, 243 - bar + 1}).code, HTSIZE);
  EXPECT_EQ(frame_hit_test(area, buttons, POINT{200, 140}).code, HTMENU);
  // With the horizontal bar alone there is no corner shared by two bars: the bar runs the full
  // width, and the point that gave HTSIZE now gives HTHSCROLL.
  area.style = WS_CAPTION | WS_HSCROLL;
  area.client.right = 293;
  EXPECT_EQ(frame_hit_test(area, buttons, POINT{293 - bar + 1, 243 - bar + 1}).code, HTHSCROLL);
}

// The image cell each slot shows for a style, -1 where no button shows.
std::vector<int> shown_cells(const skin_frame& frame, DWORD style) {
  std::vector<int> cells(3, -1);
  for (const caption_button& b : frame.caption_buttons()) {
    if (!b.shows(style)) continue;
    // Undoes x_offset = border + caption_button_size * (slot + 1), with slot 0 the rightmost. The
    // result must lie in 0 to 2, the range of `cells`.
    int slot = (b.x_offset - frame.border() - caption_button_size) / caption_button_size;
    EXPECT_EQ(cells[static_cast<size_t>(slot)], -1) << "two buttons show in slot " << slot;
    cells[static_cast<size_t>(slot)] = b.image;
  }
  return cells;
}

// A window DC has its origin at the window's own corner and covers the frame, where a client DC
// would start below the caption.
COLORREF window_pixel(HWND window, int x, int y) {
  HDC dc = GetWindowDC(window);
  COLORREF c = GetPixel(dc, x, y);
  ReleaseDC(window, dc);
  return c;
}

TEST_F(SkinFrame, CaptionButtonGlyphsFollowTheStyle) {
  constexpr DWORD base = WS_POPUP | WS_CAPTION | WS_SYSMENU;
  test_dialog d(base | WS_MINIMIZEBOX | WS_MAXIMIZEBOX);
  skin_dialog(d.window);
  skin_frame* frame = skin_frame::find(d.window);
  ASSERT_NE(frame, nullptr);
  // Five entries serve three slots, and shows() picks among them by style: slot 1 holds maximise,
  // restore or, without a maximise box, minimise. The styles are passed in directly, so the window
  // itself need not change.
  ASSERT_EQ(frame->caption_buttons().size(), 5u);
  using cells = std::vector<int>;
  EXPECT_EQ(shown_cells(*frame, base | WS_MINIMIZEBOX | WS_MAXIMIZEBOX),
            (cells{caption_cell_close, caption_cell_maximise, caption_cell_minimise}));
  EXPECT_EQ(shown_cells(*frame, base | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_MAXIMIZE),
            (cells{caption_cell_close, caption_cell_restore, caption_cell_minimise}));
  EXPECT_EQ(shown_cells(*frame, base | WS_MINIMIZEBOX), (cells{caption_cell_close, caption_cell_minimise, -1}));
  EXPECT_EQ(shown_cells(*frame, base), (cells{caption_cell_close, -1, -1}));

  // Painted: each shown button's square carries its glyph cell's colour
  // (the opaque glyph is blended last), the frame elsewhere.
  ShowWindow(d.window, SW_SHOW);
  // A wparam of 1 asks for the whole frame. SendMessageW returns after the painting, so the pixels
  // can be read at once.
  SendMessageW(d.window, WM_NCPAINT, 1, 0);
  RECT w{};
  GetWindowRect(d.window, &w);
  int width = w.right - w.left;
  for (int slot = 0; slot < 3; ++slot) {
    POINT place = caption_button_place(slot, 7, 21, false);
    int cell = slot == 0 ? caption_cell_close : slot == 1 ? caption_cell_maximise : caption_cell_minimise;
    // place.x is a distance from the right edge, so the square's left side is at width - place.x.
    // Adding 11 both ways gives a point well inside the glyph.
    EXPECT_EQ(window_pixel(d.window, width - place.x + 11, place.y + 11), colour_of(strip_colour(cell))) << slot;
  }
  EXPECT_EQ(window_pixel(d.window, width / 2, 3), colour_of(frame_pixel));
}

TEST_F(SkinFrame, NoStandardButtonsWithoutAFullCaption) {
  // WS_CAPTION is WS_BORDER and WS_DLGFRAME together. WS_DLGFRAME alone is enough for a caption
  // band but not for the standard buttons.
  test_dialog d(WS_POPUP | WS_DLGFRAME);
  skin_dialog(d.window);
  skin_frame* frame = skin_frame::find(d.window);
  ASSERT_NE(frame, nullptr);
  EXPECT_TRUE(frame->has_caption());
  EXPECT_TRUE(frame->caption_buttons().empty());
}

// Drives one caption button with mouse input. The button is added behind the five standard ones,
// so its index is 5 throughout these tests.
class CaptionButtonClicks : public SkinFrame {
 protected:
  void SetUp() override {
    d = std::make_unique<test_dialog>(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE);
    skin_dialog(d->window);
    frame = skin_frame::find(d->window);
    ASSERT_NE(frame, nullptr);
    // A button of the application's in slot 1, with a right-click command.
    frame->set_caption_button(1, 0, caption_command_message, 55, 0, 0, "", u"");
    // Replacing the values of button number 6 (the one just added) keeps its place.
    frame->set_caption_button(-6, caption_cell_maximise, caption_command_message, 77, 0, 0, "TIP_TEST", u"kept");
    frame->set_caption_button(-7, 0, WM_CLOSE, 0, 0, 0, "", u"");  // no such button: nothing changes
    // A positive first argument is a slot and adds a button; a negative one names an existing
    // button counted from 1, so -6 means index 5. Six entries show that the calls with -6 and -7
    // added none.
    ASSERT_EQ(frame->caption_buttons().size(), 6u);
    ASSERT_EQ(frame->caption_buttons()[5].x_offset, caption_button_place(1, 7, 21, false).x);
    RECT w{};
    GetWindowRect(d->window, &w);
    // square() turns the button's offsets into screen coordinates, using the window's rectangle. A
    // point 40 pixels to the left of the square is on the bare caption.
    RECT square = frame->caption_buttons()[5].square(w);
    on_button = POINT{square.left + 11, square.top + 11};
    off_button = POINT{square.left - 40, square.top + 11};
    // Activation is finished and its messages are dropped before a test starts, so counts begin at
    // zero and no late deactivation ends a hover.
    SetForegroundWindow(d->window);
    pump();
    seen.clear();
  }

  // Takes screen coordinates and, in `buttons`, the MK_ flags still held after the event. The
  // event goes in through the platform's input routing, and pump() then dispatches what it queued.
  // A failed ASSERT here leaves only this helper, not the test.
  void mouse(POINT p, UINT message, WPARAM buttons) {
    ASSERT_TRUE(orx::platform::user::input_routing::mouse(p, message, buttons));
    pump();
  }

  std::unique_ptr<test_dialog> d;
  skin_frame* frame = nullptr;
  POINT on_button{}, off_button{};
};

TEST_F(CaptionButtonClicks, PressAndReleaseInsideSendsTheCommand) {
  mouse(on_button, WM_MOUSEMOVE, 0);
  EXPECT_EQ(frame->hovered_button(), 5);
  EXPECT_EQ(GetCapture(), d->window) << "the hover follows the mouse under the capture";
  mouse(on_button, WM_LBUTTONDOWN, MK_LBUTTON);
  EXPECT_EQ(frame->pressed_button(), 5);
  mouse(on_button, WM_LBUTTONUP, 0);
  ASSERT_EQ(count_seen(caption_command_message), 1u);
  // 77 comes from the call that replaced the button's values; the 55 it was added with is gone.
  EXPECT_EQ(seen.back().second, 77u);
  EXPECT_EQ(frame->pressed_button(), -1);
  EXPECT_EQ(frame->hovered_button(), -1);
  EXPECT_EQ(GetCapture(), nullptr) << "the hover's capture is given back";
}

TEST_F(CaptionButtonClicks, HitTestOverAButtonShowsItsTipOnceAndTheCaptionHidesIt) {
  skin_test::skin_folder folder;
  // The name "CaptionTip" is loaded from LangCaptionTip.ini, and the button's id TIP_TEST is
  // looked up as generic_TIP_TEST. The expected text shows that the language file wins over the
  // "kept" given with the button.
  folder.write("LangCaptionTip.ini", "[English]\r\ngeneric_TIP_TEST=caption tip\r\n");
  load_language_files(folder.path(), {"CaptionTip"}, true);
  HWND tip = tool_tip_create(nullptr);
  tool_tip_hide();
  auto hit = [&](POINT p) { return SendMessageW(d->window, WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y)); };
  EXPECT_EQ(hit(on_button), HTBORDER);
  pump();
  ASSERT_TRUE(IsWindowVisible(tip));
  EXPECT_EQ(rich_view::find(tip)->text(), u"caption tip");
  RECT at{};
  GetWindowRect(tip, &at);
  EXPECT_EQ(at.left, on_button.x);
  // The tip opens at the pointer's x, one button size below it, so it does not cover the button it
  // describes.
  EXPECT_EQ(at.top, on_button.y + caption_button_size);
  // Over the same button again the tip is not shown anew.
  tool_tip_hide();
  EXPECT_EQ(hit(on_button), HTBORDER);
  pump();
  EXPECT_FALSE(IsWindowVisible(tip));
  // A hit away from the button makes the frame forget which button's tip it showed last. Without
  // this step the next hit would count as the same button and show nothing.
  EXPECT_EQ(hit(off_button), HTCAPTION);
  EXPECT_EQ(hit(on_button), HTBORDER);
  pump();
  EXPECT_TRUE(IsWindowVisible(tip));
  EXPECT_EQ(hit(off_button), HTCAPTION);
  pump();
  EXPECT_FALSE(IsWindowVisible(tip));
}

TEST_F(CaptionButtonClicks, ReleaseOutsideSendsNothing) {
  mouse(on_button, WM_MOUSEMOVE, 0);
  mouse(on_button, WM_LBUTTONDOWN, MK_LBUTTON);
  mouse(off_button, WM_MOUSEMOVE, MK_LBUTTON);
  EXPECT_EQ(frame->hovered_button(), -1);
  // Leaving the square ends the hover but not the press. The release still belongs to the pressed
  // button and, being outside, sends nothing.
  EXPECT_EQ(frame->pressed_button(), 5);
  mouse(off_button, WM_LBUTTONUP, 0);
  EXPECT_EQ(count_seen(caption_command_message), 0u);
  EXPECT_EQ(frame->pressed_button(), -1);
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_EQ(count_seen(WM_SYSCOMMAND), 0u) << "no drag began";
}

TEST_F(CaptionButtonClicks, HoverEndsWhenTheWindowIsDeactivatedOrHidden) {
  mouse(on_button, WM_MOUSEMOVE, 0);
  ASSERT_EQ(GetCapture(), d->window);
  HWND other = orx::test::plain_window(u"other");
  // The hover holds the mouse capture, so a hover that outlived the deactivation would keep taking
  // mouse input from the other window.
  SetActiveWindow(other);
  pump();
  EXPECT_EQ(frame->hovered_button(), -1);
  EXPECT_NE(GetCapture(), d->window);
  SetForegroundWindow(d->window);
  mouse(on_button, WM_MOUSEMOVE, 0);
  ASSERT_EQ(GetCapture(), d->window);
  ShowWindow(d->window, SW_HIDE);
  pump();
  EXPECT_EQ(frame->hovered_button(), -1);
  EXPECT_NE(GetCapture(), d->window);
  DestroyWindow(other);
}

TEST_F(CaptionButtonClicks, CaptionDragMovesTheWindowUntilTheButtonThatBeganIt) {
  RECT before{};
  GetWindowRect(d->window, &before);
  // A point 60 right of and 12 below the window's corner lies in the caption band, past the system
  // menu corner and clear of the buttons.
  POINT grab{before.left + 60, before.top + 12};
  namespace input = orx::platform::user::input_routing;
  // Everything is queued first: the drag's own loop takes the moves and the release.
  ASSERT_TRUE(input::mouse(grab, WM_LBUTTONDOWN, MK_LBUTTON));
  ASSERT_TRUE(input::mouse(POINT{grab.x + 30, grab.y + 20}, WM_MOUSEMOVE, MK_LBUTTON));
  ASSERT_TRUE(input::mouse(POINT{grab.x + 30, grab.y + 20}, WM_RBUTTONDOWN, MK_LBUTTON | MK_RBUTTON));
  ASSERT_TRUE(input::mouse(POINT{grab.x + 30, grab.y + 20}, WM_RBUTTONUP, MK_LBUTTON));
  ASSERT_TRUE(input::mouse(POINT{grab.x + 50, grab.y + 40}, WM_MOUSEMOVE, MK_LBUTTON));
  ASSERT_TRUE(input::mouse(POINT{grab.x + 50, grab.y + 40}, WM_LBUTTONUP, 0));
  pump();
  ASSERT_GE(count_seen(WM_SYSCOMMAND), 1u);
  // The low four bits of a system command carry extra data. Here they hold the hit-test code,
  // which makes the command a drag by the caption rather than the menu's keyboard move.
  EXPECT_EQ(seen.front().second, static_cast<WPARAM>(SC_MOVE + HTCAPTION));
  RECT after{};
  GetWindowRect(d->window, &after);
  // The last move is 50 right and 40 down from the grab point. Ending at the right button's
  // release would have left the window at 30 and 20.
  EXPECT_EQ(after.left, before.left + 50) << "the right button's release did not end the drag";
  EXPECT_EQ(after.top, before.top + 40);
  EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(CaptionButtonClicks, SystemMenuCornerOpensTheMenuGreyedByTheStyleAndSendsTheChoice) {
  RECT w{};
  GetWindowRect(d->window, &w);
  POINT corner{w.left + 7 + 5, w.top + 12};
  namespace tracking = orx::platform::user::menu_tracking;
  // Written by the chooser thread and read by this one only after join(), so it needs no lock.
  std::optional<std::vector<tracking::shown_item>> shown;
  std::atomic<bool> chosen{false};
  // The menu runs its own loop on this thread; another thread reads it and chooses.
  std::thread chooser([&] {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls until the menu has items or ten seconds have passed. If nothing was chosen, the
    // cancel() below ends a menu that may be open, so that the test's own thread is not left
    // waiting in its loop.
    while (!(shown = tracking::current_items()) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    chosen = shown && tracking::choose(SC_CLOSE);
    if (!chosen) tracking::cancel();
  });
  mouse(corner, WM_LBUTTONDOWN, MK_LBUTTON);
  mouse(corner, WM_LBUTTONUP, 0);
  chooser.join();
  ASSERT_TRUE(shown.has_value()) << "no system menu opened";
  EXPECT_TRUE(chosen);
  auto grayed = [&](UINT id) {
    for (const auto& item : *shown)
      if (item.id == id) return item.grayed;
    // A missing item must not pass for one that is merely not greyed, so it is reported as a
    // failure of its own.
    ADD_FAILURE() << "no item " << id;
    return false;
  };
  EXPECT_TRUE(grayed(SC_MAXIMIZE)) << "the style has no maximise box";
  EXPECT_TRUE(grayed(SC_MINIMIZE));
  EXPECT_TRUE(grayed(SC_SIZE));
  EXPECT_FALSE(grayed(SC_MOVE));
  EXPECT_FALSE(grayed(SC_CLOSE));
  ASSERT_GE(count_seen(WM_SYSCOMMAND), 1u);
  // The system uses the low four bits of this wparam itself, so they are masked off before the
  // comparison.
  EXPECT_EQ(seen.front().second & 0xFFF0, static_cast<WPARAM>(SC_CLOSE));
}

TEST_F(SkinFrame, ControlBackgroundComesFromTheProgramFolderAndAShortFileGivesNone) {
  std::string path = path_in_folder(program_folder(), "cli-bk.bmp");
  auto put = [&](const std::string& bytes) {
    // The bytes go to a temporary name and are then renamed onto the path, so a reader finds
    // either the old file or the whole new one. The process id keeps parallel test processes off
    // each other's temporary file.
    std::string temporary = path + "." + std::to_string(GetCurrentProcessId());
    std::FILE* f = std::fopen(temporary.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    std::filesystem::rename(temporary, path);
  };
  skin_texture strip;
  ASSERT_TRUE(get_skin_texture(20, strip));
  // 16 pixels of 3 bytes make 48 bytes, so dropping 10 ends inside the pixels. A length of 20 ends
  // inside the 40-byte info header that follows the 14-byte file header.
  std::string good = bmp_file(4, 4, 24, std::vector<uint32_t>(16, 0x336699));
  // Cut inside its pixels, then inside its header: neither is read past its end.
  for (size_t length : {good.size() - 10, size_t{20}}) {
    put(good.substr(0, length));
    init_skin_controls(false, strip.bitmap());
    EXPECT_EQ(skin_background_brush(), nullptr) << length;
  }
  put(good);
  init_skin_controls(false, strip.bitmap());
  HBRUSH brush = skin_background_brush();
  ASSERT_NE(brush, nullptr);
  skin_test::canvas c(8, 8, RGB(0, 0, 0));
  RECT all{0, 0, 8, 8};
  FillRect(c.dc(), &all, brush);
  // The point lies beyond the first 4 x 4 tile, so the brush has to repeat the bitmap. It also
  // checks the byte order: 0x336699 is red 0x33, green 0x66, blue 0x99.
  EXPECT_EQ(c.at(5, 6), RGB(0x33, 0x66, 0x99));
  // The file is in the program folder and the brush outlives the test. Removing one and
  // initialising again clears the other, so later tests start without a background.
  std::filesystem::remove(path);
  init_skin_controls(false, strip.bitmap());
  EXPECT_EQ(skin_background_brush(), nullptr);
}

TEST_F(SkinFrame, ShapedDialogLosesItsKeyColouredCorners) {
  test_dialog d(WS_POPUP | WS_CAPTION | WS_SYSMENU);
  skin_frame::apply(d.window, "test", skin_frame_from_style, -1, -1);
  RECT w{};
  GetWindowRect(d.window, &w);
  int width = w.right - w.left, height = w.bottom - w.top;
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  // GetWindowRgn copies into a region that must already exist, hence the empty one above. It
  // returns ERROR for a window that has no region.
  ASSERT_NE(GetWindowRgn(d.window, region), ERROR);
  EXPECT_FALSE(PtInRegion(region, 0, 0));
  // The skin's corners are cut 3 pixels deep: (2, 2) is out while (3, 0) is in. At the opposite
  // corner width - 3 is out and width - 4 is in.
  EXPECT_FALSE(PtInRegion(region, 2, 2));
  EXPECT_TRUE(PtInRegion(region, 3, 0));
  EXPECT_FALSE(PtInRegion(region, width - 1, height - 1));
  EXPECT_FALSE(PtInRegion(region, width - 3, height - 3));
  EXPECT_TRUE(PtInRegion(region, width - 4, height - 1));
  EXPECT_TRUE(PtInRegion(region, width / 2, height / 2));
  DeleteObject(region);
  // The buffer holds the painted window: frame, then the client skin.
  HDC buffer = skin_frame::find(d.window)->buffer_dc();
  ASSERT_NE(buffer, nullptr);
  // x 5 lies in the 7 pixel left border. The client begins at (7, 28), so the second point is 2
  // pixels inside it.
  EXPECT_EQ(GetPixel(buffer, 5, 20), colour_of(frame_pixel));
  EXPECT_EQ(GetPixel(buffer, 7 + 2, 28 + 2), colour_of(client_pixel));
}

TEST_F(SkinFrame, KeepRegionWorksWithAndWithoutAnEarlierRegion) {
  // No region yet: the cut stands alone.
  test_dialog plain(WS_POPUP | WS_CAPTION);
  skin_frame::apply(plain.window, "test", skin_frame_from_style | skin_frame_keep_region, -1, -1);
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  ASSERT_NE(GetWindowRgn(plain.window, region), ERROR);
  EXPECT_TRUE(PtInRegion(region, 40, 40));
  EXPECT_FALSE(PtInRegion(region, 0, 0));
  // An earlier region is kept: the cut lies within it.
  test_dialog cut(WS_POPUP | WS_CAPTION);
  // The window owns the region after this call, so the test does not delete it.
  SetWindowRgn(cut.window, CreateRectRgn(0, 0, 30, 30), FALSE);
  skin_frame::apply(cut.window, "test", skin_frame_from_style | skin_frame_keep_region, -1, -1);
  ASSERT_NE(GetWindowRgn(cut.window, region), ERROR);
  // The result is the intersection: (10, 10) is in both regions, (40, 40) is outside the earlier
  // 30 x 30 one, and (1, 1) is inside that one but cut off by the skin's corner.
  EXPECT_TRUE(PtInRegion(region, 10, 10));
  EXPECT_FALSE(PtInRegion(region, 40, 40));
  EXPECT_FALSE(PtInRegion(region, 1, 1));
  DeleteObject(region);
}

TEST(RegionFromBitmap, CutsKeyRunsAndSkipsTheInnerRectangle) {
  // 12 x 3: key colour at (0, 0); row 1 has key pixels on both sides of an
  // inner rectangle and inside it.
  skin_test::canvas c(12, 3, RGB(0, 0, 200));
  const COLORREF key = colour_of(key_pixel);
  for (int x : {0, 1, 5, 6, 10}) SetPixel(c.dc(), x, 0, key);
  for (int x = 0; x < 12; ++x) SetPixel(c.dc(), x, 1, key);
  auto region_of = [&](const RECT& source, const RECT* inner) {
    // The region starts as the full rectangle and region_from_bitmap() takes key pixels out of it,
    // so whatever it does not look at stays '#'.
    HRGN region = CreateRectRgn(0, 0, source.right - source.left, source.bottom - source.top);
    region_from_bitmap(source, region, c.dc(), inner);
    std::vector<std::string> rows;
    for (int y = 0; y < source.bottom - source.top; ++y) {
      std::string row;
      for (int x = 0; x < source.right - source.left; ++x) row += PtInRegion(region, x, y) ? '#' : '.';
      rows.push_back(row);
    }
    DeleteObject(region);
    return rows;
  };
  using rows = std::vector<std::string>;
  // Row 0 has key pixels at 0, 1, 5, 6 and 10, which are the gaps in the first string. Row 1 is
  // key colour throughout and row 2 has none.
  EXPECT_EQ(region_of(RECT{0, 0, 12, 3}, nullptr), (rows{"..###..###.#", "............", "############"}));
  RECT inner{3, 1, 8, 2};
  // Row 1 is all key colour, yet columns 3 to 7 remain, because the pixels of the inner rectangle
  // are not examined.
  EXPECT_EQ(region_of(RECT{0, 0, 12, 3}, &inner), (rows{"..###..###.#", "...#####....", "############"}));
  // A source rectangle inside the image: positions are relative to it, the
  // key colour stays the image's (0, 0).
  EXPECT_EQ(region_of(RECT{4, 0, 8, 2}, nullptr), (rows{"#..#", "...."}));
  // A rectangle reaching past the image looks only at the image's pixels.
  EXPECT_EQ(region_of(RECT{10, 2, 14, 4}, nullptr), (rows{"####", "####"}));
}

TEST_F(SkinFrame, SetTextOnASkinnedCaptionRedrawsTheTitleAndKeepsTheText) {
  test_dialog d(WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, "First");
  skin_dialog(d.window);
  skin_frame* frame = skin_frame::find(d.window);
  ASSERT_NE(frame, nullptr);
  // The frame keeps its own caption string, with bold and colour markup put before the title. The
  // window's text stays free of markup, as the check after SetWindowTextW shows.
  EXPECT_EQ(frame->rich_caption(), u"<b><font color=ffffff>First");
  SetWindowTextW(d.window, u"Second \u00e9t\u00e9");
  EXPECT_EQ(frame->rich_caption(), u"<b><font color=ffffff>Second \u00e9t\u00e9");
  EXPECT_EQ(get_window_text_wide(d.window), u"Second \u00e9t\u00e9");
  // Through the A function the text is the ANSI code page's.
  SetWindowTextA(d.window, "Caf\xe9");
  EXPECT_EQ(frame->rich_caption(), u"<b><font color=ffffff>Caf\u00e9");
  EXPECT_TRUE(skin_frame::set_caption(d.window, u"Set"));
  EXPECT_EQ(frame->rich_caption(), u"<b><font color=ffffff>Set");
  EXPECT_FALSE(skin_frame::set_caption(d.item(1002), u"not a frame"));
}

TEST_F(SkinFrame, SetSkinChangesTheListsAndStateOfCaptionedFramesOnly) {
  test_dialog d(WS_POPUP | WS_CAPTION | WS_SYSMENU);
  skin_dialog(d.window);
  skin_frame::set_skin(d.window, 2, "test");
  skin_frame* frame = skin_frame::find(d.window);
  EXPECT_EQ(frame->skin_name(), "test");
  EXPECT_EQ(frame->element_state(), 2);
  // (20, 5) is in the top border. The buffer already holds the new skin's frame there, without any
  // paint message from the test.
  EXPECT_EQ(GetPixel(frame->buffer_dc(), 20, 5), colour_of(frame_pixel));
  // A frame without a caption keeps its skin.
  skin_frame::set_skin(d.item(orx::test::edit_id), 1, "test");
  EXPECT_EQ(skin_frame::find(d.item(orx::test::edit_id))->skin_name(), "wnd-border");
  // Flags without bit 3: an empty name is "default", no caption, no shape.
  HWND edit = d.item(orx::test::edit_id);
  // The border is given here as 3 and used as it stands, where -1 together with
  // skin_frame_from_style leaves the sizes to the style.
  skin_frame::apply(edit, "", skin_frame_skinned, 3, -1);
  skin_frame* framed = skin_frame::find(edit);
  EXPECT_EQ(framed->skin_name(), "default");
  EXPECT_EQ(framed->border(), 3);
  EXPECT_EQ(framed->caption(), 0);
  EXPECT_FALSE(framed->shaped());
  EXPECT_FALSE(framed->paints_background());
  RECT w{};
  GetWindowRect(edit, &w);
  EXPECT_EQ(client_origin(edit).x - w.left, 3);
  EXPECT_EQ(client_origin(edit).y - w.top, 3);
}

TEST_F(SkinFrame, ControlColoursOfTransparentAndOpaqueFrames) {
  test_dialog d(WS_POPUP | WS_CAPTION | WS_SYSMENU);
  skin_dialog(d.window);
  HDC dc = GetDC(d.item(IDOK));
  // Asks the dialog for a control's colours as the control would before painting. The answer comes
  // in two parts: the returned brush, and the background mode and colour set on `dc`.
  auto colour_message = [&](UINT message, HWND control) {
    return reinterpret_cast<HBRUSH>(SendMessageW(d.window, message, reinterpret_cast<WPARAM>(dc),
                                                 reinterpret_cast<LPARAM>(control)));
  };
  // The dialog's 0xFFFFFF: transparent on the skin's background.
  SetBkMode(dc, OPAQUE);
  HBRUSH brush = colour_message(WM_CTLCOLORSTATIC, d.item(1002));
  EXPECT_EQ(GetBkMode(dc), TRANSPARENT);
  // The background brush exists only when its bitmap was loaded. Without one, the brush is
  // compared with itself and the check says nothing.
  EXPECT_EQ(brush, skin_background_brush() ? skin_background_brush() : brush);
  // An opaque colour: the white stock brush and that background colour.
  skin_frame::set_control_color(d.window, 0x1FFFFFF);
  // Bit 24 marks the colour as opaque and the lower 24 bits are the colour itself, so 0x1123456
  // further down gives the background colour 0x123456.
  EXPECT_EQ(skin_frame::find(d.window)->control_color(), 0x1FFFFFFu);
  SetBkColor(dc, RGB(1, 2, 3));
  EXPECT_EQ(colour_message(WM_CTLCOLORBTN, d.item(IDOK)), GetStockObject(WHITE_BRUSH));
  EXPECT_EQ(GetBkColor(dc), RGB(255, 255, 255));
  // Edits keep the brush of the procedure beneath, on the opaque colour.
  skin_frame::set_control_color(d.window, 0x1123456);
  EXPECT_NE(colour_message(WM_CTLCOLOREDIT, d.item(orx::test::edit_id)), GetStockObject(WHITE_BRUSH));
  EXPECT_EQ(GetBkColor(dc), static_cast<COLORREF>(0x123456));
  ReleaseDC(d.item(IDOK), dc);
}

// Shows a message box on the calling thread and reports whether it was
// skinned when it came up; a timer of the thread answers it.
bool message_box_was_skinned() {
  // Static because a timer callback cannot capture. Both threads of the hook test use the same
  // variable, so calls must not overlap; that test joins its thread before calling again.
  static bool skinned;
  skinned = false;
  // MessageBoxW() blocks, but its own loop dispatches the ticks of this timer. A tick that comes
  // before the box is active returns early, and the next one tries again 10 ms later.
  UINT_PTR timer = SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR id, DWORD) {
    HWND box = GetActiveWindow();
    if (!box || !window_class_is(box, u"#32770")) return;
    skinned = skin_frame::find(box) != nullptr;
    KillTimer(nullptr, id);
    PostMessageW(box, WM_COMMAND, IDOK, 0);
  });
  int answer = MessageBoxW(nullptr, u"Skinned?", u"Box", MB_OK);
  KillTimer(nullptr, timer);
  EXPECT_EQ(answer, IDOK);
  return skinned;
}

TEST_F(SkinFrame, HookSkinsMessageBoxesOfItsThreadOnly) {
  DWORD hooked_thread = GetCurrentThreadId();
  auto* hook = new dialog_skin_hook(hooked_thread);
  EXPECT_EQ(find_dialog_skin_hook(hooked_thread), hook);
  // A second object for the same thread stays idle; the first stays registered.
  {
    // The idle object is destroyed at the end of this block, and its destructor must not
    // unregister the first one.
    dialog_skin_hook second(hooked_thread);
    EXPECT_EQ(second.cbt_hook(), nullptr);
  }
  EXPECT_EQ(find_dialog_skin_hook(hooked_thread), hook);
  EXPECT_TRUE(message_box_was_skinned());

  // Starts as true, so the check below passes only if the other thread really ran and saw a box
  // without a skin.
  bool other_skinned = true;
  std::thread other([&] { other_skinned = message_box_was_skinned(); });
  other.join();
  EXPECT_FALSE(other_skinned);

  remove_dialog_skin_hook(hooked_thread);
  EXPECT_EQ(find_dialog_skin_hook(hooked_thread), nullptr);
  EXPECT_FALSE(message_box_was_skinned());
}

}  // namespace

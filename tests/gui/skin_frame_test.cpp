// Skinned frames: the frame's geometry, the hit-test table, caption-button
// glyphs and clicks, the shape cut from a synthetic skin, the caption text,
// control colours and the per-thread dialog skin hook.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "client/gui/dialog-skin-hook.h"
#include "client/gui/rich-view.h"
#include "client/gui/skin-button.h"
#include "client/gui/skin-frame.h"
#include "client/gui/skin-store.h"
#include "tests/gui/support/frame_skin.h"
#include "tests/gui/support/skin_fixtures.h"
#include "tests/gui/support/test_dialogs.h"

namespace {

using namespace skin_test;

class SkinFrame : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { install_frame_skin(); }
};

// A dialog of the given style, 200 x 120 dialog units, made through the
// layer's dialog manager (class "#32770").
struct test_dialog {
  explicit test_dialog(DWORD style, DWORD ex_style = 0, const char* title = "Frame") {
    CDialogTemplate t;
    t.set_header(style, ex_style, 10, 10, 200, 120);
    t.set_title(title);
    t.set_font(8, "MS Shell Dlg");
    t.add_item(5, 5, 100, 12, orx::test::edit_id, WS_CHILD | WS_VISIBLE | WS_TABSTOP, "Edit", "", WS_EX_CLIENTEDGE);
    t.add_item(5, 40, 40, 14, IDOK, WS_CHILD | WS_VISIBLE | WS_TABSTOP, "Button", "OK", 0);
    t.add_item(5, 60, 80, 10, 1002, WS_CHILD | WS_VISIBLE, "Static", "plain text", 0);
    t.add_item(90, 60, 20, 20, 1003, WS_CHILD | WS_VISIBLE | SS_ICON, "Static", "", 0);
    window = CreateDialogIndirectParamW(nullptr, t.build(), nullptr, nullptr, 0);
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
  set_skinning_enabled(false);
  skin_dialog(d.window);
  set_skinning_enabled(true);
  EXPECT_EQ(skin_frame::find(d.window), nullptr);
  EXPECT_EQ(skin_button::find(d.item(IDOK)), nullptr);
}

}  // namespace

// Buttons and statics as window classes: check boxes, radio groups, clicks
// by message, Space and mouse, owner drawing; statics' hit tests.
#include <windows.h>

#include "platform/user/dialog_template_writer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace orx::platform;

struct button_log {
  std::vector<std::pair<int, int>> commands;  // id, notification
  std::vector<UINT> drawn_states;             // itemState of WM_DRAWITEM
};
thread_local button_log* button_log_now = nullptr;

INT_PTR CALLBACK button_dialog_proc(HWND, UINT message, WPARAM wparam, LPARAM lparam) {
  if (!button_log_now) return FALSE;
  if (message == WM_COMMAND) button_log_now->commands.emplace_back(LOWORD(wparam), HIWORD(wparam));
  if (message == WM_DRAWITEM) {
    auto* item = reinterpret_cast<DRAWITEMSTRUCT*>(lparam);
    if (item->CtlType == ODT_BUTTON) button_log_now->drawn_states.push_back(item->itemState);
    return TRUE;
  }
  return message == WM_INITDIALOG ? TRUE : FALSE;
}

dialog_item_description button(DWORD id, DWORD style, WORD class_ordinal = 0x80) {
  dialog_item_description item;
  item.style = WS_CHILD | WS_VISIBLE | style;
  item.x = static_cast<short>((id % 10) * 30);
  item.cx = 28;
  item.cy = 12;
  item.id = id;
  item.window_class = {template_name::kind::ordinal, class_ordinal, {}};
  item.title = {template_name::kind::text, 0, u"b"};
  return item;
}

class ButtonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    button_log_now = &log;
    dialog_description d;
    d.style = WS_POPUP | WS_VISIBLE;
    d.cx = 320;
    d.cy = 40;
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
  std::vector<UINT> three;
  for (int i = 0; i < 3; ++i) {
    SendMessageW(item(202), BM_CLICK, 0, 0);
    three.push_back(IsDlgButtonChecked(dialog, 202));
  }
  EXPECT_EQ(three, (std::vector<UINT>{BST_CHECKED, BST_INDETERMINATE, BST_UNCHECKED}));
  ASSERT_EQ(log.commands.size(), 5u);
  EXPECT_EQ(log.commands[0], std::make_pair(201, static_cast<int>(BN_CLICKED)));
}

TEST_F(ButtonTest, AnAutomaticRadioButtonClearsOnlyItsOwnGroup) {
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
  EXPECT_TRUE(SendMessageW(b, BM_GETSTATE, 0, 0) & BST_PUSHED);
  SendMessageW(b, WM_KEYUP, VK_SPACE, 0);
  SendMessageW(b, WM_LBUTTONDOWN, 0, MAKELONG(3, 3));
  SendMessageW(b, WM_LBUTTONUP, 0, MAKELONG(3, 3));
  SendMessageW(b, WM_LBUTTONDOWN, 0, MAKELONG(3, 3));
  SendMessageW(b, WM_LBUTTONUP, 0, MAKELONG(static_cast<WORD>(-20), 3));  // released outside
  EXPECT_EQ(log.commands, (std::vector<std::pair<int, int>>{{207, BN_CLICKED}, {207, BN_CLICKED}}));
  EXPECT_EQ(SendMessageW(b, WM_GETDLGCODE, 0, 0), DLGC_BUTTON | DLGC_DEFPUSHBUTTON);
  SendMessageW(b, BM_SETSTYLE, BS_PUSHBUTTON, FALSE);
  EXPECT_EQ(SendMessageW(b, WM_GETDLGCODE, 0, 0), DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON);
}

TEST_F(ButtonTest, OwnerDrawnButtonsAskTheirParentWithTheirState) {
  SendMessageW(item(206), BM_SETSTATE, TRUE, 0);
  UpdateWindow(item(206));
  ASSERT_FALSE(log.drawn_states.empty());
  EXPECT_TRUE(log.drawn_states.back() & ODS_SELECTED);
  SendMessageW(item(206), BM_SETSTATE, FALSE, 0);
  UpdateWindow(item(206));
  EXPECT_FALSE(log.drawn_states.back() & ODS_SELECTED);
}

TEST_F(ButtonTest, StaticsAreTransparentToTheMouseUnlessTheyNotify) {
  EXPECT_EQ(SendMessageW(item(208), WM_NCHITTEST, 0, 0), HTTRANSPARENT);
  EXPECT_NE(SendMessageW(item(209), WM_NCHITTEST, 0, 0), HTTRANSPARENT);
  SendMessageW(item(209), WM_LBUTTONDOWN, 0, 0);
  EXPECT_EQ(log.commands, (std::vector<std::pair<int, int>>{{209, STN_CLICKED}}));
}

}  // namespace

// Skinned buttons: captions, the state table, clicks by mouse, Space and
// BM_CLICK after the owner-drawn conversion (check marks agree with
// BN_CLICKED), radio groups with the arrows, what stays as it was (BS_BITMAP,
// the dialog codes, the group box's transparency), the right-click notice,
// the hover tip at the tenth tick, and the face drawn by state with images.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "client/gui/gui-text.h"
#include "client/gui/lang-apply.h"
#include "client/gui/lang-store.h"
#include "client/gui/rich-view.h"
#include "client/gui/skin-button.h"
#include "client/gui/skin-frame.h"
#include "client/gui/tool-tip.h"
#include "platform/user/input_routing.h"
#include "tests/gui/support/frame_skin.h"
#include "tests/gui/support/skin_fixtures.h"
#include "tests/gui/support/test_dialogs.h"

namespace {

using namespace skin_test;
namespace input = orx::platform::user::input_routing;

// Markup expected in front of push button captions. An empty push caption yields just this prefix,
// while other kinds get the bare text.
const std::u16string white = u"<b><font color=FFFFFF>";

TEST(SkinButtonModel, CaptionTexts) {
  // The first comma splits a caption: the part before it is for the normal, hovered and disabled
  // states, the rest for focused and pressed. "a,b,c" therefore gives "a" and "b,c", and a caption
  // without a comma uses one text for all states.
  struct row {
    std::u16string caption;
    bool push;
    std::u16string normal, focused;
  } rows[] = {
      {u"&Connect,Stop", true, white + u"Connect", white + u"Stop"},
      {u"&Connect,Stop", false, u"Connect", u"Stop"},
      {u"Remember &me", false, u"Remember me", u"Remember me"},
      {u"a,b,c", false, u"a", u"b,c"},
      {u"Save && Quit", false, u"Save & Quit", u"Save & Quit"},  // only the first "&" goes
      {u"", true, white, white},
  };
  for (const row& r : rows) {
    auto texts = button_texts(r.caption, r.push);
    EXPECT_EQ(texts[button_state_normal], r.normal);
    EXPECT_EQ(texts[button_state_hovered], r.normal);
    EXPECT_EQ(texts[button_state_focused], r.focused);
    EXPECT_EQ(texts[button_state_pressed], r.focused);
    EXPECT_EQ(texts[button_state_disabled], r.normal);
  }
}

TEST(SkinButtonModel, StateTableAndKinds) {
  // The rows fix the order in which conditions win: pressed or checked first, then hovered,
  // disabled, focused and finally normal. A disabled button that is checked thus draws as pressed,
  // and a focused one under the mouse as hovered.
  struct row {
    UINT item_state;
    bool pressed, checked, hovered;
    int state;
  } rows[] = {
      {0, false, false, false, button_state_normal},
      {ODS_FOCUS, false, false, false, button_state_focused},
      {ODS_FOCUS, true, false, false, button_state_pressed},
      {ODS_FOCUS, false, true, false, button_state_pressed},
      {ODS_FOCUS, false, false, true, button_state_hovered},
      {0, true, false, true, button_state_pressed},
      {ODS_DISABLED, false, false, false, button_state_disabled},
      {ODS_DISABLED | ODS_FOCUS, false, false, false, button_state_disabled},
      {ODS_DISABLED, false, true, false, button_state_pressed},
      {ODS_DISABLED, false, false, true, button_state_hovered},
  };
  for (const row& r : rows) {
    // The four inputs are printed without gaps to identify the row. ODS_FOCUS is 16, so the row
    // with focus and pressed shows as 16100.
    EXPECT_EQ(button_drawing_state(r.item_state, r.pressed, r.checked, r.hovered), r.state)
        << r.item_state << r.pressed << r.checked << r.hovered;
  }
  EXPECT_EQ(button_kind_of(BS_GROUPBOX), skin_button_kind::group_box);
  EXPECT_EQ(button_kind_of(BS_AUTORADIOBUTTON), skin_button_kind::radio);
  EXPECT_EQ(button_kind_of(BS_RADIOBUTTON), skin_button_kind::radio);
  EXPECT_EQ(button_kind_of(BS_AUTO3STATE), skin_button_kind::check_box);
  EXPECT_EQ(button_kind_of(BS_CHECKBOX), skin_button_kind::check_box);
  EXPECT_EQ(button_kind_of(BS_DEFPUSHBUTTON), skin_button_kind::push);
  // An owner-drawn style reads as a push button. Conversion gives every skinned button this style,
  // so the real kind has to be read from the old style before it is replaced.
  EXPECT_EQ(button_kind_of(BS_OWNERDRAW), skin_button_kind::push);
  // Other style bits, such as WS_TABSTOP, must not disturb the comparison of the button type.
  EXPECT_TRUE(button_is_automatic(BS_AUTOCHECKBOX | WS_TABSTOP));
  EXPECT_FALSE(button_is_automatic(BS_CHECKBOX));
  EXPECT_FALSE(button_is_automatic(BS_PUSHBUTTON));
}

constexpr WORD push_id = 10, auto_check_id = 11, manual_check_id = 12, radio_a = 13, radio_b = 14, radio_c = 15,
               group_id = 16, bitmap_id = 17, after_group_id = 18, left_text_id = 19;

struct notice {
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
};
// Filled by recording_proc() and emptied at the end of SetUp(), so creating and skinning the
// dialog leaves nothing behind for the counts.
std::vector<notice> notices;

// Returning FALSE leaves each message to the dialog manager's own handling. For WM_INITDIALOG it
// also tells the manager not to set the focus.
INT_PTR CALLBACK recording_proc(HWND, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_COMMAND || message == skin_button_right_click) notices.push_back({message, wparam, lparam});
  return FALSE;
}

size_t clicks_of(WORD id) {
  size_t n = 0;
  // WM_COMMAND carries the control id in the low word and the notification code in the high word.
  // Both are compared, since a button can send other codes than BN_CLICKED. The comparison adds 0
  // or 1.
  for (const notice& m : notices) n += m.message == WM_COMMAND && LOWORD(m.wparam) == id && HIWORD(m.wparam) == BN_CLICKED;
  return n;
}

// Each test gets a fresh dialog, made plain first and skinned afterwards, because several tests
// compare the buttons with what they were. Input goes in through mouse() and key(), which pump
// until the queue is empty, so notices and check marks can be read right after them.
class SkinButton : public ::testing::Test {
 protected:
  // Runs once before the first dialog, since skin_dialog() needs the skin to be in place.
  static void SetUpTestSuite() { install_frame_skin(); }

  void SetUp() override {
    CDialogTemplate t;
    t.set_header(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, 0, 10, 10, 220, 140);
    t.set_title("Buttons");
    t.set_font(8, "MS Shell Dlg");
    constexpr DWORD child = WS_CHILD | WS_VISIBLE;
    t.add_item(5, 5, 60, 14, push_id, child | WS_TABSTOP | BS_PUSHBUTTON, "Button", "&Connect,Stop", 0);
    t.add_item(5, 25, 80, 10, auto_check_id, child | WS_TABSTOP | BS_AUTOCHECKBOX, "Button", "Auto", 0);
    t.add_item(5, 40, 80, 10, manual_check_id, child | WS_TABSTOP | BS_CHECKBOX, "Button", "Manual", 0);
    // WS_GROUP opens a group that lasts until the next control with that style. It therefore runs
    // from A to just before the bitmap button, and the arrows stay among A, B and C.
    t.add_item(100, 25, 60, 10, radio_a, child | WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON, "Button", "A", 0);
    t.add_item(100, 40, 60, 10, radio_b, child | BS_AUTORADIOBUTTON, "Button", "B", 0);
    t.add_item(100, 55, 60, 10, radio_c, child | BS_AUTORADIOBUTTON, "Button", "C", 0);
    t.add_item(95, 15, 80, 60, group_id, child | BS_GROUPBOX, "Button", "Group", 0);
    t.add_item(5, 60, 30, 14, bitmap_id, child | WS_GROUP | BS_BITMAP, "Button", "", 0);
    // No button type is given, which means BS_PUSHBUTTON (zero), so this becomes a skinned push
    // button too.
    t.add_item(5, 80, 60, 14, after_group_id, child | WS_TABSTOP | WS_GROUP, "Button", "After", 0);
    t.add_item(5, 100, 80, 10, left_text_id, child | WS_TABSTOP | BS_AUTOCHECKBOX | BS_LEFTTEXT, "Button", "Left", 0);
    dialog = CreateDialogIndirectParamW(nullptr, t.build(), nullptr, recording_proc, 0);
    ASSERT_NE(dialog, nullptr);
    // Checked while still an ordinary button, so that ConversionKeepsWhatTheButtonsWere can see
    // the state being taken over.
    SendDlgItemMessageW(dialog, radio_a, BM_SETCHECK, BST_CHECKED, 0);
    // The order must match the grown[] list in ConversionKeepsWhatTheButtonsWere, which pairs the
    // sizes by index.
    for (WORD id : {push_id, auto_check_id, radio_a, group_id}) {
      RECT r{};
      GetWindowRect(GetDlgItem(dialog, id), &r);
      sizes_before.push_back(SIZE{r.right - r.left, r.bottom - r.top});
    }
    skin_dialog(dialog);
    SetForegroundWindow(dialog);
    pump();
    // Emptied only after pumping, so late messages from the setup are gone as well.
    notices.clear();
  }

  void TearDown() override {
    // The tip is a separate window made without the dialog, so destroying the dialog would not
    // hide it.
    tool_tip_hide();
    // A failed creation in SetUp() leaves the handle null, and a null handle is not a window.
    if (IsWindow(dialog)) DestroyWindow(dialog);
  }

  HWND item(WORD id) const { return GetDlgItem(dialog, id); }
  // Gives null for a button that is not skinned, such as the bitmap one, so only skinned ids may
  // be dereferenced.
  skin_button* button(WORD id) const { return skin_button::find(item(id)); }

  // In screen coordinates, as mouse() and SetCursorPos() take them and as the right-click notice
  // reports them. It is worked out at each call because skinning changes the rectangles.
  POINT centre_of(WORD id) const {
    RECT r{};
    GetWindowRect(item(id), &r);
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }

  void pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      // The dialog manager gets each message first, because it turns arrow keys into moves within
      // a radio group. Messages it has handled must not be dispatched a second time.
      if (IsDialogMessageW(dialog, &msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

  // The last argument is the set of buttons held after the event: MK_LBUTTON with a press, 0 with
  // a release. A failed assertion here leaves only this helper and not the calling test.
  void mouse(POINT p, UINT message, WPARAM buttons) {
    ASSERT_TRUE(input::mouse(p, message, buttons));
    pump();
  }
  void click(POINT p) {
    mouse(p, WM_LBUTTONDOWN, MK_LBUTTON);
    mouse(p, WM_LBUTTONUP, 0);
  }
  void key(UINT vk) {
    ASSERT_TRUE(input::key(vk, true));
    ASSERT_TRUE(input::key(vk, false));
    pump();
  }
  bool checked(WORD id) const { return SendMessageW(item(id), BM_GETCHECK, 0, 0) == BST_CHECKED; }

  HWND dialog = nullptr;
  std::vector<SIZE> sizes_before;
};

TEST_F(SkinButton, ConversionKeepsWhatTheButtonsWere) {
  for (WORD id : {push_id, auto_check_id, manual_check_id, radio_a, group_id, after_group_id}) {
    ASSERT_NE(button(id), nullptr) << id;
    // The type bits now say only "owner-drawn", so kind, automatic toggling and check mark have to
    // live in the skin_button object.
    EXPECT_EQ(GetWindowLongW(item(id), GWL_STYLE) & BS_TYPEMASK, BS_OWNERDRAW) << id;
  }
  // A bitmap button is never skinned.
  EXPECT_EQ(button(bitmap_id), nullptr);
  EXPECT_EQ(skin_button::attach(item(bitmap_id)), nullptr);
  // Type 0 is the plain push button it was created with. BS_BITMAP lies outside the type mask,
  // hence the separate check.
  EXPECT_EQ(GetWindowLongW(item(bitmap_id), GWL_STYLE) & BS_TYPEMASK, 0);
  EXPECT_NE(GetWindowLongW(item(bitmap_id), GWL_STYLE) & BS_BITMAP, 0);

  // Grown by 3 pixels on every side.
  WORD grown[] = {push_id, auto_check_id, radio_a, group_id};
  for (size_t i = 0; i < 4; ++i) {
    RECT r{};
    GetWindowRect(item(grown[i]), &r);
    // 3 pixels on the left and 3 on the right make 6, and likewise for the height.
    EXPECT_EQ(r.right - r.left, sizes_before[i].cx + 6) << grown[i];
    EXPECT_EQ(r.bottom - r.top, sizes_before[i].cy + 6) << grown[i];
  }

  // Kinds, automatic, the checked state taken over, the dialog codes kept.
  EXPECT_EQ(button(push_id)->kind(), skin_button_kind::push);
  EXPECT_EQ(button(auto_check_id)->kind(), skin_button_kind::check_box);
  EXPECT_TRUE(button(auto_check_id)->automatic());
  EXPECT_FALSE(button(manual_check_id)->automatic());
  EXPECT_EQ(button(radio_a)->kind(), skin_button_kind::radio);
  EXPECT_TRUE(button(radio_a)->checked());
  EXPECT_EQ(button(group_id)->kind(), skin_button_kind::group_box);
  // The dialog manager asks for these codes to tell the kinds apart. Without DLGC_RADIOBUTTON it
  // would not treat the control as a radio button when an arrow key is pressed.
  EXPECT_EQ(SendMessageW(item(auto_check_id), WM_GETDLGCODE, 0, 0), DLGC_BUTTON);
  EXPECT_EQ(SendMessageW(item(radio_a), WM_GETDLGCODE, 0, 0), DLGC_BUTTON | DLGC_RADIOBUTTON);
  EXPECT_EQ(SendMessageW(item(group_id), WM_GETDLGCODE, 0, 0), DLGC_STATIC);
  // Either code will do, since it depends on whether the button is the default one at the moment.
  EXPECT_NE(SendMessageW(item(push_id), WM_GETDLGCODE, 0, 0) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON), 0);
  // The group box surrounds the radio buttons, so it must let the mouse through to the windows it
  // shares the area with.
  EXPECT_EQ(SendMessageW(item(group_id), WM_NCHITTEST, 0, 0), HTTRANSPARENT);

  // Texts and their places: push buttons centred in white, check boxes
  // beside their box, on the left with BS_LEFTTEXT.
  EXPECT_EQ(button(push_id)->texts()[button_state_normal], white + u"Connect");
  EXPECT_EQ(button(push_id)->texts()[button_state_focused], white + u"Stop");
  EXPECT_EQ(button(push_id)->alignment(), 1);
  EXPECT_EQ(button(push_id)->skin_name(), "default");
  // Alignment 0 starts the text at 18, after the check mark's box. With BS_LEFTTEXT the value is 2
  // and the text area starts at 0.
  EXPECT_EQ(button(auto_check_id)->alignment(), 0);
  EXPECT_EQ(button(auto_check_id)->text_rect().left, 18);
  EXPECT_EQ(button(left_text_id)->alignment(), 2);
  EXPECT_EQ(button(left_text_id)->text_rect().left, 0);
  EXPECT_EQ(button(group_id)->text_rect().left, 5);
}

TEST_F(SkinButton, MouseClicksNotifyAndTheCheckMarkAgrees) {
  click(centre_of(push_id));
  EXPECT_EQ(clicks_of(push_id), 1u);

  click(centre_of(auto_check_id));
  EXPECT_TRUE(checked(auto_check_id));
  EXPECT_EQ(clicks_of(auto_check_id), 1u);

  // Released outside: no BN_CLICKED, no change.
  POINT inside = centre_of(auto_check_id);
  RECT client{};
  GetClientRect(dialog, &client);
  // The furthest controls end at 175 of 220 dialog units across and 110 of 140 down, so a point 3
  // pixels inside this corner lies on none of them.
  POINT outside{client.right - 3, client.bottom - 3};  // the dialog's own background
  ClientToScreen(dialog, &outside);
  mouse(inside, WM_LBUTTONDOWN, MK_LBUTTON);
  // The move tells the button that the mouse has left it while held down, before the release
  // arrives.
  mouse(outside, WM_MOUSEMOVE, MK_LBUTTON);
  mouse(outside, WM_LBUTTONUP, 0);
  EXPECT_TRUE(checked(auto_check_id));
  EXPECT_EQ(clicks_of(auto_check_id), 1u);

  // A quick second click (a double click) is a second click.
  click(inside);
  click(inside);
  // Two toggles bring the mark back to where it was, so only the count shows that both clicks were
  // taken: 1 + 2 = 3.
  EXPECT_TRUE(checked(auto_check_id));
  EXPECT_EQ(clicks_of(auto_check_id), 3u);

  // A check box that is not automatic only tells its parent.
  click(centre_of(manual_check_id));
  EXPECT_FALSE(checked(manual_check_id));
  EXPECT_EQ(clicks_of(manual_check_id), 1u);
}

TEST_F(SkinButton, SpaceAndBmClickNotifyAndToggleOnceEach) {
  // Focus is set directly because a click would already toggle the box and add to the count.
  SetFocus(item(auto_check_id));
  key(VK_SPACE);
  EXPECT_TRUE(checked(auto_check_id));
  EXPECT_EQ(clicks_of(auto_check_id), 1u);
  // Space switched the mark on and this switches it off, so handling one of them twice would show
  // in both the mark and the count.
  SendMessageW(item(auto_check_id), BM_CLICK, 0, 0);
  EXPECT_FALSE(checked(auto_check_id));
  EXPECT_EQ(clicks_of(auto_check_id), 2u);

  // Enter does not press a focused check box.
  key(VK_RETURN);
  EXPECT_FALSE(checked(auto_check_id));
  EXPECT_EQ(clicks_of(auto_check_id), 2u);

  SetFocus(item(push_id));
  key(VK_SPACE);
  // A count of 1 also shows that the Enter above did not press this button.
  EXPECT_EQ(clicks_of(push_id), 1u);
}

TEST_F(SkinButton, RadioGroupFollowsClicksAndArrows) {
  click(centre_of(radio_c));
  EXPECT_TRUE(checked(radio_c));
  // A was checked in SetUp(), so picking C has to clear it.
  EXPECT_FALSE(checked(radio_a));
  EXPECT_FALSE(checked(radio_b));
  EXPECT_EQ(clicks_of(radio_c), 1u);

  SetFocus(item(radio_a));
  SendMessageW(item(radio_a), BM_CLICK, 0, 0);
  EXPECT_TRUE(checked(radio_a));
  EXPECT_FALSE(checked(radio_c));
  // The arrow moves the focus from A to B and checks B in the same step, with exactly one
  // BN_CLICKED.
  key(VK_DOWN);
  EXPECT_EQ(GetFocus(), item(radio_b));
  EXPECT_TRUE(checked(radio_b));
  EXPECT_FALSE(checked(radio_a));
  EXPECT_EQ(clicks_of(radio_b), 1u);
  key(VK_UP);
  EXPECT_EQ(GetFocus(), item(radio_a));
  EXPECT_TRUE(checked(radio_a));
  EXPECT_FALSE(checked(radio_b));
  // This button starts a group of its own, so the arrows must not have reached it.
  EXPECT_FALSE(checked(after_group_id));
}

TEST_F(SkinButton, RightClickPostsTheNoticeWithIdAndPosition) {
  POINT p = centre_of(push_id);
  mouse(p, WM_RBUTTONDOWN, MK_RBUTTON);
  mouse(p, WM_RBUTTONUP, 0);
  // Press and release together give one notice and no WM_COMMAND.
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].message, skin_button_right_click);
  EXPECT_EQ(notices[0].wparam, push_id);
  EXPECT_EQ(notices[0].lparam, MAKELPARAM(p.x, p.y));
}

TEST_F(SkinButton, HoverTipShowsAtTheTenthTickAndLeaves) {
  skin_folder folder;
  folder.write("LangSkinButtonTest.ini", "[English]\r\ngeneric_TIP_button_test=the tip\r\n");
  load_language_files(folder.path(), {"SkinButtonTest"}, true);
  HWND tip = tool_tip_create(nullptr);
  // The key is given without its prefix: "TIP_button_test" finds the entry
  // generic_TIP_button_test.
  ASSERT_TRUE(skin_button::set_tip(item(push_id), "TIP_button_test"));
  EXPECT_FALSE(skin_button::set_tip(item(bitmap_id), "TIP_button_test"));
  POINT p = centre_of(push_id);
  // The cursor is really moved as well, because a hover tick goes by the cursor's position and not
  // only by the last mouse message.
  SetCursorPos(p.x, p.y);
  mouse(p, WM_MOUSEMOVE, 0);
  skin_button* b = button(push_id);
  ASSERT_TRUE(b->hovered());
  // Ticks are sent by hand instead of waiting for the timer. Counting from 1 sends nine of them,
  // one short of the tip.
  for (int tick = 1; tick < skin_button_tip_ticks; ++tick) SendMessageW(item(push_id), WM_TIMER, skin_button_hover_timer, 0);
  EXPECT_EQ(b->hover_ticks(), 9);
  EXPECT_FALSE(IsWindowVisible(tip));
  SendMessageW(item(push_id), WM_TIMER, skin_button_hover_timer, 0);
  pump();
  EXPECT_TRUE(IsWindowVisible(tip));
  EXPECT_EQ(rich_view::find(tip)->text(), u"the tip");
  RECT at{};
  GetWindowRect(tip, &at);
  EXPECT_EQ(at.left, p.x);
  // The tip opens 20 pixels below the cursor, with its left edge at the cursor.
  EXPECT_EQ(at.top, p.y + 20);

  SetCursorPos(p.x, p.y + 300);
  // With the cursor 300 pixels lower, a single tick has to notice that it left, reset the count
  // and hide the tip.
  SendMessageW(item(push_id), WM_TIMER, skin_button_hover_timer, 0);
  pump();
  EXPECT_FALSE(b->hovered());
  EXPECT_EQ(b->hover_ticks(), 0);
  EXPECT_FALSE(IsWindowVisible(tip));
}

TEST_F(SkinButton, TipOfAWorkerThreadsButtonShowsOnTheTipsThreadWithoutWaiting) {
  skin_folder folder;
  folder.write("LangSkinWorkerTip.ini", "[English]\r\ngeneric_TIP_worker=from the worker\r\n");
  load_language_files(folder.path(), {"SkinWorkerTip"}, true);
  HWND tip = tool_tip_create(nullptr);
  // Starts hidden, so that visibility after the join depends on the worker alone.
  tool_tip_hide();
  POINT p = centre_of(push_id);
  std::atomic<bool> done{false};
  // The worker's own window, skinned there; this thread does not pump
  // until the worker has finished, so a wait for it would never end.
  std::thread worker([&] {
    // A window belongs to the thread that creates it. Messages the worker sends to its own windows
    // call the procedure directly, so it needs no message loop.
    HWND parent = orx::test::plain_window(u"worker parent");
    HWND b = CreateWindowExW(0, u"Button", u"Work", WS_CHILD | WS_VISIBLE, 0, 0, 60, 20, parent, nullptr, nullptr,
                             nullptr);
    skin_button::attach(b);
    skin_button::set_tip(b, "TIP_worker");
    RECT r{};
    GetWindowRect(b, &r);
    SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    SendMessageW(b, WM_MOUSEMOVE, 0, 0);
    // Counting from 0 sends all ten ticks, so the last one asks for the tip.
    for (int tick = 0; tick < skin_button_tip_ticks; ++tick) SendMessageW(b, WM_TIMER, skin_button_hover_timer, 0);
    // The button is gone before the tip shows, so the request must carry what it needs and not
    // refer back to the button. Only the thread that made a window can destroy it, so this happens
    // here.
    DestroyWindow(parent);
    done = true;
  });
  worker.join();
  EXPECT_TRUE(done);
  EXPECT_FALSE(IsWindowVisible(tip)) << "the request waits for the tip's thread";
  pump();
  EXPECT_TRUE(IsWindowVisible(tip));
  EXPECT_EQ(rich_view::find(tip)->text(), u"from the worker");
  SetCursorPos(p.x, p.y);
}

TEST_F(SkinButton, TextsTipsAndImagesThroughTheSetters) {
  HWND push = item(push_id);
  SetWindowTextW(push, u"&Go,Halt");
  EXPECT_EQ(button(push_id)->texts()[button_state_normal], white + u"Go");
  EXPECT_EQ(button(push_id)->texts()[button_state_pressed], white + u"Halt");
  // The window keeps the caption as it was written, with "&" and comma, while the texts for the
  // states are derived from it.
  EXPECT_EQ(get_window_text_wide(push), u"&Go,Halt");
  EXPECT_TRUE(skin_button::set_text(push, u"Again"));
  // Without a comma one text serves all states, so "Halt" must be gone from the focused one.
  EXPECT_EQ(button(push_id)->texts()[button_state_focused], white + u"Again");
  EXPECT_FALSE(skin_button::set_text(item(bitmap_id), u"no"));
  EXPECT_TRUE(skin_button::set_press_offset(push, 2));

  // An image from the skin store, centred (plus one where it is narrower).
  EXPECT_TRUE(skin_button::set_image(push, 999999, 0));  // no such texture: nothing changes
  EXPECT_EQ(button(push_id)->image(), nullptr);
  EXPECT_TRUE(skin_button::set_image(push, 4730, 1));
  RECT client{};
  GetClientRect(push, &client);
  EXPECT_EQ(button(push_id)->image_size().cx, 8);
  EXPECT_EQ(button(push_id)->image_size().cy, 6);
  // In a client area 100 pixels wide this is (100 - 8) / 2 + 1 = 47.
  EXPECT_EQ(button(push_id)->image_position().x, (client.right - 8) / 2 + 1);
  EXPECT_EQ(button(push_id)->image_position().y, (client.bottom - 6) / 2 + 1);
  EXPECT_FALSE(skin_button::set_image(item(bitmap_id), 4730, 1));
}

TEST_F(SkinButton, FaceIsDrawnByStateWithItsImage) {
  HWND push = item(push_id);
  skin_button::set_skin(push, "test-face");
  EXPECT_EQ(button(push_id)->skin_name(), "test-face");
  skin_button::set_image(push, 4730, 1);
  // Invalidating and updating paints at once, so the pixel shows the current state and not an
  // earlier drawing. Points are in the button's client coordinates.
  auto pixel_at = [&](POINT p) {
    InvalidateRect(push, nullptr, FALSE);
    UpdateWindow(push);
    HDC dc = GetDC(push);
    COLORREF c = GetPixel(dc, p.x, p.y);
    ReleaseDC(push, dc);
    return c;
  };
  // Focus has a face of its own, so it has to be elsewhere before the normal face can be checked.
  SetFocus(item(after_group_id));  // the face of a button without the focus
  // Near the edge and clear of the centred image, so this pixel shows the face alone.
  POINT corner{1, 1};
  POINT image = button(push_id)->image_position();
  POINT in_image{image.x, image.y};
  EXPECT_EQ(pixel_at(corner), colour_of(face_pixels[button_state_normal]));
  EXPECT_EQ(pixel_at(in_image), colour_of(image_pixels[1]));
  // Checked (pressed) state: face 3 and the image moved by the press offset.
  SendMessageW(push, BM_SETCHECK, BST_CHECKED, 0);
  EXPECT_EQ(pixel_at(corner), colour_of(face_pixels[button_state_pressed]));
  // The image has moved one pixel right and down, so the face shows through where its corner was.
  EXPECT_EQ(pixel_at(in_image), colour_of(face_pixels[button_state_pressed]));
  EXPECT_EQ(pixel_at(POINT{image.x + 1, image.y + 1}), colour_of(image_pixels[1]));
  // A checked button draws as pressed even when disabled, so the mark must go before the disabled
  // face can appear.
  SendMessageW(push, BM_SETCHECK, BST_UNCHECKED, 0);
  EnableWindow(push, FALSE);
  EXPECT_EQ(pixel_at(corner), colour_of(face_pixels[button_state_disabled]));
  // Disabled wins over focused in the state table, so the button is enabled again first.
  EnableWindow(push, TRUE);
  SetFocus(push);
  EXPECT_EQ(pixel_at(corner), colour_of(face_pixels[button_state_focused]));
}

// The longest run of pixels on one row alternating between two colours, as
// a dotted one-pixel line draws them.
int longest_dotted_run(HWND window) {
  RECT client{};
  GetClientRect(window, &client);
  HDC dc = GetDC(window);
  int longest = 0;
  for (int y = 0; y < client.bottom; ++y) {
    int run = 0;
    for (int x = 0; x + 2 < client.right; ++x) {
      COLORREF a = GetPixel(dc, x, y), b = GetPixel(dc, x + 1, y), c = GetPixel(dc, x + 2, y);
      // Each step looks at three neighbours and counts when the outer two match and the middle one
      // differs. Five pixels A B A B A give a run of 3, so n dotted pixels count as n - 2. A solid
      // stretch resets the run to 0.
      run = (a != b && a == c) ? run + 1 : 0;
      longest = std::max(longest, run);
    }
  }
  ReleaseDC(window, dc);
  return longest;
}

TEST_F(SkinButton, FocusedCheckBoxShowsADottedFocusRectangle) {
  HWND check = item(auto_check_id);
  SetFocus(item(after_group_id));
  pump();
  UpdateWindow(dialog);
  UpdateWindow(check);
  // Measured without focus first. The limit is not zero because the caption and the box may
  // alternate for a few pixels by chance.
  EXPECT_LT(longest_dotted_run(check), 6);
  SetFocus(check);
  pump();
  // Painting is finished here, dialog first and then the check box, before pixels are read from
  // the window.
  UpdateWindow(dialog);
  UpdateWindow(check);
  EXPECT_TRUE(button(auto_check_id)->focused());
  // A run of 12 means at least 14 dotted pixels in one row.
  EXPECT_GE(longest_dotted_run(check), 12) << "no dotted focus rectangle";
}

TEST_F(SkinButton, LanguageTextsReachSkinnedButtons) {
  skin_folder folder;
  // The caption "After" serves as the key twice: generic_After holds the new text and
  // generic_TIP_After the tip.
  folder.write("LangSkinButtonTexts.ini",
               "[English]\r\ngeneric_After=&Later,Now\r\ngeneric_TIP_After=tip for later\r\n");
  load_language_files(folder.path(), {"SkinButtonTexts"}, true);
  apply_window_texts(dialog);
  EXPECT_EQ(button(after_group_id)->texts()[button_state_normal], white + u"Later");
  // The button stores the tip's key and not its text, so this is "TIP_After" rather than "tip for
  // later".
  EXPECT_EQ(button(after_group_id)->tip_key(), "TIP_After");
}

}  // namespace

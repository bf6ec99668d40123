/*
 * Checks the keyboard rules of dialogs on plain data, with no window created. A control is a set
 * of style bits, a text and a label flag, and the navigation functions take and return positions
 * in the list, with -1 for none. The cases follow a key's path: dialog_key chooses an action from
 * the key and the focused control's dialog code, the tab, group and mnemonic functions find the
 * target, and default_command picks the id for Enter. The last test covers how a dialog
 * procedure's return value becomes the message's answer.
 */
#include "platform/user/dialog_navigation.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using orx::platform::dialog_control;
using orx::platform::dialog_key;
using orx::platform::dialog_key_action;

// The bits sit where WS_TABSTOP, WS_GROUP, WS_DISABLED and WS_VISIBLE have them.
constexpr DWORD tab = 0x00010000, group = 0x00020000, disabled = 0x08000000, visible = 0x10000000;

// 0 label "&Name:", 1 edit, 2 hidden edit, 3 disabled button, 4..6 radio group,
// 7 OK, 8 Cancel.
std::vector<dialog_control> sample() {
  // The group bit starts a new group, so the list falls into 0 to 3, 4 to 6 and 7 to 8. The last
  // field marks a label, which passes its mnemonic on.
  return {
      {visible | group, u"&Name:", true},
      {visible | tab, u"", false},
      {tab, u"", false},
      {visible | disabled | tab, u"&Disabled", false},
      {visible | tab | group, u"&Red", false},
      {visible, u"&Green", false},
      {visible | disabled, u"B&lue", false},
      {visible | tab | group, u"OK", false},
      {visible | tab, u"&Cancel", false},
  };
}

TEST(DialogNavigationTest, TabSkipsHiddenDisabledAndNonStopControlsAndWraps) {
  auto controls = sample();
  struct row {
    int from;
    bool previous;
    int to;
  };
  // From 1, Tab passes the hidden 2 and the disabled 3 and lands on 4; from 4 it passes 5 and 6,
  // which are no tab stops, and lands on 7. With no focus, -1, it takes the first stop going
  // forward and the last going back.
  const row rows[] = {
      {-1, false, 1}, {1, false, 4}, {4, false, 7}, {7, false, 8}, {8, false, 1},
      {1, true, 8},   {8, true, 7},  {4, true, 1},  {-1, true, 8}, {5, false, 7},
  };
  for (const row& r : rows) {
    EXPECT_EQ(orx::platform::next_tab_control(controls, r.from, r.previous), r.to) << r.from << r.previous;
  }
  // An empty list has no target, while a lone tab stop is its own successor.
  EXPECT_EQ(orx::platform::next_tab_control({}, -1, false), -1);
  std::vector<dialog_control> alone = {{visible | tab, u"", false}};
  EXPECT_EQ(orx::platform::next_tab_control(alone, 0, false), 0);
}

TEST(DialogNavigationTest, ArrowsMoveInsideTheGroupAndWrap) {
  auto controls = sample();
  struct row {
    int from;
    bool previous;
    int to;
  };
  // Arrows ignore the tab-stop bit, so 5 can be reached from 4. From 1, the hidden 2 and the
  // disabled 3 are skipped and the search wraps to the group's start, the label at 0.
  const row rows[] = {
      {4, false, 5}, {5, false, 4},  // the disabled 6 is skipped, back to the group's start
      {4, true, 5},  {7, false, 8}, {8, false, 7}, {1, false, 0},
  };
  for (const row& r : rows) {
    EXPECT_EQ(orx::platform::next_group_control(controls, r.from, r.previous), r.to) << r.from << r.previous;
  }
}

TEST(DialogNavigationTest, MnemonicsFindTheirControlAndLabelsPassItOn) {
  auto controls = sample();
  struct row {
    char16_t key;
    int focus;
    int to;
  };
  const row rows[] = {
      {u'n', 8, 1},   // the label's mnemonic goes to the edit after it
      {u'G', 1, 5},   // upper case too
      {u'c', 1, 8},   {u'd', 1, -1},  // disabled
      {u'l', 1, -1},  // disabled
      {u'x', 1, -1},
  };
  for (const row& r : rows) {
    EXPECT_EQ(orx::platform::mnemonic_control(controls, r.key, r.focus), r.to) << static_cast<char>(r.key);
  }
  // A doubled ampersand is a literal one and is skipped, so the mnemonic comes from the later
  // single one, in lower case. An ampersand at the end has no character after it and gives 0.
  EXPECT_EQ(orx::platform::text_mnemonic(u"Fish && &Chips"), u'c');
  EXPECT_EQ(orx::platform::text_mnemonic(u"plain"), 0);
  EXPECT_EQ(orx::platform::text_mnemonic(u"end&"), 0);
}

TEST(DialogNavigationTest, KeysAndTheFocusedControlsDialogCode) {
  constexpr UINT tab_key = 0x09, enter = 0x0D, escape = 0x1B, left = 0x25, down = 0x28, letter = 0x41;
  // What the focused control asks to receive itself. A matching bit turns the dialog's action into
  // pass.
  constexpr UINT want_arrows = 0x1, want_tab = 0x2, want_all = 0x4, want_chars = 0x80;
  struct row {
    UINT key;
    bool shift;
    bool is_char;
    UINT code;
    dialog_key_action action;
  };
  // Each key gives way only to its own bits: Enter still presses the default when the control
  // wants arrows and characters, and passes only when it wants all keys. Mnemonics come from
  // character messages, so the plain letter key passes.
  const row rows[] = {
      {tab_key, false, false, 0, dialog_key_action::tab_next},
      {tab_key, true, false, 0, dialog_key_action::tab_previous},
      {tab_key, false, false, want_tab, dialog_key_action::pass},
      {left, false, false, 0, dialog_key_action::group_previous},
      {down, false, false, 0, dialog_key_action::group_next},
      {down, false, false, want_arrows, dialog_key_action::pass},
      {enter, false, false, 0, dialog_key_action::press_default},
      // A multi-line edit with ES_WANTRETURN wants all keys for Enter; without it, not.
      {enter, false, false, want_all, dialog_key_action::pass},
      {enter, false, false, want_arrows | want_chars, dialog_key_action::press_default},
      {escape, false, false, 0, dialog_key_action::cancel},
      {escape, false, false, want_all, dialog_key_action::pass},
      {letter, false, false, 0, dialog_key_action::pass},
      {u'n', false, true, 0, dialog_key_action::mnemonic},
      {u'n', false, true, want_chars, dialog_key_action::pass},
  };
  for (const row& r : rows) {
    EXPECT_EQ(dialog_key(r.key, r.shift, r.is_char, r.code), r.action) << r.key << " " << r.code;
  }
}

TEST(DialogNavigationTest, EnterPressesTheDefaultIdOrIdok) {
  // The id in the low word counts only with the marker 0x534B in the high word. Without it the
  // answer is 1, even when the low word holds 1018.
  EXPECT_EQ(orx::platform::default_command(MAKELONG(1018, 0x534B)), 1018);
  EXPECT_EQ(orx::platform::default_command(0), 1);
  EXPECT_EQ(orx::platform::default_command(MAKELONG(1018, 0)), 1);
}

TEST(DialogNavigationTest, DefDlgProcAnswersWithTheProcedureValueOrMsgResult) {
  constexpr UINT ctlcolor_edit = 0x0133, ctlcolor_dlg = 0x0136, init_dialog = 0x0110, command = 0x0111,
                 vkey_to_item = 0x002E, notify = 0x004E;
  const LONG_PTR brush = 0x1234;
  struct row {
    UINT message;
    INT_PTR proc;
    LONG_PTR msg_result;
    std::optional<LRESULT> answer;
  };
  // The 99 must never come back: it shows that these messages are answered by the procedure's own
  // value. An empty answer asks for default processing, which differs from an answer of 0: a
  // handled command with message result 0 gives 0, an unhandled one gives nothing, whatever result
  // is stored.
  const row rows[] = {
      {ctlcolor_edit, brush, 99, brush},    // the brush itself
      {ctlcolor_dlg, 0, 99, std::nullopt},  // not handled: the default background
      {init_dialog, 0, 99, 0},              // FALSE: do not set the focus
      {init_dialog, 1, 99, 1},
      {vkey_to_item, -2, 99, -2},
      {notify, 1, 42, 42},  // DWLP_MSGRESULT
      {command, 1, 0, 0},
      {command, 0, 42, std::nullopt},
  };
  for (const row& r : rows) {
    EXPECT_EQ(orx::platform::dialog_proc_answer(r.message, r.proc, r.msg_result), r.answer) << r.message;
  }
}

}  // namespace

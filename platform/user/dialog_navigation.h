// The keyboard rules of the dialog manager, on a plain list of a dialog's
// controls in z-order: the tab and group order (GetNextDlgTabItem,
// GetNextDlgGroupItem), mnemonics, what IsDialogMessage does with a key, and
// how DefDlgProc answers with a dialog procedure's result.
#pragma once

#include "win/base.h"

#include <optional>
#include <string>
#include <vector>

namespace orx::platform {

struct dialog_control {
  DWORD style = 0;  // WS_TABSTOP, WS_GROUP, WS_VISIBLE, WS_DISABLED and the class's own bits
  std::u16string text;
  bool is_static = false;  // a label: its mnemonic moves on to the next control
};

// The next (or previous) visible, enabled WS_TABSTOP control after `from`
// (-1: before the first), wrapping; `from` itself when it is the only one;
// -1 when there is none.
int next_tab_control(const std::vector<dialog_control>& controls, int from, bool previous);

// The next (or previous) visible, enabled control of the group `from`
// belongs to (a group starts at a WS_GROUP control and runs to the next),
// wrapping inside the group; `from` itself when it is alone.
int next_group_control(const std::vector<dialog_control>& controls, int from, bool previous);

// The control a mnemonic character leads to, searching after `focus` and
// wrapping; a label hands it to the next tab stop after it. -1 when none.
int mnemonic_control(const std::vector<dialog_control>& controls, char16_t key, int focus);

// The mnemonic of a text ("&Yes" -> 'y'), lower-cased; 0 when none.
char16_t text_mnemonic(const std::u16string& text);

enum class dialog_key_action {
  pass,           // the control takes the key
  tab_next,
  tab_previous,
  group_next,
  group_previous,
  press_default,  // WM_COMMAND with the default id
  cancel,         // WM_COMMAND IDCANCEL
  mnemonic,
};

// What IsDialogMessage does with a WM_KEYDOWN of `virtual_key` (or, with
// `is_char`, a WM_CHAR/WM_SYSCHAR) when the focused control answers
// WM_GETDLGCODE with `dlg_code`.
dialog_key_action dialog_key(UINT virtual_key, bool shift, bool is_char, UINT dlg_code);

// The id Enter presses: DM_GETDEFID's answer when it carries DC_HASDEFID,
// else IDOK.
int default_command(LRESULT get_def_id_answer);

// DefDlgProc's answer for a message after the dialog procedure returned
// `proc_result`: nothing when the procedure did not handle it (default
// processing follows); the procedure's value itself for WM_CTLCOLOR*,
// WM_INITDIALOG, WM_COMPAREITEM, WM_VKEYTOITEM, WM_CHARTOITEM and
// WM_QUERYDRAGICON; DWLP_MSGRESULT for any other message.
std::optional<LRESULT> dialog_proc_answer(UINT message, INT_PTR proc_result, LONG_PTR msg_result);

}  // namespace orx::platform

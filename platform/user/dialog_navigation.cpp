/*
 * Decides where the keyboard leads in a dialog, working on a plain list of controls without
 * calling any window function. dialog_key turns a key into an action, and the search functions
 * find the control that such an action leads to. The searches step through the list modulo its
 * length, or the group's, and try the starting control last. The remaining functions interpret the
 * results of dialog messages.
 */
#include "platform/user/dialog_navigation.h"

namespace orx::platform {
namespace {

constexpr DWORD style_tabstop = 0x00010000;
constexpr DWORD style_group = 0x00020000;
constexpr DWORD style_disabled = 0x08000000;
constexpr DWORD style_visible = 0x10000000;

constexpr UINT key_tab = 0x09, key_return = 0x0D, key_escape = 0x1B;
constexpr UINT key_left = 0x25, key_up = 0x26, key_right = 0x27, key_down = 0x28;

constexpr UINT code_want_arrows = 0x0001, code_want_tab = 0x0002, code_want_all_keys = 0x0004,
               code_want_chars = 0x0080;

bool usable(const dialog_control& c) {
  return (c.style & style_visible) && !(c.style & style_disabled);
}

// The % operator keeps the sign of its left operand, so count is added before the second %:
// wrap(-1, 5) is 4. count must not be 0.
int wrap(int index, int count) { return ((index % count) + count) % count; }

}  // namespace

int next_tab_control(const std::vector<dialog_control>& controls, int from, bool previous) {
  int n = static_cast<int>(controls.size());
  if (n == 0) return -1;
  int step = previous ? -1 : 1;
  int start = from;
  // An index out of range is placed so that the first step lands on the right end: 0 going
  // forward, n - 1 going backward.
  if (from < 0 || from >= n) start = previous ? 0 : n - 1;
  for (int k = 1; k <= n; ++k) {
    int i = wrap(start + k * step, n);
    if (usable(controls[i]) && (controls[i].style & style_tabstop)) return i;
  }
  return -1;
}

int next_group_control(const std::vector<dialog_control>& controls, int from, bool previous) {
  int n = static_cast<int>(controls.size());
  if (from < 0 || from >= n) return -1;
  int first = from;
  while (first > 0 && !(controls[first].style & style_group)) --first;
  // The group is the half-open range first..end. With group styles at 0 and 3 among six controls,
  // from = 5 gives first 3, end 6 and size 3, and the next control is 3 + wrap(3, 3) = 3.
  int end = from + 1;
  while (end < n && !(controls[end].style & style_group)) ++end;
  int size = end - first;
  int step = previous ? -1 : 1;
  for (int k = 1; k <= size; ++k) {
    int i = first + wrap(from - first + k * step, size);
    if (usable(controls[i])) return i;
  }
  return from;
}

char16_t text_mnemonic(const std::u16string& text) {
  // Stopping one short of the end ignores a trailing ampersand and also copes with an empty text.
  // "Save && E&xit" gives x.
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != u'&') continue;
    if (text[i + 1] == u'&') {
      ++i;  // "&&" is a plain ampersand
      continue;
    }
    char16_t c = text[i + 1];
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
  }
  return 0;
}

int mnemonic_control(const std::vector<dialog_control>& controls, char16_t key, int focus) {
  int n = static_cast<int>(controls.size());
  if (n == 0 || key == 0) return -1;
  if (key >= u'A' && key <= u'Z') key = static_cast<char16_t>(key + 32);
  int start = (focus < 0 || focus >= n) ? n - 1 : focus;
  for (int k = 1; k <= n; ++k) {
    int i = wrap(start + k, n);
    const dialog_control& c = controls[i];
    // Visibility is all that is asked at this point, so a disabled label still hands its key on,
    // while other controls must also pass usable below.
    if (!(c.style & style_visible) || text_mnemonic(c.text) != key) continue;
    if (c.is_static) {
      int target = next_tab_control(controls, i, false);
      if (target >= 0) return target;
      continue;
    }
    if (usable(c)) return i;
  }
  return -1;
}

dialog_key_action dialog_key(UINT virtual_key, bool shift, bool is_char, UINT dlg_code) {
  if (dlg_code & code_want_all_keys) return dialog_key_action::pass;
  // Characters are settled before the switch because their codes overlap the virtual keys: an
  // apostrophe is 0x27, the same value as key_right.
  if (is_char) return (dlg_code & code_want_chars) ? dialog_key_action::pass : dialog_key_action::mnemonic;
  switch (virtual_key) {
    case key_tab:
      if (dlg_code & code_want_tab) return dialog_key_action::pass;
      return shift ? dialog_key_action::tab_previous : dialog_key_action::tab_next;
    case key_left:
    case key_up:
      return (dlg_code & code_want_arrows) ? dialog_key_action::pass : dialog_key_action::group_previous;
    case key_right:
    case key_down:
      return (dlg_code & code_want_arrows) ? dialog_key_action::pass : dialog_key_action::group_next;
    case key_return:
      return dialog_key_action::press_default;
    case key_escape:
      return dialog_key_action::cancel;
    default:
      return dialog_key_action::pass;
  }
}

int default_command(LRESULT answer) {
  constexpr WORD has_def_id = 0x534B;
  // The high word is the marker and the low word the id, so 0x534B0002 gives 2.
  if (HIWORD(answer) == has_def_id) return LOWORD(answer);
  return 1;  // IDOK
}

std::optional<LRESULT> dialog_proc_answer(UINT message, INT_PTR proc_result, LONG_PTR msg_result) {
  constexpr UINT init_dialog = 0x0110, compare_item = 0x0039, vkey_to_item = 0x002E, char_to_item = 0x002F,
                 query_drag_icon = 0x0037, ctlcolor_first = 0x0132, ctlcolor_last = 0x0138;
  bool as_is = message == init_dialog || message == compare_item || message == vkey_to_item ||
               message == char_to_item || message == query_drag_icon ||
               (message >= ctlcolor_first && message <= ctlcolor_last);
  // This comes before the zero test because FALSE is a real answer to WM_INITDIALOG, not a sign
  // that the message was left unhandled.
  if (message == init_dialog) return proc_result;
  if (proc_result == 0) return std::nullopt;
  return as_is ? proc_result : msg_result;
}

}  // namespace orx::platform

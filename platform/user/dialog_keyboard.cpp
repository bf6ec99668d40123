// IsDialogMessage and the dialog item helpers over the dialog's children,
// with the keyboard rules of dialog_navigation.
#include <windows.h>

#include "platform/user/dialog_focus.h"
#include "platform/user/dialog_navigation.h"
#include "platform/user/window_text.h"

#include <cstdio>
#include <string>
#include <vector>

namespace orx::platform {
namespace {

// Gives a dialog its keyboard behaviour and offers helpers that reach its controls by id.
// is_dialog_message asks the target window for its dialog code, then turns the key into a focus
// move, click or command, or dispatches the message itself. Tab, group and mnemonic searches work
// on a child_list built afresh for each search; its two vectors run in parallel, so an index found
// in the controls names the window at the same place, and -1 means none.
struct child_list {
  std::vector<HWND> windows;
  std::vector<dialog_control> controls;

  int index_of(HWND window) const {
    for (size_t i = 0; i < windows.size(); ++i) {
      if (windows[i] == window) return static_cast<int>(i);
    }
    return -1;
  }
  // Turns the -1 of a search without result into null, so results can be passed straight in. Any
  // other index must be below the size of the list.
  HWND at(int index) const { return index < 0 ? nullptr : windows[static_cast<size_t>(index)]; }
};

bool is_static_class(HWND window) {
  char16_t name[16] = {};
  // A longer class name is cut to 15 characters, which still cannot equal the six of "static".
  int n = GetClassNameW(window, name, 16);
  std::u16string text(name, name + std::max(n, 0));
  for (char16_t& c : text) c = (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
  return text == u"static";
}

// The controls in z-order; a visible, enabled WS_EX_CONTROLPARENT child
// (a child dialog) stands for its own controls, at any depth.
void add_children(HWND parent, child_list& list) {
  for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    auto style = static_cast<DWORD>(GetWindowLongW(child, GWL_STYLE));
    // A hidden or disabled parent is not opened: it is listed as a single control and its children
    // stay out.
    if (is_control_parent(child) && (style & WS_VISIBLE) && !(style & WS_DISABLED)) {
      add_children(child, list);
      continue;
    }
    list.windows.push_back(child);
    list.controls.push_back({style, window_text(child), is_static_class(child)});
  }
}

child_list children_of(HWND dialog) {
  child_list list;
  add_children(dialog, list);
  return list;
}

// With a message the control can answer for that very key; with null it gives its general code.
UINT dialog_code(HWND control, MSG* msg) {
  if (!control) return 0;
  return static_cast<UINT>(SendMessageW(control, WM_GETDLGCODE, msg ? msg->wParam : 0, reinterpret_cast<LPARAM>(msg)));
}

// A move by the keyboard: an edit shows all its text selected.
void focus_control(HWND dialog, HWND control) { move_dialog_focus(dialog, control, true); }

// When no control has the id, lParam is null but the command is still sent, so Escape works in a
// dialog without a cancel button.
void send_command(HWND dialog, int id) {
  SendMessageW(dialog, WM_COMMAND, MAKELONG(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

void press_default(HWND dialog, HWND focus) {
  // A null focus gives code 0 and so ends at the default id.
  UINT code = dialog_code(focus, nullptr);
  if (!(code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON))) {
    press_default_id(dialog);
    return;
  }
  HWND button = GetDlgItem(dialog, GetDlgCtrlID(focus));
  if (button && !IsWindowEnabled(button)) return;
  send_command(dialog, GetDlgCtrlID(focus));
}

bool clickable(UINT code) {
  return (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON | DLGC_RADIOBUTTON | DLGC_BUTTON)) != 0;
}

void follow_mnemonic(HWND dialog, char16_t key, HWND focus) {
  auto list = children_of(dialog);
  HWND target = list.at(mnemonic_control(list.controls, key, list.index_of(focus)));
  if (!target) return;
  // The focus moves before the click, so the click's handler already finds it on the target.
  focus_control(dialog, target);
  if (clickable(dialog_code(target, nullptr))) SendMessageW(target, BM_CLICK, 0, 0);
}

// Dispatches a message IsDialogMessage leaves to its window; a click that
// moved the focus moves the default-button look with it.
void dispatch(HWND dialog, MSG* msg, bool unicode) {
  HWND focus_before = GetFocus();
  TranslateMessage(msg);
  if (unicode) DispatchMessageW(msg);
  else DispatchMessageA(msg);
  HWND focus = GetFocus();
  // The handler may have destroyed the dialog, hence the IsWindow test before its buttons are
  // touched.
  if (focus != focus_before && IsWindow(dialog) && focus && IsChild(dialog, focus)) follow_default_button(dialog, focus);
}

// An A message carries a CP_ACP byte, which must be widened before it is compared with UTF-16
// titles: under code page 1252, 0xE9 becomes U+00E9. If the conversion fails, the byte's value is
// used as it is.
char16_t character_of(WPARAM wparam, bool unicode) {
  if (unicode) return static_cast<char16_t>(wparam);
  char byte = static_cast<char>(wparam & 0xFF);
  char16_t wide = 0;
  return MultiByteToWideChar(CP_ACP, 0, &byte, 1, &wide, 1) == 1 ? wide : static_cast<char16_t>(wparam & 0xFF);
}

BOOL is_dialog_message(HWND dialog, MSG* msg, bool unicode) {
  if (!msg || !IsWindow(dialog)) return FALSE;
  // FALSE leaves the message to the caller's loop, which must then dispatch it. TRUE means it has
  // been dealt with, even if only dispatched, so the caller must not dispatch it again.
  if (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd)) return FALSE;
  HWND focus = dialog_control_holding(dialog, GetFocus());
  // The code comes from the window the message is for, not from the focus; a message to the dialog
  // itself gets 0.
  UINT code = dialog_code(msg->hwnd == dialog ? nullptr : msg->hwnd, msg);
  switch (msg->message) {
    case WM_KEYDOWN: {
      // GetKeyState sets the high bit while the key is held, which makes the SHORT negative.
      bool shift = GetKeyState(VK_SHIFT) < 0;
      switch (dialog_key(static_cast<UINT>(msg->wParam), shift, false, code)) {
        case dialog_key_action::pass:
          break;
        case dialog_key_action::tab_next:
        case dialog_key_action::tab_previous:
          focus_control(dialog, GetNextDlgTabItem(dialog, focus, shift));
          return TRUE;
        case dialog_key_action::group_next:
        case dialog_key_action::group_previous: {
          bool previous = msg->wParam == VK_LEFT || msg->wParam == VK_UP;
          HWND target = GetNextDlgGroupItem(dialog, focus, previous);
          // The key is consumed even when the group offers no other control to move to.
          if (target && target != focus) {
            focus_control(dialog, target);
            // Clicking the radio button makes an arrow key select it as well as focus it.
            if (dialog_code(target, nullptr) & DLGC_RADIOBUTTON) SendMessageW(target, BM_CLICK, 0, 0);
          }
          return TRUE;
        }
        case dialog_key_action::press_default:
          press_default(dialog, focus);
          return TRUE;
        case dialog_key_action::cancel:
          send_command(dialog, IDCANCEL);
          return TRUE;
        // Nothing happens on the key press; dispatching translates it, and the resulting character
        // message is matched below.
        case dialog_key_action::mnemonic:
          break;
      }
      break;
    }
    case WM_CHAR:
      // The comparison with a space keeps spaces and control characters such as Tab (9) and Enter
      // (13) out of the mnemonic search.
      if (dialog_key(0, false, true, code) == dialog_key_action::mnemonic && msg->wParam > u' ') {
        follow_mnemonic(dialog, character_of(msg->wParam, unicode), focus);
        return TRUE;
      }
      break;
    // The dialog code is not consulted here, so Alt with a letter works even from an edit that
    // takes all characters.
    case WM_SYSCHAR:
      follow_mnemonic(dialog, character_of(msg->wParam, unicode), focus);
      return TRUE;
    default:
      break;
  }
  dispatch(dialog, msg, unicode);
  return TRUE;
}

}  // namespace
}  // namespace orx::platform

using namespace orx::platform;

HWND WINAPI GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
  auto list = children_of(dialog);
  // A null control, or one outside the dialog, enters the search as -1; create_dialog passes null
  // to get the first tab stop.
  return list.at(next_tab_control(list.controls, list.index_of(dialog_control_holding(dialog, control)),
                                  previous != FALSE));
}

// A group lies among the controls of one parent: the dialog or a child
// dialog in it. With no control the search starts at the first one.
HWND WINAPI GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous) {
  HWND from_control = control ? dialog_control_holding(dialog, control) : nullptr;
  if (control && !from_control) return nullptr;
  HWND parent = from_control ? GetParent(from_control) : dialog;
  auto list = children_of(parent);
  int from = from_control ? list.index_of(from_control) : (list.windows.empty() ? -1 : 0);
  // Besides an empty parent, this catches a child dialog passed as the control: the list holds its
  // controls in its place.
  if (from < 0) return nullptr;
  return list.at(next_group_control(list.controls, from, previous != FALSE));
}

BOOL WINAPI IsDialogMessageW(HWND dialog, LPMSG msg) { return is_dialog_message(dialog, msg, true); }

BOOL WINAPI IsDialogMessageA(HWND dialog, LPMSG msg) { return is_dialog_message(dialog, msg, false); }

LRESULT WINAPI SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wparam, LPARAM lparam) {
  HWND control = GetDlgItem(dialog, id);
  return control ? SendMessageW(control, message, wparam, lparam) : 0;
}

LRESULT WINAPI SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wparam, LPARAM lparam) {
  HWND control = GetDlgItem(dialog, id);
  return control ? SendMessageA(control, message, wparam, lparam) : 0;
}

BOOL WINAPI SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
  HWND control = GetDlgItem(dialog, id);
  return control ? SetWindowTextW(control, text) : FALSE;
}

BOOL WINAPI SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
  HWND control = GetDlgItem(dialog, id);
  return control ? SetWindowTextA(control, text) : FALSE;
}

UINT WINAPI GetDlgItemTextW(HWND dialog, int id, LPWSTR text, int size) {
  HWND control = GetDlgItem(dialog, id);
  if (!control) {
    // Empties the buffer so that the caller does not read old contents as the control's text.
    if (text && size > 0) text[0] = 0;
    return 0;
  }
  return static_cast<UINT>(std::max(GetWindowTextW(control, text, size), 0));
}

UINT WINAPI GetDlgItemTextA(HWND dialog, int id, LPSTR text, int size) {
  HWND control = GetDlgItem(dialog, id);
  if (!control) {
    if (text && size > 0) text[0] = 0;
    return 0;
  }
  return static_cast<UINT>(std::max(GetWindowTextA(control, text, size), 0));
}

BOOL WINAPI SetDlgItemInt(HWND dialog, int id, UINT value, BOOL is_signed) {
  // The longest result, "-2147483648", takes 12 bytes with its terminator.
  char text[16];
  if (is_signed) {
    std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
  } else {
    std::snprintf(text, sizeof text, "%u", value);
  }
  return SetDlgItemTextA(dialog, id, text);
}

// Accepts spaces, an optional sign if signed, digits and more spaces; " -12 " gives 0xFFFFFFF4.
// Anything else returns 0, and only `translated` tells that from a real zero.
UINT WINAPI GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL is_signed) {
  if (translated) *translated = FALSE;
  char text[64] = {};
  if (!GetDlgItemTextA(dialog, id, text, sizeof text)) return 0;
  const char* p = text;
  while (*p == ' ') ++p;
  bool negative = false;
  // In an unsigned read the sign is not skipped, so "-5" fails the digit test below.
  if (is_signed && (*p == '-' || *p == '+')) negative = *p++ == '-';
  if (*p < '0' || *p > '9') return 0;
  unsigned long long value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + static_cast<unsigned>(*p - '0');
    // The negative limit is one higher, so -2147483648 is accepted and 2147483648 is not. Checking
    // after each digit also keeps the 64-bit value from overflowing, however many digits follow.
    unsigned long long limit = is_signed ? (negative ? 0x80000000ull : 0x7FFFFFFFull) : 0xFFFFFFFFull;
    if (value > limit) return 0;  // out of range: not translated
  }
  while (*p == ' ') ++p;
  if (*p) return 0;
  if (translated) *translated = TRUE;
  long long signed_value = negative ? -static_cast<long long>(value) : static_cast<long long>(value);
  return static_cast<UINT>(signed_value);
}

BOOL WINAPI CheckDlgButton(HWND dialog, int id, UINT check) {
  HWND control = GetDlgItem(dialog, id);
  if (!control) return FALSE;
  SendMessageW(control, BM_SETCHECK, check, 0);
  return TRUE;
}

UINT WINAPI IsDlgButtonChecked(HWND dialog, int id) {
  // A missing control gives 0, the same as BST_UNCHECKED.
  return static_cast<UINT>(SendDlgItemMessageW(dialog, id, BM_GETCHECK, 0, 0));
}

// Both ends of the range are included and ids without a control are skipped. A check_id outside
// the range leaves every button in it unchecked.
BOOL WINAPI CheckRadioButton(HWND dialog, int first_id, int last_id, int check_id) {
  for (int id = first_id; id <= last_id; ++id) {
    if (HWND control = GetDlgItem(dialog, id)) {
      SendMessageW(control, BM_SETCHECK, id == check_id ? BST_CHECKED : BST_UNCHECKED, 0);
    }
  }
  return TRUE;
}

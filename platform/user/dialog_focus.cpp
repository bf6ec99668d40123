#include <windows.h>

#include "platform/user/dialog_focus.h"
#include "platform/user/dialog_navigation.h"
#include "platform/user/dialog_state.h"

namespace orx::platform {
namespace {

bool is_push_button(UINT code) { return (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) != 0; }

// Only plain push buttons change between the two looks; an owner-drawn one
// answers like a push button but its type must stay.
bool restylable(HWND button) {
  auto type = static_cast<DWORD>(GetWindowLongW(button, GWL_STYLE)) & BS_TYPEMASK;
  return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON;
}

// The default id as DM_SETDEFID (or the template) left it. The focus moves
// too often to ask the dialog procedure (DM_GETDEFID is WM_USER, which a
// procedure may give a meaning of its own); Enter asks it.
HWND default_id_button(HWND dialog) {
  const dialog_state* state = dialog_state_of(dialog);
  if (state == nullptr || !state->has_default_id) return nullptr;
  HWND button = GetDlgItem(dialog, state->default_id);
  return button && is_push_button(dialog_code_of(button)) ? button : nullptr;
}

}  // namespace

bool is_control_parent(HWND window) {
  return (static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE)) & WS_EX_CONTROLPARENT) != 0;
}

HWND dialog_control_holding(HWND dialog, HWND window) {
  if (!window || !IsChild(dialog, window)) return nullptr;
  // A control inside a WS_EX_CONTROLPARENT child (a child dialog) counts as
  // one of the dialog's own.
  for (HWND parent = GetParent(window); parent != dialog; parent = GetParent(parent)) {
    if (!is_control_parent(parent)) window = parent;
  }
  return window;
}

UINT dialog_code_of(HWND control) {
  return control ? static_cast<UINT>(SendMessageW(control, WM_GETDLGCODE, 0, 0)) : 0;
}

void move_dialog_focus(HWND dialog, HWND control, bool select_text) {
  if (!control || !IsWindow(control)) return;
  // Activating first lets the dialog restore its saved focus before the
  // move, so the control that had it is the one told it lost it.
  HWND root = GetAncestor(dialog, GA_ROOT);
  if (root && GetActiveWindow() != root) SetActiveWindow(root);
  SetFocus(control);
  if (select_text && (dialog_code_of(control) & DLGC_HASSETSEL)) SendMessageW(control, EM_SETSEL, 0, -1);
  follow_default_button(dialog, control);
}

void follow_default_button(HWND dialog, HWND focus) {
  HWND focused = dialog_control_holding(dialog, focus);
  HWND wanted = is_push_button(dialog_code_of(focused)) ? focused : default_id_button(dialog);
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    UINT code = dialog_code_of(child);
    if (!is_push_button(code) || !restylable(child)) continue;
    bool is_default = (code & DLGC_DEFPUSHBUTTON) != 0;
    bool should_be = child == wanted;
    if (is_default != should_be)
      SendMessageW(child, BM_SETSTYLE, static_cast<WPARAM>(should_be ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON), TRUE);
  }
}

void press_default_id(HWND dialog) {
  int id = default_command(SendMessageW(dialog, DM_GETDEFID, 0, 0));
  HWND button = GetDlgItem(dialog, id);
  if (button && !IsWindowEnabled(button)) return;
  SendMessageW(dialog, WM_COMMAND, MAKELONG(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

}  // namespace orx::platform

// DefDlgProc: the dialog procedure's BOOL and DWLP_MSGRESULT conventions,
// the default id, WM_NEXTDLGCTL, the focus saved on deactivation and given
// back on activation, the background from WM_CTLCOLORDLG and the face
// colour for its statics and buttons.
#include <windows.h>

#include "platform/user/dialog_focus.h"
#include "platform/user/dialog_navigation.h"
#include "platform/user/dialog_state.h"

namespace orx::platform {
namespace {

constexpr int dwlp_state = 3 * static_cast<int>(sizeof(LRESULT));

bool focusable(HWND dialog, HWND control) {
  return control && IsWindow(control) && IsChild(dialog, control) && IsWindowVisible(control) &&
         IsWindowEnabled(control);
}

void save_focus(HWND dialog, dialog_state& state) {
  HWND focus = GetFocus();
  if (focus && IsChild(dialog, focus)) state.saved_focus = focus;
}

// The saved control, else the first tab stop; false when there is neither.
bool restore_focus(HWND dialog, dialog_state& state) {
  HWND target = focusable(dialog, state.saved_focus) ? state.saved_focus : GetNextDlgTabItem(dialog, nullptr, FALSE);
  if (!target) return false;
  if (GetFocus() != target) {
    SetFocus(target);
    follow_default_button(dialog, target);
  }
  return true;
}

// WM_NEXTDLGCTL: the next or previous tab stop, or with a true lParam the
// control in wParam.
void next_dialog_control(HWND dialog, dialog_state* state, WPARAM wparam, LPARAM lparam) {
  HWND target;
  if (LOWORD(lparam)) {
    target = reinterpret_cast<HWND>(wparam);
    if (!target || !IsChild(dialog, target)) return;
  } else {
    HWND focus = dialog_control_holding(dialog, GetFocus());
    target = GetNextDlgTabItem(dialog, focus, wparam != 0);
  }
  if (!target) return;
  // A dialog that is not shown keeps the control for when it is activated
  // or given the focus: a hidden dialog never takes the activation.
  if (!IsWindowVisible(dialog) && state) {
    state->saved_focus = target;
    if (dialog_code_of(target) & DLGC_HASSETSEL) SendMessageW(target, EM_SETSEL, 0, -1);
    follow_default_button(dialog, target);
    return;
  }
  move_dialog_focus(dialog, target, true);
}

// The classic 3D face, which is the light gray of the stock brush (the
// buttons paint the same face).
constexpr COLORREF face_colour = RGB(192, 192, 192);
HBRUSH face_brush() { return static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH)); }

// Statics, buttons and read-only edits stand on the dialog's face.
LRESULT face_colours(HDC dc) {
  if (dc) {
    SetBkColor(dc, face_colour);
    SetTextColor(dc, RGB(0, 0, 0));
  }
  return reinterpret_cast<LRESULT>(face_brush());
}

bool erase_background(HWND dialog, HDC dc, bool unicode) {
  if (!dc) return false;
  LPARAM self = reinterpret_cast<LPARAM>(dialog);
  auto wparam = reinterpret_cast<WPARAM>(dc);
  auto brush = reinterpret_cast<HBRUSH>(unicode ? SendMessageW(dialog, WM_CTLCOLORDLG, wparam, self)
                                                : SendMessageA(dialog, WM_CTLCOLORDLG, wparam, self));
  RECT client{};
  GetClientRect(dialog, &client);
  FillRect(dc, &client, brush ? brush : face_brush());
  return true;
}

void set_default_id(HWND dialog, dialog_state& state, WORD id) {
  state.default_id = id;
  state.has_default_id = true;
  follow_default_button(dialog, GetFocus());
}

LRESULT default_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam, bool unicode) {
  // A "#32770" window made with CreateWindowEx (or a class of the program's
  // with DLGWINDOWEXTRA) keeps a default id and its focus as well.
  if (message == WM_NCCREATE && dialog_state_of(dialog) == nullptr) attach_dialog_state(dialog, new dialog_state);
  SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 0);
  auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrW(dialog, DWLP_DLGPROC));
  INT_PTR handled = proc ? proc(dialog, message, wparam, lparam) : 0;
  if (!IsWindow(dialog)) return handled;
  if (auto answer = dialog_proc_answer(message, handled, GetWindowLongPtrW(dialog, DWLP_MSGRESULT))) return *answer;
  dialog_state* state = dialog_state_of(dialog);
  switch (message) {
    case WM_CLOSE:
      PostMessageW(dialog, WM_COMMAND, MAKELONG(IDCANCEL, BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
      return 0;
    case DM_GETDEFID:
      if (state && state->has_default_id) return MAKELONG(state->default_id, DC_HASDEFID);
      return 0;
    case DM_SETDEFID:
      if (state) set_default_id(dialog, *state, static_cast<WORD>(wparam));
      return TRUE;
    case WM_NEXTDLGCTL:
      next_dialog_control(dialog, state, wparam, lparam);
      return 0;
    case WM_ACTIVATE:
      // Not DefWindowProc's: it would give the focus to the dialog itself.
      if (state) {
        if (LOWORD(wparam) == WA_INACTIVE) save_focus(dialog, *state);
        else if (!restore_focus(dialog, *state) && !IsChild(dialog, GetFocus())) SetFocus(dialog);
      }
      return 0;
    case WM_SETFOCUS:
      if (state) restore_focus(dialog, *state);
      return 0;
    case WM_SHOWWINDOW:
      // Hiding takes the focus away before the deactivation could save it.
      if (!wparam && state) save_focus(dialog, *state);
      break;
    case WM_SETFONT:
      if (state) state->font = reinterpret_cast<HFONT>(wparam);
      return 0;
    case WM_GETFONT:
      return state ? reinterpret_cast<LRESULT>(state->font) : 0;
    case WM_CTLCOLORDLG:
      return reinterpret_cast<LRESULT>(face_brush());
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
      return face_colours(reinterpret_cast<HDC>(wparam));
    case WM_ERASEBKGND:
      return erase_background(dialog, reinterpret_cast<HDC>(wparam), unicode) ? 1 : 0;
    case WM_NCDESTROY:
      release_dialog_state(dialog);
      break;
    default:
      break;
  }
  return unicode ? DefWindowProcW(dialog, message, wparam, lparam) : DefWindowProcA(dialog, message, wparam, lparam);
}

}  // namespace

dialog_state* dialog_state_of(HWND dialog) {
  return reinterpret_cast<dialog_state*>(GetWindowLongPtrW(dialog, dwlp_state));
}

void attach_dialog_state(HWND dialog, dialog_state* state) {
  delete dialog_state_of(dialog);
  SetWindowLongPtrW(dialog, dwlp_state, reinterpret_cast<LONG_PTR>(state));
  // A window without the dialog's extra bytes cannot keep one.
  if (dialog_state_of(dialog) != state) delete state;
}

void release_dialog_state(HWND dialog) {
  delete dialog_state_of(dialog);
  SetWindowLongPtrW(dialog, dwlp_state, 0);
}

}  // namespace orx::platform

using namespace orx::platform;

LRESULT WINAPI DefDlgProcW(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  return default_dialog_proc(dialog, message, wparam, lparam, true);
}

LRESULT WINAPI DefDlgProcA(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  return default_dialog_proc(dialog, message, wparam, lparam, false);
}

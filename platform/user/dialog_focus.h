// The focus inside a dialog as the dialog manager moves it: the dialog is
// activated before a control takes the focus, an edit tabbed into shows its
// whole text selected, and the default-button look follows the focus.
#pragma once

#include "win/base.h"

namespace orx::platform {

// The dialog's control that holds `window` (a control's child counts as the
// control; the controls of a WS_EX_CONTROLPARENT child, such as a child
// dialog, count as the dialog's own); null when the window is not inside.
HWND dialog_control_holding(HWND dialog, HWND window);
bool is_control_parent(HWND window);

// WM_GETDLGCODE of a control, 0 for none.
UINT dialog_code_of(HWND control);

// Gives `control` the focus. With `select_text` an edit (DLGC_HASSETSEL)
// gets all its text selected, as when it is reached by the keyboard.
void move_dialog_focus(HWND dialog, HWND control, bool select_text);

// Makes the push buttons' look follow the focus: a focused push button shows
// BS_DEFPUSHBUTTON and every other one loses it; with the focus anywhere
// else the button of the dialog's default id (DM_GETDEFID) has it. Owner-
// drawn buttons keep their style; they only take the look from the others.
void follow_default_button(HWND dialog, HWND focus);

// Enter in a dialog away from push buttons: the button of the default id
// (DM_GETDEFID, else IDOK) is clicked as WM_COMMAND, unless it is disabled.
void press_default_id(HWND dialog);

}  // namespace orx::platform

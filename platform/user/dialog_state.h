// What the dialog manager keeps for each dialog window it created, shared
// by creation (dialog_manager.cpp) and DefDlgProc (dialog_proc.cpp).
#pragma once

#include <windows.h>

#include "platform/user/dialog_units.h"

namespace orx::platform {

// The base units of a dialog without a font of its own.
constexpr dialog_base_units system_font_units{8, 16};

struct dialog_state {
  dialog_base_units units = system_font_units;
  HFONT font = nullptr;           // WM_GETFONT's answer
  HFONT template_font = nullptr;  // owned: the one made for DS_SETFONT
  WORD default_id = 0;
  bool has_default_id = false;
  HWND saved_focus = nullptr;  // the control that gets the focus back on activation
  bool ended = false;
  INT_PTR result = 0;
  HWND disabled_owner = nullptr;  // disabled by the modal loop, enabled again by EndDialog

  dialog_state() = default;
  dialog_state(const dialog_state&) = delete;
  dialog_state& operator=(const dialog_state&) = delete;
  ~dialog_state() {
    if (template_font) DeleteObject(template_font);
  }
};

// The state of a window created by the dialog manager; null for another
// window whose procedure calls DefDlgProc.
dialog_state* dialog_state_of(HWND dialog);
// Hands the state to the window (it is deleted on WM_NCDESTROY).
void attach_dialog_state(HWND dialog, dialog_state* state);
// Deletes it and detaches it from the window.
void release_dialog_state(HWND dialog);

}  // namespace orx::platform

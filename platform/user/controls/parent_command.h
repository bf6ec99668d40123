// The WM_COMMAND notification a standard control sends its parent.
#pragma once

#include <windows.h>

namespace orx::platform {

inline void send_command_to_parent(HWND control, WORD code) {
  if (HWND parent = GetParent(control))
    SendMessageW(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(control), code), reinterpret_cast<LPARAM>(control));
}

}  // namespace orx::platform

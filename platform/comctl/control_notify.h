// A common control's notifications to its parent (WM_NOTIFY).
#pragma once

#include <windows.h>
#include <commctrl.h>

namespace orx::platform {

// Fills in the header as coming from the control and sends it to the
// control's parent; the parent's answer.
LRESULT notify_parent(HWND control, NMHDR& header, UINT code);

}  // namespace orx::platform

// The colours a standard control asks its parent for before it paints.
#pragma once

#include <windows.h>

namespace orx::platform {

// Sends WM_CTLCOLORSTATIC, WM_CTLCOLORBTN, ... to the control's parent, which
// sets the DC's text and background colours and answers the brush the
// control's background is filled with (null: the parent gave none).
inline HBRUSH parent_colours(HWND control, HDC dc, UINT message) {
  HWND parent = GetParent(control);
  if (parent == nullptr) return nullptr;
  return reinterpret_cast<HBRUSH>(
      SendMessageW(parent, message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(control)));
}

}  // namespace orx::platform

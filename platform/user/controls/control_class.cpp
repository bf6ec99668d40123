/*
 * Registers a window class from the given procedure, style and extra bytes, then hands the same
 * procedure to user::give_ansi_entry(). A null cursor name leaves the class without a cursor.
 */
#include <windows.h>

#include "platform/user/controls/standard_controls.h"
#include "platform/user/window_internal.h"

namespace orx::platform {

void register_control_class(const char16_t* name, WNDPROC proc, int extra_bytes, UINT style, LPCSTR cursor) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.style = style;
  wc.lpfnWndProc = proc;
  wc.cbWndExtra = extra_bytes;
  wc.hCursor = cursor ? LoadCursorA(nullptr, cursor) : nullptr;
  wc.lpszClassName = name;
  RegisterClassExW(&wc);
  user::give_ansi_entry(proc);
}

}  // namespace orx::platform

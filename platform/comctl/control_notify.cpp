/*
 * Sends the notification synchronously, so what the parent writes into the structure around the
 * header is there on return.
 */
#include "platform/comctl/control_notify.h"

namespace orx::platform {

LRESULT notify_parent(HWND control, NMHDR& header, UINT code) {
  header.hwndFrom = control;
  header.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(control));
  header.code = code;
  return SendMessageW(GetParent(control), WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header));
}

}  // namespace orx::platform

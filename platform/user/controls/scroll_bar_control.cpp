// The "ScrollBar" class (SBS_VERT or SBS_HORZ): SBM_* messages over the
// shared scroll bar state, the classic drawing, mouse tracking and the
// keyboard when focused, all notifying the parent with WM_VSCROLL /
// WM_HSCROLL and the control as lParam.
#include <windows.h>

#include "platform/user/controls/standard_controls.h"
#include "platform/user/scroll_bar.h"

namespace orx::platform {

namespace {

using user::scroll_bar_state;
using user::set_scroll_bar_info;

// The message follows the control's own style, and lParam carries the control so that the parent
// can tell it from its window's own scroll bars, which send 0 there.
void notify_parent(HWND control, WORD code, int pos = 0) {
  HWND parent = GetParent(control);
  if (parent == nullptr) return;
  UINT message = (GetWindowLongW(control, GWL_STYLE) & SBS_VERT) ? WM_VSCROLL : WM_HSCROLL;
  SendMessageW(parent, message, MAKEWPARAM(code, static_cast<WORD>(pos)), reinterpret_cast<LPARAM>(control));
}

// The mask says which of the values count, so callers pass 0 for the others; page size and track
// position are never set through here.
int set_fields(HWND control, UINT mask, int min, int max, int pos, bool redraw) {
  SCROLLINFO info{sizeof(info), mask, min, max, 0, pos, 0};
  return set_scroll_bar_info(control, SB_CTL, info, redraw);
}

// The code a key sends, or -1.
int key_code(WPARAM key) {
  switch (key) {
    case VK_UP:
    case VK_LEFT: return SB_LINEUP;
    case VK_DOWN:
    case VK_RIGHT: return SB_LINEDOWN;
    case VK_PRIOR: return SB_PAGEUP;
    case VK_NEXT: return SB_PAGEDOWN;
    case VK_HOME: return SB_TOP;
    case VK_END: return SB_BOTTOM;
    default: return -1;
  }
}

LRESULT CALLBACK scroll_bar_proc(HWND control, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case SBM_SETPOS: {
      // Read before the change, because the message answers the previous position.
      int before = scroll_bar_state(control, SB_CTL).pos();
      set_fields(control, SIF_POS, 0, 0, static_cast<int>(wparam), lparam != 0);
      return before;
    }
    case SBM_GETPOS: return scroll_bar_state(control, SB_CTL).pos();
    case SBM_SETRANGE:
    case SBM_SETRANGEREDRAW: {
      // The range messages also answer the position from before, which a new range may alter.
      int before = scroll_bar_state(control, SB_CTL).pos();
      set_fields(control, SIF_RANGE, static_cast<int>(wparam), static_cast<int>(lparam), 0,
                 message == SBM_SETRANGEREDRAW);
      return before;
    }
    case SBM_GETRANGE: {
      scroll_bar_model m = scroll_bar_state(control, SB_CTL);
      // Either pointer may be null when the caller wants only one end of the range.
      if (wparam) *reinterpret_cast<int*>(wparam) = m.min();
      if (lparam) *reinterpret_cast<int*>(lparam) = m.max();
      return 0;
    }
    case SBM_ENABLE_ARROWS: return user::enable_scroll_bar_arrows(control, SB_CTL, static_cast<UINT>(wparam));
    case SBM_SETSCROLLINFO: {
      auto* info = reinterpret_cast<const SCROLLINFO*>(lparam);
      return info ? set_scroll_bar_info(control, SB_CTL, *info, wparam != 0) : 0;
    }
    case SBM_GETSCROLLINFO: {
      auto* info = reinterpret_cast<SCROLLINFO*>(lparam);
      if (info == nullptr) return FALSE;
      user::get_scroll_bar_info(control, SB_CTL, *info);
      return TRUE;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      // A bar outside the tab order leaves the focus where it is, so clicking it does not take the
      // keyboard from another control.
      if (GetWindowLongW(control, GWL_STYLE) & WS_TABSTOP) SetFocus(control);
      POINT screen{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
      // The message gives client coordinates, while the tracking takes a screen point.
      ClientToScreen(control, &screen);
      user::track_scroll_control(control, screen);
      return 0;
    }
    case WM_KEYDOWN: {
      int code = key_code(wparam);
      // SB_LINEUP is 0, so the test must include zero. The key only notifies: the position stays
      // until it is set, for example by the parent with SBM_SETPOS.
      if (code >= 0) notify_parent(control, static_cast<WORD>(code));
      return 0;
    }
    case WM_KEYUP:
      if (key_code(wparam) >= 0) notify_parent(control, SB_ENDSCROLL);
      return 0;
    // Keeps a dialog from using the arrow keys to move between controls, so they arrive here as
    // WM_KEYDOWN.
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_ENABLE: InvalidateRect(control, nullptr, FALSE); return 0;
    // Claims the background as erased, leaving all drawing to WM_PAINT and avoiding a flash
    // between the two.
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(control, &ps);
      user::paint_scroll_control(control, dc);
      EndPaint(control, &ps);
      return 0;
    }
    default: return DefWindowProcW(control, message, wparam, lparam);
  }
}

}  // namespace

void register_scroll_bar_class() {
  register_control_class(u"ScrollBar", scroll_bar_proc, 0, 0);
}

}  // namespace orx::platform

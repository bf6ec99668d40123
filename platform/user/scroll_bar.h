// Scroll bars of windows (the non-client bars of WS_VSCROLL / WS_HSCROLL)
// and of "ScrollBar" controls: their stored state, drawing, hit testing and
// the mouse tracking loop that sends WM_VSCROLL / WM_HSCROLL. The default
// window procedure calls the non-client functions; the control calls the
// SB_CTL ones.
#pragma once

#include <windows.h>

#include "platform/user/scroll_bar_model.h"

namespace orx::platform::user {

// A window's bar state (SB_HORZ, SB_VERT or SB_CTL). A window bar that was
// never set starts at range 0..100, a control at an empty range.
scroll_bar_model scroll_bar_state(HWND window, int bar);
int set_scroll_bar_info(HWND window, int bar, const SCROLLINFO& info, bool redraw);
void get_scroll_bar_info(HWND window, int bar, SCROLLINFO& info);
BOOL enable_scroll_bar_arrows(HWND window, int bar, UINT arrows);

// WM_NCCALCSIZE: takes the strips of the style's bars from the client
// rectangle (a bar that does not fit is left out).
void take_scroll_bars(DWORD style, RECT& client);
// WM_NCPAINT: draws the window's bars beside its client area.
void paint_scroll_bars(HWND window);
// WM_NCHITTEST: HTVSCROLL or HTHSCROLL on a bar, else HTNOWHERE.
LRESULT scroll_bar_hit(HWND window, POINT screen);
// WM_NCLBUTTONDOWN on HTVSCROLL / HTHSCROLL: tracks the mouse until the
// button is released, sending WM_VSCROLL / WM_HSCROLL to the window (lParam 0).
void track_window_scroll_bar(HWND window, WPARAM hit, POINT screen);

// The "ScrollBar" control: its painting and its tracking loop, which sends
// the notifications to the parent with the control as lParam.
void paint_scroll_control(HWND control, HDC dc);
void track_scroll_control(HWND control, POINT screen);

}  // namespace orx::platform::user

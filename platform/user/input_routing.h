// Input from a display back-end or the automation interface. Events are
// queued for the thread of the window they go to and cooked there when the
// thread takes them (hit test, WM_SETCURSOR, activation by click, client or
// non-client message, double clicks, key state), so that window procedures
// run on their own threads.
#pragma once

#include <windows.h>

#include <functional>

namespace orx::platform::user::input_routing {

// A mouse event at a screen point: message is the client form
// (WM_MOUSEMOVE, WM_LBUTTONDOWN, ...), buttons the MK_ state after it.
// False when no window takes it.
bool mouse(POINT screen, UINT message, WPARAM buttons);
// A key going down or up; goes to the focus window of the foreground
// window's thread (the foreground window itself when nothing has focus).
bool key(UINT virtual_key, bool down);
// A typed character (from a back-end's text input), as WM_CHAR.
bool character(char16_t c);
// A turn of the wheel (in WHEEL_DELTA steps, positive away from the user)
// with the pointer at a screen point; goes to the keyboard's window.
bool wheel(POINT screen, int delta, WPARAM buttons);

// What the user did to a top-level window outside the program (through a
// window manager), applied on the window's thread: a new place and size,
// or activation.
bool placed_from_outside(HWND top_level, const RECT& screen);
bool activated_from_outside(HWND top_level);
// The keyboard went to another program: the window, if still active on its
// thread, stops being active.
bool deactivated_from_outside(HWND top_level);
// The window manager iconified a top-level window, or showed it again:
// the window is minimised or restored on its thread (WM_SIZE follows).
bool minimized_from_outside(HWND top_level);
bool restored_from_outside(HWND top_level);
// Gives a window the focus on its thread (its top-level window becomes the
// foreground), as a click would, so that keys that follow go to it.
bool focused_from_outside(HWND window);
// Runs work on the window's thread when that thread next looks at its queue
// (at once when it is the calling thread). False when it was not done within
// timeout_ms or the window went away; work not started by then never runs,
// and work that has started finishes alone, so it must own what it uses.
bool run_on_window_thread(HWND window, std::function<void()> work, DWORD timeout_ms);
// The queue calls this for each raw event when the window's thread takes
// it: true when it was one of the requests above, now carried out.
bool perform_request(const MSG& raw);

}  // namespace orx::platform::user::input_routing

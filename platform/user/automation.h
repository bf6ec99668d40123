// The automation line protocol. With ORX_AUTOMATION naming a socket path,
// the layer serves one request line at a time there (from peers of its own
// user) and answers "OK ..." lines ending with "END", or "ERR <reason>":
//   windows                      top-level windows: handle, class, title, rect
//   children <hwnd>              id, handle, class, text, style, visible, enabled
//   text <hwnd>                  the window's text
//   settext <hwnd> <text>        sets it (WM_SETTEXT)
//   click <hwnd>                 left click in the middle of the window
//   clickat <x> <y>              left click at a screen point
//   key <hwnd> <vk>              key down and up with the window focused
//   menu                         items of the popup menu being tracked: id,
//                                text, kind, enabled, checked, depth (a
//                                popup item's submenu follows it, one deeper)
//   choose <id>                  chooses one of them (submenus' too)
//   screenshot <path> [<hwnd>]   PNG of the screen or of a window
// Texts travel as UTF-8; handles and numbers in decimal.
#pragma once

#include <string>

namespace orx::platform::user::automation {

// Starts serving when ORX_AUTOMATION is set (once per process).
void start_if_asked();
// Answers one request line (the socket server's work, callable by tests).
std::string answer(const std::string& request);

}  // namespace orx::platform::user::automation

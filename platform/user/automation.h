// The automation line protocol. With ORX_AUTOMATION naming a socket path,
// the layer serves one request line at a time there (from peers of its own
// user) and answers "OK ..." lines ending with "END", or "ERR <reason>":
//   windows                      top-level windows: handle, class, title, rect
//   children <hwnd>              id, handle, class, text, style, visible,
//                                enabled, screen rectangle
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
//   press <x> <y> [<button>]     a button down at a screen point (left,
//   release <x> <y> [<button>]   right or middle; left when not given), up
//   move <x> <y>                 the pointer to a screen point
//   drag <x> <y> <x2> <y2>       left press, moves, release
//   rightclick <x> <y>           right press and release at a screen point,
//   rightclick <hwnd>            or in the middle of the window
//   wheel <x> <y> <delta>        the wheel turned (WHEEL_DELTA steps of 120)
//   type <hwnd> <text>           the text typed into the focused window
//   chord <hwnd> <vk>[+<vk>...]  keys down in order, up in reverse order
//   rect <hwnd>                  the window's screen rectangle
//   state <hwnd>                 checked (BM_GETCHECK, -1 for no button),
//                                selected (the selected index of a list,
//                                combo box or list view, -1 for none)
//   rows <hwnd>                  a list view's rows: selected, then each
//                                column's text
//   progress <hwnd>              a progress bar's position, low, high
// Texts travel as UTF-8; handles and numbers in decimal. A window whose
// text the toolkit reports (set_text_reporter) answers with that text.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

namespace orx::platform::user::automation {

// Starts serving when ORX_AUTOMATION is set (once per process).
void start_if_asked();
// Answers one request line (the socket server's work, callable by tests).
std::string answer(const std::string& request);

// The toolkit's answer to "what text does this window show?" for controls
// it paints itself (nothing: the window's own text). Called on the
// automation server's thread; null removes it.
using text_reporter = std::function<std::optional<std::u16string>(HWND window)>;
void set_text_reporter(text_reporter reporter);

}  // namespace orx::platform::user::automation

// The X11 display: each visible top-level window is an X window, painted
// from the window's pixels and shaped by its region; X input goes to the
// window manager's input routing and the CLIPBOARD selection follows the
// layer's clipboard. One thread of its own owns the X connection and never
// calls a window procedure.
#pragma once

namespace orx::platform::display {

// Starts the back-end once per process when DISPLAY is set and ORX_HEADLESS
// is not 1 (headless_wanted()); true while it runs. When the display cannot
// be opened, windows stay in memory (and a line on standard error says so).
bool start_x11_if_wanted();

}  // namespace orx::platform::display

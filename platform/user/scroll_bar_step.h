// What a window that scrolls by whole rows (an edit's lines, a list's
// items) makes of WM_VSCROLL and WM_MOUSEWHEEL: the first row asked for,
// which the window then clamps to its range and shows.
#pragma once

#include <windows.h>

#include <optional>

namespace orx::platform::user {

struct row_scroll {
  int top;     // the first row shown now
  int page;    // the rows SB_PAGEUP / SB_PAGEDOWN move
  int bottom;  // the row SB_BOTTOM asks for
};

// The first row a WM_VSCROLL code asks for; `thumb` is where the thumb
// stands for SB_THUMBTRACK / SB_THUMBPOSITION. Nothing for codes that move
// nothing (SB_ENDSCROLL).
std::optional<int> scrolled_row(WORD code, const row_scroll& view, int thumb);

// The thumb's position a WM_VSCROLL / WM_HSCROLL stands for: the full track
// position of the window's own bar, else the message's 16 bits.
int thumb_track_position(HWND window, int bar, WPARAM wparam);

// Keeps the first shown row where the last page stays full (never above
// row 0) and sets the window's vertical bar to rows 0..count-1 with that
// page and position; the row kept.
int set_row_scroll_bar(HWND window, int top, int count, int page);

// The rows a WM_MOUSEWHEEL moves the view down: three a notch, up for a
// turn away from the user.
int wheel_rows(WPARAM wparam);

}  // namespace orx::platform::user

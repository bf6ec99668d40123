/*
 * Turns scroll and wheel messages into row numbers for a window that scrolls by whole rows. The
 * row got from a scroll code is not clamped; set_row_scroll_bar brings a row into range and hands
 * it to the bar.
 */
#include "platform/user/scroll_bar_step.h"

#include <algorithm>

namespace orx::platform::user {

std::optional<int> scrolled_row(WORD code, const row_scroll& view, int thumb) {
  switch (code) {
    case SB_LINEUP: return view.top - 1;
    case SB_LINEDOWN: return view.top + 1;
    case SB_PAGEUP: return view.top - view.page;
    case SB_PAGEDOWN: return view.top + view.page;
    case SB_TOP: return 0;
    case SB_BOTTOM: return view.bottom;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: return thumb;
    default: return std::nullopt;
  }
}

int thumb_track_position(HWND window, int bar, WPARAM wparam) {
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = SIF_TRACKPOS;
  return GetScrollInfo(window, bar, &info) ? info.nTrackPos : HIWORD(wparam);
}

int set_row_scroll_bar(HWND window, int top, int count, int page) {
  // With 50 rows and a page of 20 the top row is at most 30; fewer rows than a page pin it to 0.
  top = std::clamp(top, 0, std::max(0, count - page));
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  info.nMin = 0;
  info.nMax = std::max(0, count - 1);
  info.nPage = static_cast<UINT>(page);
  info.nPos = top;
  SetScrollInfo(window, SB_VERT, &info, TRUE);
  return top;
}

int wheel_rows(WPARAM wparam) {
  constexpr int rows_a_notch = 3;
  // The cast restores the sign: a delta of -240 is -2 notches, hence 6 rows down.
  int notches = static_cast<SHORT>(HIWORD(wparam)) / WHEEL_DELTA;
  return -rows_a_notch * notches;
}

}  // namespace orx::platform::user

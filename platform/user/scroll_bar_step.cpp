#include "platform/user/scroll_bar_step.h"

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

int wheel_rows(WPARAM wparam) {
  constexpr int rows_a_notch = 3;
  int notches = static_cast<SHORT>(HIWORD(wparam)) / WHEEL_DELTA;
  return -rows_a_notch * notches;
}

}  // namespace orx::platform::user

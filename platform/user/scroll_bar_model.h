// A scroll bar without its window: range, page, position and track
// position with their clamping rules, and the geometry along the bar
// (arrows, track, thumb sized by the page) with the part under a point.
// Window scroll bars and the "ScrollBar" control both draw and hit-test
// through it.
#pragma once

#include <windows.h>

namespace orx::platform {

enum class scroll_part { none, arrow_back, page_back, thumb, page_forward, arrow_forward };

// Where the parts lie along the bar, in pixels from its start.
struct scroll_geometry {
  int length = 0;       // the whole bar
  int arrow = 0;        // each arrow button
  int thumb_start = 0;  // thumb_length 0: no thumb (nothing to scroll, or no room)
  int thumb_length = 0;
  int track_start() const { return arrow; }
  int track_end() const { return length - arrow; }
};

class scroll_bar_model {
 public:
  static constexpr int min_thumb = 8;

  int min() const { return min_; }
  int max() const { return max_; }
  UINT page() const { return page_; }
  int pos() const { return pos_; }
  int track_pos() const { return track_pos_; }
  // The largest position: the page's last unit rests on the maximum.
  int max_pos() const;
  // Something to scroll: the range is wider than one page.
  bool scrollable() const;

  // SetScrollInfo: applies the fields the mask names (a minimum above the
  // maximum is refused and keeps the old range), then clamps the page to the
  // range and the position to [min, max_pos]. Returns the new position.
  int set(UINT mask, int min, int max, UINT page, int pos);
  void set_track_pos(int pos) { track_pos_ = clamp(pos); }
  int clamp(int pos) const;

  // Arrow buttons disabled (ESB_DISABLE_* bits).
  UINT disabled_arrows() const { return disabled_; }
  void set_disabled_arrows(UINT arrows) { disabled_ = arrows & 3; }

  // The parts along a bar `length` long whose arrows are `arrow` long (they
  // share a bar too short for both); the thumb shows `shown_pos`.
  scroll_geometry geometry(int length, int arrow, int shown_pos) const;
  static scroll_part part_at(const scroll_geometry& g, int offset);
  // The position whose thumb starts at `thumb_start` (dragging).
  int pos_for_thumb(const scroll_geometry& g, int thumb_start) const;

 private:
  int min_ = 0;
  int max_ = 100;
  UINT page_ = 0;
  int pos_ = 0;
  int track_pos_ = 0;
  UINT disabled_ = 0;
};

}  // namespace orx::platform

/*
 * Keeps a scroll bar's numbers consistent and converts between positions and pixels. Setting the
 * state clamps the page first and then both positions, since the largest position depends on the
 * page. The geometry lays out arrows and thumb from that state, and hit testing and dragging read
 * the layout back. Products are formed in 64 bits so that wide ranges do not overflow.
 */
#include "platform/user/scroll_bar_model.h"

#include <algorithm>
#include <cstdint>

namespace orx::platform {

int scroll_bar_model::max_pos() const {
  // With range 0..99 and page 10 this gives 99 - 9 = 90; pages 0 and 1 both leave the maximum
  // itself reachable.
  int64_t last = static_cast<int64_t>(max_) - std::max<int64_t>(static_cast<int64_t>(page_) - 1, 0);
  return static_cast<int>(std::max<int64_t>(last, min_));
}

bool scroll_bar_model::scrollable() const {
  return max_ > min_ && static_cast<int64_t>(page_) <= static_cast<int64_t>(max_) - min_;
}

int scroll_bar_model::clamp(int pos) const { return std::clamp(pos, min_, max_pos()); }

int scroll_bar_model::set(UINT mask, int min, int max, UINT page, int pos) {
  if ((mask & SIF_RANGE) && min <= max) {
    min_ = min;
    max_ = max;
  }
  if (mask & SIF_PAGE) page_ = page;
  // A page wider than the whole range shows all of it.
  uint64_t width = static_cast<uint64_t>(static_cast<int64_t>(max_) - min_) + 1;
  if (page_ > width) page_ = static_cast<UINT>(width);
  if (mask & SIF_POS) pos_ = pos;
  pos_ = clamp(pos_);
  track_pos_ = clamp(track_pos_);
  return pos_;
}

scroll_geometry scroll_bar_model::geometry(int length, int arrow, int shown_pos) const {
  scroll_geometry g;
  g.length = std::max(length, 0);
  g.arrow = std::clamp(arrow, 0, g.length / 2);
  int track = g.track_end() - g.track_start();
  if (!scrollable() || disabled_ == ESB_DISABLE_BOTH) return g;
  int64_t width = static_cast<int64_t>(max_) - min_ + 1;
  // Range 0..99, page 10 and a 200 pixel track give 200 * 10 / 100 = 20 pixels. Page 0 gives no
  // proportion, so the thumb is as long as an arrow.
  int thumb = page_ == 0 ? g.arrow : static_cast<int>(static_cast<int64_t>(track) * page_ / width);
  thumb = std::max(thumb, min_thumb);
  if (thumb > track) return g;  // no room for a thumb
  int64_t span = static_cast<int64_t>(max_pos()) - min_;
  int64_t offset = span == 0 ? 0 : (static_cast<int64_t>(clamp(shown_pos)) - min_) * (track - thumb) / span;
  g.thumb_start = g.track_start() + static_cast<int>(offset);
  g.thumb_length = thumb;
  return g;
}

scroll_part scroll_bar_model::part_at(const scroll_geometry& g, int offset) {
  if (offset < 0 || offset >= g.length) return scroll_part::none;
  if (offset < g.track_start()) return scroll_part::arrow_back;
  if (offset >= g.track_end()) return scroll_part::arrow_forward;
  if (g.thumb_length == 0) return scroll_part::none;  // an empty track does nothing
  if (offset < g.thumb_start) return scroll_part::page_back;
  if (offset < g.thumb_start + g.thumb_length) return scroll_part::thumb;
  return scroll_part::page_forward;
}

int scroll_bar_model::pos_for_thumb(const scroll_geometry& g, int thumb_start) const {
  int room = g.track_end() - g.track_start() - g.thumb_length;
  if (room <= 0 || g.thumb_length == 0) return pos_;
  // With room 180 and span 90, a thumb 41 pixels along gives (41 * 90 + 90) / 180 = 21.
  int64_t moved = std::clamp(thumb_start - g.track_start(), 0, room);
  int64_t span = static_cast<int64_t>(max_pos()) - min_;
  // Rounded to the nearest position, so the thumb follows the mouse evenly.
  return clamp(static_cast<int>(min_ + (moved * span + room / 2) / room));
}

}  // namespace orx::platform

#include "platform/user/controls/edit_layout.h"

#include <algorithm>

namespace orx::platform {

edit_layout::edit_layout(const std::u16string& text, measure_fn measure, int wrap_width, bool multiline)
    : text_(text), measure_(std::move(measure)) {
  if (!multiline) {
    lines_.push_back({0, text_.size(), text_.size()});
    return;
  }
  size_t start = 0;
  while (true) {
    size_t feed = text_.find(u'\n', start);
    if (feed == std::u16string::npos) {
      add_hard_line(start, text_.size(), text_.size(), wrap_width);
      return;
    }
    size_t end = (feed > start && text_[feed - 1] == u'\r') ? feed - 1 : feed;
    add_hard_line(start, end, feed + 1, wrap_width);
    start = feed + 1;
  }
}

void edit_layout::add_hard_line(size_t start, size_t end, size_t next, int wrap_width) {
  size_t pos = start;
  while (true) {
    if (wrap_width <= 0 || measure_(text_.data() + pos, end - pos) <= wrap_width) {
      lines_.push_back({pos, end, next});
      return;
    }
    size_t fit = pos;
    int width = 0;
    while (fit < end) {
      int w = measure_(text_.data() + fit, 1);
      if (width + w > wrap_width) break;
      width += w;
      ++fit;
    }
    if (fit == pos) fit = pos + 1;  // at least one character per line
    if (fit >= end) {
      lines_.push_back({pos, end, next});
      return;
    }
    size_t cut = fit;
    if (text_[fit] != u' ') {
      // Back to the start of the word that did not fit, unless it is the only one.
      size_t space = text_.find_last_of(u' ', fit - 1);
      if (space != std::u16string::npos && space >= pos) cut = space + 1;
    }
    while (cut < end && text_[cut] == u' ') ++cut;  // spaces stay at the end of the line
    if (cut >= end) {
      lines_.push_back({pos, end, next});
      return;
    }
    lines_.push_back({pos, cut, cut});
    pos = cut;
  }
}

size_t edit_layout::line_of(size_t pos) const {
  auto later = std::upper_bound(lines_.begin(), lines_.end(), pos,
                                [](size_t p, const line& l) { return p < l.start; });
  return later == lines_.begin() ? 0 : static_cast<size_t>(later - lines_.begin()) - 1;
}

int edit_layout::x_of(size_t pos) const {
  const line& l = lines_[line_of(pos)];
  return measure_(text_.data() + l.start, std::min(pos, l.end) - l.start);
}

int edit_layout::line_width(size_t index) const {
  const line& l = lines_[index];
  return measure_(text_.data() + l.start, l.end - l.start);
}

size_t edit_layout::pos_at(size_t index, int x) const {
  const line& l = lines_[std::min(index, lines_.size() - 1)];
  if (x <= 0) return l.start;
  // Prefix widths grow with the count: the first prefix reaching x, or the
  // one before it when that is nearer.
  size_t low = 0, high = l.end - l.start;
  while (low < high) {
    size_t mid = (low + high) / 2;
    if (measure_(text_.data() + l.start, mid) < x) low = mid + 1;
    else high = mid;
  }
  if (low == 0) return l.start;
  int after = measure_(text_.data() + l.start, low);
  int before = measure_(text_.data() + l.start, low - 1);
  size_t pos = l.start + (after < x || x - before >= after - x ? low : low - 1);
  // Past the end of a wrapped line is its end, not the next line's start.
  if (pos == l.end && l.end == l.next && l.end > l.start && pos < text_.size()) --pos;
  return pos;
}

}  // namespace orx::platform

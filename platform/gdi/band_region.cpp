/*
 * Does set arithmetic on regions by cutting the rows into strips in which neither operand changes,
 * then sweeping the x edges of each strip. combine() limits that work to the rows the other region
 * touches and splices the result back between the bands it left alone. Bands stay sorted, disjoint
 * and never empty of spans, and touching bands with equal spans are joined. The binary searches,
 * box() and the band-by-band comparison all depend on this, so code that changes the bands has to
 * keep it.
 */
#include "platform/gdi/band_region.h"

#include <algorithm>
#include <climits>
#include <iterator>

namespace orx::platform::gdi {
namespace {

bool rect_empty(const RECT& r) { return r.left >= r.right || r.top >= r.bottom; }

// Combines two sorted span lists.
std::vector<LONG> combine_spans(const std::vector<LONG>& a, const std::vector<LONG>& b, region_op op) {
  // Sweep over all edges; inside_a/inside_b flip at each edge.
  std::vector<LONG> out;
  // The next edge is the smaller of the two lists' heads, and a list that has run out no longer
  // takes part.
  size_t i = 0, j = 0;
  bool in_a = false, in_b = false, in_out = false;
  while (i < a.size() || j < b.size()) {
    LONG x;
    if (j >= b.size() || (i < a.size() && a[i] <= b[j])) {
      x = a[i];
    } else {
      x = b[j];
    }
    // Edges of both lists at the same x are used up before the operation is evaluated. For [0,5)
    // or [5,9), one flag falls and the other rises at 5, so the result stays inside and comes out
    // as [0,9).
    while (i < a.size() && a[i] == x) {
      in_a = !in_a;
      ++i;
    }
    while (j < b.size() && b[j] == x) {
      in_b = !in_b;
      ++j;
    }
    bool inside = false;
    switch (op) {
      case region_op::op_and: inside = in_a && in_b; break;
      case region_op::op_or: inside = in_a || in_b; break;
      case region_op::op_xor: inside = in_a != in_b; break;
      case region_op::op_diff: inside = in_a && !in_b; break;
    }
    // An edge is written only where the result changes. [0,10) xor [5,15) changes at 0, 5, 10 and
    // 15, giving [0,5) and [10,15).
    if (inside != in_out) {
      if (!out.empty() && !inside && out.back() == x) {
        out.pop_back();  // zero-width span
      } else if (inside && !out.empty() && out.back() == x) {
        out.pop_back();  // touches the previous span: extend it
      } else {
        out.push_back(x);
      }
      in_out = inside;
    }
  }
  return out;
}

// The cursor only moves forward, so calls sharing one must pass y in rising order. That walks each
// band list once for a whole combine. A row in a gap between bands gets the shared empty list.
const std::vector<LONG>& spans_at(const std::vector<band>& bands, size_t& cursor, LONG y) {
  static const std::vector<LONG> none;
  while (cursor < bands.size() && bands[cursor].bottom <= y) ++cursor;
  if (cursor < bands.size() && bands[cursor].top <= y) return bands[cursor].xs;
  return none;
}

// Appends a band, merging it with the previous one when they touch and match.
void push_band(std::vector<band>& out, LONG top, LONG bottom, std::vector<LONG> xs) {
  // Rows without spans are not stored: a gap shows only as one band's bottom lying above the next
  // one's top.
  if (xs.empty() || top >= bottom) return;
  if (!out.empty() && out.back().bottom == top && out.back().xs == xs) {
    out.back().bottom = bottom;
    return;
  }
  out.push_back(band{top, bottom, std::move(xs)});
}

// Combines two band lists over the rows [from, to).
std::vector<band> combine_bands(const std::vector<band>& a, const std::vector<band>& b, region_op op, LONG from,
                                LONG to) {
  // Collects the rows where either list changes. Bands at rows [0,10) and [5,15) give 0, 5, 10 and
  // 15, hence three strips.
  std::vector<LONG> ys;
  for (const auto* list : {&a, &b}) {
    for (const band& bd : *list) {
      if (bd.bottom > from && bd.top < to) {
        ys.push_back(std::max(bd.top, from));
        ys.push_back(std::min(bd.bottom, to));
      }
    }
  }
  ys.push_back(from);
  ys.push_back(to);
  std::sort(ys.begin(), ys.end());
  // Bands that share an edge put it in twice, which would make strips without height.
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  std::vector<band> out;
  size_t ca = 0, cb = 0;
  for (size_t k = 0; k + 1 < ys.size(); ++k) {
    LONG top = ys[k], bottom = ys[k + 1];
    // Neither list changes within a strip, so its top row stands for all of it.
    const auto& sa = spans_at(a, ca, top);
    const auto& sb = spans_at(b, cb, top);
    push_band(out, top, bottom, combine_spans(sa, sb, op));
  }
  return out;
}

}  // namespace

band_region::band_region(const RECT& rect) { set_rect(rect); }

void band_region::set_rect(const RECT& rect) {
  bands_.clear();
  if (!rect_empty(rect)) bands_.push_back(band{rect.top, rect.bottom, {rect.left, rect.right}});
}

int band_region::kind() const {
  if (bands_.empty()) return 1;  // NULLREGION
  if (bands_.size() == 1 && bands_[0].xs.size() == 2) return 2;
  return 3;
}

RECT band_region::box() const {
  if (bands_.empty()) return RECT{0, 0, 0, 0};
  // The bands' order gives top and bottom directly, but any band may reach furthest left or right,
  // so all are looked at.
  RECT r{INT32_MAX, bands_.front().top, INT32_MIN, bands_.back().bottom};
  for (const band& b : bands_) {
    r.left = std::min(r.left, b.xs.front());
    r.right = std::max(r.right, b.xs.back());
  }
  return r;
}

void band_region::combine(const band_region& other, region_op op) {
  // An empty operand wipes out an intersection and changes nothing in the other three operations.
  if (other.bands_.empty()) {
    if (op == region_op::op_and) bands_.clear();
    return;
  }
  // An intersection has nothing outside the other region's rows, so no bands need to be kept
  // around it.
  if (op == region_op::op_and) {
    bands_ = combine_bands(bands_, other.bands_, op, other.bands_.front().top, other.bands_.back().bottom);
    return;
  }
  LONG from = other.bands_.front().top, to = other.bands_.back().bottom;
  // Bands wholly above or below [from, to) are untouched; those that straddle
  // an edge are recomputed with the middle.
  auto first = std::find_if(bands_.begin(), bands_.end(), [&](const band& b) { return b.bottom > from; });
  auto last = std::find_if(first, bands_.end(), [&](const band& b) { return b.top >= to; });
  LONG lo = from, hi = to;
  // Widens the rows to the full height of the bands that straddle an edge, because those bands are
  // erased whole. Subtracting rows [4,6) from a band at [0,10) must recompute 0 to 10, or rows 0
  // to 4 and 6 to 10 would be lost.
  if (first != last) {
    lo = std::min(lo, first->top);
    hi = std::max(hi, std::prev(last)->bottom);
  }
  std::vector<band> middle_in(std::make_move_iterator(first), std::make_move_iterator(last));
  std::vector<band> middle = combine_bands(middle_in, other.bands_, op, lo, hi);
  // Taken as an index because the erase and insert below invalidate the iterators.
  size_t at = static_cast<size_t>(first - bands_.begin());
  bands_.erase(first, last);
  bands_.insert(bands_.begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(middle.begin()),
                std::make_move_iterator(middle.end()));
  // Re-merge at the two seams.
  auto merge_at = [&](size_t k) {
    if (k == 0 || k >= bands_.size()) return;
    band& up = bands_[k - 1];
    band& down = bands_[k];
    if (up.bottom == down.top && up.xs == down.xs) {
      up.bottom = down.bottom;
      bands_.erase(bands_.begin() + static_cast<std::ptrdiff_t>(k));
    }
  };
  // The lower seam goes first, since a merge at the upper one removes a band and would shift the
  // lower index.
  merge_at(at + middle.size());
  merge_at(at);
}

void band_region::offset(LONG dx, LONG dy) {
  for (band& b : bands_) {
    b.top += dy;
    b.bottom += dy;
    for (LONG& x : b.xs) x += dx;
  }
}

bool band_region::contains(LONG x, LONG y) const {
  // Finds the first band ending below y; if it starts after y, the point lies in a gap.
  auto it = std::upper_bound(bands_.begin(), bands_.end(), y, [](LONG v, const band& b) { return v < b.bottom; });
  if (it == bands_.end() || it->top > y) return false;
  auto xit = std::upper_bound(it->xs.begin(), it->xs.end(), x);
  // An odd number of edges at or left of x means inside. With edges 0, 5, 8 and 12, x = 5 has two
  // and is outside, while x = 8 has three and is inside.
  return ((xit - it->xs.begin()) & 1) != 0;
}

bool band_region::intersects(const RECT& rect) const {
  if (rect_empty(rect)) return false;
  for (const band& b : bands_) {
    if (b.bottom <= rect.top) continue;
    if (b.top >= rect.bottom) break;
    for (size_t k = 0; k + 1 < b.xs.size(); k += 2) {
      if (b.xs[k] < rect.right && b.xs[k + 1] > rect.left) return true;
    }
  }
  return false;
}

bool band_region::operator==(const band_region& other) const {
  if (bands_.size() != other.bands_.size()) return false;
  for (size_t k = 0; k < bands_.size(); ++k) {
    const band& a = bands_[k];
    const band& b = other.bands_[k];
    if (a.top != b.top || a.bottom != b.bottom || a.xs != b.xs) return false;
  }
  return true;
}

std::vector<RECT> band_region::rects() const {
  std::vector<RECT> out;
  for (const band& b : bands_) {
    for (size_t k = 0; k + 1 < b.xs.size(); k += 2) out.push_back(RECT{b.xs[k], b.top, b.xs[k + 1], b.bottom});
  }
  return out;
}

void band_region::for_each_span(const RECT& rect, const std::function<void(LONG, LONG, LONG, LONG)>& out) const {
  if (rect_empty(rect)) return;
  auto it = std::upper_bound(bands_.begin(), bands_.end(), rect.top,
                             [](LONG v, const band& b) { return v < b.bottom; });
  // Starts at the first band that reaches below the top of rect and stops at the first one
  // starting at or past its bottom, so bands outside cost no calls.
  for (; it != bands_.end() && it->top < rect.bottom; ++it) {
    LONG top = std::max(it->top, rect.top), bottom = std::min(it->bottom, rect.bottom);
    for (size_t k = 0; k + 1 < it->xs.size(); k += 2) {
      LONG x1 = std::max(it->xs[k], rect.left), x2 = std::min(it->xs[k + 1], rect.right);
      if (x1 < x2) out(top, bottom, x1, x2);
    }
  }
}

}  // namespace orx::platform::gdi

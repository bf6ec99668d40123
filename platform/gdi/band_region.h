// A region as a sorted list of horizontal bands, each holding sorted,
// disjoint, non-touching x spans. Neighbouring bands with equal spans are
// merged, so equal areas have one representation and compare equal.
#pragma once

#include "win/base.h"

#include <functional>
#include <vector>

namespace orx::platform::gdi {

struct band {
  LONG top;
  LONG bottom;
  std::vector<LONG> xs;  // x1, x2 pairs, half-open [x1, x2)
};

enum class region_op { op_and, op_or, op_xor, op_diff };

class band_region {
 public:
  band_region() = default;
  explicit band_region(const RECT& rect);

  void set_rect(const RECT& rect);
  void clear() { bands_.clear(); }
  bool empty() const { return bands_.empty(); }
  // NULLREGION, SIMPLEREGION or COMPLEXREGION.
  int kind() const;
  RECT box() const;

  // this = this op other. Bands outside the other's vertical extent are
  // kept in place, so adding rows one by one stays linear.
  void combine(const band_region& other, region_op op);
  void offset(LONG dx, LONG dy);
  bool contains(LONG x, LONG y) const;
  bool intersects(const RECT& rect) const;
  bool operator==(const band_region& other) const;

  std::vector<RECT> rects() const;
  const std::vector<band>& bands() const { return bands_; }

  // Calls out(y_top, y_bottom, x1, x2) for every span of this region inside
  // rect, top to bottom.
  void for_each_span(const RECT& rect, const std::function<void(LONG, LONG, LONG, LONG)>& out) const;

 private:
  std::vector<band> bands_;
};

}  // namespace orx::platform::gdi

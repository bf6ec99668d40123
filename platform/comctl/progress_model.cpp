/*
 * Holds the position within the range: set_range, set_position and delta clamp it, while step_it
 * wraps it round. Sums and products use 64 bits so that extreme int values do not overflow.
 */
#include "platform/comctl/progress_model.h"

#include <algorithm>

namespace orx::platform {

int progress_model::clamped(long long position) const {
  // std::clamp needs ordered bounds, so a reversed range pins the position to low_.
  if (high_ < low_) return low_;
  return static_cast<int>(std::clamp<long long>(position, low_, high_));
}

DWORD progress_model::set_range(int low, int high) {
  // MAKELONG keeps 16 bits of each end: a high of 70000 comes back as 4464.
  DWORD previous = static_cast<DWORD>(MAKELONG(low_, high_));
  low_ = low;
  high_ = high;
  position_ = clamped(position_);
  return previous;
}

int progress_model::set_position(int position) {
  int previous = position_;
  position_ = clamped(position);
  return previous;
}

int progress_model::delta(int amount) { return set_position(clamped(static_cast<long long>(position_) + amount)); }

int progress_model::set_step(int step) {
  int previous = step_;
  step_ = step;
  return previous;
}

int progress_model::step_it() {
  int previous = position_;
  long long span = static_cast<long long>(high_) - low_;
  long long next = static_cast<long long>(position_) + step_;
  if (span <= 0) {
    position_ = low_;
  } else if (next > high_) {
    // In 0 to 100, 95 plus 10 wraps to 5, and 5 minus 10 to 95. Landing exactly on an end stays
    // there.
    position_ = static_cast<int>(low_ + (next - low_) % span);
  } else if (next < low_) {
    position_ = static_cast<int>(high_ - (high_ - next) % span);
  } else {
    position_ = static_cast<int>(next);
  }
  return previous;
}

int progress_model::filled(int length) const {
  long long span = static_cast<long long>(high_) - low_;
  if (span <= 0 || length <= 0) return 0;
  // Rounds down: position 33 of 0 to 100 over 50 pixels fills 16.
  return static_cast<int>((static_cast<long long>(position_) - low_) * length / span);
}

}  // namespace orx::platform

// A progress bar's numbers without the window: range, position and step,
// with the answers PBM_SETRANGE/SETRANGE32/SETPOS/DELTAPOS/SETSTEP/STEPIT give.
#pragma once

#include "win/base.h"

namespace orx::platform {

class progress_model {
 public:
  int low() const { return low_; }
  int high() const { return high_; }
  int position() const { return position_; }
  int step() const { return step_; }

  // The previous range as MAKELONG(low, high); the position is kept inside.
  DWORD set_range(int low, int high);
  // Each returns the previous position; positions are kept inside the range.
  int set_position(int position);
  int delta(int amount);
  int set_step(int step);  // returns the previous step
  // Adds the step; past either end it starts over from the other.
  int step_it();

  // How much of `length` pixels is filled.
  int filled(int length) const;

 private:
  int clamped(long long position) const;

  int low_ = 0;
  int high_ = 100;
  int position_ = 0;
  int step_ = 10;
};

}  // namespace orx::platform

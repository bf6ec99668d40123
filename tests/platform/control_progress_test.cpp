/*
 * Checks the arithmetic behind a progress bar without a window: setters that answer with the old
 * value, positions clamped to the range, steps that wrap round, and the filled length in pixels.
 */
#include "platform/comctl/progress_model.h"

#include <gtest/gtest.h>

namespace {

using orx::platform::progress_model;

TEST(ProgressModelTest, SettersAnswerWithThePreviousValues) {
  progress_model bar;
  EXPECT_EQ(bar.set_range(0, 500), static_cast<DWORD>(MAKELONG(0, 100)));
  EXPECT_EQ(bar.set_range(10, 20), static_cast<DWORD>(MAKELONG(0, 500)));
  EXPECT_EQ(bar.position(), 10);  // pulled into the new range
  EXPECT_EQ(bar.set_position(15), 10);
  EXPECT_EQ(bar.delta(3), 15);
  EXPECT_EQ(bar.position(), 18);
  EXPECT_EQ(bar.set_step(4), 10);
  EXPECT_EQ(bar.step(), 4);
}

TEST(ProgressModelTest, PositionsStayInsideTheRange) {
  struct row {
    int set;
    int position;
  };
  const row rows[] = {{-5, 0}, {0, 0}, {50, 50}, {100, 100}, {1000, 100}};
  for (const row& r : rows) {
    progress_model bar;
    bar.set_position(r.set);
    EXPECT_EQ(bar.position(), r.position) << r.set;
  }
  progress_model bar;
  bar.delta(-1000);
  EXPECT_EQ(bar.position(), 0);
}

TEST(ProgressModelTest, StepItStartsOverPastTheEnd) {
  progress_model bar;
  bar.set_position(90);
  EXPECT_EQ(bar.step_it(), 90);
  EXPECT_EQ(bar.position(), 100);
  // 100 + 10 passes the end by 10, so the position restarts 10 above the minimum. Landing exactly
  // on 100 did not wrap.
  bar.step_it();
  EXPECT_EQ(bar.position(), 10);
  bar.set_step(-30);
  // Wrapping works downwards too: 10 - 30 is 20 below the minimum and comes back as 100 - 20 = 80.
  bar.step_it();
  EXPECT_EQ(bar.position(), 80);
}

TEST(ProgressModelTest, TheFilledLengthIsProportional) {
  progress_model bar;
  bar.set_range(-100, 100);
  bar.set_position(0);
  // Position 0 is 100 units into a range of 200, hence half of the 200 pixels.
  EXPECT_EQ(bar.filled(200), 100);
  bar.set_position(100);
  EXPECT_EQ(bar.filled(200), 200);
  bar.set_range(5, 5);  // an empty range fills nothing
  EXPECT_EQ(bar.filled(200), 0);
}

}  // namespace

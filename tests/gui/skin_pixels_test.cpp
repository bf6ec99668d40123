// Pixel matrices: quarter turns, the three-shear rotation, flips, refusing
// angles that are not numbers, and the progress callback stopping the work
// without leaking a matrix.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "client/gui/skin-pixels.h"

namespace {

// Copies the pixels row by row into a vector for comparing; the matrix keeps its own buffer.
std::vector<uint32_t> contents(const owned_matrix& m) {
  return std::vector<uint32_t>(m.get(), m.get() + static_cast<size_t>(m.width()) * m.height());
}

// Counts what it allocates and frees.
class counting_rotator : public pixel_buffer_rotator {
 public:
  uint32_t* allocate(int width, int height) override {
    uint32_t* m = pixel_buffer_rotator::allocate(width, height);
    // A refused allocation returns null and has nothing to free, so it is not counted.
    if (m) ++live;
    return m;
  }
  void free(uint32_t* matrix, int width, int height) override {
    // Each matrix handed back lowers the count, so live is above zero after a leak and below zero
    // after one free too many.
    --live;
    pixel_buffer_rotator::free(matrix, width, height);
  }
  int live = 0;
};

TEST(SkinPixels, QuarterTurnsAndFlips) {
  // [a b c]
  // [d e f]
  const std::vector<uint32_t> m{'a', 'b', 'c', 'd', 'e', 'f'};
  struct row {
    // Angles are taken modulo a full turn: 450 - 360 and -270 + 360 are both 90, so these rows
    // share one result. Positive angles turn anticlockwise, which puts the right column c, f in
    // the top row.
    double degrees;
    // Width and height swap for 90 and 270 degrees and stay as they are for 0, 180 and 360.
    int width, height;
    std::vector<uint32_t> expected;
  } rows[] = {
      {90, 2, 3, {'c', 'f', 'b', 'e', 'a', 'd'}},
      {450, 2, 3, {'c', 'f', 'b', 'e', 'a', 'd'}},
      {-270, 2, 3, {'c', 'f', 'b', 'e', 'a', 'd'}},
      {180, 3, 2, {'f', 'e', 'd', 'c', 'b', 'a'}},
      {270, 2, 3, {'d', 'a', 'e', 'b', 'f', 'c'}},
      {0, 3, 2, {'a', 'b', 'c', 'd', 'e', 'f'}},
      {360, 3, 2, {'a', 'b', 'c', 'd', 'e', 'f'}},
  };
  pixel_buffer_rotator rotator;
  for (const auto& r : rows) {
    owned_matrix out = rotate_pixels(m.data(), rotator, 3, 2, r.degrees);
    ASSERT_TRUE(out) << r.degrees;
    EXPECT_EQ(out.width(), r.width) << r.degrees;
    EXPECT_EQ(out.height(), r.height) << r.degrees;
    EXPECT_EQ(contents(out), r.expected) << r.degrees;
  }
  // The 2 x 1 matrix [a b] turned by 90: b above a.
  const std::vector<uint32_t> pair{'a', 'b'};
  owned_matrix turned = rotate_pixels(pair.data(), rotator, 2, 1, 90);
  ASSERT_TRUE(turned);
  EXPECT_EQ(turned.width(), 1);
  EXPECT_EQ(contents(turned), (std::vector<uint32_t>{'b', 'a'}));

  struct flip_row {
    // True mirrors along that axis here. The flip command in a skin file reads the other way
    // round, where "false" mirrors.
    bool left_right, top_bottom;
    std::vector<uint32_t> expected;
  } flips[] = {
      {true, false, {'c', 'b', 'a', 'f', 'e', 'd'}},
      {false, true, {'d', 'e', 'f', 'a', 'b', 'c'}},
      {true, true, {'f', 'e', 'd', 'c', 'b', 'a'}},
      {false, false, {'a', 'b', 'c', 'd', 'e', 'f'}},
  };
  for (const auto& f : flips) {
    owned_matrix out = flip_pixels(rotator, m.data(), f.left_right, f.top_bottom, 3, 2);
    ASSERT_TRUE(out);
    EXPECT_EQ(contents(out), f.expected);
  }
}

TEST(SkinPixels, ShearRotationSizesAndContent) {
  const int w = 20, h = 10;
  std::vector<uint32_t> m(w * h, 0xFF808080u);
  pixel_buffer_rotator rotator;
  owned_matrix out = rotate_pixels(m.data(), rotator, w, h, 30);
  ASSERT_TRUE(out);
  double a = 30 * 3.141592653589793 / 180;
  // The bounding box is truncated and then widened by one: 20 * 0.866 + 10 * 0.5 is 22.32, which
  // gives 23. The height is 10 + 8.66, which gives 19.
  EXPECT_EQ(out.width(), static_cast<int>(w * std::cos(a) + h * std::sin(a)) + 1);
  EXPECT_EQ(out.height(), static_cast<int>(w * std::sin(a) + h * std::cos(a)) + 1);
  // The centre stays covered, the corners of the bounding box stay empty.
  EXPECT_EQ(out.get()[out.width() / 2 + (out.height() / 2) * out.width()], 0xFF808080u);
  EXPECT_EQ(out.get()[0], 0u);
  EXPECT_EQ(out.get()[out.width() * out.height() - 1], 0u);
  // Angles just below 360 act as small negative ones; after a quarter turn
  // the rest is sheared too.
  for (double degrees : {350.0, 100.0, -10.0, 1e300}) {
    // 1e300 is huge but finite, so it must still be reduced to an angle and give a matrix, unlike
    // infinity.
    owned_matrix turned = rotate_pixels(m.data(), rotator, w, h, degrees);
    ASSERT_TRUE(turned) << degrees;
    EXPECT_GT(turned.width(), 0);
  }
}

TEST(SkinPixels, RefusalsFreeEverything) {
  std::vector<uint32_t> m(16 * 16, 1);
  counting_rotator rotator;
  for (double bad : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_FALSE(rotate_pixels(m.data(), rotator, 16, 16, bad));
  }
  for (double degrees : {30.0, 100.0}) {
    int calls = 0;
    // Returns false on the first call, which asks the rotation to stop, so a second call would
    // mean that the request was ignored.
    rotator.progress = [&](int) { return ++calls < 2 ? false : true; };
    EXPECT_FALSE(rotate_pixels(m.data(), rotator, 16, 16, degrees)) << degrees;
    EXPECT_EQ(calls, 1);
    // At 100 degrees a quarter turn comes before the shears, so its matrix must be released too
    // when the work stops.
    EXPECT_EQ(rotator.live, 0) << degrees;
  }
  // Progress runs 0-99 without a quarter turn and 0-100 with one.
  for (double degrees : {30.0, 100.0}) {
    std::vector<int> seen;
    rotator.progress = [&](int percent) {
      seen.push_back(percent);
      return true;
    };
    owned_matrix out = rotate_pixels(m.data(), rotator, 16, 16, degrees);
    ASSERT_TRUE(out);
    // Sorted allows repeated values; progress may stand still but must not go back.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.front(), 0);
    EXPECT_LE(seen.back(), 100);
    EXPECT_GE(seen.back(), 90);
  }
  // The callback refers to seen, which is gone once the loop body ends, so it is cleared before
  // the rotator is used again.
  rotator.progress = nullptr;
  // 0x8000 * 0x8000 is 2^30 pixels, or 2^32 bytes at four bytes each, one more than 32 bits can
  // hold. It must be refused, as must a zero width.
  EXPECT_EQ(rotator.allocate(0x8000, 0x8000), nullptr);
  EXPECT_EQ(rotator.allocate(0, 5), nullptr);
  EXPECT_EQ(rotator.live, 0);
}

}  // namespace

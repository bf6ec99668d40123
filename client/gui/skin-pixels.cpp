/*
 * Turns and mirrors 32-bit pixel matrices, touching pixels and memory only through the
 * rotate_by_shear it is given. An angle is first reduced to the nearest quarter turn, which moves
 * pixels without blending, and the rest goes through three shear passes, each reading the matrix
 * the previous one wrote. Intermediate matrices are held by owned_matrix, so an early return on a
 * failed allocation or a stopped progress callback also frees them. The rotator must outlive each
 * matrix it made, because freeing goes back through it.
 */
#include "client/gui/skin-pixels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace {

constexpr double pi = 3.141592653589793;

// Percentages from..to over the steps of one pass.
struct progress_span {
  rotate_by_shear& rotator;
  int from;
  int to;
  bool report(int64_t step, int64_t steps) const {
    if (!rotator.progress || steps <= 0) return true;
    // Without a callback the work goes on. Halfway through a 33 to 66 span this reports 33 + 33 *
    // 50 / 100 = 49; the multiplication is done in 64 bits because step is int64_t.
    return rotator.progress(static_cast<int>(from + (to - from) * step / steps));
  }
};

// Each byte of p times f, truncated.
uint32_t fraction_of(uint32_t p, double f) {
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    auto part = static_cast<uint32_t>(static_cast<double>((p >> shift) & 0xFF) * f);
    out |= (part & 0xFF) << shift;
  }
  return out;
}

// Byte by byte, modulo 256: p - left + carried.
uint32_t blend_bytes(uint32_t p, uint32_t left, uint32_t carried) {
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    uint32_t b = ((p >> shift) & 0xFF) - ((left >> shift) & 0xFF) + ((carried >> shift) & 0xFF);
    out |= (b & 0xFF) << shift;
  }
  return out;
}

// Shifts one line of n source pixels by a fractional offset into a line of
// m target pixels, spreading each pixel over two neighbours.
template <class Read, class Write>
void shear_line(Read read, int64_t n, Write write, int64_t m, double offset) {
  // floor, not truncation, keeps f non-negative: -0.5 becomes start -1 and f 0.5.
  double whole = std::floor(offset);
  auto start = static_cast<int64_t>(whole);
  double f = offset - whole;
  for (int64_t j = 0; j < std::min(start, m); ++j) write(j, 0);
  uint32_t carried = 0;
  for (int64_t i = 0; i < n; ++i) {
    uint32_t p = read(i);
    uint32_t left = fraction_of(p, f);
    int64_t j = start + i;
    if (j >= 0 && j < m) write(j, blend_bytes(p, left, carried));
    // Updated even when the target pixel was clipped, since the next one may be inside and needs
    // this share.
    carried = left;
  }
  int64_t after = start + n;
  if (after >= 0 && after < m) write(after, carried);
  for (int64_t j = std::max<int64_t>(after + 1, 0); j < m; ++j) write(j, 0);
}

bool fits_int(int64_t value) { return value > 0 && value <= std::numeric_limits<int>::max(); }

// Each source pixel lands on exactly one target pixel. For one quarter of a 3 by 2 matrix the
// result is 2 by 3, and source (2, 0) goes to (0, 0).
owned_matrix quarter_turn(rotate_by_shear& r, const uint32_t* source, int w, int h, int quarters) {
  int out_w = quarters == 2 ? w : h;
  int out_h = quarters == 2 ? h : w;
  owned_matrix out(&r, r.allocate(out_w, out_h), out_w, out_h);
  if (!out) return out;
  progress_span progress{r, 0, 50};
  for (int y = 0; y < h; ++y) {
    if (!progress.report(y, h)) return {};
    for (int x = 0; x < w; ++x) {
      uint32_t v = r.get_pixel(source, w, h, x, y);
      switch (quarters) {
        case 1: r.set_pixel(out.get(), out_w, out_h, y, w - 1 - x, v); break;
        case 2: r.set_pixel(out.get(), out_w, out_h, w - 1 - x, h - 1 - y, v); break;
        default: r.set_pixel(out.get(), out_w, out_h, h - 1 - y, x, v); break;
      }
    }
  }
  return out;
}

// Paeth's rotation: horizontal, vertical, horizontal shear.
owned_matrix rotate_three_shears(rotate_by_shear& r, const uint32_t* source, int w, int h, double degrees,
                                 bool after_quarter_turn) {
  double angle = degrees * pi / 180.0;
  double t = std::tan(angle / 2), s = std::sin(angle), c = std::cos(angle);
  // The cosine is positive here because the caller leaves at most 45 degrees either side of a full
  // turn; sine and tangent may be negative, hence fabs. For 100 by 50 at 30 degrees the widths and
  // height come to w1 = 113, h2 = 94 and w3 = 112.
  int64_t w1 = w + static_cast<int64_t>(std::fabs(t) * h);
  int64_t h2 = static_cast<int64_t>(w * std::fabs(s) + h * c) + 1;
  int64_t w3 = static_cast<int64_t>(w * c + h * std::fabs(s)) + 1;
  if (!fits_int(w1) || !fits_int(h2) || !fits_int(w3)) return {};
  const int W1 = static_cast<int>(w1), H2 = static_cast<int>(h2), W3 = static_cast<int>(w3);
  progress_span first{r, after_quarter_turn ? 50 : 0, after_quarter_turn ? 66 : 33};
  progress_span second{r, after_quarter_turn ? 66 : 33, after_quarter_turn ? 83 : 66};
  progress_span third{r, after_quarter_turn ? 83 : 66, after_quarter_turn ? 100 : 99};

  owned_matrix m1(&r, r.allocate(W1, h), W1, h);
  if (!m1) return {};
  for (int y = 0; y < h; ++y) {
    if (!first.report(y, h)) return {};
    // For a negative t, y - h is negative too, so the offset is never below zero and no row is
    // pushed off the left edge.
    double offset = t * ((t >= 0 ? y : y - h) + 0.5);
    shear_line([&](int64_t i) { return r.get_pixel(source, w, h, static_cast<int>(i), y); }, w,
               [&](int64_t j, uint32_t v) { r.set_pixel(m1.get(), W1, h, static_cast<int>(j), y, v); }, W1, offset);
  }

  owned_matrix m2(&r, r.allocate(W1, H2), W1, H2);
  if (!m2) return {};
  // Chosen so that the offset is zero at column w - 1 for a positive sine, and at column W1 - w
  // otherwise.
  double start2 = s > 0 ? s * (w - 1) : s * (W1 - w);
  for (int x = 0; x < W1; ++x) {
    if (!second.report(x, W1)) return {};
    shear_line([&](int64_t i) { return r.get_pixel(m1.get(), W1, h, x, static_cast<int>(i)); }, h,
               [&](int64_t j, uint32_t v) { r.set_pixel(m2.get(), W1, H2, x, static_cast<int>(j), v); }, H2,
               start2 - s * x);
  }
  // Not read again; freeing it before m3 is allocated keeps the peak at two pass matrices.
  m1.reset();

  owned_matrix m3(&r, r.allocate(W3, H2), W3, H2);
  if (!m3) return {};
  // Sets the row that does not move. For a positive sine it is s * (w - 1), where the second pass
  // put the top of column 0; rows above it shift left and rows below shift right.
  double start3 = s >= 0 ? -t * s * (w - 1) : t * (1 - H2 - s * (w - 1));
  for (int y = 0; y < H2; ++y) {
    if (!third.report(y, H2)) return {};
    shear_line([&](int64_t i) { return r.get_pixel(m2.get(), W1, H2, static_cast<int>(i), y); }, W1,
               [&](int64_t j, uint32_t v) { r.set_pixel(m3.get(), W3, H2, static_cast<int>(j), y, v); }, W3,
               start3 + t * y);
  }
  return m3;
}

}  // namespace

owned_matrix& owned_matrix::operator=(owned_matrix&& other) noexcept {
  if (this != &other) {
    // The old matrix must go first, while owner_ and the sizes still describe it.
    reset();
    owner_ = other.owner_;
    data_ = other.data_;
    width_ = other.width_;
    height_ = other.height_;
    // Leaves the source empty, so its destructor does not free the same matrix again.
    other.data_ = nullptr;
  }
  return *this;
}

void owned_matrix::reset() {
  if (data_ && owner_) owner_->free(data_, width_, height_);
  data_ = nullptr;
}

uint32_t pixel_buffer_rotator::get_pixel(const uint32_t* matrix, int width, int, int x, int y) const {
  return matrix[static_cast<size_t>(x) + static_cast<size_t>(y) * static_cast<size_t>(width)];
}

void pixel_buffer_rotator::set_pixel(uint32_t* matrix, int width, int, int x, int y, uint32_t value) const {
  matrix[static_cast<size_t>(x) + static_cast<size_t>(y) * static_cast<size_t>(width)] = value;
}

uint32_t* pixel_buffer_rotator::allocate(int width, int height) {
  // The product is taken in 64 bits so it cannot overflow int. The limit keeps the byte count
  // below 4 GiB: 32768 by 32768 is already refused.
  if (width <= 0 || height <= 0 || int64_t{width} * height >= 0x40000000) return nullptr;
  return new (std::nothrow) uint32_t[static_cast<size_t>(width) * static_cast<size_t>(height)]();
}

uint32_t* pixel_buffer_rotator::copy(const uint32_t* matrix, int width, int height) {
  uint32_t* out = allocate(width, height);
  if (out) std::memcpy(out, matrix, static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  return out;
}

void pixel_buffer_rotator::free(uint32_t* matrix, int, int) { delete[] matrix; }

owned_matrix rotate_pixels(const uint32_t* matrix, rotate_by_shear& rotator, int width, int height,
                           double degrees) {
  if (!matrix || !std::isfinite(degrees)) return {};
  // fmod rather than adding or subtracting 360 until it fits: 1e300 would never get there.
  double angle = std::fmod(degrees, 360.0);
  // A tiny negative angle such as -1e-20 rounds to exactly 360 here, which the next line folds
  // back to 0.
  if (angle < 0) angle += 360.0;
  if (angle >= 360.0) angle = 0;
  int quarters = 0;
  if (angle > 45 && angle <= 135) quarters = 1;
  else if (angle > 135 && angle <= 225) quarters = 2;
  else if (angle > 225 && angle <= 315) quarters = 3;
  // 100 degrees becomes one quarter plus 10, and 80 becomes one quarter minus 10. Angles above 315
  // keep quarters at 0 and stay as they are: 350 acts as -10, since the sine, the cosine and the
  // tangent of the half angle are the same.
  angle -= 90.0 * quarters;

  owned_matrix turned;
  const uint32_t* source = matrix;
  if (quarters) {
    turned = quarter_turn(rotator, matrix, width, height, quarters);
    if (!turned) return {};
    if (angle == 0) return turned;
    // Points into turned, which therefore has to live until the shears have finished.
    source = turned.get();
    width = turned.width();
    height = turned.height();
  } else if (angle == 0) {
    // A copy even for no rotation, so the caller owns the result in every case.
    return owned_matrix(&rotator, rotator.copy(matrix, width, height), width, height);
  }
  return rotate_three_shears(rotator, source, width, height, angle, quarters != 0);
}

// Both flags together amount to a half turn, and neither gives a plain copy. Progress is not
// reported here.
owned_matrix flip_pixels(rotate_by_shear& rotator, const uint32_t* matrix, bool mirror_left_right,
                         bool mirror_top_bottom, int width, int height) {
  if (!matrix) return {};
  owned_matrix out(&rotator, rotator.allocate(width, height), width, height);
  if (!out) return out;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      rotator.set_pixel(out.get(), width, height, mirror_left_right ? width - 1 - x : x,
                        mirror_top_bottom ? height - 1 - y : y, rotator.get_pixel(matrix, width, height, x, y));
    }
  }
  return out;
}

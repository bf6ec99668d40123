// Pixel matrices of the skin file's "rotate" and "flip": quarter turns, the
// three-shear rotation for any other angle, and mirroring. The operations
// reach pixels only through a rotate_by_shear, so other matrix layouts can
// reuse them.
#pragma once

#include <cstdint>
#include <functional>

// Abstract matrix access plus an optional progress report (a percentage
// 0-100; returning false stops the work).
class rotate_by_shear {
 public:
  using progress_callback = std::function<bool(int percent)>;

  virtual ~rotate_by_shear() = default;
  virtual uint32_t get_pixel(const uint32_t* matrix, int width, int height, int x, int y) const = 0;
  virtual void set_pixel(uint32_t* matrix, int width, int height, int x, int y, uint32_t value) const = 0;
  // A new matrix, or null when it cannot be made.
  virtual uint32_t* allocate(int width, int height) = 0;
  virtual uint32_t* copy(const uint32_t* matrix, int width, int height) = 0;
  virtual void free(uint32_t* matrix, int width, int height) = 0;

  progress_callback progress;
};

// Plain arrays of width * height pixels, pixel (x, y) at x + y * width.
class pixel_buffer_rotator : public rotate_by_shear {
 public:
  uint32_t get_pixel(const uint32_t* matrix, int width, int height, int x, int y) const override;
  void set_pixel(uint32_t* matrix, int width, int height, int x, int y, uint32_t value) const override;
  // Refuses sizes of 0x40000000 pixels or more (and non-positive sides).
  uint32_t* allocate(int width, int height) override;
  uint32_t* copy(const uint32_t* matrix, int width, int height) override;
  void free(uint32_t* matrix, int width, int height) override;
};

// A matrix made by a rotator, freed through it.
class owned_matrix {
 public:
  owned_matrix() = default;
  owned_matrix(rotate_by_shear* owner, uint32_t* data, int width, int height)
      : owner_(owner), data_(data), width_(width), height_(height) {}
  ~owned_matrix() { reset(); }
  owned_matrix(owned_matrix&& other) noexcept { *this = std::move(other); }
  owned_matrix& operator=(owned_matrix&& other) noexcept;
  owned_matrix(const owned_matrix&) = delete;
  owned_matrix& operator=(const owned_matrix&) = delete;

  uint32_t* get() const { return data_; }
  int width() const { return width_; }
  int height() const { return height_; }
  explicit operator bool() const { return data_ != nullptr; }
  void reset();

 private:
  rotate_by_shear* owner_ = nullptr;
  uint32_t* data_ = nullptr;
  int width_ = 0;
  int height_ = 0;
};

// The matrix turned by `degrees` (clockwise in screen terms: 90 sends (x, y)
// to (y, W - 1 - x)). Non-finite angles give nothing. Nothing also when a
// matrix cannot be made or the progress callback stops the work.
owned_matrix rotate_pixels(const uint32_t* matrix, rotate_by_shear& rotator, int width, int height,
                           double degrees);

owned_matrix flip_pixels(rotate_by_shear& rotator, const uint32_t* matrix, bool mirror_left_right,
                         bool mirror_top_bottom, int width, int height);

// Skin textures: a bitmap with its frame layout and, for textures drawn with
// alpha, the pixels they blend from. Images are shared: a copy of a texture
// record keeps its bitmap and pixels alive after the store has replaced them
// (resampling), and the bitmap is deleted with its last holder.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <vector>

// Pixels as 0xAARRGGBB (bytes B, G, R, A), rows top-down, colour
// premultiplied by alpha.
struct skin_pixels {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint32_t> data;

  bool empty() const { return data.empty(); }
  uint32_t at(int32_t x, int32_t y) const {
    return data[static_cast<size_t>(x) + static_cast<size_t>(y) * static_cast<size_t>(width)];
  }
};

class skin_image {
 public:
  // Takes the bitmap (deleted with the image). Pixels, when given, are
  // registered for the bitmap so alpha drawing finds them by its handle.
  static std::shared_ptr<skin_image> adopt(HBITMAP bitmap, skin_pixels pixels = {});
  ~skin_image();
  skin_image(const skin_image&) = delete;
  skin_image& operator=(const skin_image&) = delete;

  HBITMAP bitmap() const { return bitmap_; }
  // Null when the texture has no pixel buffer.
  const skin_pixels* pixels() const { return pixels_.empty() ? nullptr : &pixels_; }

 private:
  skin_image(HBITMAP bitmap, skin_pixels pixels) : bitmap_(bitmap), pixels_(std::move(pixels)) {}

  HBITMAP bitmap_;
  skin_pixels pixels_;
};

struct skin_texture {
  std::shared_ptr<skin_image> image;
  int32_t frame_width = 0;
  int32_t frame_height = 0;
  int32_t x_step = 0;
  int32_t y_step = 0;

  HBITMAP bitmap() const { return image ? image->bitmap() : nullptr; }
  const skin_pixels* pixels() const { return image ? image->pixels() : nullptr; }
};

// The image whose pixels were registered for a bitmap, or null.
std::shared_ptr<skin_image> registered_skin_image(HBITMAP bitmap);

// Any bitmap's pixels as 32-bit rows top-down (GetDIBits); empty when the
// bitmap cannot be read or is too large.
skin_pixels read_bitmap_pixels(HBITMAP bitmap);

// A 32-bit top-down DIB section holding the pixels; null on failure.
HBITMAP create_pixel_bitmap(const skin_pixels& pixels);

// The largest pixel count a texture may have (the rotator's bound).
inline constexpr int64_t max_skin_pixels = 0x40000000 - 1;

// The bitmap's size; {0, 0} for no bitmap.
SIZE bitmap_size(HBITMAP bitmap);

// A double buffer for drawing into a device context: everything drawn into
// dc() lands on the target in one copy when the buffer goes away.
#pragma once

#include <windows.h>

#include <cstdint>

class offscreen_dc {
 public:
  // Buffers `area` (logical units of the target), or the target's clip box
  // enlarged by one at the right and bottom when none is given. With `dib`
  // the buffer is a 24-bit DIB section whose memory alpha blending can write
  // straight into. A buffer that cannot be made stays inert: dc() is null.
  offscreen_dc(HDC target, const RECT* area, bool dib);
  ~offscreen_dc();
  offscreen_dc(const offscreen_dc&) = delete;
  offscreen_dc& operator=(const offscreen_dc&) = delete;

  HDC dc() const { return memory_; }
  const RECT& area() const { return area_; }
  // The DIB's rows, bottom-up (null without a DIB), and its size in pixels.
  uint8_t* dib_bits() const { return bits_; }
  int dib_width() const { return width_; }
  int dib_height() const { return height_; }

 private:
  HDC target_;
  RECT area_{};
  HDC memory_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ previous_ = nullptr;
  uint8_t* bits_ = nullptr;
  int width_ = 0;
  int height_ = 0;
};

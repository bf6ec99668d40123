// Skin fixtures made at test time: BMP files of any size and row order,
// skin files in a private folder, and pixel access to layer bitmaps.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace skin_test {

// A BMP file of width x height pixels given as 0xAARRGGBB, rows top-down;
// 24-bit files drop the alpha byte.
std::string bmp_file(int width, int height, int bits_per_pixel, const std::vector<uint32_t>& pixels,
                     bool top_down = false);

// A folder with skin files and their textures.
class skin_folder {
 public:
  const std::string& path() const { return path_; }
  void write(const std::string& name, const std::string& bytes) const;
  // A bitmap whose every pixel has one colour.
  void write_solid_bmp(const std::string& name, int width, int height, uint32_t pixel, int bits_per_pixel = 24) const;

 private:
  orx::test::temp_folder folder_;
  std::string path_ = folder_.path().string();
};

// A 32-bit top-down memory canvas filled with one colour.
class canvas {
 public:
  canvas(int width, int height, COLORREF fill = RGB(255, 255, 255), int bits_per_pixel = 32);
  ~canvas();
  canvas(const canvas&) = delete;
  canvas& operator=(const canvas&) = delete;

  HDC dc() const { return dc_; }
  HBITMAP bitmap() const { return bitmap_; }
  COLORREF at(int x, int y) const { return GetPixel(dc_, x, y); }
  // One row as a string with a character per pixel: the colour's key in
  // `legend` (pairs of colour and character), '?' for any other colour.
  std::string row(int y, int from, int to, const std::vector<std::pair<COLORREF, char>>& legend) const;

 private:
  HDC dc_;
  HBITMAP bitmap_;
  HGDIOBJ previous_;
};

}  // namespace skin_test

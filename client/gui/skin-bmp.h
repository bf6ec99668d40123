// What a BMP file says about itself, checked against the file's own size
// before anything trusts it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

struct bmp_file_info {
  int32_t width = 0;
  int32_t height = 0;  // always positive
  bool top_down = false;
  uint16_t bit_count = 0;
};

// The header of a BMP file when it is consistent: "BM", an info header that
// fits, a positive width, a non-zero height, one plane, a known bit count,
// no compression, and pixel data from the offset that fits inside
// the file. Compressed files and anything else give nothing.
std::optional<bmp_file_info> read_bmp_file_info(std::string_view file);

/*
 * Checks the headers of a BMP field by field and returns its size, row order and bit depth, or
 * nothing at the first rule that fails. The order matters, because early checks bound the values
 * that later ones read or subtract.
 */
#include "client/gui/skin-bmp.h"

#include <cstdlib>

namespace {

constexpr size_t file_header_size = 14;
constexpr size_t info_header_size = 40;
constexpr uint32_t bi_rgb = 0;
constexpr uint32_t bi_bitfields = 3;
// Far beyond any skin texture; keeps every size computation small.
constexpr int64_t max_side = 32768;

uint16_t u16(std::string_view bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | (static_cast<uint8_t>(bytes[at + 1]) << 8));
}

uint32_t u32(std::string_view bytes, size_t at) {
  return static_cast<uint32_t>(u16(bytes, at)) | (static_cast<uint32_t>(u16(bytes, at + 2)) << 16);
}

}  // namespace

std::optional<bmp_file_info> read_bmp_file_info(std::string_view file) {
  // These 54 bytes cover every fixed offset read below, and they keep the subtraction from
  // file.size() in the next check from wrapping.
  if (file.size() < file_header_size + info_header_size || file[0] != 'B' || file[1] != 'M') return std::nullopt;
  uint32_t pixel_offset = u32(file, 10);
  uint32_t header_size = u32(file, 14);
  if (header_size < info_header_size || header_size > file.size() - file_header_size) return std::nullopt;
  int64_t width = static_cast<int32_t>(u32(file, 18));
  int64_t height = static_cast<int32_t>(u32(file, 22));
  uint16_t planes = u16(file, 26);
  uint16_t bit_count = u16(file, 28);
  uint32_t compression = u32(file, 30);
  if (width <= 0 || width > max_side || height == 0 || std::llabs(height) > max_side || planes != 1) {
    return std::nullopt;
  }
  switch (bit_count) {
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    default: return std::nullopt;
  }
  if (pixel_offset < file_header_size + header_size || pixel_offset > file.size()) return std::nullopt;
  // Compressed rows are not textures the layer can load.
  if (compression != bi_rgb && compression != bi_bitfields) return std::nullopt;
  // Rows are padded to whole 32-bit words: 3 pixels of 24 bits give (72 + 31) / 32 * 4 = 12 bytes.
  int64_t stride = (width * bit_count + 31) / 32 * 4;
  if (stride * std::llabs(height) > static_cast<int64_t>(file.size() - pixel_offset)) return std::nullopt;
  bmp_file_info info;
  info.width = static_cast<int32_t>(width);
  // A negative height means the top row is stored first; the sign moves to top_down and the size
  // stays positive.
  info.height = static_cast<int32_t>(std::llabs(height));
  info.top_down = height < 0;
  info.bit_count = bit_count;
  return info;
}

/*
 * Makes bitmaps as bytes in memory, writes them into a temporary folder for the skin loader, and
 * offers a memory canvas whose pixels can be read back. Solid bitmaps go through the same BMP
 * writer as detailed ones, so both get the same header and row layout.
 */
#include "tests/gui/support/skin_fixtures.h"

namespace skin_test {

namespace {

// Stores the low byte first, as BMP requires: 0x1234 becomes 34 12. The string must already be
// long enough.
void put16(std::string& out, size_t at, uint32_t value) {
  out[at] = static_cast<char>(value & 0xFF);
  out[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

void put32(std::string& out, size_t at, uint32_t value) {
  put16(out, at, value & 0xFFFF);
  put16(out, at + 2, value >> 16);
}

}  // namespace

std::string bmp_file(int width, int height, int bits_per_pixel, const std::vector<uint32_t>& pixels, bool top_down) {
  size_t bytes_per_pixel = static_cast<size_t>(bits_per_pixel) / 8;
  // BMP rows are padded to a multiple of 4 bytes: 85 pixels of 24 bits take 255 bytes and are
  // stored in 256. The padding keeps the zeros the string is filled with.
  size_t stride = (static_cast<size_t>(width) * bytes_per_pixel + 3) & ~size_t{3};
  size_t offset = 14 + 40;
  std::string file(offset + stride * static_cast<size_t>(height), '\0');
  file[0] = 'B';
  file[1] = 'M';
  put32(file, 2, static_cast<uint32_t>(file.size()));
  put32(file, 10, static_cast<uint32_t>(offset));
  put32(file, 14, 40);
  put32(file, 18, static_cast<uint32_t>(width));
  // A negative height marks rows stored from the top down.
  put32(file, 22, static_cast<uint32_t>(top_down ? -height : height));
  put16(file, 26, 1);
  put16(file, 28, static_cast<uint32_t>(bits_per_pixel));
  for (int y = 0; y < height; ++y) {
    // Bottom-up files hold the last row first: with 4 rows, y 0 goes to file row 3.
    size_t file_row = static_cast<size_t>(top_down ? y : height - 1 - y);
    for (int x = 0; x < width; ++x) {
      uint32_t p = pixels[static_cast<size_t>(y) * width + x];
      size_t at = offset + file_row * stride + static_cast<size_t>(x) * bytes_per_pixel;
      // Writes blue, green, red and, at 32 bits only, alpha.
      for (size_t b = 0; b < bytes_per_pixel; ++b) file[at + b] = static_cast<char>((p >> (8 * b)) & 0xFF);
    }
  }
  return file;
}

void skin_folder::write(const std::string& name, const std::string& bytes) const {
  orx::test::write_binary_file(folder_ / name, bytes);
}

void skin_folder::write_solid_bmp(const std::string& name, int width, int height, uint32_t pixel,
                                  int bits_per_pixel) const {
  write(name, bmp_file(width, height, bits_per_pixel,
                       std::vector<uint32_t>(static_cast<size_t>(width) * height, pixel)));
}

canvas::canvas(int width, int height, COLORREF fill, int bits_per_pixel) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = static_cast<WORD>(bits_per_pixel);
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  dc_ = CreateCompatibleDC(nullptr);
  bitmap_ = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  // The DC's original bitmap is kept because the destructor must select it back: a bitmap cannot
  // be deleted while it is selected.
  previous_ = SelectObject(dc_, bitmap_);
  HBRUSH brush = CreateSolidBrush(fill);
  RECT all{0, 0, width, height};
  FillRect(dc_, &all, brush);
  DeleteObject(brush);
}

canvas::~canvas() {
  SelectObject(dc_, previous_);
  DeleteObject(bitmap_);
  DeleteDC(dc_);
}

std::string canvas::row(int y, int from, int to, const std::vector<std::pair<COLORREF, char>>& legend) const {
  std::string out;
  // Covers from up to but not including to; an empty range gives an empty string.
  for (int x = from; x < to; ++x) {
    COLORREF c = at(x, y);
    char key = '?';
    for (const auto& [colour, character] : legend) {
      // The search does not stop at a match, so the last entry wins if a colour is listed twice.
      if (colour == c) key = character;
    }
    out.push_back(key);
  }
  return out;
}

}  // namespace skin_test

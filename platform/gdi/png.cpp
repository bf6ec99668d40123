// Bitmaps and DC areas saved as 8-bit RGB PNG files (tests, screenshots).
#include "platform/gdi/gdi_internal.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace orx::platform::gdi {
namespace {

// unique_ptr skips its deleter for a null pointer, so fclose never receives the null of a failed
// fopen.
struct file_closer {
  void operator()(FILE* f) const { std::fclose(f); }
};

// Writes rows of 0x00RRGGBB pixels.
bool write_png(const char* path, int width, int height, const std::vector<uint32_t>& pixels) {
  // Runs before fopen so that a rejected call leaves an existing file at path untouched. The
  // caller must supply at least width * height pixels, as the loops below index without a check.
  if (!path || width <= 0 || height <= 0) return false;
  std::unique_ptr<FILE, file_closer> file(std::fopen(path, "wb"));
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  // Three bytes per pixel, reused for every row. It has to exist before setjmp: a longjmp then
  // lands inside its lifetime and the return still frees it.
  std::vector<png_byte> row(static_cast<size_t>(width) * 3);
  // libpng reports errors by longjmp; nothing with a destructor is created
  // between here and the writes below.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_init_io(png, file.get());
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint32_t v = pixels[static_cast<size_t>(y) * width + x];
      // PNG stores red first, so 0x00123456 becomes the bytes 12 34 56; the top byte is dropped.
      row[x * 3] = static_cast<png_byte>(v >> 16);
      row[x * 3 + 1] = static_cast<png_byte>(v >> 8);
      row[x * 3 + 2] = static_cast<png_byte>(v);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  // Late write errors, such as a full disk, show up here; the closer ignores what fclose returns.
  return std::fflush(file.get()) == 0;
}

}  // namespace
}  // namespace orx::platform::gdi

using namespace orx::platform;
using namespace orx::platform::gdi;

BOOL orx_save_bitmap_png(HBITMAP bitmap, const char* path) {
  auto b = bitmap_of(bitmap);
  if (!b) return FALSE;
  std::vector<uint32_t> pixels(static_cast<size_t>(b->width()) * b->height());
  for (int y = 0; y < b->height(); ++y)
    for (int x = 0; x < b->width(); ++x) pixels[static_cast<size_t>(y) * b->width() + x] = b->get(x, y);
  return write_png(path, b->width(), b->height(), pixels);
}

BOOL orx_save_dc_png(HDC dc, const RECT* area, const char* path) {
  auto d = dc_of(dc);
  if (!d) return FALSE;
  RECT b = d->bounds();
  // The area is in logical units and a null one means the whole DC. After conversion it is cut to
  // the bounds, so a device area from -5 to 20 starts at 0.
  RECT r = area ? d->rect_to_device(*area) : b;
  r = RECT{std::max(r.left, b.left), std::max(r.top, b.top), std::min(r.right, b.right), std::min(r.bottom, b.bottom)};
  if (r.left >= r.right || r.top >= r.bottom) return FALSE;
  auto target = d->target();
  POINT o = d->origin();
  int w = r.right - r.left, h = r.bottom - r.top;
  std::vector<uint32_t> pixels(static_cast<size_t>(w) * h);
  // The DC origin turns device coordinates into target ones: with r.left 10 and o.x 3, column 0 is
  // read from x 13.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) pixels[static_cast<size_t>(y) * w + x] = target->get(r.left + x + o.x, r.top + y + o.y);
  return write_png(path, w, h, pixels);
}

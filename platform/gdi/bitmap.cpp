// Bitmaps, DIB sections and the calls that copy bits in and out.
#include "platform/gdi/dib.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace orx::platform::gdi {

// Bitmaps above this many pixels are refused rather than allocated.
constexpr int64_t kMaxPixels = int64_t{1} << 28;

// Checks a header and works out the sizes that the readers of its bits rely on. Anything
// unsupported gives nullopt, so callers need no checks of their own on depth, sign or size.
std::optional<dib_layout> dib_layout_of(const BITMAPINFOHEADER& h) {
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biPlanes != 1) return std::nullopt;
  // INT32_MIN has no positive counterpart, so taking its absolute value below would overflow.
  if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN) return std::nullopt;
  if (h.biCompression != BI_RGB && !(h.biCompression == BI_BITFIELDS && h.biBitCount == 32)) return std::nullopt;
  dib_layout l;
  l.width = h.biWidth;
  l.height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  l.top_down = h.biHeight < 0;
  l.bpp = h.biBitCount;
  if (l.bpp != 1 && l.bpp != 4 && l.bpp != 8 && l.bpp != 24 && l.bpp != 32) return std::nullopt;
  if (static_cast<int64_t>(l.width) * l.height > kMaxPixels) return std::nullopt;
  // Rows are padded to whole 32-bit units. Five pixels at 24 bits are 120 bits, which round up to
  // four units, or 16 bytes.
  l.stride = ((static_cast<size_t>(l.width) * static_cast<size_t>(l.bpp) + 31) / 32) * 4;
  l.image_size = l.stride * static_cast<size_t>(l.height);
  l.header_size = h.biSize;
  if (l.bpp <= 8) {
    size_t max = size_t{1} << l.bpp;
    // A count of 0 stands for the full table, 16 colours at 4 bits per pixel. A count above the
    // full table is refused below.
    l.colours = h.biClrUsed ? h.biClrUsed : max;
    if (l.colours > max) return std::nullopt;
  } else if (h.biCompression == BI_BITFIELDS) {
    l.colours = h.biSize == sizeof(BITMAPINFOHEADER) ? 3 : 0;  // three masks follow
  }
  return l;
}

// The result is always top-down and has 32 bits per pixel, unless a black and white image may stay
// monochrome. bits must hold stride times height bytes.
std::shared_ptr<bitmap_object> dib_to_bitmap(const dib_layout& l, const RGBQUAD* palette, const uint8_t* bits,
                                             bool keep_mono) {
  auto colour_at = [&](size_t index) -> uint32_t {
    // An index past the colour table, or any index without a table, reads as black instead of
    // running off the end.
    if (!palette || index >= l.colours) return 0;
    const RGBQUAD& q = palette[index];
    return q.rgbBlue | (q.rgbGreen << 8) | (static_cast<uint32_t>(q.rgbRed) << 16);
  };
  // The monochrome path copies raw bits and drops the palette, so it is open only to palettes
  // where 0 is black and 1 is white.
  bool mono = keep_mono && l.bpp == 1 && colour_at(0) == 0 && colour_at(1) == 0xFFFFFF;
  auto out = std::make_shared<bitmap_object>(l.width, l.height, mono ? 1 : 32, true, false);
  for (int y = 0; y < l.height; ++y) {
    // Bottom-up images store their last row first, so row 0 of the result comes from the end of
    // the buffer.
    const uint8_t* src = bits + l.stride * static_cast<size_t>(l.top_down ? y : l.height - 1 - y);
    if (mono) {
      // The two row sizes may be padded differently; the smaller one keeps the copy inside both.
      std::memcpy(out->row(y), src, std::min<size_t>(l.stride, static_cast<size_t>(out->stride())));
      continue;
    }
    for (int x = 0; x < l.width; ++x) {
      uint32_t v;
      switch (l.bpp) {
        // The leftmost pixel is the highest bit: x = 10 reads byte 1 shifted right by 5.
        case 1: v = colour_at((src[x >> 3] >> (7 - (x & 7))) & 1); break;
        // Even pixels sit in the high half of the byte, odd ones in the low half.
        case 4: v = colour_at((src[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF); break;
        case 8: v = colour_at(src[x]); break;
        // The bytes lie in the order blue, green, red and become 0x00RRGGBB. The 32-bit case below
        // keeps its top byte as it is.
        case 24: v = src[x * 3] | (src[x * 3 + 1] << 8) | (static_cast<uint32_t>(src[x * 3 + 2]) << 16); break;
        default: std::memcpy(&v, src + x * 4, 4);
      }
      out->set(x, y, v);
    }
  }
  return out;
}

namespace {

std::shared_ptr<bitmap_object> new_bitmap(int width, int height, int bpp, bool top_down, bool dib) {
  // The product is taken in 64 bits, since two large int sides could overflow before the
  // comparison.
  if (width <= 0 || height <= 0 || static_cast<int64_t>(width) * height > kMaxPixels) return nullptr;
  return std::make_shared<bitmap_object>(width, height, bpp, top_down, dib);
}

}  // namespace
}  // namespace orx::platform::gdi

using namespace orx::platform;
using namespace orx::platform::gdi;

HBITMAP WINAPI CreateCompatibleBitmap(HDC dc, int width, int height) {
  auto d = dc_of(dc);
  if (!d) return nullptr;
  // Like Windows: a memory DC holding its stock bitmap gives mono bitmaps.
  int bpp = d->target()->bpp() == 1 ? 1 : 32;
  // Zero sizes give a 1x1 monochrome bitmap, as on Windows.
  auto b = width == 0 || height == 0 ? new_bitmap(1, 1, 1, true, false) : new_bitmap(width, height, bpp, true, false);
  // Negative sizes end here as well as those over the pixel limit.
  if (!b) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return add_handle<HBITMAP>(b);
}

HBITMAP WINAPI CreateBitmap(int width, int height, UINT planes, UINT bpp, const void* bits) {
  // The depths a device-dependent bitmap may have.
  if (planes != 1 || (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto b = new_bitmap(width, height, static_cast<int>(bpp), true, false);
  if (!b) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (bits) {
    // Source rows are WORD-aligned.
    size_t src_stride = b->ddb_stride();
    auto* src = static_cast<const uint8_t*>(bits);
    // Copies whole rows with their padding, so the caller's buffer must hold src_stride times
    // height bytes.
    for (int y = 0; y < height; ++y) std::memcpy(b->row(y), src + src_stride * static_cast<size_t>(y), src_stride);
  }
  return add_handle<HBITMAP>(b);
}

HBITMAP WINAPI CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE, DWORD) {
  // Cleared first so that every failure below leaves the caller with a null pointer.
  if (bits) *bits = nullptr;
  if (!info || usage != DIB_RGB_COLORS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto layout = dib_layout_of(info->bmiHeader);
  // The layout check also accepts 4 and 8 bits per pixel, which sections do not take here.
  if (!layout || (layout->bpp != 24 && layout->bpp != 32 && layout->bpp != 1)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto b = new_bitmap(layout->width, layout->height, layout->bpp, layout->top_down, true);
  if (!b) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (bits) *bits = b->bits();
  return add_handle<HBITMAP>(b);
}

// Works in three ways. Without a buffer and with a bit count of 0 it fills in the header. Without
// a buffer but with a bit count it sets the image size and returns a line count. With a buffer it
// converts the pixels to 24 or 32 bits.
int WINAPI GetDIBits(HDC, HBITMAP bitmap, UINT start, UINT lines, LPVOID bits, LPBITMAPINFO info, UINT usage) {
  auto b = bitmap_of(bitmap);
  if (!b || !info || usage != DIB_RGB_COLORS) return 0;
  BITMAPINFOHEADER& h = info->bmiHeader;
  if (h.biSize < sizeof(BITMAPINFOHEADER)) return 0;
  if (!bits && h.biBitCount == 0) {
    // Describe the bitmap.
    h.biWidth = b->width();
    h.biHeight = b->height();
    h.biPlanes = 1;
    h.biBitCount = static_cast<WORD>(b->bpp());
    h.biCompression = BI_RGB;
    h.biSizeImage = static_cast<DWORD>(b->stride() * b->height());
    h.biClrUsed = 0;
    return 1;
  }
  if (h.biBitCount != 24 && h.biBitCount != 32) return 0;
  // The copy writes full rows of the bitmap, so the header is made to agree with the width really
  // used.
  if (h.biWidth != b->width() && bits) h.biWidth = b->width();
  int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  if (height == 0) height = b->height();
  bool top_down = h.biHeight < 0;
  size_t stride = ((static_cast<size_t>(b->width()) * h.biBitCount + 31) / 32) * 4;
  h.biSizeImage = static_cast<DWORD>(stride * static_cast<size_t>(height));
  h.biCompression = BI_RGB;
  h.biPlanes = 1;
  if (!bits) return static_cast<int>(std::min<UINT>(lines, static_cast<UINT>(b->height())));
  int copied = 0;
  auto* out = static_cast<uint8_t*>(bits);
  for (UINT k = 0; k < lines; ++k) {
    // Scan line index counts from the bottom in bottom-up DIBs.
    int dib_line = static_cast<int>(start + k);
    if (dib_line >= height) break;
    int y = top_down ? dib_line : height - 1 - dib_line;
    // A header taller than the bitmap names rows that do not exist. Their place in the buffer is
    // left untouched and they are not counted.
    if (y >= b->height()) continue;
    // The buffer begins with scan line start, so its rows are counted by k and not by dib_line.
    uint8_t* row = out + stride * k;
    for (int x = 0; x < b->width(); ++x) {
      uint32_t v = b->get(x, y);
      if (h.biBitCount == 32) {
        std::memcpy(row + x * 4, &v, 4);
      } else {
        row[x * 3] = static_cast<uint8_t>(v);
        row[x * 3 + 1] = static_cast<uint8_t>(v >> 8);
        row[x * 3 + 2] = static_cast<uint8_t>(v >> 16);
      }
    }
    ++copied;
  }
  return copied;
}

int WINAPI SetDIBits(HDC, HBITMAP bitmap, UINT start, UINT lines, const void* bits, const BITMAPINFO* info,
                     UINT usage) {
  auto b = bitmap_of(bitmap);
  if (!b || !info || !bits || usage != DIB_RGB_COLORS) return 0;
  auto layout = dib_layout_of(info->bmiHeader);
  if (!layout || layout->width != b->width()) return 0;
  // Limits lines to those left after start. With height 10 and start 8, a request for 5 becomes 2.
  // The inner min keeps a start past the end from wrapping the unsigned subtraction; it gives 0
  // instead.
  lines = std::min<UINT>(lines, static_cast<UINT>(layout->height) - std::min<UINT>(start, layout->height));
  // The caller's buffer holds `lines` rows beginning with scan line `start`.
  dib_layout part = *layout;
  // The shortened height makes the conversion read only the rows the caller supplied, and flip
  // them among themselves.
  part.height = static_cast<int>(lines);
  part.image_size = part.stride * lines;
  // The colour table follows the header, whose length is taken from biSize because longer header
  // versions are accepted.
  auto palette = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(info) + info->bmiHeader.biSize);
  auto rows = dib_to_bitmap(part, layout->bpp <= 8 ? palette : nullptr, static_cast<const uint8_t*>(bits), false);
  for (int k = 0; k < static_cast<int>(lines); ++k) {
    int dib_line = static_cast<int>(start) + k;
    int y = layout->top_down ? dib_line : layout->height - 1 - dib_line;
    int src_y = layout->top_down ? k : static_cast<int>(lines) - 1 - k;
    if (y < 0 || y >= b->height()) continue;
    for (int x = 0; x < b->width(); ++x) {
      uint32_t v = rows->get(x, src_y);
      b->set(x, y, b->bpp() == 1 ? to_mono(v) : v);
    }
  }
  // Counts the scan lines taken from the buffer, including those that fell outside the bitmap.
  return static_cast<int>(lines);
}

LONG WINAPI GetBitmapBits(HBITMAP bitmap, LONG size, LPVOID bits) {
  auto b = bitmap_of(bitmap);
  if (!b || size < 0) return 0;
  size_t stride = b->ddb_stride();
  // A null buffer asks for the size needed to hold all rows.
  if (!bits) return static_cast<LONG>(stride * static_cast<size_t>(b->height()));
  size_t wanted = static_cast<size_t>(size);
  auto* out = static_cast<uint8_t*>(bits);
  size_t done = 0;
  for (int y = 0; y < b->height() && done < wanted; ++y) {
    // The last row may be cut short: a stride of 8 and a size of 20 copy 8, 8 and 4 bytes.
    size_t n = std::min(stride, wanted - done);
    std::memcpy(out + done, b->row(y), n);
    done += n;
  }
  return static_cast<LONG>(done);
}

LONG WINAPI SetBitmapBits(HBITMAP bitmap, DWORD size, const void* bits) {
  auto b = bitmap_of(bitmap);
  if (!b || !bits) return 0;
  size_t stride = b->ddb_stride();
  auto* in = static_cast<const uint8_t*>(bits);
  size_t done = 0;
  // Rows beyond the given size keep their old pixels, and bytes beyond the last row are ignored.
  for (int y = 0; y < b->height() && done < size; ++y) {
    size_t n = std::min<size_t>(stride, size - done);
    std::memcpy(b->row(y), in + done, n);
    done += n;
  }
  return static_cast<LONG>(done);
}

// These are the optional dimensions in tenths of a millimetre, not the pixel size. Windows also
// reports 0 by 0 for a bitmap on which none were set.
BOOL WINAPI GetBitmapDimensionEx(HBITMAP bitmap, LPSIZE size) {
  if (!bitmap_of(bitmap) || !size) return FALSE;
  *size = SIZE{0, 0};
  return TRUE;
}

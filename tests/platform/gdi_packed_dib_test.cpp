// A packed DIB in a block the layer handed out is checked against the
// block's size before its rows are read.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A 32-bpp header claiming width x height, in a block of `bytes`.
HLOCAL packed_dib(int width, int height, size_t bytes) {
  HLOCAL block = LocalAlloc(LPTR, bytes);
  BITMAPINFOHEADER header{};
  header.biSize = sizeof header;
  header.biWidth = width;
  header.biHeight = height;
  header.biPlanes = 1;
  header.biBitCount = 32;
  header.biCompression = BI_RGB;
  std::memcpy(block, &header, sizeof header);
  return block;
}

TEST(gdi_packed_dib, a_pattern_brush_refuses_a_dib_longer_than_its_block) {
  // 56 bytes: the header and four pixels, where 64x64 claims 16 KiB.
  HLOCAL short_block = packed_dib(64, 64, 56);
  SetLastError(0);
  EXPECT_EQ(CreateDIBPatternBrushPt(short_block, DIB_RGB_COLORS), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  LocalFree(short_block);
  // The same header with its rows is a brush.
  HLOCAL whole = packed_dib(2, 2, sizeof(BITMAPINFOHEADER) + 16);
  HBRUSH brush = CreateDIBPatternBrushPt(whole, DIB_RGB_COLORS);
  EXPECT_NE(brush, nullptr);
  DeleteObject(brush);
  LocalFree(whole);
}

}  // namespace

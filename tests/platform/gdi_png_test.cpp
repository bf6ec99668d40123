// PNG output read back by Python's standard library.
#include <gtest/gtest.h>
#include <windows.h>

#include "tests/support/tools.h"

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// The process id keeps test runs going on at the same time from writing to each other's files.
std::string temp_path(const char* name) {
  return std::string(::testing::TempDir()) + "/orx_gdi_" + std::to_string(getpid()) + "_" + name;
}

TEST(GdiPng, BitmapAndDcAreaReadableByPython) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateBitmap(3, 2, 1, 32, nullptr);
  HGDIOBJ old = SelectObject(dc, bmp);
  SetPixel(dc, 0, 0, RGB(255, 0, 0));
  SetPixel(dc, 1, 0, RGB(0, 255, 0));
  SetPixel(dc, 2, 0, RGB(0, 0, 255));
  SetPixel(dc, 0, 1, RGB(1, 2, 3));
  std::string path = temp_path("bitmap.png");
  ASSERT_TRUE(orx_save_bitmap_png(bmp, path.c_str()));
  std::string out = orx::test::tool_output("python3 " ORX_SOURCE_DIR "/tests/fixtures/gdi/read_png.py " + path);
  // The reader prints width and height, then one line of RGB hex per row. RGB(1, 2, 3) appears as
  // 010203, and the two pixels not set in that row read as zeros.
  EXPECT_EQ(out, "3 2\nff000000ff000000ff\n010203000000000000\n");
  // Right and bottom are exclusive, so this is the 2x1 area holding the green and blue pixels.
  RECT area{1, 0, 3, 1};
  ASSERT_TRUE(orx_save_dc_png(dc, &area, path.c_str()));
  EXPECT_EQ(orx::test::tool_output("python3 " ORX_SOURCE_DIR "/tests/fixtures/gdi/read_png.py " + path), "2 1\n00ff000000ff\n");
  std::remove(path.c_str());
  // Neither an unwritable path nor a null bitmap may report success.
  EXPECT_FALSE(orx_save_bitmap_png(bmp, "/nonexistent-dir/x.png"));
  EXPECT_FALSE(orx_save_bitmap_png(nullptr, path.c_str()));
  SelectObject(dc, old);
  DeleteObject(bmp);
  DeleteDC(dc);
}

}  // namespace

// PNG output read back by Python's standard library.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

std::string run(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, n);
  return out;
}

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
  std::string out = run("python3 " ORX_SOURCE_DIR "/tests/fixtures/gdi/read_png.py " + path);
  EXPECT_EQ(out, "3 2\nff000000ff000000ff\n010203000000000000\n");
  RECT area{1, 0, 3, 1};
  ASSERT_TRUE(orx_save_dc_png(dc, &area, path.c_str()));
  EXPECT_EQ(run("python3 " ORX_SOURCE_DIR "/tests/fixtures/gdi/read_png.py " + path), "2 1\n00ff000000ff\n");
  std::remove(path.c_str());
  EXPECT_FALSE(orx_save_bitmap_png(bmp, "/nonexistent-dir/x.png"));
  EXPECT_FALSE(orx_save_bitmap_png(nullptr, path.c_str()));
  SelectObject(dc, old);
  DeleteObject(bmp);
  DeleteDC(dc);
}

}  // namespace

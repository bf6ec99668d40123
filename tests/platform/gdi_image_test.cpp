// BMP and ICO loading from files written by a Python generator; malformed
// files fail cleanly; stock icons.
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/kernel/resource_table.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tools.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

namespace {

// The fixtures are written once per process into a folder removed at exit.
std::string folder() {
  // Both statics are built on the first call, in this order, because the lambda below reads the
  // folder's path. The folder object has to be static: its removal must wait until the tests have
  // finished reading from it.
  static const orx::test::temp_folder fixtures;
  static const std::string path = [] {
    std::string p = fixtures.path().string();
    orx::test::run_tool("python3 " ORX_SOURCE_DIR "/tests/fixtures/gdi/make_images.py " + p);
    return p;
  }();
  return path;
}

std::string file(const std::string& name) { return folder() + "/" + name; }

// Entry i steps each channel by its own stride, and the mask wraps it into a byte. Entry 1 is
// RGB(47, 111, 83); entry 7 has red 7 * 37 + 10 = 269, which wraps to 13. Loaded pixels are
// compared with this formula exactly, so the images and the formula have to change together.
COLORREF palette_colour(int i) {
  return RGB((i * 37 + 10) & 255, (i * 91 + 20) & 255, (i * 53 + 30) & 255);
}
// Red follows x and green follows y, so swapped axes or flipped rows show up as wrong colours. Red
// wraps from x = 7 (280 gives 24) and green from y = 4 (320 gives 64), both of which the 8x8 icons
// reach.
COLORREF direct_colour(int x, int y) { return RGB(40 * x & 255, 80 * y & 255, 100 + x + y); }
// Up to 8 bpp a pixel is a palette index, x + 2y taken modulo the palette size. Pixel (4, 2) has
// the sum 8, which is entry 0 at 1 bpp and entry 8 at 4 and 8 bpp. Above 8 bpp the colour comes
// from the position directly.
COLORREF expected(int bpp, int x, int y) {
  return bpp <= 8 ? palette_colour((x + 2 * y) % (1 << bpp)) : direct_colour(x, y);
}

// A bitmap selected into a fresh DC for reading.
struct selected {
  HDC dc;
  // Declared after dc because its initialiser selects into dc, and members are initialised in
  // declaration order.
  HGDIOBJ old;
  explicit selected(HBITMAP b) : dc(CreateCompatibleDC(nullptr)), old(SelectObject(dc, b)) {}
  ~selected() {
    SelectObject(dc, old);
    DeleteDC(dc);
  }
};

// With cx and cy at 0 and no LR_DEFAULTSIZE, the image keeps the size stored in the file. The
// result is null on failure; otherwise the caller owns the bitmap and frees it with DeleteObject.
HBITMAP load_bitmap(const std::string& name, int cx = 0, int cy = 0, UINT flags = 0) {
  return static_cast<HBITMAP>(LoadImageA(nullptr, file(name).c_str(), IMAGE_BITMAP, cx, cy, LR_LOADFROMFILE | flags));
}

TEST(GdiImage, BitmapsOfEveryDepthAndRowOrder) {
  for (int bpp : {1, 4, 8, 24, 32}) {
    // Both row orders must give the same picture, since GetPixel and expected() count y from the
    // top.
    for (const char* order : {"bu", "td"}) {
      std::string name = "bmp_" + std::to_string(bpp) + "_" + order + ".bmp";
      HBITMAP b = load_bitmap(name);
      ASSERT_NE(b, nullptr) << name;
      BITMAP bm{};
      GetObject(b, sizeof bm, &bm);
      // A width of 5 makes row padding matter: at 24 bpp a row is 15 bytes of pixels stored in 16,
      // so a loader that ignored the padding would shift the second row.
      EXPECT_EQ(bm.bmWidth, 5) << name;
      EXPECT_EQ(bm.bmHeight, 3) << name;
      selected s(b);
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(GetPixel(s.dc, x, y), expected(bpp, x, y)) << name << " " << x << "," << y;
      DeleteObject(b);
    }
  }
}

TEST(GdiImage, LoadTransparentAndRequestedSize) {
  HBITMAP b = load_bitmap("bmp_8_bu.bmp", 0, 0, LR_LOADTRANSPARENT);
  ASSERT_NE(b, nullptr);
  {
    // The inner scope takes the bitmap out of the DC before DeleteObject, which does not delete a
    // bitmap that is still selected.
    selected s(b);
    // Palette entry 0 (the first pixel's) becomes the window colour.
    EXPECT_EQ(GetPixel(s.dc, 0, 0), RGB(255, 255, 255));
    // Index 1 keeps its RGB(47, 111, 83), so just the first pixel's entry was replaced and not the
    // whole palette.
    EXPECT_EQ(GetPixel(s.dc, 1, 0), palette_colour(1));
  }
  DeleteObject(b);
  // Asking for 10x6 doubles the 5x3 image. Pixel (1, 1) must still be source (0, 0), and (9, 5)
  // source (4, 2), with their exact colours, so the stretch repeats pixels and does not blend
  // them.
  HBITMAP big = load_bitmap("bmp_24_td.bmp", 10, 6);
  ASSERT_NE(big, nullptr);
  BITMAP bm{};
  GetObject(big, sizeof bm, &bm);
  EXPECT_EQ(bm.bmWidth, 10);
  EXPECT_EQ(bm.bmHeight, 6);
  {
    selected s(big);
    EXPECT_EQ(GetPixel(s.dc, 1, 1), direct_colour(0, 0));
    EXPECT_EQ(GetPixel(s.dc, 9, 5), direct_colour(4, 2));
  }
  DeleteObject(big);
}

TEST(GdiImage, IconsOfEveryDepthDrawWithTheirMask) {
  for (int bpp : {4, 8, 24, 32}) {
    std::string name = "ico_" + std::to_string(bpp) + ".ico";
    HICON icon = static_cast<HICON>(LoadImageA(nullptr, file(name).c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE));
    ASSERT_NE(icon, nullptr) << name;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP canvas = CreateBitmap(8, 8, 1, 32, nullptr);
    HGDIOBJ old = SelectObject(dc, canvas);
    RECT all{0, 0, 8, 8};
    // The background has to be known, because masked pixels combine with what is already on the
    // canvas.
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    // Zero width and height without DI_DEFAULTSIZE draw the icon at its own 8x8 size.
    ASSERT_TRUE(DrawIconEx(dc, 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL));
    for (int y = 0; y < 8; ++y) {
      // Masked pixels: AND then XOR with the image (alpha icons blend instead).
      COLORREF masked = bpp == 32 ? RGB(255, 255, 255) : (~expected(bpp, 0, y) & 0xFFFFFF);
      // In column 0 the AND mask keeps the white canvas and the XOR then inverts the image colour:
      // at 8 bpp, row 0, RGB(10, 20, 30) becomes RGB(245, 235, 225). In the 32-bpp icon the alpha
      // leaves the canvas white.
      EXPECT_EQ(GetPixel(dc, 0, y), masked) << name;
      for (int x = 1; x < 8; ++x) {
        EXPECT_EQ(GetPixel(dc, x, y), expected(bpp, x, y)) << name << " " << x << "," << y;
      }
    }
    ICONINFO info{};
    // GetIconInfo hands out new bitmaps that the caller must delete, apart from the icon itself.
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAP bm{};
    GetObject(info.hbmColor, sizeof bm, &bm);
    EXPECT_EQ(bm.bmWidth, 8);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    SelectObject(dc, old);
    DeleteObject(canvas);
    DeleteDC(dc);
    EXPECT_TRUE(DestroyIcon(icon));
  }
  // The same zero size with LR_DEFAULTSIZE means the system icon size, so the 8-pixel image comes
  // back 32 wide.
  HICON sized = static_cast<HICON>(LoadImageA(nullptr, file("ico_24.ico").c_str(), IMAGE_ICON, 0, 0,
                                              LR_LOADFROMFILE | LR_DEFAULTSIZE));
  ASSERT_NE(sized, nullptr);
  ICONINFO info{};
  GetIconInfo(sized, &info);
  BITMAP bm{};
  GetObject(info.hbmColor, sizeof bm, &bm);
  EXPECT_EQ(bm.bmWidth, 32);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  DestroyIcon(sized);
}

TEST(GdiImage, MalformedFilesFailCleanly) {
  const char* bitmaps[] = {"bad_truncated.bmp",   "bad_huge_size.bmp",      "bad_negative_width.bmp",
                           "bad_zero_height.bmp", "bad_offset_past_end.bmp", "bad_header_size.bmp",
                           "bad_colour_count.bmp", "bad_depth.bmp",          "bad_magic.bmp",
                           "bad_empty.bmp",       "missing.bmp"};
  for (const char* name : bitmaps) EXPECT_EQ(load_bitmap(name), nullptr) << name;
  // The last name is a good bitmap that loads in the first test; here it must fail because an icon
  // is asked for.
  const char* icons[] = {"bad_truncated.ico", "bad_count.ico", "bad_entry_offset.ico", "bad_entry_size.ico",
                         "bad_odd_height.ico", "bad_negative_height.ico", "bmp_24_bu.bmp"};
  for (const char* name : icons)
    EXPECT_EQ(LoadImageA(nullptr, file(name).c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE), nullptr) << name;
}

// Every shorter prefix of a good file is refused, without reading past it.
TEST(GdiImage, EveryTruncationOfGoodFilesFails) {
  for (const char* name : {"bmp_8_bu.bmp", "bmp_32_td.bmp", "ico_8.ico", "ico_32.ico"}) {
    std::ifstream in(file(name), std::ios::binary);
    std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // With no data the loop below would run zero times and the test would pass without checking
    // anything.
    ASSERT_FALSE(data.empty());
    // The type comes from the source name, because each prefix is written to cut.bin, whose name
    // does not carry it.
    UINT type = std::string(name).ends_with(".ico") ? IMAGE_ICON : IMAGE_BITMAP;
    std::string cut = file("cut.bin");
    // Starts with an empty file and stops one byte short of the whole, which would load.
    for (size_t n = 0; n < data.size(); ++n) {
      {
        // The inner scope closes the stream, so the bytes are in the file before LoadImageA opens
        // it.
        std::ofstream out(cut, std::ios::binary | std::ios::trunc);
        out.write(data.data(), static_cast<std::streamsize>(n));
      }
      HANDLE h = LoadImageA(nullptr, cut.c_str(), type, 0, 0, LR_LOADFROMFILE);
      EXPECT_EQ(h, nullptr) << name << " cut at " << n;
      if (h) (type == IMAGE_ICON) ? DestroyIcon(static_cast<HICON>(h)) : DeleteObject(h);
    }
    std::remove(cut.c_str());
  }
}

std::vector<BYTE> bytes_of(const std::string& name) {
  std::ifstream in(file(name), std::ios::binary);
  return std::vector<BYTE>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(GdiImage, BitmapsAndIconsFromTheProgramsResources) {
  using orx::platform::register_resource;
  using orx::platform::resource_key;
  // A bitmap resource is the file without its 14-byte file header.
  std::vector<BYTE> bmp = bytes_of("bmp_8_bu.bmp");
  // Type 2 is RT_BITMAP. The span views the bytes in bmp without owning them, so bmp stays in
  // scope for the loads below.
  register_resource(nullptr, resource_key(WORD{2}), resource_key(WORD{7101}),
                    std::span<const BYTE>(bmp.data() + 14, bmp.size() - 14));
  HBITMAP b = static_cast<HBITMAP>(LoadImageA(nullptr, MAKEINTRESOURCEA(7101), IMAGE_BITMAP, 0, 0, 0));
  ASSERT_NE(b, nullptr);
  {
    selected s(b);
    // The file header that held the offset of the pixels is gone, so the loader has to work it out
    // from the info header and the palette. A wrong offset would change these pixels, which use
    // entries 4 to 8.
    for (int x = 0; x < 5; ++x) EXPECT_EQ(GetPixel(s.dc, x, 2), expected(8, x, 2));
  }
  DeleteObject(b);
  register_resource(nullptr, resource_key(WORD{2}), resource_key(WORD{7102}),
                    std::span<const BYTE>(bmp.data() + 14, 30));  // cut inside the header
  EXPECT_EQ(LoadImageA(nullptr, MAKEINTRESOURCEA(7102), IMAGE_BITMAP, 0, 0, 0), nullptr);
  EXPECT_EQ(LoadImageA(nullptr, MAKEINTRESOURCEA(7199), IMAGE_BITMAP, 0, 0, 0), nullptr);

  // An icon group naming one RT_ICON image, made from the ICO file.
  std::vector<BYTE> ico = bytes_of("ico_24.ico");
  // An ICO file has a 6-byte header and then 16-byte entries, with the image's size at byte 8 of
  // an entry and its offset at byte 12.
  const BYTE* entry = ico.data() + 6;
  // Little-endian, low byte first. The top byte is cast because shifting a value of 128 or more
  // left by 24 would not fit a signed int.
  uint32_t size = entry[8] | (entry[9] << 8) | (entry[10] << 16) | (static_cast<uint32_t>(entry[11]) << 24);
  uint32_t offset = entry[12] | (entry[13] << 8) | (entry[14] << 16) | (static_cast<uint32_t>(entry[15]) << 24);
  register_resource(nullptr, resource_key(WORD{3}), resource_key(WORD{7201}),
                    std::span<const BYTE>(ico.data() + offset, size));
  // A group entry shares its first 12 bytes with a file entry, but ends in a 2-byte id where the
  // file has a 4-byte offset. One entry therefore makes 6 + 12 + 2 = 20 bytes.
  std::vector<BYTE> group(ico.begin(), ico.begin() + 6 + 12);
  group.push_back(0x21);  // RT_ICON id 7201, little-endian
  group.push_back(0x1C);
  // Type 14 is RT_GROUP_ICON. Loads name the group's id, 7202, and the group leads to image 7201.
  register_resource(nullptr, resource_key(WORD{14}), resource_key(WORD{7202}), group);
  HICON icon = LoadIconA(nullptr, MAKEINTRESOURCEA(7202));
  ASSERT_NE(icon, nullptr);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(icon, &info));
  BITMAP bm{};
  GetObject(info.hbmColor, sizeof bm, &bm);
  EXPECT_EQ(bm.bmWidth, 32);  // LoadIcon gives the default size
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  DestroyIcon(icon);
  HICON small = static_cast<HICON>(LoadImageA(nullptr, MAKEINTRESOURCEA(7202), IMAGE_ICON, 0, 0, 0));
  ASSERT_NE(small, nullptr);
  GetIconInfo(small, &info);
  GetObject(info.hbmColor, sizeof bm, &bm);
  EXPECT_EQ(bm.bmWidth, 8);  // its own size
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  DestroyIcon(small);
}

TEST(GdiImage, StockIcons) {
  for (LPCSTR id : {IDI_HAND, IDI_QUESTION, IDI_EXCLAMATION, IDI_ASTERISK, IDI_APPLICATION}) {
    HICON icon = LoadIconA(nullptr, id);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(LoadIconA(nullptr, id), icon);  // shared
    // Destroying a shared icon reports success but leaves it alive, so the next load returns the
    // same handle.
    EXPECT_TRUE(DestroyIcon(icon));
    EXPECT_EQ(LoadIconA(nullptr, id), icon);
  }
  HICON hand = static_cast<HICON>(LoadImageA(nullptr, IDI_HAND, IMAGE_ICON, 0, 0, LR_SHARED));
  ASSERT_NE(hand, nullptr);
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP canvas = CreateBitmap(32, 32, 1, 32, nullptr);
  HGDIOBJ old = SelectObject(dc, canvas);
  RECT all{0, 0, 32, 32};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  DrawIcon(dc, 0, 0, hand);
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(255, 255, 255));  // outside the disc
  // Column 5 on the middle row lies just inside the left edge of the disc.
  EXPECT_EQ(GetRValue(GetPixel(dc, 5, 16)), 0xE0);     // red disc
  SelectObject(dc, old);
  DeleteObject(canvas);
  DeleteDC(dc);
  // 5 is neither a stock icon id nor a group registered by these tests.
  EXPECT_EQ(LoadIconA(nullptr, MAKEINTRESOURCEA(5)), nullptr);
}

}  // namespace

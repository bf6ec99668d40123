/*
 * Checks image lists from creation to destruction by drawing into a memory bitmap and reading the
 * pixels back. The drawing test cuts a strip into two images, draws them over a green background
 * and looks at masked, opaque and outside pixels. The other tests go by return values: indexes for
 * added or replaced icons, and -1, null or FALSE for bad input. Bitmaps stay the caller's after
 * they are added, so the tests delete them separately from the list.
 */
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

namespace {

// A memory DC with a 32-bit bitmap, for reading drawn pixels back.
class canvas {
 public:
  // A bitmap created without bits has undefined contents, so each pixel is filled before anything
  // is drawn.
  canvas(int cx, int cy, COLORREF fill) : dc_(CreateCompatibleDC(nullptr)), bitmap_(CreateBitmap(cx, cy, 1, 32, nullptr)) {
    previous_ = SelectObject(dc_, bitmap_);
    for (int y = 0; y < cy; ++y) {
      for (int x = 0; x < cx; ++x) SetPixel(dc_, x, y, fill);
    }
  }
  ~canvas() {
    // A bitmap cannot be deleted while it is selected into a DC, so the previous one goes back
    // first.
    SelectObject(dc_, previous_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  // A copy would delete the same DC and bitmap a second time.
  canvas(const canvas&) = delete;
  canvas& operator=(const canvas&) = delete;
  HDC dc() const { return dc_; }
  // Outside the bitmap GetPixel gives CLR_INVALID, which the mask turns into 0xFFFFFF, the same as
  // white.
  COLORREF at(int x, int y) const { return GetPixel(dc_, x, y) & 0xFFFFFF; }

 private:
  HDC dc_;
  HBITMAP bitmap_;
  HGDIOBJ previous_;
};

// COLORREF keeps red in the low byte, the reverse of the 32-bit pixels in the strip, where red is
// 0x00FF0000.
constexpr COLORREF red = 0x0000FF, blue = 0xFF0000, green = 0x00FF00;

TEST(ImageListTest, AStripBecomesImagesDrawnThroughTheirMask) {
  HIMAGELIST list = ImageList_Create(4, 4, ILC_COLOR24 | ILC_MASK, 2, 2);
  ASSERT_NE(list, nullptr);
  // Two 4x4 images side by side: red, then blue, 32-bit BGRA rows, top down.
  DWORD pixels[4 * 8];
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 8; ++x) pixels[y * 8 + x] = x < 4 ? 0x00FF0000u : 0x000000FFu;
  }
  HBITMAP strip = CreateBitmap(8, 4, 1, 32, pixels);
  // The mask's top-left pixel of each image is transparent (rows WORD-aligned).
  const BYTE mask_bits[] = {0x88, 0, 0, 0, 0, 0, 0, 0};
  HBITMAP mask = CreateBitmap(8, 4, 1, 1, mask_bits);
  ASSERT_NE(strip, nullptr);
  ASSERT_NE(mask, nullptr);
  // The result is the index of the first image added; a width of 8 divided by 4 gives two.
  EXPECT_EQ(ImageList_Add(list, strip, mask), 0);
  EXPECT_EQ(ImageList_GetImageCount(list), 2);
  int cx = 0, cy = 0;
  EXPECT_TRUE(ImageList_GetIconSize(list, &cx, &cy));
  EXPECT_EQ(cx, 4);
  EXPECT_EQ(cy, 4);

  canvas target(10, 10, green);
  EXPECT_TRUE(ImageList_Draw(list, 0, target.dc(), 0, 0, ILD_NORMAL));
  // Drawn at 5, the image covers 5 to 8 in both directions, so (8, 8) is its last pixel and (9, 9)
  // keeps the background.
  EXPECT_TRUE(ImageList_Draw(list, 1, target.dc(), 5, 5, ILD_NORMAL));
  EXPECT_EQ(target.at(0, 0), green);  // masked out
  EXPECT_EQ(target.at(1, 1), red);
  EXPECT_EQ(target.at(5, 5), green);
  EXPECT_EQ(target.at(8, 8), blue);
  EXPECT_EQ(target.at(9, 9), green);  // outside the image
  EXPECT_FALSE(ImageList_Draw(list, 2, target.dc(), 0, 0, ILD_NORMAL));

  DeleteObject(strip);
  DeleteObject(mask);
  EXPECT_TRUE(ImageList_Destroy(list));
  EXPECT_FALSE(ImageList_Destroy(list));
  EXPECT_EQ(ImageList_GetImageCount(list), 0);
}

TEST(ImageListTest, IconsAreCopiedInAndCanBeReplaced) {
  HIMAGELIST list = ImageList_Create(16, 16, ILC_COLOR24 | ILC_MASK, 1, 1);
  ASSERT_NE(list, nullptr);
  HICON icon = LoadIconA(nullptr, IDI_APPLICATION);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(ImageList_AddIcon(list, icon), 0);
  EXPECT_EQ(ImageList_AddIcon(list, icon), 1);
  EXPECT_EQ(ImageList_ReplaceIcon(list, 0, icon), 0);
  // Index 5 is past the two images. On the next line -1 would append, but there is no icon to
  // append.
  EXPECT_EQ(ImageList_ReplaceIcon(list, 5, icon), -1);
  EXPECT_EQ(ImageList_ReplaceIcon(list, -1, nullptr), -1);
  EXPECT_EQ(ImageList_GetImageCount(list), 2);
  EXPECT_TRUE(ImageList_Destroy(list));
}

TEST(ImageListTest, BadSizesAndHandlesAreRefused) {
  EXPECT_EQ(ImageList_Create(0, 16, ILC_COLOR24, 1, 1), nullptr);
  EXPECT_EQ(ImageList_Add(nullptr, nullptr, nullptr), -1);
  HIMAGELIST list = ImageList_Create(16, 16, ILC_COLOR24, 1, 1);
  // 8 / 16 leaves no whole image, so the add fails instead of padding the bitmap.
  HBITMAP narrow = CreateBitmap(8, 16, 1, 32, nullptr);  // narrower than one image
  EXPECT_EQ(ImageList_Add(list, narrow, nullptr), -1);
  DeleteObject(narrow);
  ImageList_Destroy(list);
}

}  // namespace

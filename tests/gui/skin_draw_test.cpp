// Skin drawing checked by pixels on layer bitmaps: drawing lists with Bit,
// Stretch, Mask and Alpha elements, anchors and state frames; alpha blending
// over 32- and 24-bit destinations with clipping and saturation; corner
// masks; textures on a baseline; resampling; the off-screen buffer.
#include <gtest/gtest.h>

#include <chrono>

#include "client/gui/offscreen-dc.h"
#include "client/gui/skin-draw.h"
#include "client/gui/skin-store.h"
#include "tests/gui/support/skin_fixtures.h"

namespace {

using skin_test::canvas;

constexpr COLORREF white = RGB(255, 255, 255), red = RGB(255, 0, 0), green = RGB(0, 255, 0),
                   blue = RGB(0, 0, 255), black = RGB(0, 0, 0);
const std::vector<std::pair<COLORREF, char>> legend{
    {white, 'w'}, {red, 'r'}, {green, 'g'}, {blue, 'b'}, {black, 'k'}};

std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// A window of 120 x 10 client pixels with a child control 3 at x 40, and
// the drawing textures of these tests in the process store.
class SkinDraw : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static skin_test::skin_folder folder;
    // Two 30 x 4 frames side by side: red|green halves, then all blue.
    std::vector<uint32_t> frames(60 * 4);
    // Frame 0 covers columns 0 to 29 and frame 1 columns 30 to 59, so the step "30,0" in skin.txt
    // moves one frame to the right per state.
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 60; ++x) frames[y * 60 + x] = x < 15 ? 0xFFFF0000 : x < 30 ? 0xFF00FF00 : 0xFF0000FF;
    folder.write("frames.bmp", skin_test::bmp_file(60, 4, 24, frames));
    folder.write_solid_bmp("blue.bmp", 1, 1, 0x000000FF);
    folder.write("keyed.bmp", skin_test::bmp_file(4, 1, 24, {0xFF00FF, 0x0000FF, 0x0000FF, 0xFF00FF}));
    // As alpha, red, green, blue: opaque black, fully transparent, half-transparent black, and a
    // pixel with alpha 0x80 but full white colour, which makes the blend exceed 255.
    folder.write("alpha.bmp",
                 skin_test::bmp_file(4, 1, 32, {0xFF000000, 0x00000000, 0x80000000, 0x80FFFFFF}));
    folder.write("4x2.bmp", skin_test::bmp_file(4, 2, 32, std::vector<uint32_t>(8, 0xFF00FF00)));
    // An element's four numbers are left, top, width and height: "3.Left+4,0,10,1" is 10 wide from
    // x 44. With ABS the third is a right edge instead, so "5,0,Right+ABS,1" ends at the window's
    // 120 and not at 125.
    folder.write("skin.txt",
                 "texture paint_frames frames.bmp 30,4 30,0\n"
                 "texture paint_blue blue.bmp 1,1 0,0\n"
                 "texture paint_keyed keyed.bmp 4,1 0,0\n"
                 "mask paint_keyed_mask paint_keyed 4,1 0,0\n"
                 "texture paint_alpha alpha.bmp 4,1 0,0\n"
                 "texture paint_zero blue.bmp 0,0 0,0\n"
                 "texture 4721 4x2.bmp 2,2 2,0\n"
                 "texture 4722 frames.bmp 30,4 30,0\n"
                 "Blt paint_bit paint_frames Bit 0,0,100,4 0,0\n"
                 "Blt paint_abs paint_blue Bit 5,0,Right+ABS,1 0,0\n"
                 "Blt paint_child paint_blue Bit 3.Left+4,0,10,1 0,0\n"
                 "Blt paint_stretch paint_frames Stretch 0,0,60,4 0,0,30,4\n"
                 "Blt paint_mask paint_keyed Mask 0,0,4,1 0,0 paint_keyed_mask/0,0\n"
                 "Blt paint_alpha paint_alpha Alpha 0,0,4,1 0,0\n"
                 "Blt paint_zero paint_zero Bit 0,0,50,5 0,0\n"
                 "Blt paint_huge paint_blue Bit -1000000000,0,2000000000,2000000000 0,0\n");
    load_skin_data(folder.path(), "skin.txt", true);
  }

  void SetUp() override {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"skin_draw_test";
    RegisterClassW(&wc);
    // A borderless popup has a client area as large as itself, so Right stands for 120. It stays
    // hidden: the window supplies coordinates and the drawing goes to canvases.
    window_ = CreateWindowExW(0, wc.lpszClassName, u"", WS_POPUP, 0, 0, 120, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    // For a child window the menu argument is its control id, the 3 that "3.Left" looks up.
    // Destroying the parent in TearDown() destroys it too.
    CreateWindowExW(0, u"Static", u"", WS_CHILD, 40, 1, 20, 2, window_, reinterpret_cast<HMENU>(3), nullptr,
                    nullptr);
  }
  void TearDown() override { DestroyWindow(window_); }

  HWND window_ = nullptr;
};

TEST_F(SkinDraw, BitTilesFramesAndStatesPickFrames) {
  canvas c(140, 6);
  // The area of 100 pixels takes three whole 30 pixel frames and the first 10 columns, all red, of
  // a fourth. It is 4 high, so row 4 stays white.
  paint_skin_elements(window_, c.dc(), "paint_bit", 0, true);
  EXPECT_EQ(c.row(0, 0, 110, legend), repeat(std::string(15, 'r') + std::string(15, 'g'), 3) + std::string(10, 'r') +
                                           std::string(10, 'w'));
  EXPECT_EQ(c.row(4, 0, 10, legend), std::string(10, 'w'));
  canvas state(140, 6);
  // State 1 reads from column 30 of the bitmap, and the tiling repeats that frame alone, or other
  // colours would show.
  paint_skin_elements(window_, state.dc(), "paint_bit", 1, true);
  EXPECT_EQ(state.row(3, 0, 101, legend), std::string(100, 'b') + "w");
}

TEST_F(SkinDraw, AnchorsFollowTheWindowAndChildControls) {
  canvas c(140, 3);
  paint_skin_elements(window_, c.dc(), "paint_abs", 0, true);
  EXPECT_EQ(c.row(0, 0, 125, legend), std::string(5, 'w') + std::string(115, 'b') + std::string(5, 'w'));
  canvas child(140, 3);
  paint_skin_elements(window_, child.dc(), "paint_child", 0, true);
  EXPECT_EQ(child.row(0, 40, 58, legend), "wwww" + std::string(10, 'b') + "wwww");
}

TEST_F(SkinDraw, StretchMaskAndAlphaElements) {
  canvas stretched(80, 4);
  paint_skin_elements(window_, stretched.dc(), "paint_stretch", 0, true);
  // 30 source columns fill 60, so x 10 comes from column 5 and x 50 from column 25. Both are far
  // from the seam at x 30, where smoothing could mix the colours.
  EXPECT_EQ(stretched.at(10, 1), red);
  EXPECT_EQ(stretched.at(50, 1), green);
  EXPECT_EQ(stretched.at(61, 1), white);

  canvas masked(6, 1);
  paint_skin_elements(window_, masked.dc(), "paint_mask", 0, true);
  EXPECT_EQ(masked.row(0, 0, 6, legend), "wbbwww");

  for (int bits : {32, 24}) {
    canvas blended(6, 1, white, bits);
    paint_skin_elements(window_, blended.dc(), "paint_alpha", 0, true);
    EXPECT_EQ(blended.at(0, 0), black) << bits;  // alpha 255, colour 0
    EXPECT_EQ(blended.at(1, 0), white) << bits;  // alpha 0 keeps the destination
    // Alpha 128 leaves 127 of 255 parts of the white destination, and the black source adds
    // nothing.
    EXPECT_EQ(blended.at(2, 0), RGB(127, 127, 127)) << bits;
    EXPECT_EQ(blended.at(3, 0), white) << bits;  // 127 + 255 saturates
    EXPECT_EQ(blended.at(4, 0), white) << bits;
  }
}

TEST_F(SkinDraw, EmptyFramesAndHugeAreasFinish) {
  canvas c(60, 6);
  // A 0 x 0 frame gives a tiling loop nothing to advance by, so the draw must end without
  // painting.
  paint_skin_elements(window_, c.dc(), "paint_zero", 0, true);
  EXPECT_EQ(c.row(0, 0, 60, legend), std::string(60, 'w'));
  auto start = std::chrono::steady_clock::now();
  // The area spans x -1000000000 to 1000000000 with a 1 x 1 texture, while the canvas shows 60 x 6
  // pixels of it. Visiting each tile would far exceed the time limit.
  paint_skin_elements(window_, c.dc(), "paint_huge", 0, true);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(c.row(5, 0, 60, legend), std::string(60, 'b'));
  paint_skin_elements(window_, c.dc(), "paint_no_such_list", 0, true);
}

TEST(SkinAlpha, BlendsAreClippedToBothImages) {
  skin_pixels pixels;
  pixels.width = 2;
  pixels.height = 2;
  pixels.data.assign(4, 0xFF0000FF);
  HBITMAP bitmap = create_pixel_bitmap(pixels);
  // This holder must live through the blends: it keeps the pixels registered for the bitmap, and
  // blending depends on them.
  auto image = skin_image::adopt(bitmap, pixels);
  canvas c(4, 4);
  // Source offsets past the source and areas past the canvas draw what fits.
  alpha_blend_texture(c.dc(), 0, 0, 4, 4, bitmap, 5, 5);
  // Drawn at (-1, -1), source pixel (1, 1) lands on (0, 0) and the other three fall off the
  // canvas.
  alpha_blend_texture(c.dc(), -1, -1, 4, 4, bitmap, 0, 0);
  alpha_blend_texture(c.dc(), 3, 3, 100, 100, bitmap, 1, 1);
  alpha_blend_texture(c.dc(), 0, 0, 4, 4, bitmap, -1000000, 0);
  EXPECT_EQ(c.row(0, 0, 4, legend), "bwww");
  EXPECT_EQ(c.row(1, 0, 4, legend), "wwww");
  EXPECT_EQ(c.row(3, 0, 4, legend), "wwwb");

  // Into an off-screen DIB, whose last row and column are its margin.
  canvas target(6, 6);
  {
    RECT area{2, 2, 6, 6};
    offscreen_dc buffer(target.dc(), &area, true);
    ASSERT_NE(buffer.dib_bits(), nullptr);
    // Coordinates are the target's: source pixel (1, 1) lands on (2, 2), the buffer's first pixel.
    // The next call shows only at (4, 4), because row and column 5 are margin.
    alpha_blend_offscreen(buffer, 1, 1, 10, 10, bitmap, 0, 0);
    alpha_blend_offscreen(buffer, 4, 4, 10, 10, bitmap, 0, 0);
  }
  EXPECT_EQ(target.row(2, 0, 6, legend), "wwbwww");
  EXPECT_EQ(target.row(3, 0, 6, legend), "wwwwww");
  EXPECT_EQ(target.row(4, 0, 6, legend), "wwwwbw");
  EXPECT_EQ(target.row(5, 0, 6, legend), "wwwwww");

  // A 24-bit bitmap without registered pixels cannot be blended.
  canvas plain(2, 2, red, 24);
  canvas c2(2, 2);
  alpha_blend_texture(c2.dc(), 0, 0, 2, 2, plain.bitmap(), 0, 0);
  EXPECT_EQ(c2.at(0, 0), white);
}

TEST(SkinMask, CornerMaskAndMaskedBlit) {
  canvas image(3, 1, RGB(255, 0, 255));
  SetPixel(image.dc(), 1, 0, green);
  SelectObject(image.dc(), GetStockObject(DEFAULT_GUI_FONT));
  HBITMAP bitmap = image.bitmap();
  // Take the bitmap out of the canvas while the mask is made from it.
  HDC holder = image.dc();
  HBITMAP spare = CreateBitmap(1, 1, 1, 32, nullptr);
  // A bitmap can be selected into one device context at a time, so the spare takes its place here.
  // The original goes back before the spare is deleted, as a selected bitmap cannot be.
  SelectObject(holder, spare);
  HBITMAP mask = make_corner_mask(bitmap);
  ASSERT_NE(mask, nullptr);
  SelectObject(holder, bitmap);
  DeleteObject(spare);
  // Making the mask also changes the bitmap itself: the pixels of the corner's colour have become
  // black.
  EXPECT_EQ(image.row(0, 0, 3, legend), "kgk");
  canvas target(3, 1, blue);
  SetTextColor(target.dc(), red);  // the blit does not depend on the caller's colours
  masked_blit(target.dc(), 0, 0, 3, 1, image.dc(), 0, 0, mask, 0, 0);
  EXPECT_EQ(target.row(0, 0, 3, legend), "bgb");
  EXPECT_EQ(GetTextColor(target.dc()), red);
  DeleteObject(mask);
  EXPECT_EQ(make_corner_mask(nullptr), nullptr);
}

TEST_F(SkinDraw, TexturesDrawOnTheBaselineAndReportTheirFrame) {
  canvas c(12, 12);
  // y is the line beneath the frame: with height 4 and y 10, rows 6 to 9 are painted. The returned
  // size is the whole frame, although the canvas has room for just 7 columns.
  SIZE size = draw_skin_texture(5, 10, c.dc(), "paint_frames");
  EXPECT_EQ(size.cx, 30);
  EXPECT_EQ(size.cy, 4);
  EXPECT_EQ(c.at(5, 5), white);
  EXPECT_EQ(c.at(5, 6), red);
  EXPECT_EQ(c.at(5, 9), red);
  EXPECT_EQ(c.at(4, 9), white);
  EXPECT_EQ(c.at(5, 10), white);
  size = draw_skin_texture(0, 0, nullptr, "no_such_texture");
  EXPECT_EQ(size.cx, 0);
  EXPECT_EQ(size.cy, 0);
}

TEST_F(SkinDraw, ResampleScalesFramesAndKeepsOldHoldersWhole) {
  skin_texture before;
  ASSERT_TRUE(get_skin_texture(4721, before));
  // The bitmap grows from 4 x 2 to 8 x 4, so the 2 x 2 frames become 4 x 4 and the step 4. One
  // colour throughout keeps the result independent of the filter.
  ASSERT_TRUE(resample_texture(4721, 8, 4));
  skin_texture after;
  ASSERT_TRUE(get_skin_texture(4721, after));
  EXPECT_EQ(after.frame_width, 4);
  EXPECT_EQ(after.frame_height, 4);
  EXPECT_EQ(after.x_step, 4);
  ASSERT_NE(after.pixels(), nullptr);
  EXPECT_EQ(after.pixels()->width, 8);
  EXPECT_EQ(after.pixels()->data, std::vector<uint32_t>(32, 0xFF00FF00));
  EXPECT_EQ(bitmap_size(after.bitmap()).cx, 8);
  EXPECT_EQ(registered_skin_image(after.bitmap()), after.image);
  // The old copy still holds a live bitmap and its pixels.
  EXPECT_EQ(bitmap_size(before.bitmap()).cx, 4);
  EXPECT_EQ(registered_skin_image(before.bitmap()), before.image);
  // Kept as a plain value for the lookup below, since clearing `before` drops the last holder of
  // the old image.
  HBITMAP old_bitmap = before.bitmap();
  before = skin_texture{};
  EXPECT_EQ(registered_skin_image(old_bitmap), nullptr);

  EXPECT_FALSE(resample_texture(4722, 10, 10));  // no pixel buffer
  EXPECT_FALSE(resample_texture(4721, 0, 10));
  // The product is 2 to the power 32, which wraps to 0 in 32 bits, so a 32-bit size check would
  // miss it.
  EXPECT_FALSE(resample_texture(4721, 0x10000, 0x10000));
  EXPECT_FALSE(resample_texture(4799, 10, 10));
}

TEST(OffscreenDc, FillsWithTheBackgroundAndCopiesBackOnce) {
  canvas target(10, 10, red);
  SetBkColor(target.dc(), green);
  {
    RECT area{2, 2, 8, 8};
    // The destructor copies the buffer back, so the target is checked after the scope. Right and
    // bottom of the area are exclusive: (7, 7) turns green and (8, 8) stays red.
    offscreen_dc buffer(target.dc(), &area, false);
    ASSERT_NE(buffer.dc(), nullptr);
    EXPECT_EQ(buffer.dib_bits(), nullptr);
    SetPixel(buffer.dc(), 3, 3, blue);  // logical coordinates of the target
    EXPECT_EQ(target.at(3, 3), red);
  }
  EXPECT_EQ(target.at(3, 3), blue);
  EXPECT_EQ(target.at(2, 2), green);
  EXPECT_EQ(target.at(7, 7), green);
  EXPECT_EQ(target.at(8, 8), red);
  EXPECT_EQ(target.at(1, 1), red);
}

}  // namespace

// DCs, bitmaps, raster operations, colour/mono rules and stretching.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// A memory DC with a selected 32-bpp top-down DIB section.
struct surface {
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ old = nullptr;
  // Points straight into the DIB section's memory, which belongs to the bitmap and goes away with
  // it. Indexing it by pixel works only at 32 bpp, where one element is one pixel laid out as
  // 0xAARRGGBB, the reverse of a COLORREF's 0x00BBGGRR.
  uint32_t* bits = nullptr;
  int width, height;

  surface(int w, int h, int bpp = 32, bool top_down = true) : width(w), height(h) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    // A negative height asks for top-down rows, so bits[0] is the top left pixel. With a positive
    // height it would be the bottom left one.
    info.bmiHeader.biHeight = top_down ? -h : h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = static_cast<WORD>(bpp);
    void* p = nullptr;
    bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &p, nullptr, 0);
    bits = static_cast<uint32_t*>(p);
    dc = CreateCompatibleDC(nullptr);
    old = SelectObject(dc, bitmap);
  }
  ~surface() {
    // The order matters: a bitmap still selected into a DC cannot be deleted, so the original one
    // goes back in first.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  // GetPixel takes logical coordinates and fails outside the clip region, so a test that changes
  // the mapping or the clip has to undo that before it reads pixels.
  COLORREF at(int x, int y) const { return GetPixel(dc, x, y); }
  // Goes through FillRect, so the current clip region and mapping mode apply. ClippingLimitsFills
  // depends on that.
  void fill(COLORREF c) {
    HBRUSH b = CreateSolidBrush(c);
    RECT r{0, 0, width, height};
    FillRect(dc, &r, b);
    DeleteObject(b);
  }
};

// A 1-bpp bitmap in a memory DC.
struct mono_surface {
  HDC dc;
  HBITMAP bitmap;
  HGDIOBJ old;
  mono_surface(int w, int h) {
    bitmap = CreateBitmap(w, h, 1, 1, nullptr);
    dc = CreateCompatibleDC(nullptr);
    old = SelectObject(dc, bitmap);
  }
  ~mono_surface() {
    // Same order as in surface: deselect, delete the bitmap, then the DC.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
};

TEST(GdiDc, DefaultsAndStockObjects) {
  HDC dc = CreateCompatibleDC(nullptr);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(GetTextColor(dc), 0u);
  EXPECT_EQ(GetBkColor(dc), 0xFFFFFFu);
  EXPECT_EQ(GetBkMode(dc), OPAQUE);
  EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), 96);
  EXPECT_EQ(GetStockObject(WHITE_BRUSH), GetCurrentObject(dc, OBJ_BRUSH));
  EXPECT_EQ(GetStockObject(BLACK_PEN), GetCurrentObject(dc, OBJ_PEN));
  // Index 9 is a gap in the middle of the stock object numbers, so a plain range check would not
  // be enough to reject it.
  EXPECT_EQ(GetStockObject(9), nullptr);
  EXPECT_EQ(GetStockObject(-1), nullptr);
  EXPECT_EQ(GetStockObject(100), nullptr);
  EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_BRUSH)));  // stock objects survive
  EXPECT_EQ(GetObjectType(GetStockObject(BLACK_BRUSH)), static_cast<DWORD>(OBJ_BRUSH));
  // The default bitmap is 1 by 1 monochrome.
  BITMAP bm{};
  ASSERT_EQ(GetObject(GetCurrentObject(dc, OBJ_BITMAP), sizeof bm, &bm), static_cast<int>(sizeof bm));
  EXPECT_EQ(bm.bmWidth, 1);
  EXPECT_EQ(bm.bmBitsPixel, 1);
  EXPECT_TRUE(DeleteDC(dc));
  // The first call ended the handle's life, so deleting it again has to report failure.
  EXPECT_FALSE(DeleteDC(dc));
}

TEST(GdiDc, SaveRestoreAndSelectedBitmapCannotBeDeleted) {
  surface s(4, 4);
  SetTextColor(s.dc, RGB(1, 2, 3));
  // SaveDC returns the depth of the saved state, which is 1 for the first save on a DC.
  int level = SaveDC(s.dc);
  EXPECT_EQ(level, 1);
  SetTextColor(s.dc, RGB(9, 9, 9));
  SetBkMode(s.dc, TRANSPARENT);
  // A negative argument counts back from the current state, so -1 pops the latest save. A positive
  // one names an absolute level.
  EXPECT_TRUE(RestoreDC(s.dc, -1));
  EXPECT_EQ(GetTextColor(s.dc), RGB(1, 2, 3));
  EXPECT_EQ(GetBkMode(s.dc), OPAQUE);
  // Level 1 was used up by the restore above, so naming it again fails.
  EXPECT_FALSE(RestoreDC(s.dc, 1));
  // The bitmap is still selected into s.dc. The refusal also keeps it alive for the next check and
  // for the destructor.
  EXPECT_FALSE(DeleteObject(s.bitmap));
  // A bitmap sits in one DC at a time.
  HDC other = CreateCompatibleDC(nullptr);
  EXPECT_EQ(SelectObject(other, s.bitmap), nullptr);
  DeleteDC(other);
}

TEST(GdiDc, MulDivRoundsHalvesAwayFromZero) {
  struct row {
    // The product is formed wider than 32 bits and then rounded: 7 * 3 / 2 = 10.5 gives 11, and 10
    // / -4 = -2.5 gives -3. A zero divisor or a result that does not fit in an int gives -1, as
    // 0x7FFFFFFF * 2 does.
    int a, b, c, expected;
  } rows[] = {{5, 1, 2, 3},  {-5, 1, 2, -3}, {7, 3, 2, 11}, {1, 1, 3, 0},          {2, 1, 3, 1},
              {-2, 1, 3, -1}, {10, 1, -4, -3}, {1, 1, 0, -1}, {0x7FFFFFFF, 2, 1, -1}, {8, 72, 96, 6}};
  for (const auto& r : rows) EXPECT_EQ(MulDiv(r.a, r.b, r.c), r.expected) << r.a << "*" << r.b << "/" << r.c;
}

TEST(GdiDc, MappingAndDpToLp) {
  surface s(8, 8);
  // Moving the viewport origin to (3, 2) puts logical (0, 0) at device (3, 2), and DPtoLP has to
  // undo exactly that.
  SetViewportOrgEx(s.dc, 3, 2, nullptr);
  POINT p{0, 0};
  LPtoDP(s.dc, &p, 1);
  EXPECT_EQ(p.x, 3);
  EXPECT_EQ(p.y, 2);
  DPtoLP(s.dc, &p, 1);
  EXPECT_EQ(p.x, 0);
  // The mode has to change before the extents are set, because MM_TEXT has a fixed 1:1 scale and
  // ignores them.
  SetMapMode(s.dc, MM_ANISOTROPIC);
  SetWindowExtEx(s.dc, 1, 1, nullptr);
  SetViewportExtEx(s.dc, 2, 2, nullptr);
  SetViewportOrgEx(s.dc, 0, 0, nullptr);
  // At two device units per logical unit, the edges 1 and 2 become 2 and 4. The right and bottom
  // edges are exclusive, so pixels 2 and 3 are painted while 1 and 4 keep the zeros the DIB
  // section started with.
  RECT r{1, 1, 2, 2};
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  FillRect(s.dc, &r, red);
  DeleteObject(red);
  // at() reads in logical coordinates, so the 1:1 mapping must be back before device pixels can be
  // checked.
  SetMapMode(s.dc, MM_TEXT);
  EXPECT_EQ(s.at(2, 2), RGB(255, 0, 0));
  EXPECT_EQ(s.at(3, 3), RGB(255, 0, 0));
  EXPECT_EQ(s.at(4, 4), RGB(0, 0, 0));
  EXPECT_EQ(s.at(1, 1), RGB(0, 0, 0));
}

TEST(GdiDc, ClippingLimitsFills) {
  surface s(10, 10);
  s.fill(RGB(0, 0, 0));
  // The two calls build a 6 by 6 square with a 2 by 2 hole in its middle. The hole makes the
  // region complex, while the clip box still reports the outer bounds, 2 to 8.
  IntersectClipRect(s.dc, 2, 2, 8, 8);
  ExcludeClipRect(s.dc, 4, 4, 6, 6);
  RECT box;
  EXPECT_EQ(GetClipBox(s.dc, &box), COMPLEXREGION);
  EXPECT_EQ(box.left, 2);
  EXPECT_EQ(box.right, 8);
  s.fill(RGB(255, 255, 255));
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 10; ++x) {
      bool in = x >= 2 && x < 8 && y >= 2 && y < 8 && !(x >= 4 && x < 6 && y >= 4 && y < 6);
      // GetPixel returns CLR_INVALID for clipped points, so the clip is lifted for the read.
      // Otherwise the untouched pixels could not be compared with black.
      SelectClipRgn(s.dc, nullptr);
      EXPECT_EQ(s.at(x, y), in ? RGB(255, 255, 255) : RGB(0, 0, 0)) << x << "," << y;
      IntersectClipRect(s.dc, 2, 2, 8, 8);
      ExcludeClipRect(s.dc, 4, 4, 6, 6);
    }
  }
}

TEST(GdiDib, RowOrderAndPaddingOfDibSections) {
  // 24 bpp, 3 pixels wide: 9 bytes of pixels padded to 12.
  BITMAPINFO info{};
  // The positive height of 2 makes this DIB bottom-up.
  info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 3, 2, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  void* p = nullptr;
  HBITMAP bmp = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &p, nullptr, 0);
  ASSERT_NE(bmp, nullptr);
  BITMAP bm{};
  GetObject(bmp, sizeof bm, &bm);
  EXPECT_EQ(bm.bmWidthBytes, 12);
  EXPECT_EQ(bm.bmBits, p);
  auto* bytes = static_cast<uint8_t*>(p);
  // Bottom-up: the first row in memory is the image's last row.
  bytes[0] = 0x11;  // blue of (0, 1)
  // Offset 12 skips the image's bottom row, 2 * 3 skips two pixels of the top row, and the last 2
  // steps over blue and green, since pixels are stored as blue, green, red.
  bytes[12 + 2 * 3 + 2] = 0x22;  // red of (2, 0)
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bmp);
  EXPECT_EQ(GetPixel(dc, 0, 1), RGB(0, 0, 0x11));
  EXPECT_EQ(GetPixel(dc, 2, 0), RGB(0x22, 0, 0));
  // GetDIBits expects a bitmap that is not selected into a DC, so it is taken out before the call
  // below.
  SelectObject(dc, old);
  DeleteDC(dc);
  // GetDIBits as 32-bit top-down.
  BITMAPINFO want{};
  want.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 3, -2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  uint32_t out[6] = {};
  EXPECT_EQ(GetDIBits(nullptr, bmp, 0, 2, out, &want, DIB_RGB_COLORS), 2);
  // The requested rows are top-down and three pixels wide, so index 2 is (2, 0) and index 3 is (0,
  // 1). The source's bottom-up order must have been turned round on the way.
  EXPECT_EQ(out[2], 0x220000u);
  EXPECT_EQ(out[3], 0x000011u);
  DeleteObject(bmp);
}

// Device-dependent bitmaps have WORD-padded rows: 9 mono pixels take 2 bytes.
TEST(GdiDib, MonoBitmapRowsAreWordPadded) {
  // The highest bit is the leftmost pixel. Row 0 uses all of 0xFF and the top bit of 0x80 for its
  // ninth pixel; the other seven bits are padding.
  const uint8_t rows[4] = {0xFF, 0x80, 0x00, 0x00};  // row 0 all white, row 1 all black
  HBITMAP bmp = CreateBitmap(9, 2, 1, 1, rows);
  ASSERT_NE(bmp, nullptr);
  BITMAP bm{};
  GetObject(bmp, sizeof bm, &bm);
  EXPECT_EQ(bm.bmWidthBytes, 2);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bmp);
  EXPECT_EQ(GetPixel(dc, 8, 0), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(dc, 0, 1), RGB(0, 0, 0));
  SelectObject(dc, old);
  DeleteDC(dc);
  uint8_t back[4] = {};
  EXPECT_EQ(GetBitmapBits(bmp, sizeof back, back), 4);
  EXPECT_EQ(back[0], 0xFF);
  // Only the top bit of the second byte belongs to a pixel, so the padding bits are masked off.
  EXPECT_EQ(back[1] & 0x80, 0x80);
  EXPECT_EQ(back[2], 0x00);
  DeleteObject(bmp);
}

TEST(GdiDib, CreateBitmapTakesTheDeviceDependentDepths) {
  struct depth_case {
    UINT bpp;
    LONG row_bytes;  // of a 5-pixel row, WORD-padded
  };
  // Five pixels at 4 bpp are 20 bits, so 3 bytes padded to 4. At 24 bpp they are 15 bytes padded
  // to 16.
  const depth_case cases[] = {{1, 2}, {4, 4}, {8, 6}, {16, 10}, {24, 16}, {32, 20}};
  const COLORREF colours[] = {RGB(0, 0, 0), RGB(255, 255, 255), RGB(255, 0, 0), RGB(0, 0, 255)};
  for (const depth_case& c : cases) {
    SCOPED_TRACE(c.bpp);
    std::vector<uint8_t> rows(static_cast<size_t>(c.row_bytes) * 3);
    // Multiplying by an odd number gives each byte of the buffer a different value, so a shifted
    // or swapped row cannot match by chance.
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>(i * 37 + 1);
    HBITMAP bmp = CreateBitmap(5, 3, 1, c.bpp, rows.data());
    ASSERT_NE(bmp, nullptr);
    BITMAP bm{};
    ASSERT_EQ(GetObject(bmp, sizeof bm, &bm), static_cast<int>(sizeof bm));
    EXPECT_EQ(bm.bmBitsPixel, c.bpp);
    EXPECT_EQ(bm.bmWidthBytes, c.row_bytes);
    // The bits given come back as they were.
    std::vector<uint8_t> back(rows.size());
    EXPECT_EQ(GetBitmapBits(bmp, static_cast<LONG>(back.size()), back.data()), static_cast<LONG>(rows.size()));
    for (LONG y = 0; y < 3; ++y) {
      // Compares just the bytes that hold pixels and skips the padding bytes: at 4 bpp (20 + 7) /
      // 8 = 3 of the 4 bytes in a row.
      const size_t used = (5 * c.bpp + 7) / 8, start = static_cast<size_t>(y * c.row_bytes);
      EXPECT_TRUE(std::equal(rows.begin() + start, rows.begin() + start + used, back.begin() + start)) << y;
    }
    // Pure colours survive drawing into it (mono keeps black and white only).
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bmp);
    for (COLORREF colour : colours) {
      // A mono bitmap can store neither red nor blue, so reading either one back could not match.
      if (c.bpp == 1 && colour != RGB(0, 0, 0) && colour != RGB(255, 255, 255)) continue;
      SetPixel(dc, 2, 1, colour);
      EXPECT_EQ(GetPixel(dc, 2, 1), colour) << std::hex << colour;
    }
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bmp);
  }
  // No bits are passed here, so it is the depth itself that gets refused.
  for (UINT refused : {0u, 2u, 3u, 15u, 48u}) EXPECT_EQ(CreateBitmap(4, 4, 1, refused, nullptr), nullptr) << refused;
  // A depth that is accepted above is still refused when it comes with two planes.
  EXPECT_EQ(CreateBitmap(4, 4, 2, 8, nullptr), nullptr);
}

TEST(GdiDib, ZeroAndHugeSizesFail) {
  BITMAPINFO info{};
  info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 0, 2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  // Starts as a non-null value so that the check below proves the failing call itself stored null.
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &p, nullptr, 0), nullptr);
  EXPECT_EQ(p, nullptr);
  // 100000 * 100000 pixels of 4 bytes are 40 billion bytes, which does not fit in 32 bits. The
  // size calculation must notice this rather than wrap to a small allocation.
  info.bmiHeader.biWidth = 100000;
  info.bmiHeader.biHeight = 100000;
  EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &p, nullptr, 0), nullptr);
  EXPECT_EQ(CreateBitmap(-1, 5, 1, 1, nullptr), nullptr);
}

// Every operation on every (pattern, source, destination) bit combination:
// white is all ones, black all zeros.
TEST(GdiBlit, RasterOperationTable) {
  struct op {
    DWORD rop;
    // The operation's truth table: bit number p * 4 + s * 2 + d holds the result for that
    // combination. SRCCOPY is 0xCC because bits 2, 3, 6 and 7 are the ones with s set.
    uint8_t index;
  } ops[] = {{SRCCOPY, 0xCC},   {SRCAND, 0x88},   {SRCPAINT, 0xEE},  {SRCINVERT, 0x66},
             {NOTSRCCOPY, 0x33}, {PATCOPY, 0xF0}, {BLACKNESS, 0x00}, {WHITENESS, 0xFF}};
  for (const auto& o : ops) {
    for (int combo = 0; combo < 8; ++combo) {
      // Unpacks the bit number into its three inputs. Combination 6 is p = 1, s = 1, d = 0; for
      // SRCINVERT bit 6 of 0x66 is set, which agrees with 1 xor 0.
      bool p = combo & 4, s = combo & 2, d = combo & 1;
      // New surfaces for each combination, because the blit overwrites the destination bit it has
      // just used as input.
      surface src(1, 1), dst(1, 1);
      src.fill(s ? RGB(255, 255, 255) : RGB(0, 0, 0));
      dst.fill(d ? RGB(255, 255, 255) : RGB(0, 0, 0));
      SelectObject(dst.dc, GetStockObject(p ? WHITE_BRUSH : BLACK_BRUSH));
      ASSERT_TRUE(BitBlt(dst.dc, 0, 0, 1, 1, src.dc, 0, 0, o.rop));
      bool expected = (o.index >> combo) & 1;
      EXPECT_EQ(dst.at(0, 0), expected ? RGB(255, 255, 255) : RGB(0, 0, 0))
          << std::hex << o.rop << " p" << p << " s" << s << " d" << d;
    }
  }
}

TEST(GdiBlit, RasterOperationsWorkPerChannel) {
  surface src(1, 1), dst(1, 1);
  src.fill(RGB(0xF0, 0x0F, 0x55));
  dst.fill(RGB(0x3C, 0x3C, 0xFF));
  BitBlt(dst.dc, 0, 0, 1, 1, src.dc, 0, 0, SRCINVERT);
  // The channels come out as 0xCC, 0x33 and 0xAA.
  EXPECT_EQ(dst.at(0, 0), RGB(0xF0 ^ 0x3C, 0x0F ^ 0x3C, 0x55 ^ 0xFF));
  BitBlt(dst.dc, 0, 0, 1, 1, src.dc, 0, 0, SRCAND);
  // The second blit starts from the first one's result, so the expected channels are 0xCC & 0xF0 =
  // 0xC0, 0x33 & 0x0F = 0x03 and 0xAA & 0x55 = 0.
  EXPECT_EQ(dst.at(0, 0), RGB((0xF0 ^ 0x3C) & 0xF0, (0x0F ^ 0x3C) & 0x0F, (0x55 ^ 0xFF) & 0x55));
}

TEST(GdiBlit, ColourToMonoMakesBackgroundColourOne) {
  surface src(3, 1);
  SetPixel(src.dc, 0, 0, RGB(10, 20, 30));
  SetPixel(src.dc, 1, 0, RGB(255, 255, 255));
  SetPixel(src.dc, 2, 0, RGB(0, 0, 0));
  // The background colour is taken from the source DC during the blit, so it has to be set there
  // and before the call.
  SetBkColor(src.dc, RGB(10, 20, 30));
  mono_surface mono(3, 1);
  ASSERT_TRUE(BitBlt(mono.dc, 0, 0, 3, 1, src.dc, 0, 0, SRCCOPY));
  // Only the background colour becomes 1 (white), even white stays 0.
  EXPECT_EQ(GetPixel(mono.dc, 0, 0), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(mono.dc, 1, 0), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(mono.dc, 2, 0), RGB(0, 0, 0));
}

TEST(GdiBlit, MonoToColourUsesDestinationColours) {
  mono_surface mono(2, 1);
  SetPixel(mono.dc, 0, 0, RGB(0, 0, 0));
  SetPixel(mono.dc, 1, 0, RGB(255, 255, 255));
  surface dst(2, 1);
  // Zeros in the mono source take the destination's text colour and ones its background colour,
  // the opposite direction to the colour to mono case.
  SetTextColor(dst.dc, RGB(200, 0, 0));
  SetBkColor(dst.dc, RGB(0, 0, 200));
  // The source DC's own colours do not matter.
  SetTextColor(mono.dc, RGB(1, 1, 1));
  SetBkColor(mono.dc, RGB(2, 2, 2));
  ASSERT_TRUE(BitBlt(dst.dc, 0, 0, 2, 1, mono.dc, 0, 0, SRCCOPY));
  EXPECT_EQ(dst.at(0, 0), RGB(200, 0, 0));
  EXPECT_EQ(dst.at(1, 0), RGB(0, 0, 200));
}

// The skin's corner mask: key-coloured pixels become 1 in a mask and black
// in the image; SRCAND with the mask then SRCPAINT with the image leaves
// the destination's key-coloured places untouched.
TEST(GdiBlit, CornerMaskMaskedBlitKeepsKeyPixels) {
  const COLORREF key = RGB(255, 0, 255);
  surface image(4, 4);
  image.fill(RGB(10, 200, 30));
  SetPixel(image.dc, 0, 0, key);
  SetPixel(image.dc, 3, 0, key);
  SetPixel(image.dc, 0, 3, key);
  mono_surface mask(4, 4);
  // The mask has to be made while the image still contains the key colour, because the SRCAND
  // further down turns those pixels black.
  SetBkColor(image.dc, key);
  BitBlt(mask.dc, 0, 0, 4, 4, image.dc, 0, 0, SRCCOPY);
  // With these colours a mask bit of 1 expands to black and 0 to white, so SRCAND clears the keyed
  // pixels and leaves the rest of the image as it is.
  SetTextColor(image.dc, RGB(255, 255, 255));
  SetBkColor(image.dc, RGB(0, 0, 0));
  BitBlt(image.dc, 0, 0, 4, 4, mask.dc, 0, 0, SRCAND);
  EXPECT_EQ(image.at(0, 0), RGB(0, 0, 0));
  EXPECT_EQ(image.at(1, 1), RGB(10, 200, 30));

  surface dst(4, 4);
  dst.fill(RGB(1, 2, 3));
  // The destination DC still has its default colours, so here the mask expands the other way:
  // keyed places become white and keep the destination, the rest become black and are cleared.
  // SRCPAINT then adds the image, which is black in the keyed places.
  BitBlt(dst.dc, 0, 0, 4, 4, mask.dc, 0, 0, SRCAND);
  BitBlt(dst.dc, 0, 0, 4, 4, image.dc, 0, 0, SRCPAINT);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      // Only three corners were given the key colour, so (3, 3) must show the image. That exposes
      // a mask that is mirrored or turned.
      bool keyed = (x == 0 && y == 0) || (x == 3 && y == 0) || (x == 0 && y == 3);
      EXPECT_EQ(dst.at(x, y), keyed ? RGB(1, 2, 3) : RGB(10, 200, 30)) << x << "," << y;
    }
  }
}

TEST(GdiBlit, MaskBltChoosesOperationByMaskBit) {
  surface src(2, 1), dst(2, 1);
  src.fill(RGB(9, 9, 9));
  dst.fill(RGB(7, 7, 7));
  mono_surface mask(2, 1);
  SetPixel(mask.dc, 0, 0, RGB(255, 255, 255));
  SetPixel(mask.dc, 1, 0, RGB(0, 0, 0));
  // Foreground (mask 1) copies, background (mask 0) keeps the destination.
  ASSERT_TRUE(MaskBlt(dst.dc, 0, 0, 2, 1, src.dc, 0, 0, mask.bitmap, 0, 0, MAKEROP4(SRCCOPY, 0x00AA0029u)));
  EXPECT_EQ(dst.at(0, 0), RGB(9, 9, 9));
  EXPECT_EQ(dst.at(1, 0), RGB(7, 7, 7));
}

TEST(GdiBlit, PatBltUsesSelectedBrushAndPatternBrushes) {
  surface dst(4, 2);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  HGDIOBJ old = SelectObject(dst.dc, red);
  PatBlt(dst.dc, 0, 0, 4, 2, PATCOPY);
  EXPECT_EQ(dst.at(3, 1), RGB(255, 0, 0));
  // A 2x1 mono pattern: 0 takes the text colour, 1 the background colour.
  mono_surface pat(2, 1);
  SetPixel(pat.dc, 1, 0, RGB(255, 255, 255));
  HBRUSH pattern = CreatePatternBrush(pat.bitmap);
  // Selecting the pattern brush also pushes the red one out of the DC, which has to happen before
  // red can be deleted.
  SelectObject(dst.dc, pattern);
  SetTextColor(dst.dc, RGB(0, 255, 0));
  SetBkColor(dst.dc, RGB(0, 0, 255));
  PatBlt(dst.dc, 0, 0, 4, 1, PATCOPY);
  EXPECT_EQ(dst.at(0, 0), RGB(0, 255, 0));
  EXPECT_EQ(dst.at(1, 0), RGB(0, 0, 255));
  // The pattern repeats every two pixels, so x = 2 takes pattern pixel 0 again.
  EXPECT_EQ(dst.at(2, 0), RGB(0, 255, 0));
  // Puts the original brush back so that neither brush is in use when it is deleted.
  SelectObject(dst.dc, old);
  DeleteObject(red);
  DeleteObject(pattern);
}

TEST(GdiBlit, AlphaBlendPremultiplied) {
  surface src(2, 1), dst(2, 1);
  // Premultiplied: half-transparent red is 0x80 in red and alpha.
  src.bits[0] = 0x80800000;
  src.bits[1] = 0x00000000;  // fully transparent
  dst.fill(RGB(0, 0, 200));
  BLENDFUNCTION bf{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  ASSERT_TRUE(AlphaBlend(dst.dc, 0, 0, 2, 1, src.dc, 0, 0, 2, 1, bf));
  // red = 128 + 0, blue = 200 * (255 - 128) / 255 = 100 (rounded).
  EXPECT_EQ(dst.at(0, 0), RGB(128, 0, 100));
  EXPECT_EQ(dst.at(1, 0), RGB(0, 0, 200));
  // A constant alpha of 0 leaves the destination alone.
  bf.SourceConstantAlpha = 0;
  AlphaBlend(dst.dc, 0, 0, 2, 1, src.dc, 0, 0, 2, 1, bf);
  // Still the result of the first blend. Blending a second time would have changed it.
  EXPECT_EQ(dst.at(0, 0), RGB(128, 0, 100));
  // The source rectangle must lie inside the source.
  bf.SourceConstantAlpha = 255;
  // Starting at x = 1 with a width of 2, the rectangle would end at 3 in a source only 2 wide.
  EXPECT_FALSE(AlphaBlend(dst.dc, 0, 0, 2, 1, src.dc, 1, 0, 2, 1, bf));
}

TEST(GdiBlit, AlphaBlendConstantAlphaWithoutSourceAlpha) {
  surface src(1, 1), dst(1, 1);
  src.fill(RGB(255, 255, 255));
  dst.fill(RGB(0, 0, 0));
  // With the last field at 0 the source's alpha byte is ignored and only the constant counts: 255
  // * 51 / 255 = 51 over black.
  BLENDFUNCTION bf{AC_SRC_OVER, 0, 51, 0};
  ASSERT_TRUE(AlphaBlend(dst.dc, 0, 0, 1, 1, src.dc, 0, 0, 1, 1, bf));
  EXPECT_EQ(dst.at(0, 0), RGB(51, 51, 51));
}

TEST(GdiBlit, TransparentBltSkipsTheKeyColour) {
  surface src(2, 1), dst(4, 2);
  SetPixel(src.dc, 0, 0, RGB(255, 0, 255));
  SetPixel(src.dc, 1, 0, RGB(0, 128, 0));
  dst.fill(RGB(5, 5, 5));
  // The source is doubled in both directions, so its key pixel covers columns 0 and 1 and its
  // green pixel columns 2 and 3. The key is compared with source colours, and skipped places keep
  // the 5, 5, 5 fill.
  ASSERT_TRUE(TransparentBlt(dst.dc, 0, 0, 4, 2, src.dc, 0, 0, 2, 1, RGB(255, 0, 255)));
  EXPECT_EQ(dst.at(0, 0), RGB(5, 5, 5));
  EXPECT_EQ(dst.at(1, 1), RGB(5, 5, 5));
  EXPECT_EQ(dst.at(2, 0), RGB(0, 128, 0));
  EXPECT_EQ(dst.at(3, 1), RGB(0, 128, 0));
}

TEST(GdiBlit, StretchBltEnlargesAndMirrors) {
  surface src(2, 1), dst(4, 2);
  SetPixel(src.dc, 0, 0, RGB(255, 0, 0));
  SetPixel(src.dc, 1, 0, RGB(0, 0, 255));
  // This mode repeats or drops whole pixels and never mixes them, so exact colours can be
  // expected.
  SetStretchBltMode(dst.dc, COLORONCOLOR);
  ASSERT_TRUE(StretchBlt(dst.dc, 0, 0, 4, 2, src.dc, 0, 0, 2, 1, SRCCOPY));
  const COLORREF expected[4] = {RGB(255, 0, 0), RGB(255, 0, 0), RGB(0, 0, 255), RGB(0, 0, 255)};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(dst.at(x, y), expected[x]) << x << "," << y;
  // A negative destination width mirrors.
  ASSERT_TRUE(StretchBlt(dst.dc, 4, 0, -4, 2, src.dc, 0, 0, 2, 1, SRCCOPY));
  for (int x = 0; x < 4; ++x) EXPECT_EQ(dst.at(x, 0), expected[3 - x]) << x;
}

TEST(GdiBlit, HalftoneShrinkAverages) {
  surface src(2, 2), dst(1, 1);
  SetPixel(src.dc, 0, 0, RGB(0, 0, 0));
  SetPixel(src.dc, 1, 0, RGB(200, 200, 200));
  SetPixel(src.dc, 0, 1, RGB(200, 200, 200));
  SetPixel(src.dc, 1, 1, RGB(0, 0, 0));
  SetStretchBltMode(dst.dc, HALFTONE);
  // Four source pixels fall on one destination pixel: (0 + 200 + 200 + 0) / 4 = 100. A mode that
  // picks a single pixel would give 0 or 200.
  ASSERT_TRUE(StretchBlt(dst.dc, 0, 0, 1, 1, src.dc, 0, 0, 2, 2, SRCCOPY));
  EXPECT_EQ(dst.at(0, 0), RGB(100, 100, 100));
}

TEST(GdiBlit, StretchDIBitsBothRowOrders) {
  // 2x2, 24 bpp: rows padded to 8 bytes. Image (top row first):
  // red green / blue white.
  const uint8_t top_down[16] = {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0};
  uint8_t bottom_up[16];
  std::memcpy(bottom_up, top_down + 8, 8);
  std::memcpy(bottom_up + 8, top_down, 8);
  for (int order = 0; order < 2; ++order) {
    BITMAPINFO info{};
    // The second pass flips the sign of the height along with the rows in memory, so both passes
    // describe the same picture and share their expectations.
    info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 2, order ? 2 : -2, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    surface dst(4, 4);
    SetStretchBltMode(dst.dc, COLORONCOLOR);
    ASSERT_EQ(StretchDIBits(dst.dc, 0, 0, 4, 4, 0, 0, 2, 2, order ? bottom_up : top_down, &info, DIB_RGB_COLORS,
                            SRCCOPY),
              2);
    EXPECT_EQ(dst.at(0, 0), RGB(255, 0, 0)) << order;
    EXPECT_EQ(dst.at(3, 1), RGB(0, 255, 0)) << order;
    EXPECT_EQ(dst.at(1, 3), RGB(0, 0, 255)) << order;
    EXPECT_EQ(dst.at(2, 2), RGB(255, 255, 255)) << order;
    // A one-pixel source rectangle at the bottom left of a bottom-up DIB.
    surface one(1, 1);
    // The source y follows the DIB's own row order, so the blue pixel is at y = 0 in the bottom-up
    // data and at y = 1 in the top-down data.
    StretchDIBits(one.dc, 0, 0, 1, 1, 0, order ? 0 : 1, 1, 1, order ? bottom_up : top_down, &info, DIB_RGB_COLORS,
                  SRCCOPY);
    EXPECT_EQ(one.at(0, 0), RGB(0, 0, 255)) << order;
  }
  // Two rows out of four: the source rectangle of a bottom-up DIB counts from its bottom row.
  const uint32_t column[4] = {0x000001, 0x000002, 0x000003, 0x000004};  // bottom row first
  BITMAPINFO tall{};
  tall.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 1, 4, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  surface two(1, 2);
  // Starting at row 1 from the bottom, two rows are the values 2 and 3, and 3 is drawn on top
  // because it is higher in the image. The return value counts the DIB's 4 scan lines, not the 2
  // that were drawn.
  ASSERT_EQ(StretchDIBits(two.dc, 0, 0, 1, 2, 0, 1, 1, 2, column, &tall, DIB_RGB_COLORS, SRCCOPY), 4);
  EXPECT_EQ(two.bits[0] & 0xFFFFFF, 0x000003u);
  EXPECT_EQ(two.bits[1] & 0xFFFFFF, 0x000002u);
}

// In 32-bit bitmaps the alpha byte goes through the operation like the colours.
TEST(GdiBlit, RasterOperationsWorkOnTheAlphaByteToo) {
  struct row {
    DWORD rop;
    uint32_t expected;
  };
  // Results for source 0x800F0F0F and destination 0xFF102030. For SRCINVERT the alpha is 0x80 ^
  // 0xFF = 0x7F and red is 0x0F ^ 0x10 = 0x1F.
  const row rows[] = {
      {SRCCOPY, 0x800F0F0F}, {SRCPAINT, 0xFF1F2F3F}, {SRCAND, 0x80000000}, {SRCINVERT, 0x7F1F2F3F},
      {NOTSRCCOPY, 0x7FF0F0F0}, {DSTINVERT, 0x00EFDFCF},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.rop);
    surface src(1, 1), dst(1, 1);
    src.bits[0] = 0x800F0F0F;
    dst.bits[0] = 0xFF102030;
    GdiFlush();
    ASSERT_TRUE(BitBlt(dst.dc, 0, 0, 1, 1, src.dc, 0, 0, r.rop));
    // GDI may batch drawing calls, so the blit has to be flushed before the memory is read
    // directly.
    GdiFlush();
    EXPECT_EQ(dst.bits[0], r.expected);
  }
}

TEST(GdiBlit, BlitsRespectClipAndBounds) {
  surface src(4, 4), dst(4, 4);
  src.fill(RGB(255, 255, 255));
  IntersectClipRect(dst.dc, 0, 0, 2, 4);
  // Destination column 0 reads source column 2, since the blit starts two pixels to the left.
  // Columns 0 and 1 pass both the clip and the surface's edge.
  BitBlt(dst.dc, -2, 0, 8, 4, src.dc, 0, 0, SRCCOPY);
  EXPECT_EQ(dst.at(1, 1), RGB(255, 255, 255));
  // Column 2 lies outside the clip and could not be read while the clip is in force.
  SelectClipRgn(dst.dc, nullptr);
  EXPECT_EQ(dst.at(2, 1), RGB(0, 0, 0));
}

TEST(GdiBlit, OverlappingBlitWithinOneBitmapScrolls) {
  surface s(1, 6);
  for (int y = 0; y < 6; ++y) SetPixel(s.dc, 0, y, RGB(y * 10, 0, 0));
  // Move rows 0..3 down by two: the result reads as if copied first.
  ASSERT_TRUE(BitBlt(s.dc, 0, 2, 1, 4, s.dc, 0, 0, SRCCOPY));
  const int expected[6] = {0, 10, 0, 10, 20, 30};
  for (int y = 0; y < 6; ++y) EXPECT_EQ(s.at(0, y), RGB(expected[y] , 0, 0)) << y;
}

TEST(GdiBlit, FarOffCoordinatesAreHarmless) {
  surface src(2, 2), dst(2, 2);
  src.fill(RGB(255, 255, 255));
  // Position plus size exceeds the 32-bit range. The sum must not wrap into the visible area, and
  // a blit that draws nothing still counts as success.
  EXPECT_TRUE(BitBlt(dst.dc, 0x7FFFFFF0, 0x7FFFFFF0, 0x7FFFFFFF, 0x7FFFFFFF, src.dc, 0, 0, SRCCOPY));
  // The right edge is -0x7FFFFFFF + 0x7FFFFFFF = 0, so the rectangle ends just left of the first
  // column.
  EXPECT_TRUE(StretchBlt(dst.dc, -0x7FFFFFFF, 0, 0x7FFFFFFF, 2, src.dc, 0, 0, 2, 2, SRCCOPY));
  // The width is 0xFFFFFFFE, more than a signed int can hold, yet the fill has to reach the whole
  // surface.
  RECT huge{-0x7FFFFFFF, -0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF};
  EXPECT_TRUE(FillRect(dst.dc, &huge, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH))));
  EXPECT_EQ(dst.at(1, 1), RGB(128, 128, 128));
}

TEST(GdiDraw, RectangleLinesAndFrames) {
  surface s(6, 6);
  s.fill(RGB(255, 255, 255));
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
  HBRUSH brush = CreateSolidBrush(RGB(0, 0, 255));
  HGDIOBJ op = SelectObject(s.dc, pen);
  HGDIOBJ ob = SelectObject(s.dc, brush);
  // The right and bottom edges are exclusive, so the border runs along row and column 4 and leaves
  // (5, 5) white.
  Rectangle(s.dc, 0, 0, 5, 5);
  EXPECT_EQ(s.at(0, 0), RGB(255, 0, 0));
  EXPECT_EQ(s.at(4, 4), RGB(255, 0, 0));
  EXPECT_EQ(s.at(2, 2), RGB(0, 0, 255));
  EXPECT_EQ(s.at(5, 5), RGB(255, 255, 255));
  MoveToEx(s.dc, 0, 5, nullptr);
  LineTo(s.dc, 3, 5);
  EXPECT_EQ(s.at(2, 5), RGB(255, 0, 0));
  EXPECT_EQ(s.at(3, 5), RGB(255, 255, 255));  // the last point is not drawn
  // The pen and brush must be out of the DC before they are deleted.
  SelectObject(s.dc, op);
  SelectObject(s.dc, ob);
  DeleteObject(pen);
  DeleteObject(brush);
  // DrawFocusRect twice restores the picture.
  RECT r{0, 0, 6, 6};
  s.fill(RGB(10, 20, 30));
  // The frame is drawn by xor, so the second identical call cancels the first.
  DrawFocusRect(s.dc, &r);
  EXPECT_NE(s.at(0, 0), RGB(10, 20, 30));
  DrawFocusRect(s.dc, &r);
  for (int x = 0; x < 6; ++x) EXPECT_EQ(s.at(x, 0), RGB(10, 20, 30));
}

TEST(GdiDraw, FrameControlCheckBoxIs13By13) {
  surface s(20, 20);
  s.fill(RGB(1, 1, 1));
  RECT r{0, 0, 20, 20};
  // (20 - 13) / 2 rounds down to 3, and 3 + 13 = 16 is the first column past the box.
  ASSERT_TRUE(DrawFrameControl(s.dc, &r, DFC_BUTTON, DFCS_BUTTONCHECK | DFCS_CHECKED));
  // Centred 13x13: from 3 to 15 inclusive.
  EXPECT_EQ(s.at(2, 2), RGB(1, 1, 1));
  EXPECT_NE(s.at(3, 3), RGB(1, 1, 1));
  EXPECT_NE(s.at(15, 15), RGB(1, 1, 1));
  EXPECT_EQ(s.at(16, 16), RGB(1, 1, 1));
}

}  // namespace

// Window-style DCs over a surface the window package supplies; pens, edges,
// bits in and out, blits through world transforms.
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/gdi/gdi_internal.h"

#include <memory>

namespace {

using orx::platform::gdi::bitmap_object;
using orx::platform::gdi::dc_surface;

// A 6x4 visible area at (2, 1) inside a 10x6 backing bitmap.
class offset_surface : public dc_surface {
 public:
  std::shared_ptr<bitmap_object> backing = std::make_shared<bitmap_object>(10, 6, 32, true, false);
  int changes = 0;
  std::shared_ptr<bitmap_object> target() override { return backing; }
  POINT origin() override { return POINT{2, 1}; }
  SIZE size() override { return SIZE{6, 4}; }
  void changed(const RECT&) override { ++changes; }
};

TEST(GdiSurface, DcDrawsIntoThePluggedSurfaceAtItsOrigin) {
  auto surface = std::make_shared<offset_surface>();
  HDC dc = orx::platform::gdi::create_surface_dc(surface);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(GetObjectType(dc), static_cast<DWORD>(OBJ_DC));
  RECT all{-5, -5, 50, 50};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  // Only the visible area changed.
  EXPECT_EQ(surface->backing->get(1, 1) & 0xFFFFFF, 0u);
  EXPECT_EQ(surface->backing->get(2, 1) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(surface->backing->get(7, 4) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(surface->backing->get(8, 4) & 0xFFFFFF, 0u);
  EXPECT_EQ(surface->backing->get(7, 5) & 0xFFFFFF, 0u);
  EXPECT_GT(surface->changes, 0);
  RECT box;
  GetClipBox(dc, &box);
  EXPECT_EQ(box.right, 6);
  EXPECT_EQ(box.bottom, 4);
  // Window DCs take no bitmaps; ReleaseDC frees them.
  HBITMAP b = CreateBitmap(2, 2, 1, 32, nullptr);
  EXPECT_EQ(SelectObject(dc, b), nullptr);
  DeleteObject(b);
  EXPECT_EQ(ReleaseDC(nullptr, dc), 1);
  EXPECT_EQ(GetObjectType(dc), 0u);
}

TEST(GdiSurface, ScreenDcAndCompatibleBitmaps) {
  // The screen DC exists without any window; windows need the window package.
  HDC screen = GetDC(nullptr);
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSY), 96);
  EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 32);
  // The default dialog font height: 8 points at 96 dpi, as a logical height.
  POINT p[2] = {{0, 0}, {0, MulDiv(GetDeviceCaps(screen, LOGPIXELSY), 80, 720)}};
  ASSERT_TRUE(DPtoLP(screen, p, 2));
  EXPECT_EQ(p[1].y - p[0].y, 11);
  HBITMAP colour = CreateCompatibleBitmap(screen, 4, 4);
  BITMAP bm{};
  GetObject(colour, sizeof bm, &bm);
  EXPECT_EQ(bm.bmBitsPixel, 32);
  DeleteObject(colour);
  EXPECT_EQ(ReleaseDC(nullptr, screen), 1);
  // A memory DC still holding its 1x1 stock bitmap makes monochrome ones.
  HDC memory = CreateCompatibleDC(nullptr);
  HBITMAP mono = CreateCompatibleBitmap(memory, 4, 4);
  GetObject(mono, sizeof bm, &bm);
  EXPECT_EQ(bm.bmBitsPixel, 1);
  DeleteObject(mono);
  DeleteDC(memory);
}

struct canvas {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap;
  HGDIOBJ old;
  canvas(int w, int h) : bitmap(CreateBitmap(w, h, 1, 32, nullptr)), old(SelectObject(dc, bitmap)) {}
  ~canvas() {
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  COLORREF at(int x, int y) const { return GetPixel(dc, x, y); }
};

TEST(GdiSurface, AlternatePenDrawsEveryOtherPixel) {
  canvas c(8, 1);
  LOGBRUSH lb{BS_SOLID, RGB(255, 255, 255), 0};
  HPEN pen = ExtCreatePen(PS_COSMETIC | PS_ALTERNATE, 1, &lb, 0, nullptr);
  ASSERT_NE(pen, nullptr);
  EXPECT_EQ(GetObjectType(pen), static_cast<DWORD>(OBJ_EXTPEN));
  HGDIOBJ old = SelectObject(c.dc, pen);
  MoveToEx(c.dc, 0, 0, nullptr);
  LineTo(c.dc, 8, 0);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(c.at(x, 0), x % 2 ? RGB(0, 0, 0) : RGB(255, 255, 255)) << x;
  SelectObject(c.dc, old);
  DeleteObject(pen);
}

TEST(GdiSurface, DrawEdgeRaisedAndAdjust) {
  canvas c(6, 6);
  RECT r{0, 0, 6, 6};
  ASSERT_TRUE(DrawEdge(c.dc, &r, EDGE_RAISED, BF_RECT | BF_ADJUST));
  EXPECT_EQ(r.left, 2);
  EXPECT_EQ(r.bottom, 4);
  // Light top-left, dark bottom-right.
  EXPECT_GT(GetRValue(c.at(0, 2)), GetRValue(c.at(5, 2)));
  EXPECT_GT(GetRValue(c.at(2, 0)), GetRValue(c.at(2, 5)));
}

TEST(GdiSurface, BitmapBitsAndSetDIBits) {
  HBITMAP b = CreateBitmap(3, 2, 1, 32, nullptr);
  const uint32_t in[6] = {0x010203, 0x040506, 0x070809, 0x0A0B0C, 0x0D0E0F, 0x101112};
  BITMAPINFO info{};
  // Bottom-up source: the first row given is the bottom one.
  info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 3, 2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  ASSERT_EQ(SetDIBits(nullptr, b, 0, 2, in, &info, DIB_RGB_COLORS), 2);
  uint32_t out[6] = {};
  ASSERT_EQ(GetBitmapBits(b, sizeof out, out), static_cast<LONG>(sizeof out));
  // GetBitmapBits gives top-down rows.
  EXPECT_EQ(out[0] & 0xFFFFFF, 0x0A0B0Cu);
  EXPECT_EQ(out[5] & 0xFFFFFF, 0x070809u);
  EXPECT_EQ(GetBitmapBits(b, 0, nullptr), 24);
  EXPECT_EQ(GetBitmapBits(b, 5, out), 5);  // never more than asked
  DeleteObject(b);
}

TEST(GdiSurface, BlitsThroughWorldTransforms) {
  canvas src(2, 1), dst(8, 8);
  SetPixel(src.dc, 0, 0, RGB(255, 0, 0));
  SetPixel(src.dc, 1, 0, RGB(0, 0, 255));
  SetGraphicsMode(dst.dc, GM_ADVANCED);
  XFORM scale{2, 0, 0, 2, 1, 1};
  SetWorldTransform(dst.dc, &scale);
  ASSERT_TRUE(BitBlt(dst.dc, 0, 0, 2, 1, src.dc, 0, 0, SRCCOPY));
  ModifyWorldTransform(dst.dc, nullptr, MWT_IDENTITY);
  EXPECT_EQ(dst.at(1, 1), RGB(255, 0, 0));
  EXPECT_EQ(dst.at(2, 2), RGB(255, 0, 0));
  EXPECT_EQ(dst.at(3, 2), RGB(0, 0, 255));
  EXPECT_EQ(dst.at(5, 1), RGB(0, 0, 0));
  // A quarter turn: the row becomes a column.
  canvas turned(8, 8);
  SetGraphicsMode(turned.dc, GM_ADVANCED);
  XFORM turn{0, 1, -1, 0, 4, 0};
  SetWorldTransform(turned.dc, &turn);
  ASSERT_TRUE(BitBlt(turned.dc, 0, 0, 2, 1, src.dc, 0, 0, SRCCOPY));
  ModifyWorldTransform(turned.dc, nullptr, MWT_IDENTITY);
  EXPECT_EQ(turned.at(3, 0), RGB(255, 0, 0));
  EXPECT_EQ(turned.at(3, 1), RGB(0, 0, 255));
  EXPECT_EQ(turned.at(3, 2), RGB(0, 0, 0));
}

}  // namespace

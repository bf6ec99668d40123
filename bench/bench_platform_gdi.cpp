// GDI throughput on an 800 by 600 surface: BitBlt, StretchBlt (HALFTONE),
// AlphaBlend in pixels per second, TextOut in glyphs per second.
#include <benchmark/benchmark.h>
#include <windows.h>

namespace {

// Draws repeatedly between in-memory surfaces, with no window involved, and reports rates as
// custom counters. The surface type pairs a device context with a bitmap and fills it with a
// varied pattern, so blits work on differing pixels. Pixel rates count destination pixels, 480,000
// per call at this size.
constexpr int kWidth = 800, kHeight = 600;

// A memory DC over a 32-bpp DIB section of the given size.
struct surface {
  HDC dc;
  HBITMAP bitmap;
  HGDIOBJ old;
  uint32_t* bits = nullptr;
  surface(int w, int h) {
    BITMAPINFO info{};
    // The negative height makes the rows run top-down. At 32 bits per pixel rows need no padding,
    // so w * h values fill the bitmap.
    info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* p = nullptr;
    bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &p, nullptr, 0);
    bits = static_cast<uint32_t*>(p);
    dc = CreateCompatibleDC(nullptr);
    old = SelectObject(dc, bitmap);
    // The product wraps at 32 bits. For i = 1 it is 0x9E3779B1, shifted 0x9E3779, masked 0x1E3779,
    // giving 0x801E3779. Colour bytes stay at or below 0x7F, under the alpha of 0x80, as
    // premultiplied alpha requires.
    for (int i = 0; i < w * h; ++i) bits[i] = 0x80000000u | static_cast<uint32_t>(i * 2654435761u >> 8 & 0x7F7F7F);
  }
  ~surface() {
    // A bitmap must be selected out of its DC before it can be deleted; deleting it also frees
    // bits.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
};

void count_pixels(benchmark::State& state, int64_t per_iteration) {
  state.counters["pixels/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * per_iteration), benchmark::Counter::kIsRate);
}

void BM_BitBlt(benchmark::State& state) {
  surface src(kWidth, kHeight), dst(kWidth, kHeight);
  auto rop = static_cast<DWORD>(state.range(0));
  for (auto _ : state) BitBlt(dst.dc, 0, 0, kWidth, kHeight, src.dc, 0, 0, rop);
  count_pixels(state, int64_t{kWidth} * kHeight);
}
BENCHMARK(BM_BitBlt)->Arg(SRCCOPY)->Arg(SRCAND)->Arg(SRCPAINT);

void BM_StretchBltHalftone(benchmark::State& state) {
  surface src(kWidth * 2, kHeight * 2), dst(kWidth, kHeight);
  SetStretchBltMode(dst.dc, static_cast<int>(state.range(0)));
  for (auto _ : state) StretchBlt(dst.dc, 0, 0, kWidth, kHeight, src.dc, 0, 0, kWidth * 2, kHeight * 2, SRCCOPY);
  count_pixels(state, int64_t{kWidth} * kHeight);
}
BENCHMARK(BM_StretchBltHalftone)->Arg(HALFTONE)->Arg(COLORONCOLOR);

void BM_AlphaBlend(benchmark::State& state) {
  surface src(kWidth, kHeight), dst(kWidth, kHeight);
  // Constant alpha 255 leaves the blending to each source pixel's own alpha.
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  for (auto _ : state) AlphaBlend(dst.dc, 0, 0, kWidth, kHeight, src.dc, 0, 0, kWidth, kHeight, blend);
  count_pixels(state, int64_t{kWidth} * kHeight);
}
BENCHMARK(BM_AlphaBlend);

void BM_TextOut(benchmark::State& state) {
  surface dst(kWidth, kHeight);
  LOGFONTW lf{};
  lf.lfHeight = -13;
  const char16_t face[] = u"MS Shell Dlg";
  for (size_t i = 0; face[i]; ++i) lf.lfFaceName[i] = face[i];
  HFONT font = CreateFontIndirectW(&lf);
  HGDIOBJ old = SelectObject(dst.dc, font);
  SetBkMode(dst.dc, TRANSPARENT);
  const char16_t line[] = u"The quick brown fox jumps over the lazy dog 0123456789";
  const int length = static_cast<int>(std::char_traits<char16_t>::length(line));
  int64_t glyphs = 0;
  for (auto _ : state) {
    for (int y = 0; y < kHeight; y += 16) TextOutW(dst.dc, 0, y, line, length);
    // Matches the loop above: y runs from 0 to 592, which is 38 rows, and (600 + 15) / 16 is 38.
    // With 54 characters a row that makes 2,052 glyphs.
    glyphs += int64_t{length} * ((kHeight + 15) / 16);
  }
  state.counters["glyph/s"] = benchmark::Counter(static_cast<double>(glyphs), benchmark::Counter::kIsRate);
  SelectObject(dst.dc, old);
  DeleteObject(font);
}
BENCHMARK(BM_TextOut);

}  // namespace

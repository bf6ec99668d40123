// Blits: raster operations with the monochrome/colour rules, stretching,
// masks, alpha blending and transparent colours.
#include "platform/gdi/dib.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orx::platform::gdi {
namespace {

// A ROP3 index (bits: pattern 2, source 1, destination 0) applied bitwise.
uint32_t apply_rop3(uint8_t index, uint32_t p, uint32_t s, uint32_t d) {
  // The common codes are answered directly, and the loop below handles the rest with the same
  // truth table. None of these shortcuts masks the top byte: ~s and ~d invert it too, and
  // rop_result decides whether it is kept.
  switch (index) {
    case 0x00: return 0;
    case 0xFF: return 0xFFFFFF;
    case 0xCC: return s;
    case 0xF0: return p;
    case 0x88: return s & d;
    case 0xEE: return s | d;
    case 0x66: return s ^ d;
    case 0x33: return ~s;
    case 0x55: return ~d;
    case 0x5A: return p ^ d;
    default: break;
  }
  // Each set bit i of the index adds one combination of inputs for which the result bit is 1. For
  // 0xB8 the set bits are 3, 4, 5 and 7, so the result is (~p & s & d) | (p & ~s & ~d) | (p & ~s &
  // d) | (p & s & d).
  uint32_t r = 0;
  for (int i = 0; i < 8; ++i) {
    if (!((index >> i) & 1)) continue;
    uint32_t term = ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
    r |= term;
  }
  return r;
}

// A 32-bit target's alpha byte goes through the operation like the colour
// bytes (SRCCOPY takes the source's); other depths have none.
uint32_t rop_result(uint8_t index, uint32_t p, uint32_t s, uint32_t d, bool with_alpha) {
  uint32_t r = index == 0xCC ? s : apply_rop3(index, p, s, d);
  // Without alpha the top byte must be cleared, because the inverting operations fill it: ~0 is
  // 0xFFFFFFFF and is stored as 0x00FFFFFF.
  return with_alpha ? r : (r & 0xFFFFFF);
}

// Compares the half of the truth table where the source bit is 1 with the half where it is 0; if
// they are equal, the source has no influence. 0xCC gives 0x33 against 0x00, so it reads the
// source; 0x5A gives 0x12 on both sides, so it does not.
bool rop_uses_source(uint8_t index) { return ((index >> 2) & 0x33) != (index & 0x33); }
// The same test for the pattern bit, which splits the table into its high and low nibble: 0xF0
// differs (F against 0), 0xCC does not (C and C).
bool rop_uses_pattern(uint8_t index) { return ((index >> 4) & 0x0F) != (index & 0x0F); }

// Where source pixels come from.
struct source_view {
  std::shared_ptr<bitmap_object> bitmap;
  // Added to a device coordinate to get the row and column in the bitmap; bounds are tested before
  // it is added.
  POINT origin{0, 0};
  RECT bounds{0, 0, 0, 0};  // device area that may be read
  // Decides which colour becomes 1 when a colour source goes to a monochrome target.
  COLORREF bk_colour = 0xFFFFFF;
  const dc_object* dc = nullptr;  // for the source mapping; null: identity
};

// The view holds a plain pointer to the DC, so the caller has to keep its own reference to the DC
// for as long as the view is in use.
source_view view_of(const dc_object& dc) {
  return source_view{dc.target(), dc.origin(), dc.bounds(), dc.st.bk_colour, &dc};
}

// A blit within one bitmap reads from a copy, so overlapping areas (scrolls)
// come out as if read before written.
void detach_if_same(source_view& v, const dc_object& dest) {
  auto target = dest.target();
  // The test is on the bitmap and not on the DC, so two DCs that draw on one bitmap are caught as
  // well.
  if (v.bitmap != target) return;
  // The copy has the size and depth of the original, so the view's origin and bounds stay valid
  // for it. The whole bitmap is copied, however small the blit.
  auto copy = std::make_shared<bitmap_object>(target->width(), target->height(), target->bpp(), true, false);
  for (int y = 0; y < target->height(); ++y)
    std::memcpy(copy->row(y), target->row(y), static_cast<size_t>(target->stride()));
  v.bitmap = copy;
}

// Reads a source pixel as the destination stores it: colour to mono makes
// the source background colour 1; mono to colour takes the destination's
// text colour for 0 and background colour for 1.
uint32_t convert_source(uint32_t v, const bitmap_object& src, const source_view& view, const dc_object& dest,
                        bool dest_mono) {
  if (src.bpp() == 1 && !dest_mono) return to_pixel(v ? dest.st.bk_colour : dest.st.text_colour);
  // A monochrome target gets full white or 0 here, so that the raster operation that follows works
  // on all colour bits alike.
  if (src.bpp() != 1 && dest_mono) return rgb_of(v) == to_pixel(view.bk_colour) ? 0xFFFFFFu : 0u;
  return v;
}

// Corner 1 may lie left of or above corner 0, which means mirroring along that axis. map_rects
// leaves whole numbers in all eight fields.
struct mapping {
  double dx0, dy0, dx1, dy1;  // destination corners in device units
  double sx0, sy0, sx1, sy1;  // source corners in source device units
};

// Source pixel for destination device pixel (x, y); false outside.
bool source_point(const mapping& m, const source_view& view, LONG x, LONG y, LONG& sx, LONG& sy) {
  // Samples at the pixel's centre. With a destination of 0..4 and a source of 0..2, x = 1 gives
  // 1.5 / 4 * 2 = 0.75, so source pixel 0, and x = 2 gives 1.25, so pixel 1. Callers must have
  // ruled out an empty destination, since its extent is the divisor.
  double tx = (x + 0.5 - m.dx0) / (m.dx1 - m.dx0);
  double ty = (y + 0.5 - m.dy0) / (m.dy1 - m.dy0);
  // Floor and not a plain cast: a cast would round -0.5 up to 0 and pull in a pixel that lies
  // outside the source.
  sx = static_cast<LONG>(std::floor(m.sx0 + tx * (m.sx1 - m.sx0)));
  sy = static_cast<LONG>(std::floor(m.sy0 + ty * (m.sy1 - m.sy0)));
  return sx >= view.bounds.left && sx < view.bounds.right && sy >= view.bounds.top && sy < view.bounds.bottom;
}

// Source footprints [lo, hi) of destination pixels from..to-1 along one
// axis (HALFTONE averages them when shrinking; one pixel when enlarging).
std::vector<std::pair<LONG, LONG>> footprints(double a0, double a1, double b0, double b1, LONG from, LONG to,
                                              LONG bound_lo, LONG bound_hi) {
  std::vector<std::pair<LONG, LONG>> out;
  // The maximum keeps a reversed range from turning into a huge unsigned size.
  out.reserve(static_cast<size_t>(std::max<LONG>(0, to - from)));
  for (LONG v = from; v < to; ++v) {
    // Maps both edges of the pixel and not its centre. Shrinking 0..6 onto 0..2 gives [0, 3) for
    // pixel 0 and [3, 6) for pixel 1.
    double t0 = (v - a0) / (a1 - a0), t1 = (v + 1 - a0) / (a1 - a0);
    double lo = b0 + t0 * (b1 - b0), hi = b0 + t1 * (b1 - b0);
    // A mirrored axis yields the edges in reverse order.
    if (lo > hi) std::swap(lo, hi);
    // At least one source pixel is covered. Enlarging 0..2 onto 0..4, pixel 1 spans 0.5 to 1.0 and
    // becomes [0, 1).
    LONG l = static_cast<LONG>(std::floor(lo)), h = std::max(l + 1, static_cast<LONG>(std::ceil(hi)));
    // Clamping can leave lo >= hi for a pixel that falls outside the source. The entry is still
    // stored, because run_blit finds entries by position, and it skips the empty ones.
    out.emplace_back(std::max(l, bound_lo), std::min(h, bound_hi));
  }
  return out;
}

// Adds up the four bytes of the pixels separately, so alpha is averaged like the colours. The
// ranges are in source device units and must already be clamped to the view's bounds.
uint32_t box_average(const source_view& view, std::pair<LONG, LONG> xs, std::pair<LONG, LONG> ys) {
  uint32_t sum[4] = {0, 0, 0, 0};
  uint32_t n = 0;
  bool direct = view.bitmap->bpp() == 32;
  for (LONG sy = ys.first; sy < ys.second; ++sy) {
    const uint8_t* row = view.bitmap->row(sy + view.origin.y);
    for (LONG sx = xs.first; sx < xs.second; ++sx) {
      uint32_t v;
      // Reading 32-bit pixels straight from the row saves a get() call for each source pixel.
      if (direct) std::memcpy(&v, row + (sx + view.origin.x) * 4, 4);
      else v = view.bitmap->get(sx + view.origin.x, sy + view.origin.y);
      for (int c = 0; c < 4; ++c) sum[c] += (v >> (8 * c)) & 0xFF;
      ++n;
    }
  }
  if (!n) return 0;
  uint32_t out = 0;
  // Adding n / 2 rounds to the nearest value: a sum of 10 over 4 pixels gives (10 + 2) / 4 = 3,
  // where plain division would give 2.
  for (int c = 0; c < 4; ++c) out |= ((sum[c] + n / 2) / n) << (8 * c);
  return out;
}

// The parameters of one run_blit call. The destination and source are borrowed and have to outlive
// that call.
struct blit_job {
  dc_object* dest = nullptr;
  mapping map{};
  const source_view* source = nullptr;  // null: no source
  // The raster operation sits in bits 16 to 23. With a mask, bits 24 to 31 hold a second one for
  // the pixels whose mask bit is clear.
  DWORD rop = SRCCOPY;
  std::shared_ptr<bitmap_object> mask;  // MaskBlt
  // The mask pixel that falls on the top left corner of the destination area.
  LONG mask_x = 0, mask_y = 0;
  // Only a request: run_blit drops it for unscaled copies and when either side is monochrome.
  bool halftone = false;
};

// Whether the mapping is a plain integer offset (no scaling, no mirroring).
bool is_copy(const mapping& m) {
  // Equal extents rule out scaling, and the order tests rule out mirroring. A blit mirrored on
  // both sides also has equal extents, but it fails the order tests and takes the slower path.
  return m.dx1 - m.dx0 == m.sx1 - m.sx0 && m.dy1 - m.dy0 == m.sy1 - m.sy0 && m.dx1 > m.dx0 && m.dy1 > m.dy0 &&
         m.dx0 == std::floor(m.dx0) && m.dy0 == std::floor(m.dy0) && m.sx0 == std::floor(m.sx0) &&
         m.sy0 == std::floor(m.sy0);
}

// Takes one of three routes: row copies for a plain 32-bit SRCCOPY, a row loop for other 32-bit
// operations without pattern or mask, and otherwise a loop that resolves source, mask and pattern
// for each pixel. Destination pixels with no source pixel behind them keep their value.
void run_blit(const blit_job& job) {
  dc_object& dest = *job.dest;
  auto target = dest.target();
  POINT o = dest.origin();
  bool dest_mono = target->bpp() == 1;
  bool dest_alpha = target->bpp() == 32;
  const mapping& m = job.map;
  // A mirrored mapping has its corners swapped, so the area is built from the smaller and larger
  // of each pair.
  RECT area{static_cast<LONG>(std::lround(std::min(m.dx0, m.dx1))), static_cast<LONG>(std::lround(std::min(m.dy0, m.dy1))),
            static_cast<LONG>(std::lround(std::max(m.dx0, m.dx1))), static_cast<LONG>(std::lround(std::max(m.dy0, m.dy1)))};
  // SRCCOPY is 0x00CC0020, so this picks out 0xCC.
  uint8_t fore = static_cast<uint8_t>(job.rop >> 16);
  // Without a mask both operations are the same, which lets the two tests below cover either case.
  uint8_t back = job.mask ? static_cast<uint8_t>(job.rop >> 24) : fore;
  bool uses_source = job.source && (rop_uses_source(fore) || rop_uses_source(back));
  bool uses_pattern = rop_uses_pattern(fore) || rop_uses_pattern(back);
  const brush_object* brush = dest.st.brush_obj.get();
  bool copy = job.source && is_copy(m);
  // Added to a destination coordinate to get the source one. With dx0 = 10 and sx0 = 3 the offset
  // is -7, and x = 12 reads source column 5.
  LONG off_x = copy ? static_cast<LONG>(m.sx0 - m.dx0) : 0, off_y = copy ? static_cast<LONG>(m.sy0 - m.dy0) : 0;
  const source_view* sv = job.source;

  // Straight 32-bit copy: whole rows at a time.
  if (copy && !job.mask && fore == 0xCC && sv->bitmap->bpp() == 32 && target->bpp() == 32) {
    dest.for_each_span(area, [&](LONG top, LONG bottom, LONG x1, LONG x2) {
      // The span is shifted into source coordinates, clipped there, and shifted back by - off_x
      // when the target address is formed.
      LONG sx1 = std::max(x1 + off_x, sv->bounds.left), sx2 = std::min(x2 + off_x, sv->bounds.right);
      // Leaves only this span; the others are still drawn.
      if (sx1 >= sx2) return;
      for (LONG y = top; y < bottom; ++y) {
        LONG sy = y + off_y;
        if (sy < sv->bounds.top || sy >= sv->bounds.bottom) continue;
        std::memmove(target->row(y + o.y) + (sx1 - off_x + o.x) * 4,
                     sv->bitmap->row(sy + sv->origin.y) + (sx1 + sv->origin.x) * 4, static_cast<size_t>(sx2 - sx1) * 4);
      }
    });
    dest.changed(area);
    return;
  }

  // 32-bit to 32-bit without pattern or mask: whole rows through the ROP.
  if (copy && !job.mask && !uses_pattern && sv->bitmap->bpp() == 32 && target->bpp() == 32) {
    dest.for_each_span(area, [&](LONG top, LONG bottom, LONG x1, LONG x2) {
      LONG sx1 = std::max(x1 + off_x, sv->bounds.left), sx2 = std::min(x2 + off_x, sv->bounds.right);
      for (LONG y = top; y < bottom; ++y) {
        LONG sy = y + off_y;
        if (sy < sv->bounds.top || sy >= sv->bounds.bottom) continue;
        uint8_t* d = target->row(y + o.y) + (sx1 - off_x + o.x) * 4;
        const uint8_t* s = sv->bitmap->row(sy + sv->origin.y) + (sx1 + sv->origin.x) * 4;
        // If the clipped range is empty, sx2 - sx1 is zero or negative and the loop does not run.
        for (LONG n = 0; n < sx2 - sx1; ++n) {
          uint32_t sp, dp;
          std::memcpy(&sp, s + n * 4, 4);
          std::memcpy(&dp, d + n * 4, 4);
          // The result is stored with its top byte, which is right here because both sides have 32
          // bits.
          dp = apply_rop3(fore, 0, sp, dp);
          std::memcpy(d + n * 4, &dp, 4);
        }
      }
    });
    dest.changed(area);
    return;
  }

  // Averaging needs real colours. A monochrome source pixel is a choice between two colours, and a
  // monochrome target compares the source with one exact background colour, which blended values
  // would miss.
  bool halftone = uses_source && !copy && job.halftone && sv->bitmap->bpp() != 1 && !dest_mono;
  std::vector<std::pair<LONG, LONG>> columns, rows;
  if (halftone) {
    // Computed once per column and row, so the pixel loop only has to look them up. Entry 0
    // belongs to area.left and area.top.
    columns = footprints(m.dx0, m.dx1, m.sx0, m.sx1, area.left, area.right, sv->bounds.left, sv->bounds.right);
    rows = footprints(m.dy0, m.dy1, m.sy0, m.sy1, area.top, area.bottom, sv->bounds.top, sv->bounds.bottom);
  }
  dest.for_each_span(area, [&](LONG top, LONG bottom, LONG x1, LONG x2) {
    for (LONG y = top; y < bottom; ++y) {
      for (LONG x = x1; x < x2; ++x) {
        uint32_t s = 0;
        if (uses_source) {
          LONG sx, sy;
          if (copy) {
            sx = x + off_x;
            sy = y + off_y;
            if (sx < sv->bounds.left || sx >= sv->bounds.right || sy < sv->bounds.top || sy >= sv->bounds.bottom) continue;
            s = sv->bitmap->get(sx + sv->origin.x, sy + sv->origin.y);
          } else if (halftone) {
            // The pixel's centre must hit the source as well; a footprint that merely touches the
            // edge is not drawn.
            if (!source_point(m, *sv, x, y, sx, sy)) continue;
            auto xs = columns[static_cast<size_t>(x - area.left)], ys = rows[static_cast<size_t>(y - area.top)];
            if (xs.first >= xs.second || ys.first >= ys.second) continue;
            s = box_average(*sv, xs, ys);
          } else {
            if (!source_point(m, *sv, x, y, sx, sy)) continue;
            s = sv->bitmap->get(sx + sv->origin.x, sy + sv->origin.y);
          }
          // Conversion comes before the raster operation, which combines values in the
          // destination's form.
          s = convert_source(s, *sv->bitmap, *sv, dest, dest_mono);
        }
        uint8_t index = fore;
        if (job.mask) {
          // The mask is not scaled: it advances one pixel for each destination pixel, counted from
          // the area's corner.
          LONG mx = job.mask_x + (x - area.left), my = job.mask_y + (y - area.top);
          // Positions outside the mask count as clear bits and so get the background operation.
          bool bit = mx >= 0 && my >= 0 && mx < job.mask->width() && my < job.mask->height() && job.mask->get(mx, my);
          index = bit ? fore : back;
        }
        uint32_t p = 0;
        // With no brush or a null brush the pattern stays 0, and the operation is still carried
        // out.
        if (uses_pattern && brush && !brush_is_null(*brush)) {
          p = brush_pixel(dest, *brush, x, y);
          if (dest_mono) p = to_mono(p);
        }
        uint32_t d = target->get(x + o.x, y + o.y);
        target->set(x + o.x, y + o.y, rop_result(index, p, s, d, dest_alpha));
      }
    }
  });
  dest.changed(area);
}

mapping map_rects(const dc_object& dest, int x, int y, int w, int h, const source_view* src, int sx, int sy, int sw,
                  int sh) {
  // Sums in double: x + w may not fit an int.
  auto pin = [](double v) { return std::round(std::clamp(v, -1073741824.0, 1073741824.0)); };
  mapping m{};
  dest.to_device(x, y, m.dx0, m.dy0);
  dest.to_device(static_cast<double>(x) + w, static_cast<double>(y) + h, m.dx1, m.dy1);
  // A source with a DC goes through that DC's own mapping. A DIB has none, so its coordinates are
  // taken as pixels.
  if (src && src->dc) {
    src->dc->to_device(sx, sy, m.sx0, m.sy0);
    src->dc->to_device(static_cast<double>(sx) + sw, static_cast<double>(sy) + sh, m.sx1, m.sy1);
  } else {
    m.sx0 = sx;
    m.sy0 = sy;
    m.sx1 = static_cast<double>(sx) + sw;
    m.sy1 = static_cast<double>(sy) + sh;
  }
  // Whole numbers make the exact comparisons in is_copy and degenerate meaningful, and the limit
  // of 2^30 either way lets each corner fit a LONG.
  for (double* v : {&m.dx0, &m.dy0, &m.dx1, &m.dy1, &m.sx0, &m.sy0, &m.sx1, &m.sy1}) *v = pin(*v);
  return m;
}

// source_point and footprints divide by these extents, so callers test this first and report
// success without drawing.
bool degenerate(const mapping& m) { return m.dx0 == m.dx1 || m.dy0 == m.dy1; }

// Rotated or sheared destinations: each device pixel is mapped back to the
// logical destination rectangle and sampled from the source (nearest).
bool rotated_blit(dc_object& dest, int x, int y, int w, int h, const source_view* sv, int sx, int sy, int sw, int sh,
                  DWORD rop) {
  // The box encloses the turned rectangle, so it also holds pixels that do not belong to it; the
  // fraction test below drops those.
  RECT box = dest.rect_to_device(RECT{x, y, x + w, y + h});
  auto target = dest.target();
  POINT o = dest.origin();
  uint8_t index = static_cast<uint8_t>(rop >> 16);
  bool dest_mono = target->bpp() == 1;
  const brush_object* brush = dest.st.brush_obj.get();
  dest.for_each_span(box, [&](LONG top, LONG bottom, LONG x1, LONG x2) {
    for (LONG py = top; py < bottom; ++py) {
      for (LONG px = x1; px < x2; ++px) {
        double lx, ly;
        if (!dest.to_logical(px + 0.5, py + 0.5, lx, ly)) return;
        // Position as a fraction of the rectangle. This works for negative sizes too: with x = 0,
        // w = -4 and lx = -2 the fraction is 0.5.
        double tx = (lx - x) / w, ty = (ly - y) / h;
        if (tx < 0 || tx >= 1 || ty < 0 || ty >= 1) continue;
        uint32_t s = 0;
        if (sv) {
          // With sx = 10, sw = 4 and tx = 0.6 the position is 12.4, so column 12 is read.
          LONG qx = static_cast<LONG>(std::floor(sx + tx * sw)), qy = static_cast<LONG>(std::floor(sy + ty * sh));
          if (qx < sv->bounds.left || qx >= sv->bounds.right || qy < sv->bounds.top || qy >= sv->bounds.bottom) continue;
          s = convert_source(sv->bitmap->get(qx + sv->origin.x, qy + sv->origin.y), *sv->bitmap, *sv, dest, dest_mono);
        }
        uint32_t p = brush && !brush_is_null(*brush) ? brush_pixel(dest, *brush, px, py) : 0;
        if (dest_mono) p = to_mono(p);
        uint32_t d = target->get(px + o.x, py + o.y);
        target->set(px + o.x, py + o.y, rop_result(index, p, s, d, target->bpp() == 32));
      }
    }
  });
  dest.changed(box);
  return true;
}

// Common end of the blit functions that take a raster operation. A null source view means a
// pattern or destination-only operation, and the source rectangle is then ignored.
bool stretch(HDC dest_dc, int x, int y, int w, int h, const source_view* sv, int sx, int sy, int sw, int sh, DWORD rop,
             const std::shared_ptr<bitmap_object>& mask = nullptr, int mx = 0, int my = 0) {
  auto dest = dc_of(dest_dc);
  if (!dest) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (!dest.get()->axis_aligned() && !mask) return rotated_blit(*dest, x, y, w, h, sv, sx, sy, sw, sh, rop);
  blit_job job;
  job.dest = dest.get();
  job.map = map_rects(*dest, x, y, w, h, sv, sx, sy, sw, sh);
  if (degenerate(job.map)) return true;
  // An empty source rectangle draws nothing and counts as success. The test needs sv, because
  // PatBlt passes a source size of zero.
  if (sv && (job.map.sx0 == job.map.sx1 || job.map.sy0 == job.map.sy1)) return true;
  job.source = sv;
  job.rop = rop;
  job.mask = mask;
  job.mask_x = mx;
  job.mask_y = my;
  // The stretch mode is taken from the destination DC, not from the source.
  job.halftone = dest->st.stretch_mode == HALFTONE;
  run_blit(job);
  return true;
}

// Looks at the foreground operation only; the second one of a MaskBlt code is not considered.
bool needs_source(DWORD rop) { return rop_uses_source(static_cast<uint8_t>(rop >> 16)); }

// A packed DIB as a source.
std::optional<source_view> dib_source(const void* bits, const BITMAPINFO* info) {
  if (!bits || !info) return std::nullopt;
  auto layout = dib_layout_of(info->bmiHeader);
  if (!layout) return std::nullopt;
  // The colour table follows the header, whose own size field tells where it ends.
  auto palette = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(info) + info->bmiHeader.biSize);
  source_view v;
  v.bitmap = dib_to_bitmap(*layout, layout->bpp <= 8 ? palette : nullptr, static_cast<const uint8_t*>(bits), false);
  // The origin stays at 0 and the DC pointer null, so map_rects uses the caller's source
  // coordinates as they are.
  v.bounds = RECT{0, 0, layout->width, layout->height};
  return v;
}

}  // namespace
}  // namespace orx::platform::gdi

using namespace orx::platform;
using namespace orx::platform::gdi;

// The sizes are equal in logical units only. If the two DCs have different mappings, the blit
// still scales.
BOOL WINAPI BitBlt(HDC dest, int x, int y, int w, int h, HDC src, int sx, int sy, DWORD rop) {
  return StretchBlt(dest, x, y, w, h, src, sx, sy, w, h, rop);
}

BOOL WINAPI StretchBlt(HDC dest, int x, int y, int w, int h, HDC src, int sx, int sy, int sw, int sh, DWORD rop) {
  // Operations that do not read the source go to PatBlt before src is looked up, so src may be
  // null for them.
  if (!needs_source(rop)) return PatBlt(dest, x, y, w, h, rop);
  auto s = dc_of(src);
  if (!s) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  source_view v = view_of(*s);
  // An invalid destination is passed over here, since stretch looks it up again and sets the
  // error.
  if (auto d = dc_of(dest)) detach_if_same(v, *d);
  return stretch(dest, x, y, w, h, &v, sx, sy, sw, sh, rop);
}

BOOL WINAPI PatBlt(HDC dc, int x, int y, int w, int h, DWORD rop) {
  // There is no source DC here, so operations that would read one are refused.
  if (needs_source(rop)) return FALSE;
  return stretch(dc, x, y, w, h, nullptr, 0, 0, 0, 0, rop);
}

BOOL WINAPI MaskBlt(HDC dest, int x, int y, int w, int h, HDC src, int sx, int sy, HBITMAP mask, int mx, int my,
                    DWORD rop4) {
  // Without a mask only the foreground operation applies, so the background byte is cut off.
  if (!mask) return BitBlt(dest, x, y, w, h, src, sx, sy, rop4 & 0xFFFFFF);
  auto m = bitmap_of(mask);
  auto s = dc_of(src);
  if (!m || m->bpp() != 1 || !s) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  source_view v = view_of(*s);
  if (auto d = dc_of(dest)) detach_if_same(v, *d);
  // The whole code is passed on, with both operations in it. For 0xAACC0020, set mask bits copy
  // the source (0xCC) and clear bits keep the destination (0xAA).
  return stretch(dest, x, y, w, h, &v, sx, sy, w, h, rop4, m, mx, my);
}

BOOL WINAPI AlphaBlend(HDC dest_dc, int x, int y, int w, int h, HDC src_dc, int sx, int sy, int sw, int sh,
                       BLENDFUNCTION blend) {
  auto dest = dc_of(dest_dc);
  auto src = dc_of(src_dc);
  if (!dest || !src || w < 0 || h < 0 || sw < 0 || sh < 0 || blend.BlendOp != AC_SRC_OVER) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  source_view sv = view_of(*src);
  detach_if_same(sv, *dest);
  mapping m = map_rects(*dest, x, y, w, h, &sv, sx, sy, sw, sh);
  // The source rectangle must lie inside the source surface.
  if (std::min(m.sx0, m.sx1) < sv.bounds.left || std::max(m.sx0, m.sx1) > sv.bounds.right ||
      std::min(m.sy0, m.sy1) < sv.bounds.top || std::max(m.sy0, m.sy1) > sv.bounds.bottom) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  bool per_pixel = (blend.AlphaFormat & AC_SRC_ALPHA) != 0;
  // Only 32-bit pixels have an alpha byte to read.
  if (per_pixel && sv.bitmap->bpp() != 32) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (degenerate(m) || m.sx0 == m.sx1 || m.sy0 == m.sy1) return TRUE;
  auto target = dest->target();
  POINT o = dest->origin();
  bool dest_mono = target->bpp() == 1;
  uint32_t constant = blend.SourceConstantAlpha;
  RECT area{static_cast<LONG>(std::min(m.dx0, m.dx1)), static_cast<LONG>(std::min(m.dy0, m.dy1)),
            static_cast<LONG>(std::max(m.dx0, m.dx1)), static_cast<LONG>(std::max(m.dy0, m.dy1))};
  // Division by 255 with rounding to the nearest: 127 gives 0, 128 gives 1, and 255 * 255 gives
  // 255 again.
  auto div255 = [](uint32_t v) { return (v + 127) / 255; };
  // Premultiplied 32-bit source at 1:1: straight over the rows.
  if (per_pixel && is_copy(m) && target->bpp() == 32) {
    LONG off_x = static_cast<LONG>(m.sx0 - m.dx0), off_y = static_cast<LONG>(m.sy0 - m.dy0);
    dest->for_each_span(area, [&](LONG top, LONG bottom, LONG x1, LONG x2) {
      for (LONG py = top; py < bottom; ++py) {
        uint8_t* d = target->row(py + o.y) + (x1 + o.x) * 4;
        // No source clipping is needed in this loop, because the whole source rectangle was
        // checked against the bounds above and the offset is the same for each pixel.
        const uint8_t* s = sv.bitmap->row(py + off_y + sv.origin.y) + (x1 + off_x + sv.origin.x) * 4;
        for (LONG n = 0; n < x2 - x1; ++n, d += 4, s += 4) {
          // The constant scales the pixel's alpha too. With s[3] = 128 and a constant of 128, sa
          // is 64 and the destination keeps a weight of 191; a source byte of 100 over 200 then
          // gives 50 + 150 = 200. The cap at 255 catches colours larger than their alpha.
          uint32_t sa = div255(s[3] * constant);
          for (int c = 0; c < 4; ++c)
            d[c] = static_cast<uint8_t>(std::min<uint32_t>(div255(s[c] * constant) + div255(d[c] * (255 - sa)), 255));
        }
      }
    });
    dest->changed(area);
    return TRUE;
  }
  dest->for_each_span(area, [&](LONG top, LONG bottom, LONG x1, LONG x2) {
    for (LONG py = top; py < bottom; ++py) {
      for (LONG px = x1; px < x2; ++px) {
        LONG qx, qy;
        if (!source_point(m, sv, px, py, qx, qy)) continue;
        uint32_t s = convert_source(sv.bitmap->get(qx + sv.origin.x, qy + sv.origin.y), *sv.bitmap, sv, *dest, dest_mono);
        uint32_t d = target->get(px + o.x, py + o.y);
        uint32_t out = 0;
        // Premultiplied source: dest = src * ca + dest * (1 - src_alpha * ca).
        uint32_t sa = per_pixel ? div255(((s >> 24) & 0xFF) * constant) : constant;
        for (int c = 0; c < 4; ++c) {
          uint32_t sc = (s >> (8 * c)) & 0xFF, dcv = (d >> (8 * c)) & 0xFF;
          // Without per-pixel alpha the source counts as opaque whatever its top byte holds. With
          // a constant of 128 over a destination alpha of 255, the result is 128 + 127 = 255.
          if (c == 3 && !per_pixel) sc = 0xFF;
          uint32_t v = (per_pixel ? div255(sc * constant) : div255(sc * constant)) + div255(dcv * (255 - sa));
          out |= std::min<uint32_t>(v, 255) << (8 * c);
        }
        target->set(px + o.x, py + o.y, dest_mono ? to_mono(out) : out);
      }
    }
  });
  dest->changed(area);
  return TRUE;
}

BOOL WINAPI TransparentBlt(HDC dest_dc, int x, int y, int w, int h, HDC src_dc, int sx, int sy, int sw, int sh,
                           UINT transparent) {
  auto dest = dc_of(dest_dc);
  auto src = dc_of(src_dc);
  // Unlike StretchBlt, zero and negative sizes are errors here, so mirroring cannot be asked for
  // through them.
  if (!dest || !src || w <= 0 || h <= 0 || sw <= 0 || sh <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  source_view sv = view_of(*src);
  detach_if_same(sv, *dest);
  mapping m = map_rects(*dest, x, y, w, h, &sv, sx, sy, sw, sh);
  if (degenerate(m)) return TRUE;
  auto target = dest->target();
  POINT o = dest->origin();
  bool dest_mono = target->bpp() == 1;
  uint32_t key = to_pixel(transparent);
  RECT area{static_cast<LONG>(std::min(m.dx0, m.dx1)), static_cast<LONG>(std::min(m.dy0, m.dy1)),
            static_cast<LONG>(std::max(m.dx0, m.dx1)), static_cast<LONG>(std::max(m.dy0, m.dy1))};
  dest->for_each_span(area, [&](LONG top, LONG bottom, LONG x1, LONG x2) {
    for (LONG py = top; py < bottom; ++py) {
      for (LONG px = x1; px < x2; ++px) {
        LONG qx, qy;
        if (!source_point(m, sv, px, py, qx, qy)) continue;
        uint32_t s = sv.bitmap->get(qx + sv.origin.x, qy + sv.origin.y);
        // The key is compared with the pixel as read, before conversion; afterwards different
        // source colours could have become equal.
        if (rgb_of(s) == key) continue;
        target->set(px + o.x, py + o.y, convert_source(s, *sv.bitmap, sv, *dest, dest_mono));
      }
    }
  });
  dest->changed(area);
  return TRUE;
}

int WINAPI StretchDIBits(HDC dc, int x, int y, int w, int h, int sx, int sy, int sw, int sh, const void* bits,
                         const BITMAPINFO* info, UINT usage, DWORD rop) {
  if (usage != DIB_RGB_COLORS) return 0;
  auto view = dib_source(bits, info);
  if (!view) return 0;
  // Source y counts from the bottom in bottom-up DIBs.
  int height = view->bounds.bottom;
  if (info->bmiHeader.biHeight > 0) {
    // The view is addressed from the top, so the rectangle is flipped. With a height of 100, sy =
    // 10 and sh = 20, the new sy is 70.
    sy = height - sy - sh;
  }
  if (!stretch(dc, x, y, w, h, &*view, sx, sy, sw, sh, rop)) return 0;
  // Success returns the height of the whole DIB, not the number of rows drawn.
  return height;
}

int WINAPI SetDIBitsToDevice(HDC dc, int x, int y, DWORD w, DWORD h, int sx, int sy, UINT start, UINT lines,
                             const void* bits, const BITMAPINFO* info, UINT usage) {
  if (!info || start != 0) return 0;
  int full = info->bmiHeader.biHeight < 0 ? -info->bmiHeader.biHeight : info->bmiHeader.biHeight;
  // All rows have to be supplied in one call; together with the start test above this turns away
  // images sent in bands.
  if (lines < static_cast<UINT>(full)) return 0;
  int r = StretchDIBits(dc, x, y, static_cast<int>(w), static_cast<int>(h), sx, sy, static_cast<int>(w),
                        static_cast<int>(h), bits, info, usage, SRCCOPY);
  return r ? static_cast<int>(lines) : 0;
}

COLORREF WINAPI GetPixel(HDC dc, int x, int y) {
  auto d = dc_of(dc);
  if (!d) return CLR_INVALID;
  POINT p = d->point_to_device(x, y);
  // A point that cannot be reached has no pixel to read, so it gives CLR_INVALID and not a colour.
  if (!d->reaches(p.x, p.y)) return CLR_INVALID;
  POINT o = d->origin();
  return to_colorref(d->target()->get(p.x + o.x, p.y + o.y));
}

COLORREF WINAPI SetPixel(HDC dc, int x, int y, COLORREF colour) {
  auto d = dc_of(dc);
  if (!d) return CLR_INVALID;
  POINT p = d->point_to_device(x, y);
  RECT r{p.x, p.y, p.x + 1, p.y + 1};
  bool done = false;
  auto target = d->target();
  POINT o = d->origin();
  uint32_t v = to_pixel(colour);
  if (target->bpp() == 1) v = to_mono(v);
  // The rectangle is a single pixel, so the span's limits add nothing. What matters is whether the
  // callback runs at all: if it does not, the pixel was not drawn and the call fails.
  d->for_each_span(r, [&](LONG, LONG, LONG, LONG) {
    target->set(p.x + o.x, p.y + o.y, v);
    done = true;
  });
  if (!done) return CLR_INVALID;
  d->changed(r);
  // Returns the colour as stored, which on a monochrome target may differ from the one asked for.
  return to_colorref(v);
}

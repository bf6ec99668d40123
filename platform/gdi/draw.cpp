// Rectangles, lines, frames, edges and the small frame controls.
#include "platform/gdi/dib.h"
#include "platform/kernel/memory_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace orx::platform::gdi {
namespace {

// Paints shapes into a DC's target bitmap and manages the regions behind HRGN handles. Drawing
// calls take logical coordinates, and a handle that does not resolve to an object ends the call
// with its failure value. Filled areas go through fill_logical to fill_device_rect, while pen
// lines have their end points converted first and then run through device_line to plot. Rectangles
// are half-open, so the last column painted is right - 1. Region calls edit a band_region in place
// or build a new one, and FillRgn joins both halves by painting a region's rectangles one by one.
RECT normalised(RECT r) {
  if (r.left > r.right) std::swap(r.left, r.right);
  if (r.top > r.bottom) std::swap(r.top, r.bottom);
  return r;
}

// Logical rectangle to device, normalised (right/bottom exclusive).
RECT device_rect(const dc_object& d, const RECT& r) { return normalised(d.rect_to_device(r)); }

void fill_logical(dc_object& d, const RECT& r, const brush_object& brush) {
  fill_device_rect(d, device_rect(d, r), brush);
}

uint32_t pen_pixel(const dc_object& d, const pen_object& pen) {
  // A DC pen takes its colour from the DC at drawing time, so a changed dc_pen_colour shows in the
  // next line without selecting the pen again.
  return to_pixel(pen.dc_pen ? d.st.dc_pen_colour : pen.colour);
}

// Plots a device pixel with the DC's ROP2.
void plot(dc_object& d, LONG x, LONG y, uint32_t colour) {
  RECT r{x, y, x + 1, y + 1};
  auto target = d.target();
  POINT o = d.origin();
  // The span arguments go unused because the rectangle is a single pixel; the callback only
  // decides whether that pixel is drawn. The origin is added for bitmap access alone, since spans
  // are asked for in device coordinates.
  d.for_each_span(r, [&](LONG, LONG, LONG, LONG) {
    uint32_t dst = target->get(x + o.x, y + o.y);
    uint32_t v = colour;
    // The modes that depend on the destination need dst read before the write. The masks keep the
    // top byte clear after inverting, and a mode not listed here writes the pen colour unchanged.
    switch (d.st.rop2) {
      case R2_BLACK: v = 0; break;
      case R2_WHITE: v = 0xFFFFFF; break;
      case R2_NOT: v = ~dst & 0xFFFFFF; break;
      case R2_XORPEN: v = (dst ^ colour) & 0xFFFFFF; break;
      default: break;
    }
    target->set(x + o.x, y + o.y, target->bpp() == 1 ? to_mono(v) : v);
  });
}

// A line in device pixels, last point excluded. Alternate pens draw every
// other pixel.
void device_line(dc_object& d, POINT a, POINT b, const pen_object& pen) {
  if (pen.style == PS_NULL) return;
  uint32_t colour = pen_pixel(d, pen);
  // Integer Bresenham with dy held negative, so one error term serves all directions. From (0,0)
  // to (4,2): dx = 4, dy = -2, err = 2, and the pixels are (0,0), (1,1), (2,1), (3,2); the loop
  // stops on reaching (4,2) without plotting it. Equal end points draw nothing.
  LONG dx = std::abs(b.x - a.x), dy = -std::abs(b.y - a.y);
  LONG step_x = a.x < b.x ? 1 : -1, step_y = a.y < b.y ? 1 : -1;
  LONG err = dx + dy;
  LONG x = a.x, y = a.y;
  int n = 0;
  // A wide pen stamps a square at each step. Width 3 gives half = 1 and offsets -1 to 1; width 2
  // also gives half = 1 but offsets -1 to 0.
  int half = pen.width > 1 ? pen.width / 2 : 0;
  while (x != b.x || y != b.y) {
    bool draw = true;
    // The pattern counts steps along the line, not distance, and n starts at 0 in each call, so
    // every segment of a polyline begins its pattern afresh. A dash is 18 steps on and 6 off.
    if (pen.style == PS_ALTERNATE || pen.style == PS_DOT) draw = (n % 2) == 0;
    else if (pen.style == PS_DASH) draw = (n % 24) < 18;
    if (draw) {
      if (half) {
        for (LONG oy = -half; oy < pen.width - half; ++oy)
          for (LONG ox = -half; ox < pen.width - half; ++ox) plot(d, x + ox, y + oy, colour);
      } else {
        plot(d, x, y, colour);
      }
    }
    ++n;
    // e2 is fixed before both tests, because err changes in the first. Both can then hold in one
    // pass, which makes a diagonal step.
    LONG e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += step_x;
    }
    if (e2 <= dx) {
      err += dx;
      y += step_y;
    }
  }
  // The end points may come in either order, hence min and max. The box grows by half for the
  // stamp, and the extra 1 makes right and bottom exclusive.
  d.changed(RECT{std::min(a.x, b.x) - half, std::min(a.y, b.y) - half, std::max(a.x, b.x) + half + 1,
                 std::max(a.y, b.y) + half + 1});
}

// Uses a brush that lives only for this call, so fixed colours can be painted without creating a
// handle or touching the DC's selected brush.
void fill_colour(dc_object& d, const RECT& logical, COLORREF c) {
  brush_object b;
  b.colour = c;
  fill_logical(d, logical, b);
}

// The classic 3D colours.
constexpr COLORREF kHighlight = 0xFFFFFF, kLight = 0xE3E3E3, kShadow = 0xA0A0A0, kDarkShadow = 0x696969,
                   kFace = 0xF0F0F0, kWindow = 0xFFFFFF, kText = 0x000000, kGrayText = 0x6D6D6D;

}  // namespace
}  // namespace orx::platform::gdi

using namespace orx::platform;
using namespace orx::platform::gdi;

int WINAPI FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
  auto d = dc_of(dc);
  if (!d || !rect) return 0;
  // A small integer is a system colour index plus one; those are not ours.
  auto b = brush_of(brush);
  if (!b) return 0;
  fill_logical(*d, *rect, *b);
  return 1;
}

int WINAPI FrameRect(HDC dc, const RECT* rect, HBRUSH brush) {
  auto d = dc_of(dc);
  auto b = brush_of(brush);
  if (!d || !b || !rect) return 0;
  RECT r = *rect;
  // An empty or inverted rectangle counts as success with nothing drawn. Without this exit,
  // device_rect would swap inverted edges and paint strips.
  if (r.left >= r.right || r.top >= r.bottom) return 1;
  fill_logical(*d, RECT{r.left, r.top, r.right, r.top + 1}, *b);
  fill_logical(*d, RECT{r.left, r.bottom - 1, r.right, r.bottom}, *b);
  // The side strips leave out the first and last rows, which already cover the corners. For
  // {0,0,4,3} the rows are y = 0 and y = 2, and each side adds only the pixel at y = 1. Strips are
  // one logical unit thick, so they scale with the mapping.
  fill_logical(*d, RECT{r.left, r.top + 1, r.left + 1, r.bottom - 1}, *b);
  fill_logical(*d, RECT{r.right - 1, r.top + 1, r.right, r.bottom - 1}, *b);
  return 1;
}

BOOL WINAPI InvertRect(HDC dc, const RECT* rect) {
  if (!rect) return FALSE;
  // DSTINVERT needs no brush, and the result is left to PatBlt, including the answer for a bad DC.
  // The edges become an origin and a size, as PatBlt expects.
  return PatBlt(dc, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, DSTINVERT);
}

BOOL WINAPI DrawFocusRect(HDC dc, const RECT* rect) {
  auto d = dc_of(dc);
  if (!d || !rect) return FALSE;
  RECT r = device_rect(*d, *rect);
  auto target = d->target();
  POINT o = d->origin();
  // A dotted XOR frame: every other pixel, so drawing twice removes it.
  auto flip = [&](LONG x, LONG y) {
    RECT p{x, y, x + 1, y + 1};
    d->for_each_span(p, [&](LONG, LONG, LONG, LONG) {
      uint32_t v = target->get(x + o.x, y + o.y) ^ 0xFFFFFF;
      target->set(x + o.x, y + o.y, v & 0xFFFFFF);
    });
  };
  for (LONG x = r.left; x < r.right; x += 2) {
    flip(x, r.top);
    // In a one-row frame the top and bottom are the same pixels, and a second flip would cancel
    // the first. The check on r.right - 1 below guards one-column frames the same way.
    if (r.bottom - 1 > r.top) flip(x, r.bottom - 1);
  }
  // Starts two rows down because the top loop has already flipped the corner, and stops before the
  // bottom row for the same reason. A 5 by 5 frame at 0,0 flips x = 0, 2, 4 on rows 0 and 4, then
  // only y = 2 on each side.
  for (LONG y = r.top + 2; y < r.bottom - 1; y += 2) {
    flip(r.left, y);
    if (r.right - 1 > r.left) flip(r.right - 1, y);
  }
  d->changed(r);
  return TRUE;
}

BOOL WINAPI MoveToEx(HDC dc, int x, int y, LPPOINT old) {
  auto d = dc_of(dc);
  if (!d) return FALSE;
  // Must come before the assignment below, or the caller would get the new position. The position
  // is stored in logical units, so LineTo converts it with the mapping in force when the line is
  // drawn.
  if (old) *old = d->st.position;
  d->st.position = POINT{x, y};
  return TRUE;
}

BOOL WINAPI GetCurrentPositionEx(HDC dc, LPPOINT out) {
  auto d = dc_of(dc);
  if (!d || !out) return FALSE;
  *out = d->st.position;
  return TRUE;
}

BOOL WINAPI LineTo(HDC dc, int x, int y) {
  auto d = dc_of(dc);
  if (!d) return FALSE;
  POINT a = d->point_to_device(d->st.position.x, d->st.position.y);
  POINT b = d->point_to_device(x, y);
  device_line(*d, a, b, *d->st.pen_obj);
  // The position moves to the end point although device_line leaves that pixel out; a following
  // LineTo starts there and plots it. It moves with a PS_NULL pen too.
  d->st.position = POINT{x, y};
  return TRUE;
}

BOOL WINAPI Polyline(HDC dc, const POINT* points, int count) {
  auto d = dc_of(dc);
  if (!d || !points || count < 2) return FALSE;
  // Each segment omits its end and the next one starts there, so a joint is not plotted by both
  // segments, which matters for XOR pens. The very last point stays undrawn, and the DC's current
  // position is neither used nor changed.
  for (int i = 1; i < count; ++i) {
    device_line(*d, d->point_to_device(points[i - 1].x, points[i - 1].y), d->point_to_device(points[i].x, points[i].y),
                *d->st.pen_obj);
  }
  return TRUE;
}

BOOL WINAPI Rectangle(HDC dc, int left, int top, int right, int bottom) {
  auto d = dc_of(dc);
  if (!d) return FALSE;
  RECT r = normalised(RECT{left, top, right, bottom});
  const pen_object& pen = *d->st.pen_obj;
  bool outline = pen.style != PS_NULL;
  // The interior inside the pen; without a pen the fill is one smaller.
  RECT inner = outline ? RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}
                       : RECT{r.left, r.top, r.right - 1, r.bottom - 1};
  // The fill goes first so that a pen wider than one pixel lies on top of the interior.
  fill_logical(*d, inner, *d->st.brush_obj);
  if (outline) {
    // The path returns to its first corner, so the pixel each side leaves out is drawn by the
    // next. For (0,0,10,6) the corners are (0,0), (9,0), (9,5), (0,5) and the fill covers x 1 to
    // 8, y 1 to 4.
    POINT p[5] = {{r.left, r.top}, {r.right - 1, r.top}, {r.right - 1, r.bottom - 1}, {r.left, r.bottom - 1}, {r.left, r.top}};
    for (int i = 1; i < 5; ++i) device_line(*d, d->point_to_device(p[i - 1].x, p[i - 1].y), d->point_to_device(p[i].x, p[i].y), pen);
  }
  return TRUE;
}

BOOL WINAPI DrawEdge(HDC dc, LPRECT rect, UINT edge, UINT flags) {
  auto d = dc_of(dc);
  if (!d || !rect) return FALSE;
  RECT r = *rect;
  // Outer ring first, then inner; raised: light top-left, dark bottom-right.
  auto ring = [&](COLORREF top_left, COLORREF bottom_right) {
    // Top and left are painted before bottom and right, so where they meet, at the top-right and
    // bottom-left corners, the bottom_right colour wins.
    if (flags & BF_TOP) fill_colour(*d, RECT{r.left, r.top, r.right, r.top + 1}, top_left);
    if (flags & BF_LEFT) fill_colour(*d, RECT{r.left, r.top, r.left + 1, r.bottom}, top_left);
    if (flags & BF_BOTTOM) fill_colour(*d, RECT{r.left, r.bottom - 1, r.right, r.bottom}, bottom_right);
    if (flags & BF_RIGHT) fill_colour(*d, RECT{r.right - 1, r.top, r.right, r.bottom}, bottom_right);
    // Shrinks r only on the sides that were drawn, and only after all four are painted. The next
    // ring then lies inside this one, while on an omitted side it runs out to the original edge.
    if (flags & BF_LEFT) r.left++;
    if (flags & BF_TOP) r.top++;
    if (flags & BF_RIGHT) r.right--;
    if (flags & BF_BOTTOM) r.bottom--;
  };
  bool flat = (flags & (BF_FLAT | BF_MONO)) != 0;
  // Outer and inner rings are chosen separately, so an edge may have either, both or none. If
  // raised and sunken bits are both set for a ring, raised wins.
  if (edge & (BDR_RAISEDOUTER | BDR_SUNKENOUTER)) {
    if (flat) ring(kShadow, kShadow);
    else if (edge & BDR_RAISEDOUTER) ring(kLight, kDarkShadow);
    else ring(kShadow, kHighlight);
  }
  if (edge & (BDR_RAISEDINNER | BDR_SUNKENINNER)) {
    if (flat) ring(kFace, kFace);
    else if (edge & BDR_RAISEDINNER) ring(kHighlight, kShadow);
    else ring(kDarkShadow, kLight);
  }
  // Hands back the area left inside the rings: a 13 by 13 rectangle with both rings on all sides
  // comes back as 9 by 9. Without BF_ADJUST the caller's rectangle is untouched.
  if (flags & BF_ADJUST) *rect = r;
  return TRUE;
}

BOOL WINAPI DrawFrameControl(HDC dc, LPRECT rect, UINT type, UINT state) {
  auto d = dc_of(dc);
  if (!d || !rect || type != DFC_BUTTON) return FALSE;
  // Check boxes and radio buttons are 13 by 13, centred in the rectangle.
  LONG w = rect->right - rect->left, h = rect->bottom - rect->top;
  // A smaller rectangle shrinks the control to its shorter side. In a 20 by 16 rectangle the size
  // is 13, placed 3 right and 1 down from the corner, as the halves round down.
  LONG size = std::min<LONG>(13, std::min(w, h));
  LONG x = rect->left + (w - size) / 2, y = rect->top + (h - size) / 2;
  COLORREF inside = (state & (DFCS_INACTIVE | DFCS_PUSHED)) ? kFace : kWindow;
  COLORREF mark = (state & DFCS_INACTIVE) ? kGrayText : kText;
  // The low byte of state selects the button kind; the flags tested elsewhere lie above it. Any
  // other kind takes the square box path below.
  if ((state & 0xFF) == DFCS_BUTTONRADIO) {
    // A disc: outer ring shadow/highlight, white inside, dot when checked.
    double c = (size - 1) / 2.0;
    for (LONG j = 0; j < size; ++j) {
      for (LONG i = 0; i < size; ++i) {
        double dist = std::hypot(i - c, j - c);
        COLORREF colour;
        // At size 13, c is 6: pixels farther than 6.5 from the centre keep the background, 5.5 to
        // 6.5 form the outer ring and 4.5 to 5.5 the inner one. The sum i + j splits each ring
        // along the diagonal, so (0,6) is shadow and (12,6) highlight.
        if (dist > c + 0.5) continue;
        if (dist > c - 0.5) colour = (i + j < size - 1) ? kShadow : kHighlight;
        else if (dist > c - 1.5) colour = (i + j < size - 1) ? kDarkShadow : kLight;
        else colour = (state & DFCS_CHECKED) && dist < 2.5 ? mark : inside;
        fill_colour(*d, RECT{x + i, y + j, x + i + 1, y + j + 1}, colour);
      }
    }
    return TRUE;
  }
  RECT box{x, y, x + size, y + size};
  if (state & (DFCS_FLAT | DFCS_MONO)) {
    fill_colour(*d, box, kShadow);
    fill_colour(*d, RECT{x + 1, y + 1, x + size - 1, y + size - 1}, inside);
  } else {
    RECT edge = box;
    // BF_ADJUST leaves in edge the area within both rings, and that is what gets filled next. A
    // copy is passed so that box keeps its size.
    DrawEdge(dc, &edge, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
    fill_colour(*d, edge, inside);
  }
  if (state & DFCS_CHECKED) {
    // The tick: a 7-pixel-wide check mark of three-pixel-high strokes.
    LONG cx = x + 3, cy = y + 5;
    // Each entry is how far down its column starts: the tick falls from 2 to 4 over three columns,
    // then climbs to 0 over the last four. The offsets are laid out for the 13-pixel box.
    const int drop[7] = {2, 3, 4, 3, 2, 1, 0};
    for (int i = 0; i < 7; ++i) fill_colour(*d, RECT{cx + i, cy + drop[i], cx + i + 1, cy + drop[i] + 3}, mark);
  }
  return TRUE;
}

// --- regions ------------------------------------------------------------------------

namespace {
HRGN new_region(const RECT& r) {
  auto o = std::make_shared<region_object>();
  // Normalising accepts corners in any order: (10,8,2,1) makes the same region as (2,1,10,8).
  o->region.set_rect(normalised(r));
  return add_handle<HRGN>(o);
}
}  // namespace

HRGN WINAPI CreateRectRgn(int left, int top, int right, int bottom) { return new_region(RECT{left, top, right, bottom}); }

HRGN WINAPI CreateRectRgnIndirect(const RECT* rect) { return rect ? new_region(*rect) : nullptr; }

BOOL WINAPI SetRectRgn(HRGN region, int left, int top, int right, int bottom) {
  auto r = region_of(region);
  if (!r) return FALSE;
  // Changes the existing object, so the handle stays valid and its former shape is replaced.
  r->region.set_rect(normalised(RECT{left, top, right, bottom}));
  return TRUE;
}

int WINAPI CombineRgn(HRGN dest, HRGN src1, HRGN src2, int mode) {
  auto d = region_of(dest);
  auto a = region_of(src1);
  if (!d || !a) return ERROR;
  // Handled before src2 is looked up, because a copy does not use it and it may be null.
  if (mode == RGN_COPY) {
    if (d != a) d->region = a->region;
    return d->region.kind();
  }
  auto b = region_of(src2);
  // The range test relies on RGN_AND, RGN_OR, RGN_XOR and RGN_DIFF being consecutive values.
  if (!b || mode < RGN_AND || mode > RGN_DIFF) return ERROR;
  region_op op = mode == RGN_AND ? region_op::op_and
                 : mode == RGN_OR ? region_op::op_or
                 : mode == RGN_XOR ? region_op::op_xor
                                   : region_op::op_diff;
  if (d == a) {
    // Combining in place keeps untouched bands where they are.
    band_region other = b->region;
    d->region.combine(other, op);
  } else {
    // Built aside because dest may be src2: with dest = B, src1 = A, src2 = B, assigning A to dest
    // first would destroy the second operand.
    band_region result = a->region;
    result.combine(b->region, op);
    d->region = std::move(result);
  }
  return d->region.kind();
}

int WINAPI OffsetRgn(HRGN region, int dx, int dy) {
  auto r = region_of(region);
  if (!r) return ERROR;
  r->region.offset(dx, dy);
  return r->region.kind();
}

BOOL WINAPI PtInRegion(HRGN region, int x, int y) {
  auto r = region_of(region);
  return r && r->region.contains(x, y);
}

BOOL WINAPI RectInRegion(HRGN region, const RECT* rect) {
  auto r = region_of(region);
  // An inverted rectangle is tested as the area it spans, matching how regions are created here.
  return r && rect && r->region.intersects(normalised(*rect));
}

int WINAPI GetRgnBox(HRGN region, LPRECT rect) {
  auto r = region_of(region);
  if (!r || !rect) return ERROR;
  *rect = r->region.box();
  return r->region.kind();
}

BOOL WINAPI EqualRgn(HRGN a, HRGN b) {
  auto ra = region_of(a);
  auto rb = region_of(b);
  // ERROR is 0, so a bad handle gives the same answer as two differing regions.
  if (!ra || !rb) return ERROR;
  return ra->region == rb->region;
}

HRGN WINAPI ExtCreateRegion(const XFORM* xform, DWORD size, const RGNDATA* data) {
  // The order of the tests matters: size must cover the header before any of its fields are read.
  // The header's own dwSize may exceed the structure, and the rectangles start after that many
  // bytes.
  if (!data || size < sizeof(RGNDATAHEADER) || data->rdh.iType != RDH_RECTANGLES ||
      data->rdh.dwSize < sizeof(RGNDATAHEADER)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The rectangles must lie within the given size.
  uint64_t need = data->rdh.dwSize + uint64_t{data->rdh.nCount} * sizeof(RECT);
  // The sum is 64-bit, so a huge nCount cannot wrap round to a small number. With a 32-byte header
  // and 3 rectangles of 16 bytes, need is 80.
  if (need > size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (xform && (xform->eM12 != 0 || xform->eM21 != 0)) return nullptr;  // only scale and offset
  auto o = std::make_shared<region_object>();
  auto rects = reinterpret_cast<const RECT*>(reinterpret_cast<const uint8_t*>(data) + data->rdh.dwSize);
  for (DWORD i = 0; i < data->rdh.nCount; ++i) {
    RECT r = rects[i];
    // Each edge is scaled, shifted and rounded on its own: with eM11 = 2 and eDx = 5, x = 10
    // becomes 25. A negative scale swaps the edges, which is why normalising comes after this
    // step.
    if (xform) {
      auto tx = [&](LONG v) { return static_cast<LONG>(std::lround(v * xform->eM11 + xform->eDx)); };
      auto ty = [&](LONG v) { return static_cast<LONG>(std::lround(v * xform->eM22 + xform->eDy)); };
      r = RECT{tx(r.left), ty(r.top), tx(r.right), ty(r.bottom)};
    }
    // Rectangles are merged by union, so they may overlap and come in any order.
    o->region.combine(band_region(normalised(r)), region_op::op_or);
  }
  return add_handle<HRGN>(o);
}

DWORD WINAPI GetRegionData(HRGN region, DWORD size, LPRGNDATA data) {
  auto r = region_of(region);
  if (!r) return 0;
  std::vector<RECT> rects = r->region.rects();
  DWORD need = static_cast<DWORD>(sizeof(RGNDATAHEADER) + rects.size() * sizeof(RECT));
  // A null buffer asks for the size, so callers can measure, allocate and call again. A buffer
  // that is too small gets 0 and is left unwritten.
  if (!data) return need;
  if (size < need) return 0;
  data->rdh.dwSize = sizeof(RGNDATAHEADER);
  data->rdh.iType = RDH_RECTANGLES;
  data->rdh.nCount = static_cast<DWORD>(rects.size());
  data->rdh.nRgnSize = static_cast<DWORD>(rects.size() * sizeof(RECT));
  data->rdh.rcBound = r->region.box();
  std::copy(rects.begin(), rects.end(), reinterpret_cast<RECT*>(reinterpret_cast<uint8_t*>(data) + sizeof(RGNDATAHEADER)));
  return need;
}

BOOL WINAPI FillRgn(HDC dc, HRGN region, HBRUSH brush) {
  auto d = dc_of(dc);
  auto r = region_of(region);
  auto b = brush_of(brush);
  if (!d || !r || !b) return FALSE;
  // Region coordinates are taken as logical here, so each rectangle goes through the DC's mapping
  // on its own.
  for (const RECT& rect : r->region.rects()) fill_logical(*d, rect, *b);
  return TRUE;
}

BOOL WINAPI PaintRgn(HDC dc, HRGN region) {
  auto d = dc_of(dc);
  if (!d) return FALSE;
  // Passes the handle of the selected brush, which FillRgn resolves again; a region that does not
  // resolve also fails there.
  return FillRgn(dc, region, static_cast<HBRUSH>(d->st.brush));
}

// Expects one block holding the header, then the palette, then the pixel rows. An 8 by 8 pattern
// at 1 bpp with a 40-byte header takes 40 + 2 * 4 + 8 * 4 = 80 bytes.
HBRUSH WINAPI CreateDIBPatternBrushPt(const void* packed, UINT usage) {
  if (!packed || usage != DIB_RGB_COLORS) return nullptr;
  auto info = static_cast<const BITMAPINFO*>(packed);
  auto layout = dib_layout_of(info->bmiHeader);
  if (!layout) return nullptr;
  // A block the layer handed out has a known size: a header claiming more
  // rows than the block holds would be read past its end.
  size_t needed = info->bmiHeader.biSize + layout->colours * sizeof(RGBQUAD) + layout->image_size;
  if (auto given = orx::platform::fixed_block_size(packed); given && *given < needed) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto base = static_cast<const uint8_t*>(packed);
  auto palette = reinterpret_cast<const RGBQUAD*>(base + info->bmiHeader.biSize);
  // The pixel rows start after as many palette entries as the layout counted, so this offset must
  // agree with the sum in needed.
  const uint8_t* bits = base + info->bmiHeader.biSize + layout->colours * sizeof(RGBQUAD);
  auto b = std::make_shared<brush_object>();
  b->style = BS_DIBPATTERNPT;
  // DIB patterns carry their own colours.
  b->pattern = dib_to_bitmap(*layout, palette, bits, false);
  return add_handle<HBRUSH>(b);
}

// GDI objects, stock objects and the calls that create, select, query and
// delete them.
#include "platform/gdi/gdi_internal.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>

namespace orx::platform::gdi {

// Rows are padded to a multiple of 4 bytes: 3 pixels at 24 bits take (72 + 31) / 32 * 4 = 12
// bytes. The storage starts zeroed, so a new bitmap is black, and fully transparent where the top
// byte is read as alpha.
bitmap_object::bitmap_object(int width, int height, int bpp, bool top_down, bool dib)
    : width_(width), height_(height), bpp_(bpp), top_down_(top_down), dib_(dib) {
  stride_ = ((width * bpp + 31) / 32) * 4;
  storage_.assign(static_cast<size_t>(stride_) * static_cast<size_t>(height), 0);
}

namespace {

// Device-dependent bitmaps of 4 and 8 bits per pixel index the colours a
// palette-less device has: the 16 VGA colours, and the default palette's 20
// static colours (the first and last ten of 256; the rest are black).
constexpr uint32_t vga_colours[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                                      0x008080, 0x808080, 0xC0C0C0, 0xFF0000, 0x00FF00, 0xFFFF00,
                                      0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
// Stored without the gap: entries 0 to 9 are palette indexes 0 to 9, and entries 10 to 19 are
// indexes 246 to 255. palette_colour and nearest_index both depend on this split.
constexpr uint32_t static_colours[20] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080,
                                         0xC0C0C0, 0xC0DCC0, 0xA6CAF0, 0xFFFBF0, 0xA0A0A4, 0x808080, 0xFF0000,
                                         0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};

// Turns a stored index into a colour. At 8 bits, index 248 reads static_colours[12], a mid grey,
// while 10 to 245 read as black.
uint32_t palette_colour(int bpp, unsigned index) {
  if (bpp == 4) return vga_colours[index & 15];
  if (index < 10) return static_colours[index];
  if (index >= 246) return static_colours[index - 236];
  return 0;
}

// Finds the index whose colour has the smallest squared distance over the three channels. The top
// byte is ignored. The largest possible sum, 3 * 255 * 255 = 195075, fits easily in an int.
unsigned nearest_index(int bpp, uint32_t pixel) {
  auto distance = [pixel](uint32_t colour) {
    int d = 0;
    for (int shift = 0; shift < 24; shift += 8) {
      int a = static_cast<int>((pixel >> shift) & 0xFF), b = static_cast<int>((colour >> shift) & 0xFF);
      d += (a - b) * (a - b);
    }
    return d;
  };
  unsigned best = 0;
  int best_distance = INT32_MAX;
  for (unsigned index = 0; index < (bpp == 4 ? 16u : 256u); ++index) {
    // Skips the black middle of the palette, which index 0 already covers. That leaves 20
    // candidates to compare, not 256.
    if (bpp == 8 && index == 10) index = 246;
    int d = distance(palette_colour(bpp, index));
    // The strict comparison keeps the lowest index on a tie, so equal inputs give equal indexes.
    if (d < best_distance) best_distance = d, best = index;
  }
  return best;
}

}  // namespace

// Returns a pixel with blue in the low byte, whatever the depth. Callers must clip x and y to the
// bitmap first, as for_each_span does for the painting code.
uint32_t bitmap_object::get(int x, int y) {
  uint8_t* r = row(y);
  switch (bpp_) {
    // The leftmost pixel is the highest bit: x = 10 reads bit 5 of byte 1.
    case 1: return ((r[x >> 3] >> (7 - (x & 7))) & 1) ? 0xFFFFFFu : 0u;
    case 4: return palette_colour(4, (r[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF);
    case 8: return palette_colour(8, r[x]);
    case 16: {
      // 5-5-5, each channel widened with its top bits.
      unsigned v = r[x * 2] | (r[x * 2 + 1] << 8);
      // Copying the top bits into the low ones makes the full range reach both ends: 31 becomes
      // 248 | 7 = 255 and 0 stays 0.
      auto channel = [v](int shift) { unsigned c = (v >> shift) & 0x1F; return (c << 3) | (c >> 2); };
      return channel(0) | (channel(5) << 8) | (channel(10) << 16);
    }
    case 24: {
      const uint8_t* p = r + x * 3;
      return p[0] | (p[1] << 8) | (static_cast<uint32_t>(p[2]) << 16);
    }
    default: {
      uint32_t v;
      // The full 32 bits come back, top byte included. The icon code relies on this to find alpha.
      std::memcpy(&v, r + x * 4, 4);
      return v;
    }
  }
}

// The reverse of get. Depths below 24 bits lose detail, so reading back may give a different
// colour from the one written.
void bitmap_object::set(int x, int y, uint32_t pixel) {
  uint8_t* r = row(y);
  switch (bpp_) {
    case 1: {
      uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
      // Anything but exact white becomes 0. Code that wants a brightness threshold must call
      // to_mono first, as fill_device_rect does.
      if (rgb_of(pixel) == 0xFFFFFF) {
        r[x >> 3] |= bit;
      } else {
        r[x >> 3] &= static_cast<uint8_t>(~bit);
      }
      break;
    }
    case 4: {
      uint8_t& byte = r[x >> 1];
      unsigned index = nearest_index(4, pixel);
      // Two pixels share a byte, the even x in the high nibble. The neighbour's nibble is kept.
      byte = static_cast<uint8_t>((x & 1) ? (byte & 0xF0) | index : (byte & 0x0F) | (index << 4));
      break;
    }
    case 8: r[x] = static_cast<uint8_t>(nearest_index(8, pixel)); break;
    case 16: {
      // Keeps the top five bits of each channel and drops the low three. A value that get widened
      // therefore returns to the same five bits.
      unsigned v = ((pixel >> 3) & 0x1F) | (((pixel >> 11) & 0x1F) << 5) | (((pixel >> 19) & 0x1F) << 10);
      r[x * 2] = static_cast<uint8_t>(v);
      r[x * 2 + 1] = static_cast<uint8_t>(v >> 8);
      break;
    }
    case 24: {
      uint8_t* p = r + x * 3;
      p[0] = static_cast<uint8_t>(pixel);
      p[1] = static_cast<uint8_t>(pixel >> 8);
      p[2] = static_cast<uint8_t>(pixel >> 16);
      break;
    }
    default: std::memcpy(r + x * 4, &pixel, 4);
  }
}

// White from an average channel value of 128 upwards: three times 128 is 384, while three times
// 127 is 381 and gives black. The channels count equally.
uint32_t to_mono(uint32_t pixel) {
  uint32_t sum = (pixel & 0xFF) + ((pixel >> 8) & 0xFF) + ((pixel >> 16) & 0xFF);
  return sum >= 384 ? 0xFFFFFFu : 0u;
}

// Recursive because one API call may call another on the same DC while it still holds the lock, as
// GetClipBox does with DPtoLP.
std::recursive_mutex& window_pixels_mutex() {
  static auto* m = new std::recursive_mutex;  // painting threads may end after static destruction
  return *m;
}

// Looks up a DC for the length of one call. Memory DCs and surfaces without a window come back
// without a lock. Keeping the result of a window DC longer than needed blocks other threads that
// paint windows.
std::shared_ptr<dc_object> dc_of(HDC dc) {
  auto d = object_of<dc_object>(dc);
  if (d == nullptr || d->surface == nullptr || d->surface->window() == nullptr) return d;
  // A window may be painted from several threads: the DC, as a call holds
  // it, holds the window pixels' lock until the call lets it go.
  struct locked_dc {
    std::shared_ptr<dc_object> dc;
    std::unique_lock<std::recursive_mutex> lock;
  };
  auto held = std::make_shared<locked_dc>(locked_dc{d, std::unique_lock(window_pixels_mutex())});
  // The returned pointer points at the DC but shares ownership of the holder, so the lock goes
  // when the last copy of the pointer does. Callers need no separate unlock.
  return std::shared_ptr<dc_object>(held, held->dc.get());
}
std::shared_ptr<bitmap_object> bitmap_of(HBITMAP b) { return object_of<bitmap_object>(b); }
std::shared_ptr<brush_object> brush_of(HBRUSH b) { return object_of<brush_object>(b); }
std::shared_ptr<region_object> region_of(HRGN r) { return object_of<region_object>(r); }
std::shared_ptr<font_object> font_of(HFONT f) { return object_of<font_object>(f); }
std::shared_ptr<icon_object> icon_of(HICON i) { return object_of<icon_object>(i); }

namespace {

const char16_t kGuiFace[] = u"MS Shell Dlg";

// Indexed directly by the stock object constants. Places that nothing fills stay null. The default
// bitmap has no such constant, so it is kept beside the array.
struct stock_table {
  HGDIOBJ objects[DC_PEN + 1] = {};
  std::shared_ptr<bitmap_object> default_bitmap;
  HGDIOBJ default_bitmap_handle = nullptr;
};

// The flag is set before the object gets a handle. It is what makes DeleteObject leave the object
// alone.
HGDIOBJ add_stock(std::shared_ptr<gdi_object> object) {
  object->stock = true;
  return reinterpret_cast<HGDIOBJ>(handle_table::instance().add(std::move(object)));
}

// Drops the top byte of the COLORREF, so only the three colour channels are stored.
std::shared_ptr<brush_object> make_brush(UINT style, COLORREF colour) {
  auto b = std::make_shared<brush_object>();
  b->style = style;
  b->colour = colour & 0xFFFFFF;
  return b;
}

std::shared_ptr<pen_object> make_pen(UINT style, int width, COLORREF colour) {
  auto p = std::make_shared<pen_object>();
  p->style = style;
  p->width = width;
  p->colour = colour & 0xFFFFFF;
  return p;
}

// Builds a font description without opening a font. A positive height is the cell height and a
// negative one the character height, as in LOGFONT.
std::shared_ptr<font_object> make_font(const char16_t* face, LONG height, bool fixed) {
  auto f = std::make_shared<font_object>();
  f->logfont.lfHeight = height;
  f->logfont.lfWeight = FW_NORMAL;
  f->logfont.lfCharSet = DEFAULT_CHARSET;
  f->logfont.lfPitchAndFamily = fixed ? FIXED_PITCH | FF_MODERN : VARIABLE_PITCH | FF_SWISS;
  // Stops one place short of LF_FACESIZE, leaving room for the terminator after a long name.
  for (int i = 0; face[i] && i < LF_FACESIZE - 1; ++i) f->logfont.lfFaceName[i] = face[i];
  return f;
}

// Builds the stock objects on first use. Initialisation of a function-local static runs once even
// when several threads arrive together. Code in the initialiser must not call stock() itself,
// since that would re-enter the unfinished static.
stock_table& stock() {
  static stock_table table = [] {
    stock_table t;
    t.objects[WHITE_BRUSH] = add_stock(make_brush(BS_SOLID, 0xFFFFFF));
    t.objects[LTGRAY_BRUSH] = add_stock(make_brush(BS_SOLID, 0xC0C0C0));
    t.objects[GRAY_BRUSH] = add_stock(make_brush(BS_SOLID, 0x808080));
    t.objects[DKGRAY_BRUSH] = add_stock(make_brush(BS_SOLID, 0x404040));
    t.objects[BLACK_BRUSH] = add_stock(make_brush(BS_SOLID, 0));
    t.objects[NULL_BRUSH] = add_stock(make_brush(BS_NULL, 0));
    t.objects[WHITE_PEN] = add_stock(make_pen(PS_SOLID, 1, 0xFFFFFF));
    t.objects[BLACK_PEN] = add_stock(make_pen(PS_SOLID, 1, 0));
    t.objects[NULL_PEN] = add_stock(make_pen(PS_NULL, 1, 0));
    t.objects[OEM_FIXED_FONT] = add_stock(make_font(u"Liberation Mono", 12, true));
    t.objects[ANSI_FIXED_FONT] = add_stock(make_font(u"Liberation Mono", 12, true));
    t.objects[ANSI_VAR_FONT] = add_stock(make_font(u"MS Sans Serif", 12, false));
    t.objects[SYSTEM_FONT] = add_stock(make_font(u"MS Sans Serif", 16, false));
    t.objects[DEVICE_DEFAULT_FONT] = add_stock(make_font(u"MS Sans Serif", 16, false));
    t.objects[SYSTEM_FIXED_FONT] = add_stock(make_font(u"Liberation Mono", 16, true));
    t.objects[DEFAULT_GUI_FONT] = add_stock(make_font(kGuiFace, -11, false));
    auto dc_brush = make_brush(BS_SOLID, 0xFFFFFF);
    // Paint code sees this flag and takes the colour from the DC, so one shared brush can show a
    // different colour in each DC. The pen below is marked in the same way.
    dc_brush->dc_brush = true;
    t.objects[DC_BRUSH] = add_stock(dc_brush);
    auto dc_pen = make_pen(PS_SOLID, 1, 0);
    dc_pen->dc_pen = true;
    t.objects[DC_PEN] = add_stock(dc_pen);
    t.default_bitmap = std::make_shared<bitmap_object>(1, 1, 1, false, false);
    t.default_bitmap_handle = add_stock(t.default_bitmap);
    return t;
  }();
  return table;
}

// Fetches a stock object with its concrete type. T must match what stock() placed at that index.
template <class T>
std::shared_ptr<T> stock_as(int index) {
  return handle_table::instance().get_as<T>(reinterpret_cast<uintptr_t>(stock().objects[index]));
}

// Sets the default tools, each as a handle and an object. The handle is what SelectObject returns
// later; the object pointer is what painting uses. The bitmap's selection count is not raised
// here, so the caller has to do it.
void init_state(dc_state& st) {
  st.brush = stock().objects[WHITE_BRUSH];
  st.brush_obj = stock_as<brush_object>(WHITE_BRUSH);
  st.pen = stock().objects[BLACK_PEN];
  st.pen_obj = stock_as<pen_object>(BLACK_PEN);
  st.font = stock().objects[SYSTEM_FONT];
  st.font_obj = stock_as<font_object>(SYSTEM_FONT);
  st.bitmap = stock().default_bitmap_handle;
  st.bitmap_obj = stock().default_bitmap;
}

// Common constructor of all DCs. A null surface makes a memory DC, which draws into its selected
// bitmap, at first the 1x1 stock one.
HDC make_dc(std::shared_ptr<dc_surface> surface) {
  auto dc = std::make_shared<dc_object>();
  init_state(dc->st);
  dc->surface = std::move(surface);
  // Matches the decrement in the destructor. It applies to surface DCs too, because their state
  // also holds the default bitmap.
  dc->st.bitmap_obj->selected_in++;
  return add_handle<HDC>(dc);
}

// Null until a display back-end installs a hook. window_dc asks it for a surface first.
window_surface_hook g_window_surface_hook = nullptr;

// The screen as GetDC(NULL) sees it when no display back-end answers: one
// shared 32-bit surface of the screen size GetDeviceCaps reports.
class screen_surface : public dc_surface {
 public:
  std::shared_ptr<bitmap_object> target() override {
    // Static, so all screen DCs share the same pixels although each gets its own surface object.
    // What one draws, another can read.
    static auto screen = std::make_shared<bitmap_object>(kScreenWidth, kScreenHeight, 32, true, false);
    return screen;
  }
  SIZE size() override { return SIZE{kScreenWidth, kScreenHeight}; }
  static constexpr int kScreenWidth = 1920, kScreenHeight = 1080;
};

// The hook gets the first say, even for a null window. Without a surface from it, a null window
// falls back to the in-memory screen, and any other window fails.
HDC window_dc(HWND window, bool whole) {
  std::shared_ptr<dc_surface> surface = g_window_surface_hook ? g_window_surface_hook(window, whole) : nullptr;
  if (!surface && !window) surface = std::make_shared<screen_surface>();
  if (!surface) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return make_dc(std::move(surface));
}

// Shared body of GetObjectA and GetObjectW. A null out asks for the size needed. Bitmaps require
// the full structure, while fonts, brushes and pens copy as many bytes as the caller's size
// allows.
int get_object(HGDIOBJ handle, int size, LPVOID out, bool wide) {
  auto object = handle_table::instance().get_as<gdi_object>(reinterpret_cast<uintptr_t>(handle));
  if (!object) return 0;
  if (auto bmp = std::dynamic_pointer_cast<bitmap_object>(object)) {
    // A DIB reports its real stride and pixel address. For other bitmaps the bits pointer is null,
    // so callers cannot write to the pixels directly.
    LONG row_bytes = bmp->dib() ? bmp->stride() : static_cast<LONG>(bmp->ddb_stride());
    BITMAP b{0, bmp->width(), bmp->height(), row_bytes, 1, static_cast<WORD>(bmp->bpp()),
             bmp->dib() ? bmp->bits() : nullptr};
    if (!out) return sizeof b;
    if (size < static_cast<int>(sizeof b)) return 0;
    std::memcpy(out, &b, sizeof b);
    return sizeof b;
  }
  if (auto font = std::dynamic_pointer_cast<font_object>(object)) {
    if (wide) {
      if (!out) return sizeof(LOGFONTW);
      int n = std::min<int>(size, sizeof(LOGFONTW));
      std::memcpy(out, &font->logfont, static_cast<size_t>(n));
      return n;
    }
    LOGFONTA a;
    // The narrow and wide structures match up to the face name, so that part is copied as bytes
    // and only the name is converted.
    std::memcpy(&a, &font->logfont, offsetof(LOGFONTA, lfFaceName));
    WideCharToMultiByte(CP_ACP, 0, font->logfont.lfFaceName, -1, a.lfFaceName, LF_FACESIZE, nullptr, nullptr);
    // Terminates the name even if the conversion filled the whole array.
    a.lfFaceName[LF_FACESIZE - 1] = 0;
    if (!out) return sizeof a;
    int n = std::min<int>(size, sizeof a);
    std::memcpy(out, &a, static_cast<size_t>(n));
    return n;
  }
  if (auto brush = std::dynamic_pointer_cast<brush_object>(object)) {
    LOGBRUSH lb{brush->style, brush->colour, 0};
    if (!out) return sizeof lb;
    int n = std::min<int>(size, sizeof lb);
    std::memcpy(out, &lb, static_cast<size_t>(n));
    return n;
  }
  if (auto pen = std::dynamic_pointer_cast<pen_object>(object)) {
    // LOGPEN keeps the width in the x part of a POINT; y has no meaning for a pen.
    LOGPEN lp{pen->style, POINT{pen->width, 0}, pen->colour};
    if (!out) return sizeof lp;
    int n = std::min<int>(size, sizeof lp);
    std::memcpy(out, &lp, static_cast<size_t>(n));
    return n;
  }
  return 0;
}

}  // namespace

// The returned reference outlives the temporary pointer because the handle table keeps the stock
// font, which DeleteObject does not remove.
const LOGFONTW& default_gui_logfont() { return stock_as<font_object>(DEFAULT_GUI_FONT)->logfont; }

// Affects DCs created from now on. Existing ones keep the surface they were made with.
void set_window_surface_hook(window_surface_hook hook) { g_window_surface_hook = hook; }
HDC create_surface_dc(std::shared_ptr<dc_surface> surface) { return make_dc(std::move(surface)); }

// Gives back one selection count for the current state and one for each saved state, matching
// make_dc, SelectObject and SaveDC. A missed one would leave its bitmap undeletable.
dc_object::~dc_object() {
  if (st.bitmap_obj) st.bitmap_obj->selected_in--;
  for (const dc_state& s : saved)
    if (s.bitmap_obj) s.bitmap_obj->selected_in--;
}

// A surface takes precedence over the selected bitmap, which a window or screen DC holds but does
// not draw into.
std::shared_ptr<bitmap_object> dc_object::target() const { return surface ? surface->target() : st.bitmap_obj; }

POINT dc_object::origin() const { return surface ? surface->origin() : POINT{0, 0}; }

// The drawable area in the DC's own device coordinates, so it starts at 0, 0 even when the origin
// places it elsewhere in the target.
RECT dc_object::bounds() const {
  if (surface) {
    SIZE s = surface->size();
    return RECT{0, 0, s.cx, s.cy};
  }
  return RECT{0, 0, st.bitmap_obj->width(), st.bitmap_obj->height()};
}

// Passes the visible parts of r to out as top, bottom, left and right, the end values being
// exclusive. Bounds, clip region and the surface's visible region all limit the result.
// Coordinates are relative to the DC, so painters add origin() themselves.
void dc_object::for_each_span(const RECT& r, const std::function<void(LONG, LONG, LONG, LONG)>& out) const {
  RECT b = bounds();
  RECT c{std::max(r.left, b.left), std::max(r.top, b.top), std::min(r.right, b.right), std::min(r.bottom, b.bottom)};
  // An empty or inverted rectangle yields no spans, so callers need no test of their own.
  if (c.left >= c.right || c.top >= c.bottom) return;
  const band_region* visible = surface ? surface->visible() : nullptr;
  if (st.clip && visible) {
    // Works on a copy, because the visible region belongs to the surface and combine changes the
    // region it is called on.
    band_region both = *visible;
    both.combine(*st.clip, region_op::op_and);
    both.for_each_span(c, out);
  } else if (st.clip || visible) {
    (st.clip ? *st.clip : *visible).for_each_span(c, out);
  } else {
    out(c.top, c.bottom, c.left, c.right);
  }
}

// The test for a single point, with the same three limits as for_each_span. The two must agree, or
// single points and fills would be clipped differently.
bool dc_object::reaches(LONG x, LONG y) const {
  RECT b = bounds();
  if (x < b.left || y < b.top || x >= b.right || y >= b.bottom) return false;
  if (st.clip && !st.clip->contains(x, y)) return false;
  const band_region* visible = surface ? surface->visible() : nullptr;
  return visible == nullptr || visible->contains(x, y);
}

// Tells the surface which area was painted, in DC coordinates and without clipping. A memory DC
// has nobody to tell.
void dc_object::changed(const RECT& area) const {
  if (surface) surface->changed(area);
}

// Device pixels per logical unit. With window extent 254 and viewport extent 96, 254 units cover
// 96 pixels. A zero window extent gives 1 and avoids a division by zero.
double dc_object::scale_x() const {
  return st.window_ext.cx ? static_cast<double>(st.viewport_ext.cx) / st.window_ext.cx : 1.0;
}
double dc_object::scale_y() const {
  return st.window_ext.cy ? static_cast<double>(st.viewport_ext.cy) / st.window_ext.cy : 1.0;
}

// Goes from world to page to device: the transform first, then minus the window origin, times the
// scale, plus the viewport origin. The transform counts only in advanced mode. The result is not
// rounded.
void dc_object::to_device(double x, double y, double& dx, double& dy) const {
  const double* m = st.xform;
  double wx = x, wy = y;
  if (st.graphics_mode == GM_ADVANCED) {
    wx = x * m[0] + y * m[2] + m[4];
    wy = x * m[1] + y * m[3] + m[5];
  }
  dx = (wx - st.window_org.x) * scale_x() + st.viewport_org.x;
  dy = (wy - st.window_org.y) * scale_y() + st.viewport_org.y;
}

// Undoes to_device in the opposite order. It fails when the transform has a zero determinant,
// since then no single logical point matches.
bool dc_object::to_logical(double dx, double dy, double& x, double& y) const {
  double wx = (dx - st.viewport_org.x) / scale_x() + st.window_org.x;
  double wy = (dy - st.viewport_org.y) / scale_y() + st.window_org.y;
  if (st.graphics_mode != GM_ADVANCED) {
    x = wx;
    y = wy;
    return true;
  }
  const double* m = st.xform;
  double det = m[0] * m[3] - m[1] * m[2];
  if (det == 0) return false;
  double ux = wx - m[4], uy = wy - m[5];
  x = (ux * m[3] - uy * m[2]) / det;
  y = (uy * m[0] - ux * m[1]) / det;
  return true;
}

POINT dc_object::point_to_device(LONG x, LONG y) const {
  double dx, dy;
  to_device(x, y, dx, dy);
  // Far-off coordinates are pinned well inside the LONG range.
  auto pin = [](double v) { return static_cast<LONG>(std::lround(std::clamp(v, -1073741824.0, 1073741824.0))); };
  return POINT{pin(dx), pin(dy)};
}

// Tells whether a logical rectangle stays an upright rectangle on the device. A quarter turn
// counts as not aligned, because its off-diagonal terms are not zero.
bool dc_object::axis_aligned() const {
  return st.graphics_mode != GM_ADVANCED || (st.xform[1] == 0 && st.xform[2] == 0);
}

// Maps all four corners and returns the box around them, with the edges in ascending order. With y
// pointing up at 96/254, top 0 and bottom 254 give device rows -96 to 0. Under rotation the box is
// larger than the shape.
RECT dc_object::rect_to_device(const RECT& r) const {
  POINT p[4] = {point_to_device(r.left, r.top), point_to_device(r.right, r.top), point_to_device(r.left, r.bottom),
                point_to_device(r.right, r.bottom)};
  RECT out{p[0].x, p[0].y, p[0].x, p[0].y};
  for (const POINT& q : p) {
    out.left = std::min(out.left, q.x);
    out.top = std::min(out.top, q.y);
    out.right = std::max(out.right, q.x);
    out.bottom = std::max(out.bottom, q.y);
  }
  return out;
}

// The colour of a brush at one device position. The DC's own brush colour comes first, then a
// plain colour, then the pattern tiled from device point 0, 0.
uint32_t brush_pixel(const dc_object& dc, const brush_object& brush, LONG x, LONG y) {
  if (brush.dc_brush) return to_pixel(dc.st.dc_brush_colour);
  if (!brush.pattern) return to_pixel(brush.colour);
  bitmap_object& p = *brush.pattern;
  // The double remainder keeps negative positions in range: for x = -1 and width 8, -1 % 8 is -1,
  // plus 8 is 7.
  int px = static_cast<int>(((x % p.width()) + p.width()) % p.width());
  int py = static_cast<int>(((y % p.height()) + p.height()) % p.height());
  uint32_t v = p.get(px, py);
  // A monochrome pattern has no colours of its own: set bits take the background colour and clear
  // bits the text colour, both read at paint time.
  if (p.bpp() == 1) return to_pixel(v ? dc.st.bk_colour : dc.st.text_colour);
  return rgb_of(v);
}

bool brush_is_null(const brush_object& brush) { return brush.style == BS_NULL; }

// Fills a rectangle given in device units, limited by for_each_span. A null brush returns early,
// so no change is reported either.
void fill_device_rect(dc_object& dc, const RECT& r, const brush_object& brush) {
  if (brush_is_null(brush)) return;
  auto target = dc.target();
  POINT o = dc.origin();
  bool mono = target->bpp() == 1;
  bool solid = !brush.pattern;
  // A plain colour is worked out once, before the loop; the position passed does not matter for
  // it. Patterns are looked up per pixel.
  uint32_t colour = solid ? brush_pixel(dc, brush, 0, 0) : 0;
  if (mono) colour = to_mono(colour);
  dc.for_each_span(r, [&](LONG top, LONG bottom, LONG x1, LONG x2) {
    for (LONG y = top; y < bottom; ++y) {
      for (LONG x = x1; x < x2; ++x) {
        uint32_t v = solid ? colour : brush_pixel(dc, brush, x, y);
        // A 1-bit target needs the threshold first, since set would turn all but exact white into
        // black.
        target->set(x + o.x, y + o.y, mono ? to_mono(v) : v);
      }
    }
  });
  dc.changed(r);
}

// Wraps a raw pixel value in a temporary brush that has no handle. The value goes to COLORREF
// order here because brush_pixel converts it back.
void fill_device_rect(dc_object& dc, const RECT& r, uint32_t pixel) {
  brush_object b;
  b.colour = to_colorref(pixel);
  fill_device_rect(dc, r, b);
}

}  // namespace orx::platform::gdi

using namespace orx::platform;
using namespace orx::platform::gdi;

// --- DCs ------------------------------------------------------------------------

HDC WINAPI CreateCompatibleDC(HDC) { return make_dc(nullptr); }

// The DC returned by dc_of in the test is let go before the removal, so a window lock taken for
// the check has been released by then.
BOOL WINAPI DeleteDC(HDC dc) {
  if (!dc_of(dc)) return FALSE;
  handle_table::instance().remove(handle_number(dc));
  return TRUE;
}

HDC WINAPI GetDC(HWND window) { return window_dc(window, false); }
HDC WINAPI GetWindowDC(HWND window) { return window_dc(window, true); }

// Takes only DCs that have a surface; a memory DC gives 0 and must go to DeleteDC. Since GetDC
// makes a new DC on each call, releasing one discards the tools and modes set in it.
int WINAPI ReleaseDC(HWND, HDC dc) {
  auto d = dc_of(dc);
  if (!d || !d->surface) return 0;
  handle_table::instance().remove(handle_number(dc));
  return 1;
}

int WINAPI SaveDC(HDC dc) {
  auto d = dc_of(dc);
  if (!d) return 0;
  d->saved.push_back(d->st);
  // The saved copy also counts as a selection. The bitmap therefore cannot be deleted or selected
  // elsewhere while a saved state refers to it.
  if (d->st.bitmap_obj) d->st.bitmap_obj->selected_in++;
  // Levels count from 1, so this number can be passed to RestoreDC, and 0 is left to mean failure.
  return static_cast<int>(d->saved.size());
}

BOOL WINAPI RestoreDC(HDC dc, int saved) {
  auto d = dc_of(dc);
  if (!d) return FALSE;
  int n = static_cast<int>(d->saved.size());
  // Negative values count back from the newest: with three levels, -1 gives 3 - 1 + 1 = 3 and -3
  // gives level 1.
  int level = saved < 0 ? n + saved + 1 : saved;
  if (level < 1 || level > n) return FALSE;
  // Levels above the one restored are dropped with it.
  while (static_cast<int>(d->saved.size()) > level) {
    if (d->saved.back().bitmap_obj) d->saved.back().bitmap_obj->selected_in--;
    d->saved.pop_back();
  }
  // The current state gives up its bitmap count. The restored state brings along the count that
  // SaveDC added, so nothing is raised here.
  if (d->st.bitmap_obj) d->st.bitmap_obj->selected_in--;
  d->st = std::move(d->saved.back());
  d->saved.pop_back();
  return TRUE;
}

// Puts an object into the DC by its actual type and returns the handle it replaces. The DC also
// keeps a reference to the object, so a brush, pen or font goes on working after its handle is
// deleted.
HGDIOBJ WINAPI SelectObject(HDC dc, HGDIOBJ object) {
  auto d = dc_of(dc);
  auto o = handle_table::instance().get(reinterpret_cast<uintptr_t>(object));
  if (!d || !o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  dc_state& st = d->st;
  if (auto b = std::dynamic_pointer_cast<brush_object>(o)) {
    HGDIOBJ old = st.brush;
    st.brush = object;
    st.brush_obj = b;
    return old;
  }
  if (auto p = std::dynamic_pointer_cast<pen_object>(o)) {
    HGDIOBJ old = st.pen;
    st.pen = object;
    st.pen_obj = p;
    return old;
  }
  if (auto f = std::dynamic_pointer_cast<font_object>(o)) {
    HGDIOBJ old = st.font;
    st.font = object;
    st.font_obj = f;
    return old;
  }
  if (auto bmp = std::dynamic_pointer_cast<bitmap_object>(o)) {
    if (d->surface) return nullptr;  // only memory DCs take bitmaps
    // Selecting the current bitmap again is answered early. Otherwise its own count would make the
    // next test refuse it.
    if (bmp == st.bitmap_obj) return st.bitmap;
    // A bitmap lives in one memory DC at a time (the stock 1x1 in many).
    if (bmp->selected_in > 0 && !bmp->stock) return nullptr;
    HGDIOBJ old = st.bitmap;
    // Count, handle and object pointer must change together, as SaveDC, RestoreDC and the
    // destructor all rely on them matching.
    st.bitmap_obj->selected_in--;
    st.bitmap = object;
    st.bitmap_obj = bmp;
    bmp->selected_in++;
    // The old clip was made for the previous bitmap's size. Dropping it makes the whole new bitmap
    // drawable.
    st.clip.reset();
    return old;
  }
  if (auto r = std::dynamic_pointer_cast<region_object>(o)) {
    // For a region the return value is the region kind cast to a handle type, not a handle to
    // restore later.
    return reinterpret_cast<HGDIOBJ>(static_cast<intptr_t>(SelectClipRgn(dc, static_cast<HRGN>(object))));
  }
  return nullptr;
}

// Stock objects report success and stay, so callers may delete whatever they were given. DCs are
// refused and must go through DeleteDC or ReleaseDC.
BOOL WINAPI DeleteObject(HGDIOBJ object) {
  auto o = handle_table::instance().get_as<gdi_object>(reinterpret_cast<uintptr_t>(object));
  if (!o || std::dynamic_pointer_cast<dc_object>(o)) return FALSE;
  if (o->stock) return TRUE;
  // A bitmap selected into a DC stays; the call fails as on Windows.
  if (auto bmp = std::dynamic_pointer_cast<bitmap_object>(o); bmp && bmp->selected_in > 0) return FALSE;
  // Drops only the table's reference. A DC that still has a brush, pen or font selected keeps the
  // object itself alive.
  handle_table::instance().remove(reinterpret_cast<uintptr_t>(object));
  return TRUE;
}

int WINAPI GetObjectA(HGDIOBJ object, int size, LPVOID out) { return get_object(object, size, out, false); }
int WINAPI GetObjectW(HGDIOBJ object, int size, LPVOID out) { return get_object(object, size, out, true); }

DWORD WINAPI GetObjectType(HGDIOBJ object) {
  auto o = handle_table::instance().get_as<gdi_object>(reinterpret_cast<uintptr_t>(object));
  return o ? o->type() : 0;
}

// Reads the handles that SelectObject stored. Other types, regions included, give null.
HGDIOBJ WINAPI GetCurrentObject(HDC dc, UINT type) {
  auto d = dc_of(dc);
  if (!d) return nullptr;
  switch (type) {
    case OBJ_BRUSH: return d->st.brush;
    case OBJ_PEN: return d->st.pen;
    case OBJ_FONT: return d->st.font;
    case OBJ_BITMAP: return d->st.bitmap;
    default: return nullptr;
  }
}

// The range test protects the direct array access; DC_PEN is the last index in the table.
HGDIOBJ WINAPI GetStockObject(int index) {
  if (index < 0 || index > DC_PEN) return nullptr;
  return stock().objects[index];  // unused indexes (9, 15) hold null
}

#define DC_ATTR(getter, setter, type, field)        \
  type WINAPI setter(HDC dc, type value) {           \
    auto d = dc_of(dc);                              \
    if (!d) return static_cast<type>(CLR_INVALID);   \
    type old = d->st.field;                          \
    d->st.field = value;                             \
    return old;                                      \
  }                                                  \
  type WINAPI getter(HDC dc) {                       \
    auto d = dc_of(dc);                              \
    return d ? d->st.field : static_cast<type>(CLR_INVALID); \
  }

// The macro writes a setter that returns the old value and a matching getter. A bad DC gives
// CLR_INVALID, all bits set, converted to the attribute's type.
DC_ATTR(GetTextColor, SetTextColor, COLORREF, text_colour)
DC_ATTR(GetBkColor, SetBkColor, COLORREF, bk_colour)
DC_ATTR(GetTextAlign, SetTextAlign, UINT, text_align)
#undef DC_ATTR

namespace {
// Sets an int attribute when the value lies in [lo, hi]; the old value, or 0.
int set_mode(HDC dc, int dc_state::*field, int value, int lo, int hi) {
  auto d = dc_of(dc);
  if (!d || value < lo || value > hi) return 0;
  // After the swap, value holds the previous setting, which is then returned.
  std::swap(d->st.*field, value);
  return value;
}
int get_mode(HDC dc, int dc_state::*field) {
  auto d = dc_of(dc);
  return d ? d->st.*field : 0;
}
}  // namespace

// The modes accepted by these setters start at 1, so a result of 0 clearly means failure. The
// limits rely on the constants being consecutive.
int WINAPI SetBkMode(HDC dc, int mode) { return set_mode(dc, &dc_state::bk_mode, mode, TRANSPARENT, OPAQUE); }
int WINAPI GetBkMode(HDC dc) { return get_mode(dc, &dc_state::bk_mode); }
int WINAPI SetStretchBltMode(HDC dc, int mode) {
  return set_mode(dc, &dc_state::stretch_mode, mode, BLACKONWHITE, HALFTONE);
}
int WINAPI GetStretchBltMode(HDC dc) { return get_mode(dc, &dc_state::stretch_mode); }
int WINAPI SetROP2(HDC dc, int mode) { return set_mode(dc, &dc_state::rop2, mode, R2_BLACK, R2_WHITE); }

// The colour applies when the stock DC_BRUSH is used for painting. brush_pixel reads it from the
// DC, so the shared brush object is not changed.
COLORREF WINAPI SetDCBrushColor(HDC dc, COLORREF c) {
  auto d = dc_of(dc);
  if (!d) return CLR_INVALID;
  std::swap(d->st.dc_brush_colour, c);
  return c;
}
COLORREF WINAPI SetDCPenColor(HDC dc, COLORREF c) {
  auto d = dc_of(dc);
  if (!d) return CLR_INVALID;
  std::swap(d->st.dc_pen_colour, c);
  return c;
}

int WINAPI SetMapMode(HDC dc, int mode) {
  auto d = dc_of(dc);
  if (!d || mode < MM_TEXT || mode > MM_ANISOTROPIC) return 0;
  int old = d->st.map_mode;
  d->st.map_mode = mode;
  // Fixed modes: logical units per device pixel at 96 dpi, y upwards.
  auto fixed = [&](LONG wx, LONG vx) {
    d->st.window_ext = SIZE{wx, wx};
    d->st.viewport_ext = SIZE{vx, -vx};
  };
  switch (mode) {
    case MM_TEXT: d->st.window_ext = d->st.viewport_ext = SIZE{1, 1}; break;
    case MM_LOMETRIC: fixed(254, 96); break;
    case MM_HIMETRIC: fixed(2540, 96); break;
    case MM_LOENGLISH: fixed(100, 96); break;
    case MM_HIENGLISH: fixed(1000, 96); break;
    case MM_TWIPS: fixed(1440, 96); break;
    // The previous mode's extents thus remain in force until SetWindowExtEx or SetViewportExtEx
    // changes them.
    default: break;  // isotropic and anisotropic keep the extents
  }
  return old;
}
int WINAPI GetMapMode(HDC dc) { return get_mode(dc, &dc_state::map_mode); }

namespace {
// Changes any of the DC's POINT members, chosen by a member pointer, so the origin functions share
// one body. The old value is stored first; old may be null.
BOOL set_point(HDC dc, POINT dc_state::*field, int x, int y, LPPOINT old, bool relative) {
  auto d = dc_of(dc);
  if (!d) return FALSE;
  POINT& p = d->st.*field;
  if (old) *old = p;
  p = relative ? POINT{p.x + x, p.y + y} : POINT{x, y};
  return TRUE;
}
BOOL get_point(HDC dc, POINT dc_state::*field, LPPOINT out) {
  auto d = dc_of(dc);
  if (!d || !out) return FALSE;
  *out = d->st.*field;
  return TRUE;
}
// A zero extent is refused because the scale divides by it. In the fixed modes the call succeeds
// and reports the old value but changes nothing.
BOOL set_extent(HDC dc, SIZE dc_state::*field, int x, int y, LPSIZE old) {
  auto d = dc_of(dc);
  if (!d || x == 0 || y == 0) return FALSE;
  if (old) *old = d->st.*field;
  if (d->st.map_mode == MM_ISOTROPIC || d->st.map_mode == MM_ANISOTROPIC) {
    d->st.*field = SIZE{x, y};
    if (d->st.map_mode == MM_ISOTROPIC) {
      // Same scale on both axes: the smaller one wins.
      SIZE& w = d->st.window_ext;
      SIZE& v = d->st.viewport_ext;
      // Compares sizes without signs, so a flipped axis keeps its direction. With window 100x100
      // and viewport 200x100 the scales are 2 and 1, and the viewport width becomes 200 * 1 / 2 =
      // 100.
      double sx = std::fabs(static_cast<double>(v.cx) / w.cx), sy = std::fabs(static_cast<double>(v.cy) / w.cy);
      if (sx < sy) {
        // It is the viewport that shrinks, even when the window extent was set. A later window
        // change does not grow it back, so in isotropic mode the window extent should be set
        // before the viewport extent.
        v.cy = static_cast<LONG>(std::lround(v.cy * sx / sy));
      } else if (sy < sx) {
        v.cx = static_cast<LONG>(std::lround(v.cx * sy / sx));
      }
    }
  }
  return TRUE;
}
// In isotropic mode this returns the adjusted viewport, which can differ from what the caller set.
BOOL get_extent(HDC dc, SIZE dc_state::*field, LPSIZE out) {
  auto d = dc_of(dc);
  if (!d || !out) return FALSE;
  *out = d->st.*field;
  return TRUE;
}
}  // namespace

// The window origin is in logical units and is subtracted before scaling. The viewport origin
// below is in device units and is added afterwards.
BOOL WINAPI SetWindowOrgEx(HDC dc, int x, int y, LPPOINT old) {
  return set_point(dc, &dc_state::window_org, x, y, old, false);
}
BOOL WINAPI GetWindowOrgEx(HDC dc, LPPOINT out) { return get_point(dc, &dc_state::window_org, out); }
BOOL WINAPI SetViewportOrgEx(HDC dc, int x, int y, LPPOINT old) {
  return set_point(dc, &dc_state::viewport_org, x, y, old, false);
}
BOOL WINAPI GetViewportOrgEx(HDC dc, LPPOINT out) { return get_point(dc, &dc_state::viewport_org, out); }
// Adds to the current origin, so repeated calls build up, unlike SetViewportOrgEx.
BOOL WINAPI OffsetViewportOrgEx(HDC dc, int dx, int dy, LPPOINT old) {
  return set_point(dc, &dc_state::viewport_org, dx, dy, old, true);
}
BOOL WINAPI SetWindowExtEx(HDC dc, int x, int y, LPSIZE old) {
  return set_extent(dc, &dc_state::window_ext, x, y, old);
}
BOOL WINAPI SetViewportExtEx(HDC dc, int x, int y, LPSIZE old) {
  return set_extent(dc, &dc_state::viewport_ext, x, y, old);
}
BOOL WINAPI GetWindowExtEx(HDC dc, LPSIZE out) { return get_extent(dc, &dc_state::window_ext, out); }
BOOL WINAPI GetViewportExtEx(HDC dc, LPSIZE out) { return get_extent(dc, &dc_state::viewport_ext, out); }

// Converts the points in place. One mapping serves them all, so a transform that cannot be
// inverted fails at the first point, before anything has been written.
BOOL WINAPI DPtoLP(HDC dc, LPPOINT points, int count) {
  auto d = dc_of(dc);
  if (!d || (!points && count > 0)) return FALSE;
  for (int i = 0; i < count; ++i) {
    double x, y;
    if (!d->to_logical(points[i].x, points[i].y, x, y)) return FALSE;
    points[i] = POINT{static_cast<LONG>(std::lround(x)), static_cast<LONG>(std::lround(y))};
  }
  return TRUE;
}

// Cannot fail once the arguments are accepted. Results are rounded and pinned by point_to_device,
// so converting back need not return the exact input.
BOOL WINAPI LPtoDP(HDC dc, LPPOINT points, int count) {
  auto d = dc_of(dc);
  if (!d || (!points && count > 0)) return FALSE;
  for (int i = 0; i < count; ++i) points[i] = d->point_to_device(points[i].x, points[i].y);
  return TRUE;
}

int WINAPI SetGraphicsMode(HDC dc, int mode) {
  auto d = dc_of(dc);
  if (!d || (mode != GM_COMPATIBLE && mode != GM_ADVANCED)) return 0;
  // Only the exact identity passes. Callers must reset the transform, for example with
  // MWT_IDENTITY, before leaving advanced mode.
  if (mode == GM_COMPATIBLE) {
    const double* m = d->st.xform;
    // Windows refuses to leave advanced mode while a transform is set.
    if (m[0] != 1 || m[1] != 0 || m[2] != 0 || m[3] != 1 || m[4] != 0 || m[5] != 0) return 0;
  }
  std::swap(d->st.graphics_mode, mode);
  return mode;
}
int WINAPI GetGraphicsMode(HDC dc) { return get_mode(dc, &dc_state::graphics_mode); }

BOOL WINAPI SetWorldTransform(HDC dc, const XFORM* x) {
  auto d = dc_of(dc);
  if (!d || !x || d->st.graphics_mode != GM_ADVANCED) return FALSE;
  // A transform with a zero determinant flattens the plane and could not be undone by to_logical.
  if (x->eM11 * x->eM22 - x->eM12 * x->eM21 == 0) return FALSE;
  double m[6] = {x->eM11, x->eM12, x->eM21, x->eM22, x->eDx, x->eDy};
  std::copy(m, m + 6, d->st.xform);
  return TRUE;
}

// Works in either graphics mode. The values are kept as doubles and are narrowed here, so a
// product of several transforms may lose some precision.
BOOL WINAPI GetWorldTransform(HDC dc, LPXFORM x) {
  auto d = dc_of(dc);
  if (!d || !x) return FALSE;
  const double* m = d->st.xform;
  *x = XFORM{static_cast<FLOAT>(m[0]), static_cast<FLOAT>(m[1]), static_cast<FLOAT>(m[2]),
             static_cast<FLOAT>(m[3]), static_cast<FLOAT>(m[4]), static_cast<FLOAT>(m[5])};
  return TRUE;
}

BOOL WINAPI ModifyWorldTransform(HDC dc, const XFORM* x, DWORD mode) {
  auto d = dc_of(dc);
  if (!d || d->st.graphics_mode != GM_ADVANCED) return FALSE;
  // Handled before the null test, because the matrix argument is not needed for a reset.
  if (mode == MWT_IDENTITY) {
    double id[6] = {1, 0, 0, 1, 0, 0};
    std::copy(id, id + 6, d->st.xform);
    return TRUE;
  }
  if (!x) return FALSE;
  double a[6] = {x->eM11, x->eM12, x->eM21, x->eM22, x->eDx, x->eDy};
  double b[6];
  std::copy(d->st.xform, d->st.xform + 6, b);
  // A left multiply applies x before the current transform, a right multiply after it. With a
  // current scale of 2 and x moving by 10, the point 0 goes to 20 with the left form and to 10
  // with the right.
  if (mode == MWT_RIGHTMULTIPLY) std::swap(a, b);
  else if (mode != MWT_LEFTMULTIPLY) return FALSE;
  // Result = a * b (row vectors: p * a * b).
  double r[6] = {a[0] * b[0] + a[1] * b[2], a[0] * b[1] + a[1] * b[3], a[2] * b[0] + a[3] * b[2],
                 a[2] * b[1] + a[3] * b[3], a[4] * b[0] + a[5] * b[2] + b[4], a[4] * b[1] + a[5] * b[3] + b[5]};
  // Built in r first, since each element needs the old values of several others.
  std::copy(r, r + 6, d->st.xform);
  return TRUE;
}

// --- clipping -------------------------------------------------------------------

namespace {
// Without a clip region the whole DC is drawable, so its bounds serve as the starting region for
// the combining calls.
band_region current_clip(const dc_object& d) { return d.st.clip ? *d.st.clip : band_region(d.bounds()); }

int clip_result(const dc_object& d) { return d.st.clip ? d.st.clip->kind() : SIMPLEREGION; }
}  // namespace

// Returns the box around what can really be painted: bounds, clip region and the surface's visible
// part together. The return value tells an empty region from a simple or complex one.
int WINAPI GetClipBox(HDC dc, LPRECT rect) {
  auto d = dc_of(dc);
  if (!d || !rect) return ERROR;
  band_region visible(d->bounds());
  if (d->st.clip) visible.combine(*d->st.clip, region_op::op_and);
  if (const band_region* part = d->surface ? d->surface->visible() : nullptr) visible.combine(*part, region_op::op_and);
  RECT b = visible.box();
  // Back to logical units.
  POINT p[2] = {{b.left, b.top}, {b.right, b.bottom}};
  DPtoLP(dc, p, 2);
  *rect = RECT{std::min(p[0].x, p[1].x), std::min(p[0].y, p[1].y), std::max(p[0].x, p[1].x),
               std::max(p[0].y, p[1].y)};
  return visible.kind();
}

// The rectangle is logical but is stored in device units. Later changes to the mapping therefore
// do not move the clip.
int WINAPI IntersectClipRect(HDC dc, int left, int top, int right, int bottom) {
  auto d = dc_of(dc);
  if (!d) return ERROR;
  band_region clip = current_clip(*d);
  clip.combine(band_region(d->rect_to_device(RECT{left, top, right, bottom})), region_op::op_and);
  d->st.clip = std::move(clip);
  return clip_result(*d);
}

// Starting from the bounds when there is no clip makes the result everything in the DC except the
// rectangle.
int WINAPI ExcludeClipRect(HDC dc, int left, int top, int right, int bottom) {
  auto d = dc_of(dc);
  if (!d) return ERROR;
  band_region clip = current_clip(*d);
  clip.combine(band_region(d->rect_to_device(RECT{left, top, right, bottom})), region_op::op_diff);
  d->st.clip = std::move(clip);
  return clip_result(*d);
}

int WINAPI ExtSelectClipRgn(HDC dc, HRGN region, int mode) {
  auto d = dc_of(dc);
  if (!d) return ERROR;
  auto r = region_of(region);
  if (!r) {
    // Without a region only RGN_COPY makes sense: it removes the clip, and the DC is then limited
    // by its bounds and visible part alone.
    if (mode != RGN_COPY) return ERROR;
    d->st.clip.reset();
    return SIMPLEREGION;
  }
  // Clip regions are given in device units.
  if (mode == RGN_COPY) {
    // The DC takes a copy of the region, so the caller may change or delete its own afterwards.
    d->st.clip = r->region;
  } else {
    band_region clip = current_clip(*d);
    region_op op = mode == RGN_AND ? region_op::op_and
                   : mode == RGN_OR ? region_op::op_or
                   : mode == RGN_XOR ? region_op::op_xor
                                     : region_op::op_diff;
    // Rejects unknown modes before the DC is touched. The choice above falls through to op_diff
    // for them, so this test has to come before the combine.
    if (mode < RGN_AND || mode > RGN_DIFF) return ERROR;
    clip.combine(r->region, op);
    d->st.clip = std::move(clip);
  }
  return clip_result(*d);
}

int WINAPI SelectClipRgn(HDC dc, HRGN region) { return ExtSelectClipRgn(dc, region, RGN_COPY); }

// Fills an existing region. The result is 1 when a clip was copied, 0 when the DC has none and the
// region is left alone, and -1 on a bad handle.
int WINAPI GetClipRgn(HDC dc, HRGN region) {
  auto d = dc_of(dc);
  auto r = region_of(region);
  if (!d || !r) return -1;
  if (!d->st.clip) return 0;
  r->region = *d->st.clip;
  return 1;
}

// --- device facts ----------------------------------------------------------------

int WINAPI GetDeviceCaps(HDC dc, int index) {
  auto d = dc_of(dc);
  if (!d) return 0;
  // The depth follows the current target. A new memory DC therefore reports 1 bit until a deeper
  // bitmap is selected.
  bool mono = d->target()->bpp() == 1;
  switch (index) {
    case DRIVERVERSION: return 0x4000;
    case TECHNOLOGY: return DT_RASDISPLAY;
    // Millimetres at 96 dpi: 1920 / 96 * 25.4 = 508 across, and 285 down after integer division.
    // The pixel sizes here must stay equal to those of screen_surface.
    case HORZSIZE: return 1920 * 254 / 960;
    case VERTSIZE: return 1080 * 254 / 960;
    case HORZRES:
    case DESKTOPHORZRES: return 1920;
    case VERTRES:
    case DESKTOPVERTRES: return 1080;
    case BITSPIXEL: return mono ? 1 : 32;
    case PLANES: return 1;
    case NUMBRUSHES:
    case NUMPENS:
    case NUMCOLORS: return -1;
    case NUMFONTS: return 0;
    case ASPECTX:
    case ASPECTY: return 36;
    // The diagonal of a 36 by 36 pixel, about 50.9, rounded up.
    case ASPECTXY: return 51;
    case LOGPIXELSX:
    case LOGPIXELSY: return 96;
    case SIZEPALETTE:
    case NUMRESERVED: return 0;
    case COLORRES: return 24;
    case RASTERCAPS: return RC_BITBLT | RC_STRETCHBLT | RC_STRETCHDIB | RC_DI_BITMAP | RC_DIBTODEV;
    case VREFRESH: return 60;
    default: return 0;
  }
}

// The fills here write their pixels at once and keep no batch, so there is nothing to flush.
BOOL WINAPI GdiFlush() { return TRUE; }

// Multiplies in 64 bits, so the product of two ints cannot overflow. The error value -1 can also
// be a genuine result.
int WINAPI MulDiv(int number, int numerator, int denominator) {
  if (denominator == 0) return -1;
  int64_t product = static_cast<int64_t>(number) * numerator;
  int64_t d = denominator;
  // Moves the sign to the product, so the rounding below has to look at one sign only. 10 * 3 / 4
  // is then (30 + 2) / 4 = 8, and the negative case gives -8.
  if (d < 0) {
    d = -d;
    product = -product;
  }
  // Halves round away from zero.
  int64_t result = product >= 0 ? (product + d / 2) / d : (product - d / 2) / d;
  if (result > INT32_MAX || result < INT32_MIN) return -1;
  return static_cast<int>(result);
}

// --- brushes and pens -------------------------------------------------------------

HBRUSH WINAPI CreateSolidBrush(COLORREF colour) { return add_handle<HBRUSH>(make_brush(BS_SOLID, colour)); }

// Makes a brush from a bitmap of any supported depth. A 1-bit source gets its colours when it is
// painted, from the DC.
HBRUSH WINAPI CreatePatternBrush(HBITMAP bitmap) {
  auto src = bitmap_of(bitmap);
  if (!src) return nullptr;
  auto b = make_brush(BS_PATTERN, 0);
  // The brush keeps a copy, so the bitmap may be deleted afterwards.
  auto copy = std::make_shared<bitmap_object>(src->width(), src->height(), src->bpp(), true, false);
  // Copies row by row because the copy is top-down while the source may not be. Raw bytes are
  // taken, so indexed pixels are not matched to colours again.
  for (int y = 0; y < src->height(); ++y) std::memcpy(copy->row(y), src->row(y), static_cast<size_t>(src->stride()));
  b->pattern = copy;
  return add_handle<HBRUSH>(b);
}

HBRUSH WINAPI CreateBrushIndirect(const LOGBRUSH* lb) {
  if (!lb) return nullptr;
  switch (lb->lbStyle) {
    case BS_SOLID: return CreateSolidBrush(lb->lbColor);
    // Hands out the shared stock brush, not a new one. Deleting it succeeds and has no effect, so
    // callers can treat all results alike.
    case BS_NULL: return static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
    // For this style the hatch field carries the bitmap handle.
    case BS_PATTERN: return CreatePatternBrush(reinterpret_cast<HBITMAP>(lb->lbHatch));
    default: return nullptr;
  }
}

HPEN WINAPI CreatePen(int style, int width, COLORREF colour) {
  // PS_ALTERNATE is a cosmetic style: every other pixel, one pixel wide.
  if (style == PS_ALTERNATE) return add_handle<HPEN>(make_pen(PS_ALTERNATE, 1, colour));
  if (style < PS_SOLID || style > PS_INSIDEFRAME) return nullptr;
  // Widths of 0 or less become 1, the thinnest line.
  return add_handle<HPEN>(make_pen(static_cast<UINT>(style), std::max(width, 1), colour));
}

HPEN WINAPI ExtCreatePen(DWORD style, DWORD width, const LOGBRUSH* brush, DWORD, const DWORD*) {
  if (!brush) return nullptr;
  // Keeps only the line style bits; end caps, joins and the pen type are masked off, and the
  // custom dash array is not used. Unlike CreatePen, the pen is marked as extended.
  auto p = make_pen(style & PS_STYLE_MASK, static_cast<int>(std::max<DWORD>(width, 1)), brush->lbColor);
  p->extended = true;
  // A null brush makes the pen draw nothing, whatever line style was asked for.
  if (brush->lbStyle == BS_NULL) p->style = PS_NULL;
  return add_handle<HPEN>(p);
}

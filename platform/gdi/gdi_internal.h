// The layer's GDI objects as kept in the handle table, and the DC's state.
// Window DCs plug in through dc_surface.
#pragma once

#include <windows.h>

#include "platform/gdi/band_region.h"
#include "platform/kernel/handle_table.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace orx::platform::gdi {

// Pixel values inside the layer are 0xAARRGGBB (the 32-bit DIB layout);
// COLORREF is 0x00BBGGRR.
inline uint32_t to_pixel(COLORREF c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }
inline COLORREF to_colorref(uint32_t p) { return ((p & 0xFF) << 16) | (p & 0xFF00) | ((p >> 16) & 0xFF); }
inline uint32_t rgb_of(uint32_t p) { return p & 0xFFFFFF; }

class gdi_object : public kernel_object {
 public:
  bool stock = false;
  virtual DWORD type() const = 0;
};

// A bitmap: 1 bpp (0 black, 1 white), 4 or 8 bpp (fixed palettes), 16 bpp
// (5-5-5), 24 or 32 bpp; rows DWORD-padded.
// DIB sections keep their row order; the program may write their bits.
class bitmap_object : public gdi_object {
 public:
  bitmap_object(int width, int height, int bpp, bool top_down, bool dib);
  DWORD type() const override { return OBJ_BITMAP; }

  int width() const { return width_; }
  int height() const { return height_; }
  int bpp() const { return bpp_; }
  int stride() const { return stride_; }
  // A row of a device-dependent bitmap as the program sees it (CreateBitmap,
  // GetBitmapBits, GetObject's bmWidthBytes): WORD-padded.
  size_t ddb_stride() const { return ((static_cast<size_t>(width_) * static_cast<size_t>(bpp_) + 15) / 16) * 2; }
  bool top_down() const { return top_down_; }
  bool dib() const { return dib_; }
  uint8_t* bits() { return storage_.data(); }
  size_t size_bytes() const { return storage_.size(); }
  // Row y counted from the top of the image.
  uint8_t* row(int y) { return storage_.data() + static_cast<size_t>(top_down_ ? y : height_ - 1 - y) * stride_; }

  uint32_t get(int x, int y);
  void set(int x, int y, uint32_t pixel);

  std::atomic<int> selected_in{0};  // DC states (current and saved) that hold it

 private:
  int width_, height_, bpp_, stride_;
  bool top_down_, dib_;
  std::vector<uint8_t> storage_;
};

class brush_object : public gdi_object {
 public:
  DWORD type() const override { return OBJ_BRUSH; }
  UINT style = BS_SOLID;
  COLORREF colour = 0;
  bool dc_brush = false;                    // follows SetDCBrushColor
  std::shared_ptr<bitmap_object> pattern;  // a copy; 1 bpp takes the DC's colours
};

class pen_object : public gdi_object {
 public:
  DWORD type() const override { return extended ? OBJ_EXTPEN : OBJ_PEN; }
  UINT style = PS_SOLID;
  int width = 1;
  COLORREF colour = 0;
  bool extended = false;
  bool dc_pen = false;
};

class font_object : public gdi_object {
 public:
  DWORD type() const override { return OBJ_FONT; }
  LOGFONTW logfont{};
};

class region_object : public gdi_object {
 public:
  DWORD type() const override { return OBJ_REGION; }
  band_region region;
};

class icon_object : public kernel_object {
 public:
  std::shared_ptr<bitmap_object> colour;  // 32 bpp; may carry alpha
  std::shared_ptr<bitmap_object> mask;    // 1 bpp, 1 = transparent
  bool has_alpha = false;
  bool shared = false;  // stock icons are never destroyed
  POINT hotspot{0, 0};
};

// Where a DC's pixels live. Memory DCs draw into their selected bitmap; the
// window package supplies a surface for window DCs.
class dc_surface {
 public:
  virtual ~dc_surface() = default;
  virtual std::shared_ptr<bitmap_object> target() = 0;
  // Device (0, 0) in the target and the size of the visible area.
  virtual POINT origin() { return POINT{0, 0}; }
  virtual SIZE size() = 0;
  virtual void changed(const RECT& /*device_area*/) {}
  virtual HWND window() { return nullptr; }
  // The part of the device area drawing may reach (a window's visible part),
  // beneath whatever clip region the program selects; null: all of it.
  virtual const band_region* visible() { return nullptr; }
};

struct dc_state {
  COLORREF text_colour = 0;
  COLORREF bk_colour = 0xFFFFFF;
  int bk_mode = OPAQUE;
  UINT text_align = TA_LEFT | TA_TOP;
  int stretch_mode = BLACKONWHITE;
  int rop2 = R2_COPYPEN;
  int map_mode = MM_TEXT;
  POINT window_org{0, 0}, viewport_org{0, 0};
  SIZE window_ext{1, 1}, viewport_ext{1, 1};
  int graphics_mode = GM_COMPATIBLE;
  double xform[6] = {1, 0, 0, 1, 0, 0};  // eM11 eM12 eM21 eM22 eDx eDy
  POINT position{0, 0};
  COLORREF dc_brush_colour = 0xFFFFFF;
  COLORREF dc_pen_colour = 0;
  std::optional<band_region> clip;  // device coordinates
  HGDIOBJ brush = nullptr, pen = nullptr, font = nullptr, bitmap = nullptr;
  std::shared_ptr<brush_object> brush_obj;
  std::shared_ptr<pen_object> pen_obj;
  std::shared_ptr<font_object> font_obj;
  std::shared_ptr<bitmap_object> bitmap_obj;
};

class dc_object : public gdi_object {
 public:
  DWORD type() const override { return surface ? OBJ_DC : OBJ_MEMDC; }
  ~dc_object() override;

  std::shared_ptr<bitmap_object> target() const;
  POINT origin() const;
  // The visible device area {0, 0, w, h}.
  RECT bounds() const;
  // Calls out for each visible device span of rect (clip, the surface's
  // visible part and bounds).
  void for_each_span(const RECT& device_rect, const std::function<void(LONG, LONG, LONG, LONG)>& out) const;
  // Whether drawing reaches a device pixel (the same three limits).
  bool reaches(LONG x, LONG y) const;
  void changed(const RECT& device_area) const;

  // Logical to device and back (world transform, then page mapping).
  void to_device(double x, double y, double& dx, double& dy) const;
  bool to_logical(double dx, double dy, double& x, double& y) const;
  POINT point_to_device(LONG x, LONG y) const;
  // A logical rectangle as a device rectangle (normalised) when the mapping
  // keeps axes; otherwise its bounding box.
  RECT rect_to_device(const RECT& r) const;
  bool axis_aligned() const;
  double scale_x() const;
  double scale_y() const;

  dc_state st;
  std::vector<dc_state> saved;
  std::shared_ptr<dc_surface> surface;
};

// Lookups; null when the handle is not of that kind.
// A DC that draws into a window holds window_pixels_mutex() while the
// returned pointer lives (keep it no longer than the call).
std::shared_ptr<dc_object> dc_of(HDC dc);
// The lock over every window's pixels (recursive: a call may hold two DCs).
std::recursive_mutex& window_pixels_mutex();
std::shared_ptr<bitmap_object> bitmap_of(HBITMAP bitmap);
std::shared_ptr<brush_object> brush_of(HBRUSH brush);
std::shared_ptr<region_object> region_of(HRGN region);
std::shared_ptr<font_object> font_of(HFONT font);
std::shared_ptr<icon_object> icon_of(HICON icon);

// A DC over a surface; the window package's GetDC calls this.
HDC create_surface_dc(std::shared_ptr<dc_surface> surface);
// Hooks the window package sets: GetDC/GetWindowDC give a surface for a
// window (null hook or null result: the call fails).
using window_surface_hook = std::shared_ptr<dc_surface> (*)(HWND window, bool whole_window);
void set_window_surface_hook(window_surface_hook hook);

// A brush's colour for a pixel at device (x, y) on dc.
uint32_t brush_pixel(const dc_object& dc, const brush_object& brush, LONG x, LONG y);
bool brush_is_null(const brush_object& brush);

// Fills a device rectangle (clipped) with a brush or a colour.
void fill_device_rect(dc_object& dc, const RECT& device_rect, const brush_object& brush);
void fill_device_rect(dc_object& dc, const RECT& device_rect, uint32_t pixel);
// Nearest of black and white, as a 1-bpp destination stores colours.
uint32_t to_mono(uint32_t pixel);

// The default font's LOGFONT, stock objects.
const LOGFONTW& default_gui_logfont();

}  // namespace orx::platform::gdi

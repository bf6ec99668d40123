/*
 * Measures and draws bitmaps, icons and cursors for controls, either plainly or grayed. Plain
 * drawing goes straight to the target DC and scales to the given rectangle. Grayed drawing first
 * renders the image plainly into an off-screen canvas, reads its dark pixels as a shape, and
 * composes that shape over a copy of the target's background before copying the result back.
 */
#include "platform/user/controls/control_image.h"

#include <cstdint>

namespace orx::platform {
namespace {

constexpr uint32_t highlight = 0x00FFFFFF, shadow = 0x00808080;

// A 32-bit top-down DIB selected into a memory DC, with its pixels at hand.
class pixel_canvas {
 public:
  pixel_canvas(int cx, int cy) : cx_(cx), cy_(cy), dc_(CreateCompatibleDC(nullptr)) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = cx;
    // The negative height puts row 0 at the top, and 32-bit rows need no padding, so at() can
    // index with y * cx + x.
    info.bmiHeader.biHeight = -cy;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    pixels_ = static_cast<uint32_t*>(bits);
    if (bitmap_) previous_ = SelectObject(dc_, bitmap_);
  }
  ~pixel_canvas() {
    if (bitmap_) {
      // A bitmap can't be deleted while it is selected into a DC, so the old one goes back first.
      SelectObject(dc_, previous_);
      DeleteObject(bitmap_);
    }
    if (dc_) DeleteDC(dc_);
  }
  pixel_canvas(const pixel_canvas&) = delete;
  pixel_canvas& operator=(const pixel_canvas&) = delete;

  bool ready() const { return dc_ && bitmap_ && pixels_; }
  HDC dc() const { return dc_; }
  uint32_t& at(int x, int y) { return pixels_[static_cast<size_t>(y) * static_cast<size_t>(cx_) + static_cast<size_t>(x)]; }
  int cx() const { return cx_; }
  int cy() const { return cy_; }

 private:
  int cx_, cy_;
  HDC dc_;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ previous_ = nullptr;
  uint32_t* pixels_ = nullptr;
};

void draw_plain(HDC dc, HANDLE image, UINT type, const RECT& place) {
  int cx = place.right - place.left, cy = place.bottom - place.top;
  if (type == IMAGE_ICON || type == IMAGE_CURSOR) {
    DrawIconEx(dc, place.left, place.top, static_cast<HICON>(image), cx, cy, 0, nullptr, DI_NORMAL);
    return;
  }
  SIZE size = control_image_size(image, type);
  HDC source = CreateCompatibleDC(dc);
  HGDIOBJ previous = SelectObject(source, image);
  if (size.cx == cx && size.cy == cy) {
    BitBlt(dc, place.left, place.top, cx, cy, source, 0, 0, SRCCOPY);
  } else {
    StretchBlt(dc, place.left, place.top, cx, cy, source, 0, 0, size.cx, size.cy, SRCCOPY);
  }
  SelectObject(source, previous);
  DeleteDC(source);
}

// Weighted brightness from 0 to 255, with the top byte ignored. Mid gray 0x808080 gives 128 and is
// ink; yellow 0xFFFF00 gives 225 and is not.
bool is_ink(uint32_t pixel) {
  uint32_t b = pixel & 0xFF, g = (pixel >> 8) & 0xFF, r = (pixel >> 16) & 0xFF;
  return (r * 299 + g * 587 + b * 114) / 1000 < 200;
}

// The image as a monochrome shape (its dark pixels; light ones and
// transparent ones drop out), drawn in shadow over a highlight one pixel
// down and right.
void draw_grayed(HDC dc, HANDLE image, UINT type, const RECT& place) {
  int cx = place.right - place.left, cy = place.bottom - place.top;
  // The output is one pixel wider and taller than the shape to hold the offset highlight, so
  // drawing reaches one pixel past the right and bottom of place.
  pixel_canvas shape(cx, cy), out(cx + 1, cy + 1);
  if (!shape.ready() || !out.ready()) return;
  // Transparent parts of an icon leave the canvas untouched; starting from white keeps them from
  // counting as ink.
  for (int y = 0; y < cy; ++y)
    for (int x = 0; x < cx; ++x) shape.at(x, y) = 0x00FFFFFF;
  draw_plain(shape.dc(), image, type, RECT{0, 0, cx, cy});
  // Starts from what is already on the target, so pixels outside the shape keep their background.
  BitBlt(out.dc(), 0, 0, cx + 1, cy + 1, dc, place.left, place.top, SRCCOPY);
  for (int y = 0; y < cy; ++y)
    for (int x = 0; x < cx; ++x)
      if (is_ink(shape.at(x, y))) out.at(x + 1, y + 1) = highlight;
  // A second pass, because shadow must win where the two overlap: with ink at (2,2) and (3,3), the
  // first pass puts highlight at (3,3) and this one replaces it.
  for (int y = 0; y < cy; ++y)
    for (int x = 0; x < cx; ++x)
      if (is_ink(shape.at(x, y))) out.at(x, y) = shadow;
  BitBlt(dc, place.left, place.top, cx + 1, cy + 1, out.dc(), 0, 0, SRCCOPY);
}

}  // namespace

SIZE control_image_size(HANDLE image, UINT type) {
  if (!image) return SIZE{0, 0};
  BITMAP bitmap{};
  if (type == IMAGE_ICON || type == IMAGE_CURSOR) {
    ICONINFO info{};
    if (!GetIconInfo(static_cast<HICON>(image), &info)) return SIZE{0, 0};
    int got = GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
    // GetIconInfo() creates these bitmaps for the caller, so both are deleted, even when
    // GetObjectW() failed.
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
    if (!got) return SIZE{0, 0};
    // Without a color bitmap, the mask stacks the AND and XOR halves: a 32x64 mask means a 32x32
    // image.
    return SIZE{bitmap.bmWidth, info.hbmColor ? bitmap.bmHeight : bitmap.bmHeight / 2};
  }
  if (type == IMAGE_BITMAP && GetObjectType(image) == OBJ_BITMAP && GetObjectW(image, sizeof bitmap, &bitmap)) {
    return SIZE{bitmap.bmWidth, bitmap.bmHeight};
  }
  return SIZE{0, 0};
}

void draw_control_image(HDC dc, HANDLE image, UINT type, const RECT& place, bool grayed) {
  if (!image || place.right <= place.left || place.bottom <= place.top) return;
  if (grayed) {
    draw_grayed(dc, image, type, place);
  } else {
    draw_plain(dc, image, type, place);
  }
}

}  // namespace orx::platform

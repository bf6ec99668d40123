/*
 * Gives the caller a memory bitmap that shares the target's logical coordinates and copies it over
 * in the destructor, so the target must still be valid and mapped the same way then.
 */
#include "client/gui/offscreen-dc.h"

#include "client/gui/memory-dc.h"

offscreen_dc::offscreen_dc(HDC target, const RECT* area, bool dib) : target_(target) {
  if (area) {
    area_ = *area;
  } else {
    GetClipBox(target, &area_);
    area_.right += 1;
    area_.bottom += 1;
  }
  memory_ = CreateCompatibleDC(target);
  if (!memory_) return;
  width_ = area_.right > area_.left ? area_.right - area_.left : 0;
  height_ = area_.bottom > area_.top ? area_.bottom - area_.top : 0;
  if (width_ > 0 && height_ > 0) {
    if (dib) bitmap_ = create_bgr_bitmap(width_, height_, false, &bits_);
    if (!bitmap_) {
      bits_ = nullptr;
      bitmap_ = CreateCompatibleBitmap(target, width_, height_);
    }
  }
  if (bitmap_) previous_ = SelectObject(memory_, bitmap_);
  // The mapping mode comes first, because setting it can reset the extents.
  SetMapMode(memory_, GetMapMode(target));
  SIZE extent{};
  GetWindowExtEx(target, &extent);
  SetWindowExtEx(memory_, extent.cx, extent.cy, nullptr);
  GetViewportExtEx(target, &extent);
  SetViewportExtEx(memory_, extent.cx, extent.cy, nullptr);
  // Puts the area's top left corner on the bitmap's first pixel.
  SetWindowOrgEx(memory_, area_.left, area_.top, nullptr);
  SetBkColor(memory_, GetBkColor(target));
  // Fills with the background colour, since undrawn parts are copied too.
  ExtTextOutW(memory_, 0, 0, ETO_OPAQUE, &area_, nullptr, 0, nullptr);
}

offscreen_dc::~offscreen_dc() {
  if (!memory_) return;
  if (bitmap_) {
    BitBlt(target_, area_.left, area_.top, width_, height_, memory_, area_.left, area_.top, SRCCOPY);
    // A bitmap must leave the device context before it can be deleted.
    SelectObject(memory_, previous_);
    DeleteObject(bitmap_);
  }
  DeleteDC(memory_);
}

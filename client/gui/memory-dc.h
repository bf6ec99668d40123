// A memory device context for the length of a scope, with whatever bitmap
// the holder selects into it put back before it is deleted.
#pragma once

#include <windows.h>

#include <cstdint>

class memory_dc {
 public:
  explicit memory_dc(HDC compatible_with) : dc_(CreateCompatibleDC(compatible_with)) {}
  ~memory_dc() {
    if (!dc_) return;
    if (original_) SelectObject(dc_, original_);
    DeleteDC(dc_);
  }
  memory_dc(const memory_dc&) = delete;
  memory_dc& operator=(const memory_dc&) = delete;

  HDC get() const { return dc_; }
  explicit operator bool() const { return dc_ != nullptr; }

  void select(HBITMAP bitmap) {
    HGDIOBJ previous = SelectObject(dc_, bitmap);
    if (!original_) original_ = previous;
  }

 private:
  HDC dc_;
  HGDIOBJ original_ = nullptr;
};

// Rows of a 24-bit DIB are padded to four bytes.
inline size_t bgr_stride(int width) { return (static_cast<size_t>(width) * 3 + 3) & ~size_t{3}; }

// A 24-bit DIB section; its bits in `bits`. Null on failure.
inline HBITMAP create_bgr_bitmap(int width, int height, bool top_down, uint8_t** bits, BITMAPINFO* info_out = nullptr) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = top_down ? -height : height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  if (info_out) *info_out = info;
  void* memory = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &memory, nullptr, 0);
  *bits = static_cast<uint8_t*>(memory);
  return bitmap;
}

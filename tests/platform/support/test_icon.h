// Test helper: an icon of one colour, optionally with the left half of its
// mask set (transparent there).
#pragma once

#include <windows.h>

namespace orx::test {

inline HICON solid_test_icon(COLORREF colour, int size, bool left_half_masked = false) {
  HDC screen = GetDC(nullptr);
  HBITMAP bits = CreateCompatibleBitmap(screen, size, size);
  HBITMAP mask = CreateBitmap(size, size, 1, 1, nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HGDIOBJ old = SelectObject(dc, bits);
  HBRUSH brush = CreateSolidBrush(colour);
  RECT all{0, 0, size, size}, left{0, 0, size / 2, size};
  FillRect(dc, &all, brush);
  SelectObject(dc, mask);
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  if (left_half_masked) FillRect(dc, &left, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  SelectObject(dc, old);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  DeleteObject(brush);
  ICONINFO info{TRUE, 0, 0, mask, bits};
  HICON icon = CreateIconIndirect(&info);
  DeleteObject(bits);
  DeleteObject(mask);
  return icon;
}

}  // namespace orx::test

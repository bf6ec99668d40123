// The colour a window shows at a client point once its pending paint is done.
#pragma once

#include <windows.h>

namespace orx::test {

inline COLORREF drawn_pixel(HWND window, int x, int y) {
  UpdateWindow(window);
  HDC dc = GetDC(window);
  COLORREF c = GetPixel(dc, x, y) & 0xFFFFFF;
  ReleaseDC(window, dc);
  return c;
}

}  // namespace orx::test

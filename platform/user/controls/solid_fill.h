// Filling a rectangle with one colour, for the layer's control painting.
#pragma once

#include <windows.h>

namespace orx::platform {

inline void fill_solid(HDC dc, const RECT& area, COLORREF colour) {
  HBRUSH brush = CreateSolidBrush(colour);
  FillRect(dc, &area, brush);
  DeleteObject(brush);
}

}  // namespace orx::platform

// The width and height of a window rectangle.
#pragma once

#include <windows.h>

inline int width_of(const RECT& r) { return r.right - r.left; }
inline int height_of(const RECT& r) { return r.bottom - r.top; }

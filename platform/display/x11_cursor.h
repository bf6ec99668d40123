// The layer's cursors on X: the standard cursors (LoadCursor's IDC_ names)
// as shapes of the X cursor font, made once per connection.
#pragma once

#include <windows.h>

#include <X11/Xlib.h>

#include <cstdint>
#include <unordered_map>

namespace orx::platform::display {

// The cursor font shape (XC_*) of a standard cursor's number (IDC_*);
// the arrow's for any other.
unsigned int x_cursor_shape(uintptr_t standard_name);

// The X cursors of one connection; the X thread's.
class x11_cursors {
 public:
  explicit x11_cursors(Display* display) : display_(display) {}
  ~x11_cursors();
  x11_cursors(const x11_cursors&) = delete;
  x11_cursors& operator=(const x11_cursors&) = delete;

  // The X cursor for a layer cursor. No cursor shows the arrow: the layer
  // starts with none and its DefWindowProc sets no class cursor, so a
  // hidden pointer would mostly mean a program that never chose one.
  Cursor of(HCURSOR cursor);

 private:
  Cursor shape(unsigned int font_shape);

  Display* display_;
  std::unordered_map<HCURSOR, unsigned int> shapes_;  // the standard handles, filled on first use
  std::unordered_map<unsigned int, Cursor> made_;
};

}  // namespace orx::platform::display

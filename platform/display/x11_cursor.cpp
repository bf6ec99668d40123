// Standard cursors as X cursor font shapes.
#include "platform/display/x11_cursor.h"

#include <X11/cursorfont.h>

#include <array>
#include <utility>

namespace orx::platform::display {

namespace {

constexpr std::array<std::pair<uintptr_t, unsigned int>, 11> standard_shapes{{
    {32512, XC_left_ptr},             // IDC_ARROW
    {32513, XC_xterm},                // IDC_IBEAM
    {32514, XC_watch},                // IDC_WAIT
    {32515, XC_crosshair},            // IDC_CROSS
    {32642, XC_bottom_right_corner},  // IDC_SIZENWSE
    {32643, XC_bottom_left_corner},   // IDC_SIZENESW
    {32644, XC_sb_h_double_arrow},    // IDC_SIZEWE
    {32645, XC_sb_v_double_arrow},    // IDC_SIZENS
    {32646, XC_fleur},                // IDC_SIZEALL
    {32648, XC_circle},               // IDC_NO
    {32649, XC_hand2},                // IDC_HAND
}};

}  // namespace

unsigned int x_cursor_shape(uintptr_t standard_name) {
  for (const auto& [name, shape] : standard_shapes)
    if (name == standard_name) return shape;
  // Numbers not in the table end here, such as 32516, the up arrow.
  return XC_left_ptr;
}

// Frees through the connection, so this object must go before the display is closed; the back-end
// resets it ahead of XCloseDisplay.
x11_cursors::~x11_cursors() {
  for (const auto& [shape, cursor] : made_) XFreeCursor(display_, cursor);
}

// Turns the handle back into a shape by loading every standard cursor once and remembering its
// handle. A null handle or a program's own cursor is not among them and shows the arrow.
Cursor x11_cursors::of(HCURSOR cursor) {
  if (shapes_.empty()) {
    // The layer hands out one shared handle per standard cursor.
    for (const auto& [name, shape] : standard_shapes)
      if (HCURSOR handle = LoadCursorW(nullptr, MAKEINTRESOURCEW(name))) shapes_[handle] = shape;
  }
  auto found = shapes_.find(cursor);
  return shape(found == shapes_.end() ? XC_left_ptr : found->second);
}

Cursor x11_cursors::shape(unsigned int font_shape) {
  // None only holds the place until the cursor is made. Later calls return the same X cursor, so
  // update_cursor can compare ids and skip windows that already show it.
  auto [it, fresh] = made_.try_emplace(font_shape, None);
  if (fresh) it->second = XCreateFontCursor(display_, font_shape);
  return it->second;
}

}  // namespace orx::platform::display

// The standard cursors' X cursor font shapes.
#include <windows.h>

#include <gtest/gtest.h>  // before the X headers, whose None and Bool macros it would meet

#include "platform/display/x11_cursor.h"

#include <X11/cursorfont.h>

namespace {

using orx::platform::display::x_cursor_shape;

TEST(x11_cursor, standard_cursors_have_the_x_shapes_of_their_meaning) {
  struct row {
    LPCSTR name;
    unsigned int shape;
  };
  const row rows[] = {
      {IDC_ARROW, XC_left_ptr},
      {IDC_IBEAM, XC_xterm},
      {IDC_WAIT, XC_watch},
      {IDC_CROSS, XC_crosshair},
      {IDC_SIZENWSE, XC_bottom_right_corner},
      {IDC_SIZENESW, XC_bottom_left_corner},
      {IDC_SIZEWE, XC_sb_h_double_arrow},
      {IDC_SIZENS, XC_sb_v_double_arrow},
      {IDC_SIZEALL, XC_fleur},
      {IDC_NO, XC_circle},
      {IDC_HAND, XC_hand2},
  };
  for (const row& r : rows) {
    auto number = reinterpret_cast<uintptr_t>(r.name);
    EXPECT_EQ(x_cursor_shape(number), r.shape) << "IDC " << number;
  }
}

TEST(x11_cursor, a_name_that_is_no_standard_cursor_shows_the_arrow) {
  for (uintptr_t name : {uintptr_t{0}, uintptr_t{1}, uintptr_t{32516}, uintptr_t{32650}})
    EXPECT_EQ(x_cursor_shape(name), static_cast<unsigned int>(XC_left_ptr)) << name;
}

}  // namespace

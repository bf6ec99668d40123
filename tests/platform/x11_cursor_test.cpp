// The standard cursors' X cursor font shapes, checked against the font's own
// names: libXcursor's table of the cursor font's glyph names gives the shape
// number of each name, independently of the layer's use of <X11/cursorfont.h>.
#include <windows.h>

#include <gtest/gtest.h>  // before the X headers, whose None and Bool macros it would meet

#include "platform/display/x11_cursor.h"

#include <dlfcn.h>

namespace {

using orx::platform::display::x_cursor_shape;

// The cursor font's shape number of a glyph name, through libXcursor loaded
// at run time (no development package needed); -1 for an unknown name.
class cursor_font_names {
 public:
  cursor_font_names() : library_(dlopen("libXcursor.so.1", RTLD_NOW)) {
    if (library_) shape_ = reinterpret_cast<int (*)(const char*)>(dlsym(library_, "XcursorLibraryShape"));
  }
  ~cursor_font_names() {
    if (library_) dlclose(library_);
  }
  cursor_font_names(const cursor_font_names&) = delete;
  cursor_font_names& operator=(const cursor_font_names&) = delete;

  bool usable() const { return shape_ != nullptr; }
  int shape(const char* name) const { return shape_(name); }

 private:
  void* library_;
  int (*shape_)(const char*) = nullptr;
};

unsigned int shape_of(LPCSTR standard_cursor) { return x_cursor_shape(reinterpret_cast<uintptr_t>(standard_cursor)); }

TEST(x11_cursor, standard_cursors_are_the_cursor_font_glyphs_of_their_meaning) {
  cursor_font_names font;
  ASSERT_TRUE(font.usable()) << "libXcursor.so.1 (Debian package libxcursor1) is missing";
  struct row {
    LPCSTR cursor;
    const char* glyph;
  };
  const row rows[] = {
      {IDC_ARROW, "left_ptr"},
      {IDC_IBEAM, "xterm"},
      {IDC_WAIT, "watch"},
      {IDC_CROSS, "crosshair"},
      {IDC_SIZENWSE, "bottom_right_corner"},
      {IDC_SIZENESW, "bottom_left_corner"},
      {IDC_SIZEWE, "sb_h_double_arrow"},
      {IDC_SIZENS, "sb_v_double_arrow"},
      {IDC_SIZEALL, "fleur"},
      {IDC_NO, "circle"},
      {IDC_HAND, "hand2"},
  };
  for (const row& r : rows) {
    int expected = font.shape(r.glyph);
    ASSERT_GE(expected, 0) << r.glyph << " is no glyph of the cursor font";
    EXPECT_EQ(shape_of(r.cursor), static_cast<unsigned int>(expected)) << r.glyph;
  }
}

TEST(x11_cursor, a_name_that_is_no_standard_cursor_shows_the_arrow) {
  cursor_font_names font;
  ASSERT_TRUE(font.usable());
  for (uintptr_t name : {uintptr_t{0}, uintptr_t{1}, uintptr_t{32516}, uintptr_t{32650}})
    EXPECT_EQ(x_cursor_shape(name), static_cast<unsigned int>(font.shape("left_ptr"))) << name;
}

}  // namespace

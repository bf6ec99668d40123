// How an Edit's text lies in its client area now: the font's measures, the
// text rectangle inside the margins, the lines, their alignment and the
// position under a point. Made afresh for each message from the window's
// style and client rectangle, so a change of size, style or frame (a
// subclass's own non-client area) is always followed.
#pragma once

#include <windows.h>

#include "platform/user/controls/edit_layout.h"
#include "platform/user/controls/edit_model.h"

namespace orx::platform {

constexpr int edit_margin_x = 2, edit_margin_y = 1;

// A device context of the window with the edit's font selected, for measuring.
class text_metrics {
 public:
  text_metrics(HWND window, HFONT font);
  ~text_metrics();
  text_metrics(const text_metrics&) = delete;
  text_metrics& operator=(const text_metrics&) = delete;

  int width(const char16_t* text, size_t count) const;
  int line_height() const { return line_height_; }
  int average_width() const { return average_width_; }

 private:
  HWND window_;
  HDC dc_;
  HGDIOBJ old_font_ = nullptr;
  int line_height_ = 16;
  int average_width_ = 8;
};

struct edit_view {
  edit_view(HWND window, HFONT font, const edit_model& model);
  edit_view(const edit_view&) = delete;
  edit_view& operator=(const edit_view&) = delete;

  // A multi-line edit wraps its lines unless it scrolls sideways.
  bool wraps() const { return (style & ES_MULTILINE) && !(style & ES_AUTOHSCROLL); }
  int width() const { return area.right - area.left; }
  size_t visible_lines() const;
  // The first line that may be at the top: the last page shows full.
  size_t last_first_line() const;
  // Where a line starts within the text rectangle (ES_CENTER, ES_RIGHT).
  int align_x(size_t line) const;
  // The position under a client point when the view starts at that line
  // and offset; lines above or below the view count.
  size_t pos_at(POINT p, size_t first_line, int x_offset) const;

  DWORD style;
  text_metrics metrics;
  RECT area;  // client coordinates
  edit_layout layout;
};

}  // namespace orx::platform

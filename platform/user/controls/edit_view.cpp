/*
 * Measures an edit's text and works out where its lines lie, from values fixed when an edit_view
 * is constructed. text_metrics holds a window device context with the font selected until it is
 * destroyed. The layout calls back into it for widths, and the line, alignment and position
 * queries combine both with the text rectangle.
 */
#include "platform/user/controls/edit_view.h"

#include <algorithm>

namespace orx::platform {

namespace {

RECT text_area(HWND window) {
  RECT client{};
  GetClientRect(window, &client);
  RECT area{client.left + edit_margin_x, client.top + edit_margin_y, client.right - edit_margin_x,
            client.bottom - edit_margin_y};
  // A client area smaller than the margins gives an empty rectangle, not a negative one.
  if (area.right < area.left) area.right = area.left;
  if (area.bottom < area.top) area.bottom = area.top;
  return area;
}

}  // namespace

text_metrics::text_metrics(HWND window, HFONT font) : window_(window), dc_(GetDC(window)) {
  if (dc_ && font) old_font_ = SelectObject(dc_, font);
  TEXTMETRICW tm{};
  if (dc_ && GetTextMetricsW(dc_, &tm)) {
    line_height_ = std::max<int>(tm.tmHeight, 1);
    average_width_ = std::max<int>(tm.tmAveCharWidth, 1);
  }
}

text_metrics::~text_metrics() {
  if (dc_ == nullptr) return;
  if (old_font_) SelectObject(dc_, old_font_);
  ReleaseDC(window_, dc_);
}

int text_metrics::width(const char16_t* text, size_t count) const {
  if (dc_ == nullptr || count == 0) return 0;
  SIZE size{};
  GetTextExtentPoint32W(dc_, text, static_cast<int>(count), &size);
  return size.cx;
}

// Members are built in declaration order, and the layout needs the style, the metrics and the area
// before it. Its measure captures this, so the view must stay where it was built.
edit_view::edit_view(HWND window, HFONT font, const edit_model& model)
    : style(static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE))),
      metrics(window, font),
      area(text_area(window)),
      layout(model.display_text(), [this](const char16_t* text, size_t count) { return metrics.width(text, count); },
             wraps() ? width() : 0, model.options().multiline) {}

size_t edit_view::visible_lines() const {
  return static_cast<size_t>(std::max(1, static_cast<int>((area.bottom - area.top) / metrics.line_height())));
}

size_t edit_view::last_first_line() const {
  size_t count = layout.line_count(), page = visible_lines();
  return count > page ? count - page : 0;
}

int edit_view::align_x(size_t line) const {
  int room = width() - layout.line_width(line);
  if (room <= 0) return 0;
  if (style & ES_RIGHT) return room - 1;
  if (style & ES_CENTER) return room / 2;
  return 0;
}

size_t edit_view::pos_at(POINT p, size_t first_line, int x_offset) const {
  long row = p.y >= area.top ? (p.y - area.top) / metrics.line_height() : -1;
  long line = std::clamp<long>(static_cast<long>(first_line) + row, 0, static_cast<long>(layout.line_count()) - 1);
  auto index = static_cast<size_t>(line);
  return layout.pos_at(index, p.x - area.left - align_x(index) + x_offset);
}

}  // namespace orx::platform

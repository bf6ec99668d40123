/*
 * Measures a font to get a dialog's base units and scales dialog units to pixels with them.
 */
#include <windows.h>

#include "platform/user/dialog_units.h"

namespace orx::platform {

// Dividing by 26 gives twice the average of 52 letters, and adding 1 before halving rounds it: 390
// gives 15, then 8.
dialog_base_units base_units_from_metrics(LONG alphabet_width, LONG text_height) {
  // Average width rounded to the nearest pixel.
  return dialog_base_units{static_cast<int>((alphabet_width / 26 + 1) / 2), static_cast<int>(text_height)};
}

std::optional<dialog_base_units> base_units_of_font(HFONT font) {
  HDC dc = CreateCompatibleDC(nullptr);
  if (!dc) return std::nullopt;
  HGDIOBJ previous = font ? SelectObject(dc, font) : nullptr;
  static const char16_t alphabet[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  SIZE extent{};
  TEXTMETRICW metrics{};
  bool measured = GetTextExtentPoint32W(dc, alphabet, 52, &extent) && GetTextMetricsW(dc, &metrics);
  // The caller's font is taken out of the DC before the DC is deleted.
  if (previous) SelectObject(dc, previous);
  DeleteDC(dc);
  if (!measured || metrics.tmHeight <= 0) return std::nullopt;
  return base_units_from_metrics(extent.cx, metrics.tmHeight);
}

// For example, 10 points at 96 pixels per inch give -13.
LONG font_height_for_points(int points, int logpixels_y) { return -MulDiv(points, logpixels_y, 72); }

RECT map_dialog_rect(const RECT& units, dialog_base_units base) {
  return RECT{MulDiv(units.left, base.x, 4), MulDiv(units.top, base.y, 8), MulDiv(units.right, base.x, 4),
              MulDiv(units.bottom, base.y, 8)};
}

}  // namespace orx::platform

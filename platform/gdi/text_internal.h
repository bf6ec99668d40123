// Text drawing shared by TextOut/ExtTextOut and DrawText.
#pragma once

#include "platform/gdi/font_engine.h"

#include <string>

namespace orx::platform::gdi {

std::shared_ptr<realized_font> selected_font(const dc_object& d);
// The linear part of the logical-to-device mapping (XFORM order).
void linear_part(const dc_object& d, double m[4]);
int text_width(realized_font& font, const std::u16string& text);
int text_width(realized_font& font, const std::u32string& text);
// ExtTextOut on a DC object; dx (optional) gives per-unit advances.
bool draw_text_run(dc_object& d, int x, int y, UINT options, const RECT* rect, const std::u16string& text,
                   const INT* dx);

}  // namespace orx::platform::gdi

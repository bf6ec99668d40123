// Dialog units: the base units a dialog font gives and the arithmetic of
// MapDialogRect (x in quarters, y in eighths of the base units).
#pragma once

#include "win/base.h"

#include <optional>

namespace orx::platform {

struct dialog_base_units {
  int x;
  int y;
};

// From the extent of the 52 letters A-Z a-z and the font's height, as
// Windows computes them.
dialog_base_units base_units_from_metrics(LONG alphabet_width, LONG text_height);

// Base units of a font measured on a memory DC; nothing when it cannot be
// measured.
std::optional<dialog_base_units> base_units_of_font(HFONT font);

// The LOGFONT height of a point size (negative: character height).
LONG font_height_for_points(int points, int logpixels_y);

RECT map_dialog_rect(const RECT& units, dialog_base_units base);

}  // namespace orx::platform

// The GUI font every skinned control and the rich-text renderer draw with:
// the default dialog font ("MS Shell Dlg", 8 points), made on first use, and
// replaced by the application when a language is chosen.
#pragma once

#include <windows.h>

HFONT gui_font();
// Makes `font` the GUI font and deletes the previous one.
void replace_gui_font(HFONT font);

// The one rounding rule for the GUI font's size: the character height
// (negative, logical units of the screen) of 8 points scaled by the factor
// in percent, and the point size a font height stands for.
int gui_font_height(int factor_percent);
int gui_font_point_size(int height);

// EnumFontFamiliesExW callback: the first TrueType face that is neither
// vertical ("@...") nor a symbol font is copied (face and character set)
// into the LOGFONTW given as `target`, logged, and ends the enumeration.
int CALLBACK font_enum_proc(const LOGFONTW* font, const TEXTMETRICW* metrics, DWORD font_type, LPARAM target);

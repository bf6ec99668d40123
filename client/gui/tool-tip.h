// The shared tool tip: one borderless topmost popup holding a rich view,
// shown at a point for five seconds. At most one tip shows at a time.
#pragma once

#include <windows.h>

#include <string>

inline constexpr UINT_PTR tool_tip_timer = 666;
inline constexpr UINT tool_tip_duration_ms = 5000;
inline constexpr int tool_tip_width = 400;
inline constexpr COLORREF tool_tip_background = 0xE1FFFF;

// Makes the popup (once; later calls give the same one). The tip lives on
// the thread that made it.
HWND tool_tip_create(HWND owner);
// The popup, or null before tool_tip_create.
HWND tool_tip_window();

// Shows the text (markup, CR LF as line breaks) at a screen point; an empty
// text only hides the current tip. Any thread may call it: the work runs on
// the tip's own thread, the latest request winning.
void tool_tip_show_text(POINT point, const std::u16string& text);
// The text of the key (lang_text_w with the generic flag) at the point; no
// key only hides the current tip.
void tool_tip_show(POINT point, const std::string& key);
void tool_tip_hide();

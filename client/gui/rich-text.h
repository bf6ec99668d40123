// The rich-text markup of captions, tips and chat, measured, wrapped and
// drawn with GDI. Tags: "<cl>", "<br>", "<b>", "</b>", "<i>", "</i>",
// "<font color=RRGGBB>", "<font size=N>" (percent of the current height),
// "<a href="URL">" ... "</a>", "<img src="TEXTURE">". Any other "<" is text.
// State lives in the device context (font, colour) for one call only.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

// Horizontal modes.
inline constexpr int rich_left = 0;
inline constexpr int rich_centre = 1;
inline constexpr int rich_right = 2;
inline constexpr int rich_one_line = -1;           // the first line only
inline constexpr int rich_one_line_ellipsis = -2;  // the first line, "..." when more follows

// Vertical modes.
inline constexpr int rich_top = 0;
inline constexpr int rich_middle = 1;
inline constexpr int rich_bottom = 2;

// Font heights a size tag may reach, in pixels.
inline constexpr int rich_min_font_pixels = 1;
inline constexpr int rich_max_font_pixels = 400;

// Where a link was drawn.
struct rich_link {
  std::u16string url;
  RECT rect;
};

// One piece of text as the renderer draws it: where, in which font and
// colour.
struct rich_run {
  std::u16string text;
  int x;
  int baseline;
  LOGFONTW font;
  COLORREF colour;
};

// Draws the text into the rectangle. With a transform (only its 2x2 part is
// used, for rotated windows) the rectangle is first mapped back through its
// inverse. `out` receives the rectangle the text takes (when given); links
// drawn are appended to `links` (when given).
void draw_rich_text(const XFORM* transform, HDC dc, std::u16string_view text, const RECT& rect, int horizontal,
                    int vertical, RECT* out = nullptr, std::vector<rich_link>* links = nullptr);

// The size the text takes at that width; {0, 0} for a width below 1. The
// height has no limit of its own, so a long chat measures to its end.
SIZE layout_rich_text(HDC dc, std::u16string_view text, int horizontal, int width);

// The runs the text is drawn as at that width, in order, without drawing:
// the layout as a model, for checks that pixels cannot make.
std::vector<rich_run> rich_text_runs(HDC dc, std::u16string_view text, int horizontal, int width);

// The text without its tags, each "<br>" a line feed; unrecognised "<" stay.
std::u16string rich_text_to_plain(std::u16string_view text);

// The next recognised tag at or after `position`: its text, with `position`
// moved to its first character (-1 and an empty text when there is none).
std::u16string next_markup_run(std::u16string_view text, std::ptrdiff_t& position);

// DrawText: prefixes, line breaks, word wrapping, end ellipsis, alignment
// and the measuring form (DT_CALCRECT).
#include "platform/gdi/text_internal.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace orx::platform::gdi {
namespace {

// Turns a string into positioned lines and draws or measures them. draw_text edits the text first,
// expanding tabs and stripping prefixes, then splits it into text_line entries, shortens those
// that are too wide, and places each one in the rectangle. Offsets tie the steps together: the
// underline position and each line's begin both count in the edited text, so no edit may come
// after prefixes are stripped and before lines are split. DrawTextW and DrawTextA only turn their
// input into a counted UTF-16 string for it.
struct text_line {
  std::u16string text;
  size_t begin = 0;  // offset in the prefix-free text
};

// Removes '&' prefixes ("&&" is one '&'); returns the offset of the
// underlined character or npos.
size_t strip_prefixes(std::u16string& text) {
  std::u16string out;
  size_t underline = std::u16string::npos;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'&' && i + 1 < text.size()) {
      ++i;
      // Taken before the character is appended, so it is that character's index in the output.
      // With several prefixes the last wins: "&A&b" gives "Ab" and 1.
      if (text[i] != u'&') underline = out.size();
    } else if (text[i] == u'&') {
      continue;  // a trailing '&' shows nothing
    }
    out.push_back(text[i]);
  }
  text = std::move(out);
  return underline;
}

void expand_tabs(std::u16string& text) {
  std::u16string out;
  size_t column = 0;
  for (char16_t c : text) {
    if (c == u'\t') {
      // Tab stops lie every 8 characters. "ab" and a tab add 6 spaces, while a tab already on a
      // stop adds 8, since the body runs before the test.
      do {
        out.push_back(u' ');
        ++column;
      } while (column % 8);
    } else {
      out.push_back(c);
      column = (c == u'\n' || c == u'\r') ? 0 : column + 1;
    }
  }
  text = std::move(out);
}

// Greedy word wrap of one paragraph; a word longer than the width keeps a
// line of its own.
void wrap_paragraph(realized_font& font, const std::u16string& text, size_t offset, int width, bool wrap,
                    std::vector<text_line>& out) {
  // An empty paragraph still yields a line, so blank lines keep their height.
  if (!wrap || text.empty()) {
    out.push_back(text_line{text, offset});
    return;
  }
  size_t pos = 0, n = text.size();
  while (pos < n) {
    size_t end = pos, i = pos;
    while (i < n) {
      size_t j = i;
      while (j < n && text[j] == u' ') ++j;
      size_t k = j;
      while (k < n && text[k] != u' ') ++k;
      // end == pos marks the first word, taken whatever its width, so each pass moves on and the
      // loop ends. Later words are measured with everything since pos. If seven characters fit,
      // "one two three" becomes "one two" at 0 and "three" at 8.
      if (end == pos || text_width(font, text.substr(pos, k - pos)) <= width) {
        bool fits = text_width(font, text.substr(pos, k - pos)) <= width;
        end = k;
        i = k;
        if (!fits) break;
      } else {
        break;
      }
    }
    out.push_back(text_line{text.substr(pos, end - pos), offset + pos});
    pos = end;
    while (pos < n && text[pos] == u' ') ++pos;  // spaces at a break vanish
  }
}

// The longest start of text that fits width together with "...".
std::u16string with_ellipsis(realized_font& font, const std::u16string& text, int width) {
  const std::u16string dots = u"...";
  // Works in code points so that a surrogate pair is kept or dropped whole; keep_units turns the
  // count back into UTF-16 units.
  std::u32string cps = code_points(text.data(), text.size());
  int dots_width = text_width(font, dots);
  int used = 0;
  size_t keep_units = 0;
  for (char32_t c : cps) {
    int a = font.advance(c);
    // Room for the dots is reserved at each step. With width 50, dots 12 and advances of 10, three
    // characters stay, as 40 + 12 is too much. If not even one fits, only the dots remain.
    if (used + a + dots_width > width) break;
    used += a;
    keep_units += c >= 0x10000 ? 2 : 1;
  }
  return text.substr(0, keep_units) + dots;
}

}  // namespace

int draw_text(dc_object& d, std::u16string text, RECT* rect, UINT format) {
  auto font = selected_font(d);
  const TEXTMETRICW& tm = font->metrics();
  int line_height = tm.tmHeight + ((format & DT_EXTERNALLEADING) ? tm.tmExternalLeading : 0);
  // Must precede strip_prefixes, so the underline offset already counts the inserted spaces.
  if (format & DT_EXPANDTABS) expand_tabs(text);
  size_t underline = (format & DT_NOPREFIX) ? std::u16string::npos : strip_prefixes(text);
  int width = rect->right - rect->left;
  bool single = (format & DT_SINGLELINE) != 0;

  std::vector<text_line> lines;
  if (single) {
    lines.push_back(text_line{text, 0});
  } else {
    size_t start = 0;
    // Runs one past the end to close the last paragraph. "\r\n" is one break, and text ending in a
    // break gets a further empty line.
    for (size_t i = 0; i <= text.size(); ++i) {
      if (i == text.size() || text[i] == u'\n' || text[i] == u'\r') {
        wrap_paragraph(*font, text.substr(start, i - start), start, width, (format & DT_WORDBREAK) != 0, lines);
        if (i + 1 < text.size() && text[i] == u'\r' && text[i + 1] == u'\n') ++i;
        start = i + 1;
        if (i == text.size()) break;
      }
    }
  }
  if (format & DT_END_ELLIPSIS) {
    for (auto& l : lines)
      if (text_width(*font, l.text) > width) l.text = with_ellipsis(*font, l.text, width);
  }
  int widest = 0;
  for (const auto& l : lines) widest = std::max(widest, text_width(*font, l.text));
  int height = line_height * static_cast<int>(lines.size());

  // Leaves before any DC state changes; only here is the caller's rectangle written.
  if (format & DT_CALCRECT) {
    rect->right = rect->left + widest;
    rect->bottom = rect->top + height;
    return height;
  }

  int top = rect->top;
  if (single && (format & DT_VCENTER)) top = rect->top + (rect->bottom - rect->top - line_height) / 2;
  else if (single && (format & DT_BOTTOM)) top = rect->bottom - line_height;

  std::optional<band_region> saved_clip = d.st.clip;
  if (!(format & DT_NOCLIP)) {
    // Starts from the present clip, or the whole surface if there is none, so intersecting can
    // only narrow it.
    band_region clip = d.st.clip ? *d.st.clip : band_region(d.bounds());
    clip.combine(band_region(d.rect_to_device(*rect)), region_op::op_and);
    d.st.clip = std::move(clip);
  }
  UINT saved_align = d.st.text_align;
  // x and y are computed as each line's top-left corner, so the DC's own alignment must not shift
  // them again.
  d.st.text_align = TA_LEFT | TA_TOP;
  int y = top;
  for (const auto& l : lines) {
    int w = text_width(*font, l.text);
    int x = rect->left;
    if (format & DT_CENTER) x = rect->left + (width - w) / 2;
    else if (format & DT_RIGHT) x = rect->right - w;
    draw_text_run(d, x, y, 0, nullptr, l.text, nullptr);
    if (underline != std::u16string::npos && !(format & DT_HIDEPREFIX) && underline >= l.begin &&
        underline < l.begin + l.text.size()) {
      size_t at = underline - l.begin;
      int ux = x + text_width(*font, l.text.substr(0, at));
      int uw = text_width(*font, l.text.substr(at, 1));
      int uy = y + tm.tmAscent + font->underline_position() - 1;
      fill_device_rect(d, d.rect_to_device(RECT{ux, uy, ux + uw, uy + font->underline_thickness()}),
                       to_pixel(d.st.text_colour));
    }
    y += line_height;
  }
  d.st.text_align = saved_align;
  d.st.clip = std::move(saved_clip);
  // The result is then measured from rect->top to the bottom of the text: a 12-high line centred
  // in a height of 20 starts at 4 and returns 16.
  if (single && (format & (DT_VCENTER | DT_BOTTOM))) return top - rect->top + height;
  return height;
}

}  // namespace orx::platform::gdi

using namespace orx::platform;
using namespace orx::platform::gdi;

int WINAPI DrawTextW(HDC dc, LPCWSTR text, int length, LPRECT rect, UINT format) {
  auto d = dc_of(dc);
  // Null text is accepted only with length 0. Any negative length means the text is
  // null-terminated.
  if (!d || !rect || (!text && length)) return 0;
  size_t n = 0;
  if (length < 0) {
    while (text[n]) ++n;
  } else {
    n = static_cast<size_t>(length);
  }
  return draw_text(*d, std::u16string(text ? text : u"", n), rect, format);
}

int WINAPI DrawTextA(HDC dc, LPCSTR text, int length, LPRECT rect, UINT format) {
  auto d = dc_of(dc);
  if (!d || !rect || (!text && length)) return 0;
  int n = length < 0 ? static_cast<int>(std::strlen(text)) : length;
  std::u16string wide;
  // MultiByteToWideChar treats a zero length as an error, so empty text skips it. The first call
  // measures and the second fills; with an explicit count no terminator is added.
  if (n > 0) {
    int w = MultiByteToWideChar(CP_ACP, 0, text, n, nullptr, 0);
    wide.resize(static_cast<size_t>(std::max(w, 0)));
    if (w > 0) MultiByteToWideChar(CP_ACP, 0, text, n, wide.data(), w);
  }
  return draw_text(*d, wide, rect, format);
}

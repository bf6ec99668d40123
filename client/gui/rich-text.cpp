/*
 * Draws and measures text with inline tags for font, colour, links and images. Text is split at
 * "<br>" into paragraphs, each paragraph is wrapped line by line, and each line is then walked a
 * second time to place its runs. The device context itself holds the current font and colour, so
 * both walks must begin from the same state. dc_text_state gives the context a font this code owns
 * and later puts the caller's back; it has to stand before the first tag is applied. Measuring
 * takes the same path with drawing off.
 */
#include "client/gui/rich-text.h"

#include "client/gui/memory-dc.h"
#include "client/gui/skin-draw.h"

#include "vora-rpt/core/kstd-text.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace {

using text_view = std::u16string_view;
constexpr size_t npos = text_view::npos;

// Layouts are measured without a height limit of their own.
constexpr int64_t layout_height_bound = INT_MAX / 4;

constexpr text_view tag_clear = u"<cl>";
constexpr text_view tag_break = u"<br>";
constexpr text_view tag_bold = u"<b>";
constexpr text_view tag_bold_end = u"</b>";
constexpr text_view tag_italic = u"<i>";
constexpr text_view tag_italic_end = u"</i>";
constexpr text_view tag_font = u"<font ";
constexpr text_view tag_font_size = u"<font size=";
constexpr text_view tag_link = u"<a href=\"";
constexpr text_view tag_link_end = u"</a>";
constexpr text_view tag_image = u"<img src=\"";
constexpr text_view quote_close = u"\">";

int clamp_int(int64_t value) { return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX)); }

// `position` may equal the text's size but not exceed it, or substr throws. The match is
// case-sensitive: "<B>" stays plain text.
bool at(text_view text, size_t position, text_view tag) { return text.substr(position).starts_with(tag); }

size_t skip_spaces(text_view text, size_t position) {
  while (position < text.size() && text[position] == u' ') ++position;
  return position;
}

int hex_digit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// "<font" spaces "color" spaces "=" spaces RRGGBB ... ">": the position after
// the ">", or npos when this is no colour tag. `colour` is set only when six
// hexadecimal digits stand inside the tag.
size_t colour_tag_end(text_view text, size_t position, COLORREF* colour) {
  if (!at(text, position, tag_font)) return npos;
  size_t i = skip_spaces(text, position + tag_font.size());
  if (!at(text, i, u"color")) return npos;
  size_t close = text.find(u'>', i);
  if (close == npos) return npos;
  i = skip_spaces(text, i + 5);
  if (i < close && text[i] == u'=') {
    i = skip_spaces(text, i + 1);
    uint32_t value = 0;
    // The digits must end at or before the ">", which also keeps the reads inside the text. "<font
    // color=#FF8000>" passes as a tag but leaves the colour alone, because "#" is no digit.
    bool digits = i + 6 <= close;
    for (size_t k = 0; digits && k < 6; ++k) {
      int d = hex_digit(text[i + k]);
      digits = d >= 0;
      value = value * 16 + static_cast<uint32_t>(std::max(d, 0));
    }
    if (digits && colour) *colour = RGB((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
  }
  return close + 1;
}

// "<font size=N>": the position after the ">", or npos.
size_t size_tag_end(text_view text, size_t position, int64_t* percent) {
  if (!at(text, position, tag_font_size)) return npos;
  size_t close = text.find(u'>', position);
  if (close == npos) return npos;
  size_t i = position + tag_font_size.size();
  bool negative = i < close && text[i] == u'-';
  if (negative || (i < close && text[i] == u'+')) ++i;
  int64_t value = 0;
  // The cap holds at each step, so a long row of digits cannot overflow. Reading stops at the
  // first other character, and no digits at all mean 0.
  for (; i < close && text[i] >= u'0' && text[i] <= u'9'; ++i) value = std::min<int64_t>(value * 10 + (text[i] - u'0'), 1000000);
  if (percent) *percent = negative ? -value : value;
  return close + 1;
}

// `<a href="URL">` and `<img src="NAME">`: the position after `">`, or npos.
size_t quoted_tag_end(text_view text, size_t position, text_view tag, std::u16string* value) {
  if (!at(text, position, tag)) return npos;
  size_t close = text.find(quote_close, position + tag.size());
  if (close == npos) return npos;
  if (value) value->assign(text.substr(position + tag.size(), close - position - tag.size()));
  return close + quote_close.size();
}

LOGFONTW selected_logfont(HDC dc) {
  LOGFONTW font{};
  if (HGDIOBJ selected = GetCurrentObject(dc, OBJ_FONT)) GetObjectW(selected, sizeof(font), &font);
  return font;
}

// Selects a font made from `font` and deletes the one it replaces.
void replace_font(HDC dc, const LOGFONTW& font) {
  HFONT made = CreateFontIndirectW(&font);
  if (!made) return;
  // The old font is deleted, so the context must hold one made here, not the caller's. The new one
  // is selected first because a font should not be deleted while it is selected.
  if (HGDIOBJ previous = SelectObject(dc, made)) DeleteObject(previous);
}

int text_width(HDC dc, text_view text) {
  if (text.empty()) return 0;
  SIZE size{};
  GetTextExtentPoint32W(dc, text.data(), static_cast<int>(std::min<size_t>(text.size(), INT_MAX)), &size);
  return size.cx;
}

// State of one walk over a text. The rectangle, mode and defaults stay fixed, while `y`, `widest`
// and `link` move on with the lines.
struct render_context {
  render_context(HDC dc_in, RECT rect_in, int mode_in, const LOGFONTW& font, COLORREF colour,
                 std::vector<rich_link>* links_in, bool draw_in)
      : dc(dc_in), rect(rect_in), mode(mode_in), default_font(font), default_colour(colour), links(links_in),
        draw(draw_in) {}

  HDC dc;
  RECT rect;
  // A negative mode ends the walk after the first line.
  int mode;
  LOGFONTW default_font;
  COLORREF default_colour;
  std::vector<rich_link>* links;
  bool draw;
  RECT clip{INT_MIN, INT_MIN, INT_MAX, INT_MAX};
  int64_t widest = 0;
  int64_t y = 0;
  // Address of the open link. It outlives line ends, so a wrapped link keeps its address on the
  // next line.
  std::u16string link;
  std::vector<rich_run>* runs = nullptr;
};

// Applies the tags at `position`, each kind tested once in a fixed order, so
// "<b><i>" is one step and "<i><b>" two. Returns the position after them.
size_t apply_rich_tag(render_context& context, text_view text, size_t position, std::u16string* image,
                      std::u16string* link) {
  HDC dc = context.dc;
  LOGFONTW font = selected_logfont(dc);
  bool font_changed = false;
  auto take = [&](text_view tag) {
    if (!at(text, position, tag)) return false;
    position += tag.size();
    font_changed = true;
    return true;
  };
  if (take(tag_clear)) {
    font = context.default_font;
    SetTextColor(dc, context.default_colour);
  }
  if (take(tag_bold)) font.lfWeight = FW_BOLD;
  if (take(tag_bold_end)) font.lfWeight = FW_NORMAL;
  if (take(tag_italic)) font.lfItalic = 1;
  if (take(tag_italic_end)) font.lfItalic = 0;
  COLORREF colour = CLR_INVALID;
  if (size_t end = colour_tag_end(text, position, &colour); end != npos) {
    if (colour != CLR_INVALID) SetTextColor(dc, colour);
    position = end;
  }
  int64_t percent = 0;
  if (size_t end = size_tag_end(text, position, &percent); end != npos) {
    // The percentage applies to the current height, so tags build on each other: -16 at 150 is
    // -24, and at 150 again -36, before the bounds. llabs drops the sign of N; the height's own
    // sign is put back, because GDI reads a negative height as character height and a positive one
    // as cell height.
    if (font.lfHeight != 0) {
      int64_t height = int64_t{font.lfHeight} * percent / 100;
      int64_t magnitude = std::clamp<int64_t>(std::llabs(height), rich_min_font_pixels, rich_max_font_pixels);
      font.lfHeight = static_cast<LONG>(font.lfHeight < 0 ? -magnitude : magnitude);
    }
    font_changed = true;
    position = end;
  }
  std::u16string url;
  if (size_t end = quoted_tag_end(text, position, tag_link, &url); end != npos) {
    font.lfUnderline = 1;
    // Null while wrapping, so only the drawing walk changes the open link.
    if (link) *link = std::move(url);
    font_changed = true;
    position = end;
  }
  if (take(tag_link_end)) {
    font.lfUnderline = 0;
    if (link) link->clear();
  }
  if (size_t end = quoted_tag_end(text, position, tag_image, image); end != npos) position = end;
  if (font_changed) replace_font(dc, font);
  return position;
}

// Without a device context only the size is wanted; draw_line makes the same call for lines out of
// view.
SIZE image_size(const std::u16string& name) { return draw_skin_texture(0, 0, nullptr, kstd::wide_to_utf8(name)); }

// The longest prefix of `run` at most `available` wide, with its width.
// Widths are probed at doubling lengths, then halved in between, so a long
// word costs little more than the part of it that fits.
struct prefix_fit {
  size_t length;
  int width;
};

prefix_fit fitting_prefix(HDC dc, text_view run, int64_t available) {
  prefix_fit good{0, 0};
  size_t bad = npos;
  // With 100 characters of 10 pixels each and 250 available, lengths 8 and 16 fit and 32 does not;
  // halving then tries 24, 28, 26 and 25 and settles on 25, exactly 250 wide.
  for (size_t probe = std::min<size_t>(run.size(), 8); probe > 0;) {
    int width = text_width(dc, run.substr(0, probe));
    if (width > available) {
      bad = probe;
      break;
    }
    good = {probe, width};
    if (probe == run.size()) break;
    probe = std::min(run.size(), probe * 2);
  }
  if (good.length == 0 && bad == npos && !run.empty()) bad = run.size();
  while (bad != npos && bad - good.length > 1) {
    size_t middle = good.length + (bad - good.length) / 2;
    int width = text_width(dc, run.substr(0, middle));
    if (width > available) bad = middle;
    else good = {middle, width};
  }
  // Never between the two halves of a surrogate pair.
  if (good.length > 0 && good.length < run.size() && run[good.length] >= 0xDC00 && run[good.length] <= 0xDFFF) {
    --good.length;
    good.width = text_width(dc, run.substr(0, good.length));
  }
  return good;
}

struct wrapped_line {
  text_view text;
  TEXTMETRICW metrics{};
  int64_t width = 0;
  int64_t height = 0;
};

void merge_metrics(TEXTMETRICW& line, const TEXTMETRICW& font, int64_t height) {
  line.tmAscent = std::max(line.tmAscent, font.tmAscent);
  line.tmDescent = std::max(line.tmDescent, font.tmDescent);
  line.tmInternalLeading = std::max(line.tmInternalLeading, font.tmInternalLeading);
  line.tmExternalLeading = std::max(line.tmExternalLeading, font.tmExternalLeading);
  // An image taller than the line raises the ascent and leaves the descent: 12 and 4 with an image
  // of 30 become 26 and 4.
  if (line.tmAscent + line.tmDescent < height) line.tmAscent = clamp_int(height - line.tmDescent);
}

// Takes one line off the front of a paragraph. Runs between tags are
// measured with the font the tags before them chose; a run that does not fit
// is cut at its last space that fits, else moved whole to the next line when
// the line is three quarters full, else cut where it stops fitting.
wrapped_line wrap_rich_line(render_context& context, text_view& remaining) {
  HDC dc = context.dc;
  // Wrapping applies the tags for measuring only; `finish` puts the colour back, and
  // render_paragraph the font.
  COLORREF saved_colour = GetTextColor(dc);
  const text_view text = remaining;
  wrapped_line line;
  GetTextMetricsW(dc, &line.metrics);
  const int64_t usable = int64_t{context.rect.right} - context.rect.left;
  int64_t w = 0, h = 0;
  size_t p = 0, search = 0;
  int64_t image_width = 0, image_height = 0;
  bool image_pending = false;
  auto finish = [&](size_t end, bool drop_space) {
    // At least one character is taken, even when none fits, or render_paragraph would loop for
    // ever.
    end = std::min(std::max<size_t>(end, 1), text.size());
    line.text = text.substr(0, end);
    remaining = text.substr(std::min(text.size(), end + (drop_space ? 1 : 0)));
    line.width = w;
    line.height = h;
    SetTextColor(dc, saved_colour);
    return line;
  };
  for (;;) {
    size_t q = std::min(text.find(u'<', search), text.size());
    text_view run = text.substr(p, q - p);
    int64_t available = usable - w - image_width;
    prefix_fit fit = available >= 0 ? fitting_prefix(dc, run, available) : prefix_fit{0, 0};
    bool ended = false, drop_space = false;
    size_t end = 0;
    if (available >= 0 && fit.length == run.size()) {
      w += fit.width + image_width;
      h = std::max(h, image_height);
    } else {
      ended = true;
      // One character past the fit is looked at, since the space itself is dropped: with "hello
      // world" and five letters fitting, the line is "hello" and the rest "world".
      size_t space = available >= 0 ? run.substr(0, fit.length + 1).rfind(u' ') : npos;
      if (image_pending && available < 0) {
        end = p;  // the image alone is wider than the line
      } else if (space != npos) {
        end = p + space;
        drop_space = true;
        w += text_width(dc, run.substr(0, space)) + image_width;
        h = std::max(h, image_height);
      } else if (w >= (3 * usable) / 4) {
        // With 200 usable, text already 150 wide or more keeps the word whole for the next line;
        // below that the word is cut.
        end = p;  // the word starts on the next line
      } else {
        end = p + fit.length;
        w += fit.width + image_width;
        h = std::max(h, image_height);
      }
    }
    TEXTMETRICW font{};
    GetTextMetricsW(dc, &font);
    merge_metrics(line.metrics, font, h);
    if (ended) return finish(end, drop_space);
    image_pending = false;
    image_width = image_height = 0;
    if (q >= text.size()) return finish(text.size(), false);
    std::u16string image;
    size_t after = apply_rich_tag(context, text, q, &image, nullptr);
    if (!image.empty()) {
      SIZE size = image_size(image);
      // An image that would fit a line by itself is moved to the next one; at the very start of a
      // line it stays, as moving it would gain nothing.
      if (q > 0 && w + size.cx > usable && size.cx < usable) return finish(q, false);
      image_pending = true;
      image_width = size.cx;
      image_height = size.cy;
    }
    // A "<" that opens no tag becomes the start of the next run and the search goes on behind it:
    // "a<b" is measured as "a" and "<b".
    p = after == q ? q : after;
    search = after == q ? q + 1 : after;
  }
}

// Draws one wrapped line from `x` on the baseline, applying its tags again.
void draw_line(render_context& context, text_view line, int64_t x, int64_t baseline, int64_t top, bool visible) {
  HDC dc = context.dc;
  size_t p = 0, search = 0;
  while (p < line.size()) {
    size_t q = std::min(line.find(u'<', search), line.size());
    text_view run = line.substr(p, q - p);
    if (!run.empty()) {
      int width = text_width(dc, run);
      if (visible) TextOutW(dc, clamp_int(x), clamp_int(baseline), run.data(), static_cast<int>(run.size()));
      if (context.runs) {
        context.runs->push_back({std::u16string(run), clamp_int(x), clamp_int(baseline), selected_logfont(dc),
                                 GetTextColor(dc)});
      }
      if (context.links && !context.link.empty()) {
        // One area for each run, from the line's top to its baseline, so a link broken by tags or
        // line ends yields several with the same address. Lines out of view are recorded as well.
        context.links->push_back(
            {context.link, RECT{clamp_int(x), clamp_int(top), clamp_int(x + width), clamp_int(baseline)}});
      }
      x += width;
    }
    if (q >= line.size()) break;
    std::u16string image;
    size_t after = apply_rich_tag(context, line, q, &image, context.links ? &context.link : nullptr);
    if (!image.empty()) {
      x += draw_skin_texture(clamp_int(x), clamp_int(baseline), visible ? dc : nullptr, kstd::wide_to_utf8(image)).cx;
    }
    p = after == q ? q : after;
    search = after == q ? q + 1 : after;
  }
}

void render_paragraph(render_context& context, text_view paragraph) {
  HDC dc = context.dc;
  SetTextAlign(dc, TA_BASELINE);
  const int64_t usable = int64_t{context.rect.right} - context.rect.left;
  while (!paragraph.empty()) {
    HGDIOBJ remembered = GetCurrentObject(dc, OBJ_FONT);
    LOGFONTW remembered_font = selected_logfont(dc);
    wrapped_line line;
    try {
      line = wrap_rich_line(context, paragraph);
    } catch (...) {
      // The rest of the paragraph is given up; the empty line left over draws nothing and adds no
      // height.
      paragraph = text_view();
    }
    // Drawing applies the line's tags again, from the font the line began with.
    if (GetCurrentObject(dc, OBJ_FONT) != remembered) replace_font(dc, remembered_font);
    int64_t top = context.y;
    // From a top of 0, ascent 13, internal leading 3, descent 3 and no external leading put the
    // baseline at 16 and the bottom, where the next line begins, at 19.
    int64_t baseline = top + line.metrics.tmAscent + line.metrics.tmInternalLeading;
    int64_t bottom = baseline + line.metrics.tmDescent + line.metrics.tmExternalLeading;
    if (!line.text.empty()) {
      int64_t offset = 0;
      // A line of 150 in 200 starts at 25 when centred and at 50 on the right; one wider than the
      // rectangle starts left of it.
      if (context.mode == rich_centre) offset = (usable - line.width) / 2;
      else if (context.mode == rich_right) offset = usable - line.width;
      int64_t x = context.rect.left + offset;
      // A line outside the clip box is still walked, because its tags set the font and colour of
      // the lines below.
      bool visible = context.draw && bottom >= context.clip.top && top <= context.clip.bottom;
      draw_line(context, line.text, x, baseline, top, visible);
      // Something left in `paragraph` means the line was cut. The dots go behind the measured text
      // and are not part of its width.
      if (context.mode == rich_one_line_ellipsis && !paragraph.empty() && context.draw) {
        TextOutA(dc, clamp_int(x + line.width), clamp_int(baseline), "...", 3);
      }
    }
    context.y = bottom;
    context.widest = std::max(context.widest, line.width);
    // Checked after drawing, so the line that crosses the bottom edge is still shown.
    if (context.y > context.rect.bottom || context.mode < 0) break;
  }
}

void render_paragraphs(render_context& context, text_view text) {
  context.y = context.rect.top;
  while (!text.empty() && context.y <= context.rect.bottom) {
    size_t end = text.find(tag_break);
    // An empty piece adds no height: "a<br><br>b" takes two lines. Font and colour carry over from
    // one piece to the next.
    render_paragraph(context, text.substr(0, end));
    text = end == npos ? text_view() : text.substr(end + tag_break.size());
    if (context.mode < 0) break;
  }
}

// Restores colour, alignment and the font a call began with.
class dc_text_state {
 public:
  explicit dc_text_state(HDC dc)
      : dc_(dc), colour_(GetTextColor(dc)), align_(GetTextAlign(dc)), font_(selected_logfont(dc)),
        initial_(GetCurrentObject(dc, OBJ_FONT)) {
    // This copy is what replace_font may delete; without it the first font tag would delete the
    // caller's font.
    if (HFONT copy = CreateFontIndirectW(&font_)) SelectObject(dc, copy);
  }
  ~dc_text_state() {
    // The caller's font goes back first, so that the last one made is free to be deleted. The
    // comparison covers a copy that could not be made.
    HGDIOBJ last = SelectObject(dc_, initial_);
    if (last && last != initial_) DeleteObject(last);
    SetTextColor(dc_, colour_);
    SetTextAlign(dc_, align_);
  }
  dc_text_state(const dc_text_state&) = delete;
  dc_text_state& operator=(const dc_text_state&) = delete;

  COLORREF colour() const { return colour_; }
  const LOGFONTW& font() const { return font_; }

 private:
  HDC dc_;
  COLORREF colour_;
  UINT align_;
  LOGFONTW font_;
  HGDIOBJ initial_;
};

}  // namespace

namespace {

SIZE lay_out(HDC dc, std::u16string_view text, int horizontal, int width, std::vector<rich_run>* runs) {
  if (width < 1) return SIZE{0, 0};
  dc_text_state state(dc);
  // Starting at 0 makes the final `y` the height of the text, and run positions count from there
  // too.
  render_context context(dc, RECT{0, 0, width, static_cast<LONG>(layout_height_bound)}, horizontal, state.font(),
                         state.colour(), nullptr, false);
  context.runs = runs;
  render_paragraphs(context, text);
  return SIZE{clamp_int(context.widest), clamp_int(context.y)};
}

}  // namespace

SIZE layout_rich_text(HDC dc, std::u16string_view text, int horizontal, int width) {
  return lay_out(dc, text, horizontal, width, nullptr);
}

std::vector<rich_run> rich_text_runs(HDC dc, std::u16string_view text, int horizontal, int width) {
  std::vector<rich_run> runs;
  lay_out(dc, text, horizontal, width, &runs);
  return runs;
}

void draw_rich_text(const XFORM* transform, HDC dc, std::u16string_view text, const RECT& rect, int horizontal,
                    int vertical, RECT* out, std::vector<rich_link>* links) {
  if (int64_t{rect.right} - rect.left < 1) return;
  RECT r = rect;
  if (transform) {
    double m11 = transform->eM11, m12 = transform->eM12, m21 = transform->eM21, m22 = transform->eM22;
    double d = m11 * m22 - m12 * m21;
    if (d == 0) return;  // a singular transform shows nothing
    auto map = [&](LONG xp, LONG yp, LONG& x, LONG& y) {
      // The corners go through the inverse of the transform's matrix, so layout happens in the
      // units before scaling: a factor of 2 turns a right edge of 200 into 100. The transform is
      // not set on the context here. The bounds keep the conversion from double defined.
      x = clamp_int(static_cast<int64_t>(std::clamp((xp * m22 - yp * m21) / d, -2e9, 2e9)));
      y = clamp_int(static_cast<int64_t>(std::clamp((yp * m11 - xp * m12) / d, -2e9, 2e9)));
    };
    map(rect.left, rect.top, r.left, r.top);
    map(rect.right, rect.bottom, r.right, r.bottom);
    if (r.left > r.right) std::swap(r.left, r.right);
    if (r.top > r.bottom) std::swap(r.top, r.bottom);
  }
  dc_text_state state(dc);
  if (vertical == rich_middle || vertical == rich_bottom || out) {
    SIZE size{0, 0};
    {
      memory_dc measure(dc);
      if (measure) {
        HFONT font = CreateFontIndirectW(&state.font());
        HGDIOBJ previous = SelectObject(measure.get(), font);
        size = layout_rich_text(measure.get(), text, horizontal, r.right - r.left);
        SelectObject(measure.get(), previous);
        DeleteObject(font);
      }
    }
    // In a height of 100 from 0, text of 40 starts at 30 in the middle and at 60 at the bottom;
    // taller text starts above the rectangle.
    if (vertical == rich_middle) r.top += (r.bottom - size.cy - r.top) / 2;
    else if (vertical == rich_bottom) r.top = r.bottom - size.cy;
    // Starts at the left edge whatever the alignment, in the mapped units.
    if (out) *out = RECT{r.left, r.top, r.left + size.cx, r.top + size.cy};
  }
  render_context context(dc, r, horizontal, state.font(), state.colour(), links, true);
  GetClipBox(dc, &context.clip);
  render_paragraphs(context, text);
}

std::u16string next_markup_run(std::u16string_view text, std::ptrdiff_t& position) {
  // A negative position means the beginning. On return it is the tag's start, or -1 with an empty
  // string; the caller moves on by the tag's length, else the same tag is found again.
  size_t i = position < 0 ? 0 : static_cast<size_t>(position);
  for (; (i = text.find(u'<', i)) != npos; ++i) {
    size_t end = npos;
    for (text_view tag : {tag_clear, tag_break, tag_bold, tag_bold_end, tag_italic, tag_italic_end, tag_link_end}) {
      if (at(text, i, tag)) end = i + tag.size();
    }
    if (end == npos) end = colour_tag_end(text, i, nullptr);
    if (end == npos) end = size_tag_end(text, i, nullptr);
    if (end == npos && (at(text, i, tag_link) || at(text, i, tag_image))) {
      size_t close = text.find(u'>', i);
      if (close != npos) end = close + 1;
    }
    if (end != npos) {
      position = static_cast<std::ptrdiff_t>(i);
      return std::u16string(text.substr(i, end - i));
    }
  }
  position = -1;
  return std::u16string();
}

std::u16string rich_text_to_plain(std::u16string_view text) {
  std::u16string plain;
  size_t from = 0;
  while (from <= text.size()) {
    std::ptrdiff_t position = static_cast<std::ptrdiff_t>(from);
    std::u16string tag = next_markup_run(text, position);
    if (position < 0) {
      plain.append(text.substr(from));
      break;
    }
    // In "a<b>b</b><br>c" this copies "a", "b" and nothing before the three tags, giving "ab", a
    // line feed and "c". Tags other than "<br>" leave no trace, images included.
    plain.append(text.substr(from, static_cast<size_t>(position) - from));
    if (tag == tag_break) plain.push_back(u'\n');
    from = static_cast<size_t>(position) + tag.size();
  }
  return plain;
}

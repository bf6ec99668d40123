// Fonts as GDI objects, text output, extents and metrics, font enumeration.
#include "platform/gdi/font_engine.h"
#include "platform/gdi/text_internal.h"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <string>

namespace orx::platform::gdi {
namespace {

// The first conversion call only measures, the second fills the string. With a counted length no
// terminator is appended, so the result's size is the real number of UTF-16 units, which
// ExtTextOutA relies on when it decides whether dx still fits.
std::u16string widen(LPCSTR text, int length) {
  if (!text || length == 0) return {};
  int n = MultiByteToWideChar(CP_ACP, 0, text, length, nullptr, 0);
  std::u16string out(static_cast<size_t>(std::max(n, 0)), u'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, text, length, out.data(), n);
  return out;
}

// out must hold LF_FACESIZE bytes. It is zeroed first because a conversion with an explicit count
// writes no terminator; limiting the output to LF_FACESIZE - 1 keeps the last zero in place. The
// scan is bounded too, so a face that fills its array without a terminator is not overrun.
void narrow_face(const WCHAR* face, CHAR* out) {
  std::memset(out, 0, LF_FACESIZE);
  int n = 0;
  while (n < LF_FACESIZE && face[n]) ++n;
  if (n) WideCharToMultiByte(CP_ACP, 0, face, n, out, LF_FACESIZE - 1, nullptr, nullptr);
}

// The four character fields are set rather than copied, because the wide values may not fit in a
// byte. Narrow callers therefore see the same 0x20 to 0xFF range for every font.
template <class TM>
void copy_metrics_narrow(const TEXTMETRICW& w, TM& a) {
  a.tmHeight = w.tmHeight;
  a.tmAscent = w.tmAscent;
  a.tmDescent = w.tmDescent;
  a.tmInternalLeading = w.tmInternalLeading;
  a.tmExternalLeading = w.tmExternalLeading;
  a.tmAveCharWidth = w.tmAveCharWidth;
  a.tmMaxCharWidth = w.tmMaxCharWidth;
  a.tmWeight = w.tmWeight;
  a.tmOverhang = w.tmOverhang;
  a.tmDigitizedAspectX = w.tmDigitizedAspectX;
  a.tmDigitizedAspectY = w.tmDigitizedAspectY;
  a.tmFirstChar = 0x20;
  a.tmLastChar = 0xFF;
  a.tmDefaultChar = 0x1F;
  a.tmBreakChar = 0x20;
  a.tmItalic = w.tmItalic;
  a.tmUnderlined = w.tmUnderlined;
  a.tmStruckOut = w.tmStruckOut;
  a.tmPitchAndFamily = w.tmPitchAndFamily;
  a.tmCharSet = w.tmCharSet;
}

// Blends text colour into one device pixel with the given coverage.
void blend_pixel(dc_object& d, bitmap_object& target, POINT o, LONG x, LONG y, uint32_t colour, uint8_t coverage) {
  if (!d.reaches(x, y)) return;
  // A monochrome target cannot hold a mixed colour, so coverage is cut at half: 127 leaves the
  // pixel alone, 128 sets it.
  if (target.bpp() == 1) {
    if (coverage >= 128) target.set(x + o.x, y + o.y, to_mono(colour));
    return;
  }
  uint32_t dst = target.get(x + o.x, y + o.y);
  uint32_t out = 0;
  // Each 8-bit channel is mixed separately, and the 127 rounds to nearest. Text 255 over
  // background 0 at coverage 128 gives (32640 + 127) / 255 = 128. Coverage 255 yields exactly the
  // text colour and 0 exactly the old pixel.
  for (int c = 0; c < 3; ++c) {
    uint32_t s = (colour >> (8 * c)) & 0xFF, t = (dst >> (8 * c)) & 0xFF;
    out |= ((s * coverage + t * (255 - coverage) + 127) / 255) << (8 * c);
  }
  target.set(x + o.x, y + o.y, out);
}

}  // namespace

std::shared_ptr<realized_font> selected_font(const dc_object& d) { return realize_font(d.st.font_obj->logfont); }

// Gives the glyph matrix without translation, since draw_text_run passes each glyph's device
// position separately. The world transform counts only in GM_ADVANCED; otherwise identity is used,
// so scales of 2 and 3 give {2, 0, 0, 3}. Entries 0 and 2 feed device x and take sx, entries 1 and
// 3 feed device y and take sy.
void linear_part(const dc_object& d, double m[4]) {
  double sx = d.scale_x(), sy = d.scale_y();
  const double* x = d.st.xform;
  bool advanced = d.st.graphics_mode == GM_ADVANCED;
  m[0] = (advanced ? x[0] : 1) * sx;
  m[1] = (advanced ? x[1] : 0) * sy;
  m[2] = (advanced ? x[2] : 0) * sx;
  m[3] = (advanced ? x[3] : 1) * sy;
}

// Sums plain advances with no kerning, the same values draw_text_run uses when it has no dx, so
// measured and drawn widths agree.
int text_width(realized_font& font, const std::u32string& text) {
  int w = 0;
  for (char32_t c : text) w += font.advance(c);
  return w;
}

// Decoding first makes a surrogate pair count as one character with one advance.
int text_width(realized_font& font, const std::u16string& text) {
  return text_width(font, code_points(text.data(), text.size()));
}

bool draw_text_run(dc_object& d, int x, int y, UINT options, const RECT* rect, const std::u16string& text,
                   const INT* dx) {
  auto font = selected_font(d);
  const TEXTMETRICW& tm = font->metrics();
  std::u32string cps = code_points(text.data(), text.size());
  std::vector<int> advances(cps.size());
  // dx gives one advance per UTF-16 unit; a surrogate pair takes both.
  size_t unit = 0;
  // For "A", one character above 0xFFFF and "B", dx has four entries. With {8, 10, 6, 8} the
  // advances become {8, 16, 8} and the width 32. The unit index must move on by two after the
  // pair, or the following characters would read the wrong entries.
  for (size_t i = 0; i < cps.size(); ++i) {
    size_t units = cps[i] >= 0x10000 ? 2 : 1;
    if (dx) {
      advances[i] = 0;
      for (size_t k = 0; k < units; ++k) advances[i] += dx[unit + k];
    } else {
      advances[i] = font->advance(cps[i]);
    }
    unit += units;
  }
  int width = 0;
  for (int a : advances) width += a;

  UINT align = d.st.text_align;
  // With TA_UPDATECP the caller's x and y are ignored and the stored position is the reference
  // point.
  if (align & TA_UPDATECP) {
    x = d.st.position.x;
    y = d.st.position.y;
  }
  int start = x;
  // TA_CENTER contains the TA_RIGHT bit, and TA_BASELINE contains the TA_BOTTOM bit. The full
  // masks must therefore be compared first, or centred text would be treated as right-aligned.
  // With x 100 and width 30, start is 85 when centred and 70 when right-aligned.
  if ((align & TA_CENTER) == TA_CENTER) start = x - width / 2;
  else if (align & TA_RIGHT) start = x - width;
  int baseline = y;
  // From here on y is expressed as a baseline. With ascent 12, descent 3 and y 50, the baseline is
  // 62 for top alignment, 47 for bottom and 50 for baseline.
  if ((align & TA_BASELINE) == TA_BASELINE) baseline = y;
  else if (align & TA_BOTTOM) baseline = y - tm.tmDescent;
  else baseline = y + tm.tmAscent;

  // An opaque rect takes the place of the background box behind the text, so only one of the two
  // is filled. The text box is filled only for an axis-aligned transform, as the fill takes an
  // upright device rectangle.
  if (rect && (options & ETO_OPAQUE)) fill_device_rect(d, d.rect_to_device(*rect), to_pixel(d.st.bk_colour));
  else if (d.st.bk_mode == OPAQUE && d.axis_aligned())
    fill_device_rect(d, d.rect_to_device(RECT{start, baseline - tm.tmAscent, start + width, baseline + tm.tmDescent}),
                     to_pixel(d.st.bk_colour));

  // The clip is narrowed in the DC's own state, because blend_pixel asks the DC which pixels it
  // may reach. The old value must be put back before returning, so a new early exit below this
  // point would leave the DC clipped to rect.
  std::optional<band_region> saved_clip = d.st.clip;
  if (rect && (options & ETO_CLIPPED)) {
    // With no clip set, the DC bounds serve as the starting region, so that there is something to
    // intersect with rect.
    band_region clip = d.st.clip ? *d.st.clip : band_region(d.bounds());
    clip.combine(band_region(d.rect_to_device(*rect)), region_op::op_and);
    d.st.clip = std::move(clip);
  }

  auto target = d.target();
  POINT o = d.origin();
  uint32_t colour = to_pixel(d.st.text_colour);
  double m[4];
  linear_part(d, m);
  // Glyphs may ink outside the advance box (overhangs, accents): the change
  // reported covers what was really drawn.
  RECT inked{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  coverage_sink sink = [&](LONG px, LONG py, uint8_t cov) {
    blend_pixel(d, *target, o, px, py, colour, cov);
    inked = RECT{std::min(inked.left, px), std::min(inked.top, py), std::max(inked.right, px + 1),
                 std::max(inked.bottom, py + 1)};
  };
  int pen = 0;
  for (size_t i = 0; i < cps.size(); ++i) {
    double ox, oy;
    // The pen advances in logical units and each glyph is mapped afresh, so rounding errors in
    // device space do not add up along the run. The position stays fractional for the rasteriser.
    d.to_device(start + pen, baseline, ox, oy);
    font->draw(cps[i], ox, oy, m, sink);
    pen += advances[i];
  }
  auto line_at = [&](int offset, int thickness) {
    if (d.axis_aligned())
      fill_device_rect(d, d.rect_to_device(RECT{start, baseline + offset, start + width, baseline + offset + thickness}),
                       colour);
  };
  if (tm.tmUnderlined) line_at(font->underline_position() - 1, font->underline_thickness());
  // The strike-out line lies a third of the ascent above the baseline: an ascent of 12 gives
  // offset -4.
  if (tm.tmStruckOut) line_at(-tm.tmAscent / 3, font->underline_thickness());
  d.st.clip = std::move(saved_clip);
  // The text box is reported even when nothing was inked, because its background may have been
  // filled.
  RECT changed = d.rect_to_device(RECT{start, baseline - tm.tmAscent, start + width, baseline + tm.tmDescent});
  if (inked.left < inked.right) UnionRect(&changed, &changed, &inked);
  d.changed(changed);
  // The next run continues where this one ended. From x 100 with width 30 the position becomes
  // 130, or 70 for right-aligned text, which grows leftwards. The y position does not change.
  if (align & TA_UPDATECP) d.st.position.x = x + ((align & TA_RIGHT) && (align & TA_CENTER) != TA_CENTER ? -width : width);
  return true;
}

}  // namespace orx::platform::gdi

using namespace orx::platform;
using namespace orx::platform::gdi;

// The font object keeps its own copy of the request, so the caller may reuse the structure. The
// last character is forced to zero so that the stored name is terminated even if the caller's was
// not. Realization waits until selected_font is called.
HFONT WINAPI CreateFontIndirectW(const LOGFONTW* font) {
  if (!font) return nullptr;
  auto f = std::make_shared<font_object>();
  f->logfont = *font;
  f->logfont.lfFaceName[LF_FACESIZE - 1] = 0;
  return add_handle<HFONT>(f);
}

HFONT WINAPI CreateFontIndirectA(const LOGFONTA* font) {
  if (!font) return nullptr;
  LOGFONTW w{};
  // LOGFONTA and LOGFONTW share their layout up to the face name, so that part is copied as bytes
  // and only the name is converted.
  std::memcpy(&w, font, offsetof(LOGFONTA, lfFaceName));
  // The count leaves out the terminator; the zeroed structure supplies it, as at most LF_FACESIZE
  // - 1 characters are written.
  int n = static_cast<int>(strnlen(font->lfFaceName, LF_FACESIZE - 1));
  if (n) MultiByteToWideChar(CP_ACP, 0, font->lfFaceName, n, w.lfFaceName, LF_FACESIZE - 1);
  return CreateFontIndirectW(&w);
}

HFONT WINAPI CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                         DWORD underline, DWORD strike_out, DWORD charset, DWORD out_precision, DWORD clip_precision,
                         DWORD quality, DWORD pitch_and_family, LPCSTR face) {
  LOGFONTA lf{};
  lf.lfHeight = height;
  lf.lfWidth = width;
  lf.lfEscapement = escapement;
  lf.lfOrientation = orientation;
  lf.lfWeight = weight;
  // The DWORD arguments keep only their low byte: 1 stays 1, but an italic value of 256 would
  // become 0.
  lf.lfItalic = static_cast<BYTE>(italic);
  lf.lfUnderline = static_cast<BYTE>(underline);
  lf.lfStrikeOut = static_cast<BYTE>(strike_out);
  lf.lfCharSet = static_cast<BYTE>(charset);
  lf.lfOutPrecision = static_cast<BYTE>(out_precision);
  lf.lfClipPrecision = static_cast<BYTE>(clip_precision);
  lf.lfQuality = static_cast<BYTE>(quality);
  lf.lfPitchAndFamily = static_cast<BYTE>(pitch_and_family);
  // strncpy does not terminate a name that fills its limit; the zeroed last byte does. A null face
  // leaves the name empty.
  if (face) std::strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
  return CreateFontIndirectA(&lf);
}

BOOL WINAPI ExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT length,
                        const INT* dx) {
  auto d = dc_of(dc);
  // Null text is accepted with length 0, so a caller can use ETO_OPAQUE just to fill rect. The
  // string constructor below still needs a valid pointer, hence the empty literal.
  if (!d || (!text && length)) return FALSE;
  return draw_text_run(*d, x, y, options, rect, std::u16string(text ? text : u"", length), dx);
}

BOOL WINAPI ExtTextOutA(HDC dc, int x, int y, UINT options, const RECT* rect, LPCSTR text, UINT length,
                        const INT* dx) {
  auto d = dc_of(dc);
  if (!d || (!text && length)) return FALSE;
  // When the conversion changes the count, say 4 bytes into 2 characters, dx no longer lines up
  // with the text. It is then dropped and the font's own advances are used.
  std::u16string wide = widen(text, static_cast<int>(length));
  // dx is per byte; for the single-byte pages that is per character.
  return draw_text_run(*d, x, y, options, rect, wide, wide.size() == length ? dx : nullptr);
}

BOOL WINAPI TextOutW(HDC dc, int x, int y, LPCWSTR text, int length) {
  // A negative length must be refused before the cast, which would turn -1 into 4294967295.
  return length < 0 ? FALSE : ExtTextOutW(dc, x, y, 0, nullptr, text, static_cast<UINT>(length), nullptr);
}

BOOL WINAPI TextOutA(HDC dc, int x, int y, LPCSTR text, int length) {
  return length < 0 ? FALSE : ExtTextOutA(dc, x, y, 0, nullptr, text, static_cast<UINT>(length), nullptr);
}

BOOL WINAPI GetTextExtentPoint32W(HDC dc, LPCWSTR text, int length, LPSIZE size) {
  auto d = dc_of(dc);
  if (!d || !size || length < 0 || (!text && length)) return FALSE;
  auto font = selected_font(*d);
  size->cx = text_width(*font, std::u16string(text ? text : u"", static_cast<size_t>(length)));
  // The height comes from the font alone, so empty text reports width 0 but still a full line
  // height.
  size->cy = font->metrics().tmHeight;
  return TRUE;
}

BOOL WINAPI GetTextExtentPoint32A(HDC dc, LPCSTR text, int length, LPSIZE size) {
  auto d = dc_of(dc);
  if (!d || !size || length < 0 || (!text && length)) return FALSE;
  auto font = selected_font(*d);
  // The text is measured after conversion, so the width matches what ExtTextOutA draws without dx.
  size->cx = text_width(*font, widen(text, length));
  size->cy = font->metrics().tmHeight;
  return TRUE;
}

BOOL WINAPI GetTextMetricsW(HDC dc, LPTEXTMETRICW metrics) {
  auto d = dc_of(dc);
  if (!d || !metrics) return FALSE;
  *metrics = selected_font(*d)->metrics();
  return TRUE;
}

BOOL WINAPI GetTextMetricsA(HDC dc, LPTEXTMETRICA metrics) {
  auto d = dc_of(dc);
  if (!d || !metrics) return FALSE;
  copy_metrics_narrow(selected_font(*d)->metrics(), *metrics);
  return TRUE;
}

// Reports the face name that was requested, not that of the font actually realized for it.
int WINAPI GetTextFaceA(HDC dc, int size, LPSTR face) {
  auto d = dc_of(dc);
  if (!d) return 0;
  CHAR name[LF_FACESIZE];
  narrow_face(d->st.font_obj->logfont.lfFaceName, name);
  int n = static_cast<int>(std::strlen(name));
  // The size query counts the terminator but the copy result does not. For "Arial" a null buffer
  // returns 6, while a buffer of size 4 receives "Ari" and returns 3.
  if (!face) return n + 1;
  if (size <= 0) return 0;
  int copy = std::min(n, size - 1);
  std::memcpy(face, name, static_cast<size_t>(copy));
  face[copy] = 0;
  return copy;
}

// --- enumeration --------------------------------------------------------------------

namespace {

const char16_t* script_name(BYTE charset) {
  switch (charset) {
    case ANSI_CHARSET: return u"Western";
    case EASTEUROPE_CHARSET: return u"Central European";
    case RUSSIAN_CHARSET: return u"Cyrillic";
    case GREEK_CHARSET: return u"Greek";
    case TURKISH_CHARSET: return u"Turkish";
    case HEBREW_CHARSET: return u"Hebrew";
    case ARABIC_CHARSET: return u"Arabic";
    case BALTIC_CHARSET: return u"Baltic";
    case VIETNAMESE_CHARSET: return u"Vietnamese";
    case THAI_CHARSET: return u"Thai";
    case SHIFTJIS_CHARSET: return u"Japanese";
    case GB2312_CHARSET: return u"CHINESE_GB2312";
    case HANGUL_CHARSET: return u"Hangul";
    case CHINESEBIG5_CHARSET: return u"CHINESE_BIG5";
    // An unlisted charset is still enumerated, only with an empty script name.
    default: return u"";
  }
}

// Longer names are cut to N - 1 characters so that the terminator always fits. Whatever follows
// the terminator is left as it was.
template <size_t N>
void put(WCHAR (&out)[N], const std::u16string& s) {
  size_t n = std::min(s.size(), N - 1);
  std::copy(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n), out);
  out[n] = 0;
}

// Ignores case for A to Z only, so "ARIAL" equals "arial" while accented letters must match
// exactly. The result does not depend on the locale.
bool same_name(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char16_t>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char16_t>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Calls visit for every (family, charset) that matches the request.
template <class Visit>
int enumerate(const LOGFONTW& request, Visit visit) {
  // An empty face name means no filter, so every installed family is visited.
  std::u16string wanted;
  for (int i = 0; i < LF_FACESIZE && request.lfFaceName[i]; ++i) wanted.push_back(request.lfFaceName[i]);
  std::vector<font_family_info> families = installed_families();
  if (!wanted.empty()) {
    std::vector<font_family_info> chosen;
    for (auto& f : families)
      if (same_name(f.name, wanted)) chosen.push_back(f);
    if (chosen.empty()) {
      // A Windows face we stand in for, or the test font, under its own name.
      LOGFONTW probe{};
      put(probe.lfFaceName, wanted);
      auto font = realize_font(probe);
      std::u16string stand_in = same_name(wanted, kTestFontFace) ? std::u16string() : std::u16string(u"Liberation Sans");
      font_family_info info{wanted, true, {ANSI_CHARSET}};
      for (auto& f : families)
        if (!stand_in.empty() && same_name(f.name, stand_in)) info.charsets = f.charsets;
      bool known = same_name(wanted, kTestFontFace);
      static const char16_t* windows_faces[] = {u"MS Shell Dlg", u"MS Shell Dlg 2", u"MS Sans Serif", u"Tahoma",
                                                u"Arial", u"Microsoft Sans Serif", u"Segoe UI"};
      for (auto* w : windows_faces) known = known || same_name(wanted, w);
      // An unknown face leaves the list empty, so visit is never called and the result is still 1.
      if (known) chosen.push_back(info);
    }
    families = std::move(chosen);
  }
  // The result is 1 if nothing matches, otherwise what the last visit returned.
  int result = 1;
  for (const auto& f : families) {
    for (BYTE cs : f.charsets) {
      // DEFAULT_CHARSET acts as a wildcard; any other value limits each family to that one
      // charset.
      if (request.lfCharSet != DEFAULT_CHARSET && cs != request.lfCharSet) continue;
      ENUMLOGFONTEXW elf{};
      LOGFONTW probe{};
      put(probe.lfFaceName, f.name);
      probe.lfCharSet = cs;
      TEXTMETRICW tm = realize_font(probe)->metrics();
      // Overrides the charset of the realized font so that the metrics agree with the entry being
      // reported.
      tm.tmCharSet = cs;
      elf.elfLogFont.lfHeight = tm.tmHeight;
      elf.elfLogFont.lfWidth = tm.tmAveCharWidth;
      elf.elfLogFont.lfWeight = FW_NORMAL;
      elf.elfLogFont.lfCharSet = cs;
      elf.elfLogFont.lfOutPrecision = 3;
      elf.elfLogFont.lfClipPrecision = 2;
      elf.elfLogFont.lfQuality = 1;
      // TMPF_FIXED_PITCH is set for variable-pitch fonts despite its name, so the test looks
      // reversed but is right. The high four bits carry the family: 0x27 becomes 0x22, and 0x30
      // becomes 0x31.
      elf.elfLogFont.lfPitchAndFamily = static_cast<BYTE>((tm.tmPitchAndFamily & TMPF_FIXED_PITCH ? VARIABLE_PITCH : FIXED_PITCH) | (tm.tmPitchAndFamily & 0xF0));
      put(elf.elfLogFont.lfFaceName, f.name);
      put(elf.elfFullName, f.name);
      put(elf.elfStyle, u"Regular");
      put(elf.elfScript, script_name(cs));
      result = visit(elf, tm, f.truetype ? TRUETYPE_FONTTYPE : RASTER_FONTTYPE);
      // Zero from the callback ends the whole enumeration, not just the charsets of this family.
      if (result == 0) return 0;
    }
  }
  return result;
}

}  // namespace

// The DC is only checked for validity; it does not influence which fonts are listed. A bad
// argument returns 0, the same value as a callback that stopped the enumeration.
int WINAPI EnumFontFamiliesExW(HDC dc, LPLOGFONTW font, FONTENUMPROCW proc, LPARAM param, DWORD) {
  if (!dc_of(dc) || !font || !proc) return 0;
  return enumerate(*font, [&](const ENUMLOGFONTEXW& elf, const TEXTMETRICW& tm, DWORD type) {
    // elfLogFont is the first member, so the callback may cast the pointer back to the extended
    // structure. Both structures are locals of enumerate, so a callback must copy what it wants to
    // keep.
    return proc(reinterpret_cast<const LOGFONTW*>(&elf), &tm, type, param);
  });
}

int WINAPI EnumFontFamiliesExA(HDC dc, LPLOGFONTA font, FONTENUMPROCA proc, LPARAM param, DWORD) {
  if (!dc_of(dc) || !font || !proc) return 0;
  // The request is widened so that both entry points share enumerate; each match is then narrowed
  // again before the callback sees it.
  LOGFONTW request{};
  std::memcpy(&request, font, offsetof(LOGFONTA, lfFaceName));
  int n = static_cast<int>(strnlen(font->lfFaceName, LF_FACESIZE - 1));
  if (n) MultiByteToWideChar(CP_ACP, 0, font->lfFaceName, n, request.lfFaceName, LF_FACESIZE - 1);
  return enumerate(request, [&](const ENUMLOGFONTEXW& elf, const TEXTMETRICW& tm, DWORD type) {
    ENUMLOGFONTEXA a{};
    std::memcpy(&a.elfLogFont, &elf.elfLogFont, offsetof(LOGFONTA, lfFaceName));
    narrow_face(elf.elfLogFont.lfFaceName, a.elfLogFont.lfFaceName);
    // Works like narrow_face but for byte arrays of differing size. The size passed must be that
    // of the destination, since it bounds the scan, the clearing and the conversion.
    auto narrow_into = [](const WCHAR* in, BYTE* out, int size) {
      int len = 0;
      while (len < size && in[len]) ++len;
      std::memset(out, 0, static_cast<size_t>(size));
      if (len) WideCharToMultiByte(CP_ACP, 0, in, len, reinterpret_cast<LPSTR>(out), size - 1, nullptr, nullptr);
    };
    narrow_into(elf.elfFullName, a.elfFullName, LF_FULLFACESIZE);
    narrow_into(elf.elfStyle, a.elfStyle, LF_FACESIZE);
    narrow_into(elf.elfScript, a.elfScript, LF_FACESIZE);
    TEXTMETRICA tma{};
    copy_metrics_narrow(tm, tma);
    return proc(reinterpret_cast<const LOGFONTA*>(&a), &tma, type, param);
  });
}

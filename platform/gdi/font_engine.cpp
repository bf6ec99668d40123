/*
 * Turns LOGFONTs into fonts that report Windows-style metrics, give character advances and
 * rasterise glyphs pixel by pixel into a callback. realize_font looks in a cache first; on a miss
 * it builds either a synthetic block font or a font around a FreeType face that fontconfig chose.
 * The FreeType font fills its own caches of advances, glyph images and fallback faces as
 * characters are asked for. One mutex covers FreeType use and the font cache, so the private
 * helpers expect their caller to hold it already. Enumerating the installed families is a separate
 * path that only queries fontconfig.
 */
#include "platform/gdi/font_engine.h"

#include "platform/gdi/utf8.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

namespace orx::platform::gdi {

// Joins surrogate pairs into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
// 0x1F600. An unpaired surrogate passes through as its own value, so no input is rejected and the
// result is at most length long.
std::u32string code_points(const char16_t* text, size_t length) {
  std::u32string out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    out.push_back(c);
  }
  return out;
}

namespace {

// Also guards the font cache in realize_font. It is not recursive: code that already holds it must
// call advance_locked, not advance, or the thread blocks on itself.
std::mutex g_font_mutex;  // FreeType faces are not shared between threads

// The LF_FACESIZE bound matters when a name fills the whole array and leaves no terminator.
std::u16string face_of(const LOGFONTW& lf) {
  std::u16string face;
  for (int i = 0; i < LF_FACESIZE && lf.lfFaceName[i]; ++i) face.push_back(lf.lfFaceName[i]);
  return face;
}

// Folds only A to Z; other letters must match exactly. The length test comes first so that the
// loop can index both strings.
bool equal_nocase(const std::u16string& a, const char16_t* b) {
  size_t n = std::char_traits<char16_t>::length(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char16_t>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char16_t>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// The Windows UI faces the program names, and the installed faces that
// stand in for them.
std::string family_for(const std::u16string& face) {
  static const struct {
    const char16_t* windows;
    const char* installed;
  } aliases[] = {{u"MS Shell Dlg", "Liberation Sans"}, {u"MS Shell Dlg 2", "Liberation Sans"},
                 {u"MS Sans Serif", "Liberation Sans"}, {u"Microsoft Sans Serif", "Liberation Sans"},
                 {u"Tahoma", "Liberation Sans"},        {u"Arial", "Liberation Sans"},
                 {u"Segoe UI", "Liberation Sans"},      {u"Verdana", "Liberation Sans"},
                 {u"System", "Liberation Sans"},        {u"Times New Roman", "Liberation Serif"},
                 {u"Courier New", "Liberation Mono"},   {u"Courier", "Liberation Mono"}};
  for (const auto& a : aliases)
    if (equal_nocase(face, a.windows)) return a.installed;
  // An empty name must not reach open_face, where an empty family means no family constraint at
  // all.
  if (face.empty()) return "Liberation Sans";
  return utf8_of(face);
}

// The metrics that follow from the LOGFONT alone.
void set_style_metrics(TEXTMETRICW& tm, const LOGFONTW& lf) {
  // A weight of 0 means "don't care" in a LOGFONT, so a real weight is reported in its place.
  tm.tmWeight = lf.lfWeight ? lf.lfWeight : FW_NORMAL;
  tm.tmDigitizedAspectX = tm.tmDigitizedAspectY = 96;
  tm.tmFirstChar = 0x20;
  tm.tmLastChar = 0xFFFC;
  tm.tmDefaultChar = 0x1F;
  tm.tmBreakChar = 0x20;
  tm.tmItalic = lf.lfItalic ? 1 : 0;
  tm.tmUnderlined = lf.lfUnderline ? 1 : 0;
  tm.tmStruckOut = lf.lfStrikeOut ? 1 : 0;
}

// --- the test font -----------------------------------------------------------------

class test_font : public realized_font {
 public:
  // Everything follows from the height, whose sign is ignored. A height of 16 or -16 gives advance
  // 8, descent 4, ascent 12 and external leading 2. The ascent is the remainder after the descent,
  // so the two add up to the height even when it is not a multiple of 4: 13 splits into 10 and 3.
  explicit test_font(const LOGFONTW& lf) {
    int h = lf.lfHeight == 0 ? 16 : std::abs(lf.lfHeight);
    advance_ = std::max(1, h / 2);
    metrics_.tmHeight = h;
    metrics_.tmDescent = h / 4;
    metrics_.tmAscent = h - h / 4;
    metrics_.tmInternalLeading = 0;
    metrics_.tmExternalLeading = h / 8;
    metrics_.tmAveCharWidth = advance_;
    metrics_.tmMaxCharWidth = advance_;
    set_style_metrics(metrics_, lf);
    metrics_.tmPitchAndFamily = FF_MODERN | TMPF_TRUETYPE | TMPF_VECTOR;  // fixed pitch: bit 0 clear
    metrics_.tmCharSet = ANSI_CHARSET;
  }
  int advance(char32_t) override { return advance_; }
  // Every visible glyph is a block one pixel narrower than the advance,
  // from one row below the ascent down to the baseline.
  void draw(char32_t c, double x, double y, const double m[4], const coverage_sink& out) override {
    // Spaces and control characters leave no pixels, though advance still gives them a full cell.
    if (c <= 0x20) return;
    double gx0 = 0, gx1 = std::max(1, advance_ - 1), gy0 = -metrics_.tmAscent + 1, gy1 = 0;
    // With positive scaling and no rotation or mirroring the block stays an upright rectangle, so
    // rounding its edges is enough. At height 16, unscaled, with the origin at (10, 20), it covers
    // columns 10 to 16 and rows 9 to 19.
    bool plain = m[1] == 0 && m[2] == 0 && m[0] > 0 && m[3] > 0;
    if (plain) {
      LONG x0 = static_cast<LONG>(std::lround(x + gx0 * m[0])), x1 = static_cast<LONG>(std::lround(x + gx1 * m[0]));
      LONG y0 = static_cast<LONG>(std::lround(y + gy0 * m[3])), y1 = static_cast<LONG>(std::lround(y + gy1 * m[3]));
      for (LONG py = y0; py < y1; ++py)
        for (LONG px = x0; px < x1; ++px) out(px, py, 255);
      return;
    }
    // Transformed: pixels whose centres fall inside the mapped block.
    double det = m[0] * m[3] - m[1] * m[2];
    // A singular matrix squashes the block to a line or a point, and the inverse below would
    // divide by zero.
    if (det == 0) return;
    double xs[4], ys[4];
    double cx[4] = {gx0, gx1, gx0, gx1}, cy[4] = {gy0, gy0, gy1, gy1};
    for (int i = 0; i < 4; ++i) {
      xs[i] = x + cx[i] * m[0] + cy[i] * m[2];
      ys[i] = y + cx[i] * m[1] + cy[i] * m[3];
    }
    // The bounding box of the four mapped corners, rounded outwards so that no pixel centre inside
    // the block is missed.
    LONG bx0 = static_cast<LONG>(std::floor(*std::min_element(xs, xs + 4)));
    LONG bx1 = static_cast<LONG>(std::ceil(*std::max_element(xs, xs + 4)));
    LONG by0 = static_cast<LONG>(std::floor(*std::min_element(ys, ys + 4)));
    LONG by1 = static_cast<LONG>(std::ceil(*std::max_element(ys, ys + 4)));
    for (LONG py = by0; py < by1; ++py) {
      for (LONG px = bx0; px < bx1; ++px) {
        // Takes the pixel's centre back through the inverse matrix and tests it against the
        // untransformed block. For the quarter turn {0, 1, -1, 0} det is 1, so lx = uy and ly =
        // -ux. The bounds are half-open, so a centre exactly on the right or bottom edge is left
        // out.
        double ux = px + 0.5 - x, uy = py + 0.5 - y;
        double lx = (ux * m[3] - uy * m[2]) / det, ly = (uy * m[0] - ux * m[1]) / det;
        if (lx >= gx0 && lx < gx1 && ly >= gy0 && ly < gy1) out(px, py, 255);
      }
    }
  }

 private:
  int advance_;
};

// --- FreeType faces -----------------------------------------------------------------

// The library outlives every face: it is made once and kept to the end, as
// faces in the font cache are released during static destruction.
FT_Library freetype() {
  // If initialisation fails the pointer stays null for the whole run; open_face then returns null
  // and realize_font ends up with the test font.
  static FT_Library library = [] {
    FT_Library lib = nullptr;
    return FT_Init_FreeType(&lib) ? nullptr : lib;
  }();
  return library;
}

// Fontconfig's global state is released at exit (it is used only here).
void fontconfig_ready() {
  struct finisher {
    finisher() { FcInit(); }
    ~finisher() { FcFini(); }
  };
  static finisher f;
}

struct face_deleter {
  void operator()(FT_Face f) const { FT_Done_Face(f); }
};
using face_ptr = std::unique_ptr<std::remove_pointer_t<FT_Face>, face_deleter>;

struct pattern_deleter {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using pattern_ptr = std::unique_ptr<FcPattern, pattern_deleter>;

// A face file for a family, weight and slant, optionally one that has c.
face_ptr open_face(const std::string& family, int weight, bool italic, char32_t needs = 0) {
  // Null on any failure, and callers are built for it: realize_font tries another family, then the
  // test font, and face_for stays with the font's own face.
  if (!freetype()) return nullptr;
  fontconfig_ready();
  pattern_ptr pattern(FcPatternCreate());
  if (!pattern) return nullptr;
  // Without a family the required character steers the match, which is what the fallback search in
  // face_for relies on.
  if (!family.empty()) FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  // Weights group into bands: 600 and up bold, 500 to 599 medium, 1 to 300 light, and the rest, 0
  // included, regular.
  int fc_weight = weight >= 600 ? FC_WEIGHT_BOLD : weight >= 500 ? FC_WEIGHT_MEDIUM
                  : (weight > 0 && weight <= 300) ? FC_WEIGHT_LIGHT : FC_WEIGHT_REGULAR;
  FcPatternAddInteger(pattern.get(), FC_WEIGHT, fc_weight);
  FcPatternAddInteger(pattern.get(), FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
  FcCharSet* wanted = nullptr;
  if (needs) {
    wanted = FcCharSetCreate();
    FcCharSetAddChar(wanted, needs);
    FcPatternAddCharSet(pattern.get(), FC_CHARSET, wanted);
    // The pattern holds its own reference to the set, so this one can be dropped at once.
    FcCharSetDestroy(wanted);
  }
  // Fontconfig expects the configuration rules and then the defaults to be applied to a pattern
  // before it is matched.
  FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result;
  pattern_ptr match(FcFontMatch(nullptr, pattern.get(), &result));
  if (!match) return nullptr;
  // FcFontMatch returns the nearest font even if it lacks the character, so the coverage of the
  // match has to be checked.
  if (needs) {
    FcCharSet* has = nullptr;
    if (FcPatternGetCharSet(match.get(), FC_CHARSET, 0, &has) != FcResultMatch || !FcCharSetHasChar(has, needs))
      return nullptr;
  }
  // The string belongs to match, which must therefore stay alive until FreeType has opened the
  // file. The index picks a face within a collection and stays 0 if the pattern has none.
  FcChar8* file = nullptr;
  int index = 0;
  if (FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch) return nullptr;
  FcPatternGetInteger(match.get(), FC_INDEX, 0, &index);
  FT_Face face = nullptr;
  if (FT_New_Face(freetype(), reinterpret_cast<const char*>(file), index, &face)) return nullptr;
  // The pattern only prefers scalable fonts, and a bitmap-only face cannot be set to an arbitrary
  // em size. The face has no owner yet here, so it is released by hand.
  if (!FT_IS_SCALABLE(face)) {
    FT_Done_Face(face);
    return nullptr;
  }
  return face_ptr(face);
}

class freetype_font : public realized_font {
 public:
  // Must run with g_font_mutex held, as it uses FreeType and may call advance_locked.
  freetype_font(face_ptr face, const LOGFONTW& lf) : face_(std::move(face)), lf_(lf) {
    FT_Face f = face_.get();
    double upem = f->units_per_EM ? f->units_per_EM : 2048;
    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2));
    auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(f, FT_SFNT_HHEA));
    // FreeType gives the descender as a negative number; here it is a positive distance. The OS/2
    // Windows values take precedence because GDI measures its character cells by them.
    double win_ascent = f->ascender, win_descent = -f->descender;
    if (os2 && os2->usWinAscent + os2->usWinDescent > 0) {
      win_ascent = os2->usWinAscent;
      win_descent = os2->usWinDescent;
    }
    // With 2048 units per em, ascent 1900 and descent 660, a cell height of 20 gives an em of 20 *
    // 2048 / 2560 = 16. Asking for -16 reaches the same em directly. Both then give ascent 15,
    // descent 5 and internal leading 4.
    LONG height = lf.lfHeight == 0 ? 16 : lf.lfHeight;
    // Negative heights are character (em) heights, positive ones cell heights.
    em_ = height < 0 ? -height : height * upem / (win_ascent + win_descent);
    double scale = em_ / upem;
    LONG ascent = static_cast<LONG>(std::lround(win_ascent * scale));
    // For a cell height the descent is what the ascent leaves over, so tmHeight is exactly the
    // height asked for; rounding both parts could miss it by one.
    LONG descent = height > 0 ? height - ascent : static_cast<LONG>(std::lround(win_descent * scale));
    metrics_.tmAscent = ascent;
    metrics_.tmDescent = descent;
    metrics_.tmHeight = ascent + descent;
    metrics_.tmInternalLeading = std::max<LONG>(0, metrics_.tmHeight - static_cast<LONG>(std::lround(em_)));
    if (hhea) {
      // The line gap is reduced by whatever the Windows cell already adds to the hhea extent. A
      // gap of 188 with a cell of 2560 and an extent of 2500 leaves 128 units, which is 1 at em 16
      // and 2048 units per em. A negative remainder counts as 0.
      double gap = hhea->Line_Gap - ((win_ascent + win_descent) - (hhea->Ascender - hhea->Descender));
      metrics_.tmExternalLeading = std::max<LONG>(0, static_cast<LONG>(std::lround(gap * scale)));
    }
    // Sizes are in 1/64 points, and at 72 dpi a point is a pixel, so this makes the em em_ pixels
    // high. It must come before the advance_locked call below, which measures at the current size.
    FT_Set_Char_Size(f, 0, static_cast<FT_F26Dot6>(std::lround(em_ * 64)), 72, 72);
    metrics_.tmAveCharWidth = os2 && os2->xAvgCharWidth ? static_cast<LONG>(std::lround(os2->xAvgCharWidth * scale))
                                                         : advance_locked('x');
    metrics_.tmMaxCharWidth = static_cast<LONG>(std::lround((f->bbox.xMax - f->bbox.xMin) * scale));
    set_style_metrics(metrics_, lf);
    // Bit 0 set means variable pitch.
    metrics_.tmPitchAndFamily = static_cast<BYTE>(TMPF_TRUETYPE | TMPF_VECTOR |
                                                  (FT_IS_FIXED_WIDTH(f) ? 0 : TMPF_FIXED_PITCH) | FF_SWISS);
    metrics_.tmCharSet = lf.lfCharSet == DEFAULT_CHARSET ? ANSI_CHARSET : lf.lfCharSet;
    // FreeType's position is negative below the baseline, hence the sign change. The minimum of 1
    // keeps the line visible at small sizes.
    underline_pos_ = std::max(1, static_cast<int>(std::lround(-f->underline_position * scale)));
    underline_thick_ = std::max(1, static_cast<int>(std::lround(f->underline_thickness * scale)));
  }

  int advance(char32_t c) override {
    std::lock_guard lock(g_font_mutex);
    return advance_locked(c);
  }

  // The sink runs while g_font_mutex is held, so it must not call advance or draw on a FreeType
  // font, or realize_font.
  void draw(char32_t c, double x, double y, const double m[4], const coverage_sink& out) override {
    std::lock_guard lock(g_font_mutex);
    bool plain = m[0] == 1 && m[1] == 0 && m[2] == 0 && m[3] == 1;
    // The whole part of the origin places the bitmap, and the fraction goes to FreeType in 1/64
    // pixels with y reversed. For x = 10.25 and y = 20.5 the bitmap is placed from (10, 20) and
    // delta is (16, -32).
    double fx = std::floor(x), fy = std::floor(y);
    FT_Vector delta{static_cast<FT_Pos>(std::lround((x - fx) * 64)), -static_cast<FT_Pos>(std::lround((y - fy) * 64))};
    const glyph_image* image = nullptr;
    glyph_image fresh;
    if (plain) {
      // Untransformed glyphs are kept, per character and sub-pixel offset.
      uint64_t key = (static_cast<uint64_t>(c) << 16) | (static_cast<uint64_t>(delta.x & 0xFF) << 8) |
                     static_cast<uint64_t>(-delta.y & 0xFF);
      // Each offset rounds to 0..64 and so fits its own byte below the code point. 'A' at a
      // quarter pixel across and half a pixel down has the key 0x411020.
      auto it = glyphs_.find(key);
      if (it == glyphs_.end()) {
        // Emptying the cache has to come before the insertion, since image will point into the
        // map.
        if (glyphs_.size() > 4096) glyphs_.clear();
        it = glyphs_.emplace(key, render(c, nullptr, delta)).first;
      }
      image = &it->second;
    } else {
      // FreeType's y axis points up.
      FT_Matrix matrix{static_cast<FT_Fixed>(m[0] * 65536), static_cast<FT_Fixed>(-m[2] * 65536),
                       static_cast<FT_Fixed>(-m[1] * 65536), static_cast<FT_Fixed>(m[3] * 65536)};
      // Transformed glyphs are rendered anew on each call; fresh keeps the pixels alive while
      // image points at them.
      fresh = render(c, &matrix, delta);
      image = &fresh;
    }
    // FreeType counts top upwards from the baseline to the first row, so it is subtracted in
    // device coordinates, where y grows downwards.
    LONG left = static_cast<LONG>(fx) + image->left, top = static_cast<LONG>(fy) - image->top;
    for (int row = 0; row < image->rows; ++row) {
      const uint8_t* line = image->coverage.data() + static_cast<size_t>(row) * image->width;
      for (int col = 0; col < image->width; ++col)
        if (line[col]) out(left + col, top + row, line[col]);
    }
  }

  int underline_position() const override { return underline_pos_; }
  int underline_thickness() const override { return underline_thick_; }

 private:
  struct glyph_image {
    int left = 0, top = 0, width = 0, rows = 0;
    std::vector<uint8_t> coverage;  // one byte a pixel
  };

  // Gives an empty image on failure. For untransformed glyphs draw caches that too, so a failing
  // glyph is not tried again until the cache is emptied.
  glyph_image render(char32_t c, FT_Matrix* matrix, FT_Vector delta) {
    glyph_image g;
    FT_UInt index = 0;
    FT_Face f = face_for(c, index);
    if (!f) return g;
    FT_Set_Transform(f, matrix, &delta);
    bool mono = lf_.lfQuality == NONANTIALIASED_QUALITY;
    // Hinting fits outlines to an upright pixel grid, so it is switched off for glyphs that a
    // matrix will scale or turn.
    FT_Int32 flags = FT_LOAD_DEFAULT | (matrix ? FT_LOAD_NO_HINTING : 0) | (mono ? FT_LOAD_TARGET_MONO : 0);
    bool ok = !FT_Load_Glyph(f, index, flags) &&
              !FT_Render_Glyph(f->glyph, mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL);
    // The transform stays with the face, so it is cleared even when loading failed; a leftover
    // matrix would distort the advances that advance_locked reads from the same face.
    FT_Set_Transform(f, nullptr, nullptr);
    if (!ok) return g;
    // This bitmap belongs to the face's glyph slot and is overwritten by the next load, hence the
    // copy into g.
    const FT_Bitmap& bm = f->glyph->bitmap;
    g.left = f->glyph->bitmap_left;
    g.top = f->glyph->bitmap_top;
    g.width = static_cast<int>(bm.width);
    g.rows = static_cast<int>(bm.rows);
    g.coverage.resize(static_cast<size_t>(g.width) * static_cast<size_t>(g.rows));
    for (int row = 0; row < g.rows; ++row) {
      // pitch is the signed byte distance between rows and may include padding, whereas the copy
      // is packed to exactly width bytes a row.
      const unsigned char* line = bm.buffer + static_cast<ptrdiff_t>(row) * bm.pitch;
      for (int col = 0; col < g.width; ++col) {
        // Monochrome rows hold eight pixels a byte, leftmost in the highest bit: column 10 is bit
        // 5 of byte 1. They are widened to 0 or 255 so that draw handles one format.
        g.coverage[static_cast<size_t>(row) * g.width + col] =
            bm.pixel_mode == FT_PIXEL_MODE_MONO ? (((line[col >> 3] >> (7 - (col & 7))) & 1) ? 255 : 0) : line[col];
      }
    }
    return g;
  }

  // Needs g_font_mutex held. FreeType advances are in 1/64 pixels and are rounded to the nearest:
  // 500 gives (500 + 32) >> 6 = 8. A glyph that fails to load is remembered with advance 0.
  int advance_locked(char32_t c) {
    if (auto it = advances_.find(c); it != advances_.end()) return it->second;
    FT_UInt index = 0;
    FT_Face f = face_for(c, index);
    int a = 0;
    if (f && !FT_Load_Glyph(f, index, FT_LOAD_DEFAULT)) a = static_cast<int>((f->glyph->advance.x + 32) >> 6);
    advances_[c] = a;
    return a;
  }

  // The face that has c: the font's own, else a fallback found by fontconfig.
  FT_Face face_for(char32_t c, FT_UInt& index) {
    // Index 0 is the font's missing-glyph shape. ASCII characters stay with the font's own face
    // even then, so they start no fallback search.
    index = FT_Get_Char_Index(face_.get(), c);
    if (index || c < 0x80) return face_.get();
    auto it = fallbacks_.find(c);
    if (it == fallbacks_.end()) {
      face_ptr fb = open_face("", lf_.lfWeight, lf_.lfItalic, c);
      FT_Face raw = nullptr;
      if (fb) {
        // A new face has no size yet; it gets the same em as the main face so that fallback glyphs
        // match in scale.
        FT_Set_Char_Size(fb.get(), 0, static_cast<FT_F26Dot6>(std::lround(em_ * 64)), 72, 72);
        // One face per family file is kept.
        std::string key = fb->family_name ? fb->family_name : "";
        auto& slot = fallback_faces_[key + (fb->style_name ? fb->style_name : "")];
        // If this family and style is already held, the newly opened duplicate is closed when fb
        // goes out of scope and the earlier face is used.
        if (!slot) slot = std::move(fb);
        raw = slot.get();
      }
      // A failed search is stored as null, so fontconfig is asked only once for each missing
      // character.
      it = fallbacks_.emplace(c, raw).first;
    }
    // index is still 0 here, so the font's own missing-glyph shape is drawn and measured.
    if (!it->second) return face_.get();
    index = FT_Get_Char_Index(it->second, c);
    return it->second;
  }

  face_ptr face_;
  LOGFONTW lf_;
  double em_ = 16;
  int underline_pos_ = 1, underline_thick_ = 1;
  std::unordered_map<char32_t, int> advances_;
  std::unordered_map<uint64_t, glyph_image> glyphs_;
  // Borrowed pointers into fallback_faces_, or null where no face was found. Faces there must not
  // be replaced or erased while this map refers to them.
  std::unordered_map<char32_t, FT_Face> fallbacks_;
  std::map<std::string, face_ptr> fallback_faces_;
};

}  // namespace

std::shared_ptr<realized_font> realize_font(const LOGFONTW& lf) {
  static std::map<std::string, std::shared_ptr<realized_font>> cache;
  // Bytes after the face's terminator do not make another font.
  LOGFONTW clean = lf;
  bool ended = false;
  for (auto& ch : clean.lfFaceName) {
    if (ended) ch = 0;
    ended = ended || ch == 0;
  }
  // The key is the raw bytes, so LOGFONTs that differ only in the case of the name, or in height 0
  // against 16, get separate entries.
  std::string key(reinterpret_cast<const char*>(&clean), sizeof clean);
  {
    std::lock_guard lock(g_font_mutex);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
  }
  std::u16string face = face_of(lf);
  std::shared_ptr<realized_font> font;
  if (equal_nocase(face, kTestFontFace)) {
    // The test font touches neither FreeType nor shared state, so it is built without the lock.
    font = std::make_shared<test_font>(lf);
  } else {
    std::lock_guard lock(g_font_mutex);
    face_ptr ft = open_face(family_for(face), lf.lfWeight, lf.lfItalic);
    // Reached when the chosen family gave no face that could be opened and scaled.
    if (!ft) ft = open_face("Liberation Sans", lf.lfWeight, lf.lfItalic);
    if (ft) font = std::make_shared<freetype_font>(std::move(ft), lf);
  }
  if (!font) font = std::make_shared<test_font>(lf);  // no usable font installed
  // Set before the font enters the cache, so other threads find it complete.
  font->face_name = face;
  std::lock_guard lock(g_font_mutex);
  // Fonts still in use survive this, as their holders share ownership.
  if (cache.size() > 512) cache.clear();
  // The lock was released while building, so two threads may have made the same font. emplace
  // keeps the first, and the later caller still returns its own equivalent one.
  cache.emplace(key, font);
  return font;
}

std::vector<font_family_info> installed_families() {
  // One sample character stands for each charset: a family that has it is listed as covering that
  // charset.
  static const struct {
    BYTE charset;
    char32_t sample;
  } samples[] = {{ANSI_CHARSET, 0xE9},        {EASTEUROPE_CHARSET, 0x159}, {RUSSIAN_CHARSET, 0x416},
                 {GREEK_CHARSET, 0x3A9},      {TURKISH_CHARSET, 0x11F},    {HEBREW_CHARSET, 0x5D0},
                 {ARABIC_CHARSET, 0x627},     {BALTIC_CHARSET, 0x117},     {VIETNAMESE_CHARSET, 0x1B0},
                 {THAI_CHARSET, 0xE01},       {SHIFTJIS_CHARSET, 0x3042},  {GB2312_CHARSET, 0x7B80},
                 {HANGUL_CHARSET, 0xAC00},    {CHINESEBIG5_CHARSET, 0x7E41}};
  std::vector<font_family_info> out;
  fontconfig_ready();
  // An empty pattern matches every installed font; the object set limits which properties come
  // back.
  pattern_ptr pattern(FcPatternCreate());
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_FONTFORMAT, FC_CHARSET, nullptr);
  FcFontSet* set = FcFontList(nullptr, pattern.get(), objects);
  FcObjectSetDestroy(objects);
  if (!set) return out;
  std::map<std::string, size_t> seen;
  for (int i = 0; i < set->nfont; ++i) {
    FcChar8* family = nullptr;
    if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family) != FcResultMatch) continue;
    std::string name = reinterpret_cast<const char*>(family);
    FcChar8* format = nullptr;
    // CFF outlines count as TrueType here. A missing or different format clears the flag for the
    // whole family, since the faces' results are combined with "and" below.
    bool truetype = FcPatternGetString(set->fonts[i], FC_FONTFORMAT, 0, &format) == FcResultMatch &&
                    (std::strcmp(reinterpret_cast<const char*>(format), "TrueType") == 0 ||
                     std::strcmp(reinterpret_cast<const char*>(format), "CFF") == 0);
    FcCharSet* chars = nullptr;
    // chars stays null if the font lists no coverage, and the face then adds no charsets.
    FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &chars);
    // Maps a family to its position in out, so the several faces of one family merge into one
    // entry. A position stays valid when out grows, where a pointer might not.
    auto [it, fresh] = seen.emplace(name, out.size());
    if (fresh) {
      font_family_info info;
      info.name = utf16_of(name);
      out.push_back(std::move(info));
    }
    font_family_info& info = out[it->second];
    info.truetype = info.truetype && truetype;
    for (const auto& s : samples) {
      if (chars && FcCharSetHasChar(chars, s.sample) &&
          std::find(info.charsets.begin(), info.charsets.end(), s.charset) == info.charsets.end())
        info.charsets.push_back(s.charset);
    }
  }
  // The family, format and charset pointers above all borrow from the set, so it is released only
  // after the loop.
  FcFontSetDestroy(set);
  // Sorting comes last because it would upset the positions held in seen. The order is by UTF-16
  // code unit, so capitals come before small letters.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return out;
}

}  // namespace orx::platform::gdi

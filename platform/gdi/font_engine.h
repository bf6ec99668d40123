// Fonts realised from a LOGFONT: FreeType faces found through fontconfig
// (with the Windows UI face names mapped to an installed sans face and a
// fallback face for characters the face lacks), and the layer's test font,
// whose every glyph is a block of fixed size so that layouts are exact.
#pragma once

#include "platform/gdi/gdi_internal.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orx::platform::gdi {

// The face name that selects the test font.
inline constexpr char16_t kTestFontFace[] = u"Orx Test Fixed";

// Coverage of one device pixel (0..255) while drawing a glyph.
using coverage_sink = std::function<void(LONG x, LONG y, uint8_t coverage)>;

class realized_font {
 public:
  virtual ~realized_font() = default;
  const TEXTMETRICW& metrics() const { return metrics_; }
  // Advance of a code point in logical units.
  virtual int advance(char32_t c) = 0;
  // Draws a glyph whose baseline origin lies at device (x, y); m maps
  // logical offsets to device offsets (m[0] m[1] / m[2] m[3] as in XFORM).
  virtual void draw(char32_t c, double x, double y, const double m[4], const coverage_sink& out) = 0;
  // Underline offset below the baseline and thickness, logical units.
  virtual int underline_position() const { return 1; }
  virtual int underline_thickness() const { return 1; }
  std::u16string face_name;  // the name the font was asked for

 protected:
  TEXTMETRICW metrics_{};
};

// The realised font for a LOGFONT (cached; never null).
std::shared_ptr<realized_font> realize_font(const LOGFONTW& logfont);

// Installed families for enumeration: name, TrueType or not, and the
// charsets whose characters the family covers.
struct font_family_info {
  std::u16string name;
  bool truetype = true;
  std::vector<BYTE> charsets;
};
std::vector<font_family_info> installed_families();

// Code points of a UTF-16 text.
std::u32string code_points(const char16_t* text, size_t length);

}  // namespace orx::platform::gdi

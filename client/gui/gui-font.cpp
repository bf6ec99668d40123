/*
 * Holds one process-wide font handle behind a mutex, creating the default on the first request and
 * swapping it when the application supplies another. The default's height comes from the same
 * conversion that is offered to callers, so sizes agree. The enumeration callback picks a usable
 * face for a font the caller then creates.
 */
#include "client/gui/gui-font.h"

#include "vora-rpt/core/kstd-string.h"
#include "vora-rpt/core/kstd-text.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>

#include "client/gui/gui-log.h"

namespace {

struct font_holder {
  std::mutex lock;
  HFONT font = nullptr;
};

font_holder& holder() {
  static font_holder instance;
  return instance;
}

int screen_dpi() {
  HDC screen = GetDC(nullptr);
  int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : 96;
}

HFONT default_dialog_font() {
  LOGFONTW font{};
  font.lfHeight = gui_font_height(100);
  font.lfWeight = FW_DONTCARE;
  font.lfCharSet = DEFAULT_CHARSET;
  const std::u16string face = u"MS Shell Dlg";
  // The copy brings no terminator; the zero-initialised structure supplies it.
  std::copy(face.begin(), face.end(), font.lfFaceName);
  return CreateFontIndirectW(&font);
}

std::string wide_field(const WCHAR* text, std::size_t size) {
  // The search is bounded by the field's size, so a field without a terminator is taken whole.
  return kstd::wide_to_utf8(std::u16string(text, std::find(text, text + size, u'\0')));
}

}  // namespace

HFONT gui_font() {
  font_holder& h = holder();
  std::lock_guard<std::mutex> hold(h.lock);
  if (h.font == nullptr) h.font = default_dialog_font();
  return h.font;
}

// Takes ownership of the font. A different handle returned earlier by gui_font() is deleted here,
// so whoever kept it must fetch the new one. Passing null makes the next gui_font() create the
// default again.
void replace_gui_font(HFONT font) {
  HFONT previous;
  {
    font_holder& h = holder();
    std::lock_guard<std::mutex> hold(h.lock);
    previous = h.font;
    h.font = font;
  }
  if (previous != nullptr && previous != font) DeleteObject(previous);
}

int gui_font_height(int factor_percent) {
  HDC screen = GetDC(nullptr);
  // At 96 dpi and 100 percent this is 800 * 96 / 7200 = 10.67, rounded to 11, so the result is -11
  // in the screen's default mapping mode. The negative sign asks for character height rather than
  // cell height.
  int pixels = MulDiv(8 * factor_percent, GetDeviceCaps(screen, LOGPIXELSY), 72 * 100);
  POINT points[2] = {{0, 0}, {0, pixels}};
  DPtoLP(screen, points, 2);
  ReleaseDC(nullptr, screen);
  return -std::abs(points[1].y - points[0].y);
}

// The inverse at 96 dpi: 11 * 72 / 96 = 8.25, rounded to 8.
int gui_font_point_size(int height) { return MulDiv(std::abs(height), 72, screen_dpi()); }

int CALLBACK font_enum_proc(const LOGFONTW* font, const TEXTMETRICW* metrics, DWORD font_type, LPARAM target) {
  const auto* full = reinterpret_cast<const ENUMLOGFONTEXW*>(font);
  // Returning 1 goes on to the next font; if none qualifies, the target keeps what the caller put
  // there.
  if (!(font_type & TRUETYPE_FONTTYPE) || full->elfFullName[0] == u'@' || font->lfCharSet == SYMBOL_CHARSET)
    return 1;
  (void)metrics;
  log_gui_string("font " + wide_field(full->elfFullName, LF_FULLFACESIZE) + " " +
                 wide_field(full->elfScript, LF_FACESIZE) + " " + wide_field(font->lfFaceName, LF_FACESIZE) + " " +
                 kstd::to_string(font->lfHeight) + " " + kstd::to_string(int{font->lfCharSet}) + " " +
                 kstd::to_string(int{font->lfPitchAndFamily}));
  auto* chosen = reinterpret_cast<LOGFONTW*>(target);
  std::copy(std::begin(font->lfFaceName), std::end(font->lfFaceName), chosen->lfFaceName);
  chosen->lfCharSet = font->lfCharSet;
  return 0;
}

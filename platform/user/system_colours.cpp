// The system colours (the classic scheme, its face the layer's light gray)
// and their brushes, made once and never freed.
#include <windows.h>

#include "platform/gdi/gdi_internal.h"

#include <array>

namespace orx::platform::user {
namespace {

constexpr int colour_count = COLOR_MENUBAR + 1;

constexpr std::array<COLORREF, colour_count> classic_colours = {
    RGB(192, 192, 192),  // COLOR_SCROLLBAR
    RGB(0, 128, 128),    // COLOR_BACKGROUND
    RGB(0, 84, 166),     // COLOR_ACTIVECAPTION, as the frame draws it
    RGB(128, 128, 128),  // COLOR_INACTIVECAPTION
    RGB(192, 192, 192),  // COLOR_MENU
    RGB(255, 255, 255),  // COLOR_WINDOW
    RGB(0, 0, 0),        // COLOR_WINDOWFRAME
    RGB(0, 0, 0),        // COLOR_MENUTEXT
    RGB(0, 0, 0),        // COLOR_WINDOWTEXT
    RGB(255, 255, 255),  // COLOR_CAPTIONTEXT
    RGB(192, 192, 192),  // COLOR_ACTIVEBORDER
    RGB(192, 192, 192),  // COLOR_INACTIVEBORDER
    RGB(128, 128, 128),  // COLOR_APPWORKSPACE
    RGB(0, 0, 128),      // COLOR_HIGHLIGHT
    RGB(255, 255, 255),  // COLOR_HIGHLIGHTTEXT
    RGB(192, 192, 192),  // COLOR_BTNFACE
    RGB(128, 128, 128),  // COLOR_BTNSHADOW
    RGB(128, 128, 128),  // COLOR_GRAYTEXT
    RGB(0, 0, 0),        // COLOR_BTNTEXT
    RGB(192, 192, 192),  // COLOR_INACTIVECAPTIONTEXT
    RGB(255, 255, 255),  // COLOR_BTNHIGHLIGHT
    RGB(0, 0, 0),        // COLOR_3DDKSHADOW
    RGB(223, 223, 223),  // COLOR_3DLIGHT
    RGB(0, 0, 0),        // COLOR_INFOTEXT
    RGB(255, 255, 225),  // COLOR_INFOBK
    RGB(192, 192, 192),  // 25, unused
    RGB(0, 0, 255),      // COLOR_HOTLIGHT
    RGB(16, 132, 208),   // COLOR_GRADIENTACTIVECAPTION
    RGB(181, 181, 181),  // COLOR_GRADIENTINACTIVECAPTION
    RGB(0, 0, 128),      // COLOR_MENUHILIGHT
    RGB(192, 192, 192),  // COLOR_MENUBAR
};

bool known(int index) { return index >= 0 && index < colour_count; }

// One brush per colour, marked as the system's so DeleteObject keeps it.
const std::array<HBRUSH, colour_count>& brushes() {
  static const auto table = [] {
    std::array<HBRUSH, colour_count> made{};
    for (int i = 0; i < colour_count; ++i) {
      made[static_cast<size_t>(i)] = CreateSolidBrush(classic_colours[static_cast<size_t>(i)]);
      auto brush = handle_table::instance().get_as<gdi::gdi_object>(
          reinterpret_cast<uintptr_t>(made[static_cast<size_t>(i)]));
      if (brush) brush->stock = true;
    }
    return made;
  }();
  return table;
}

}  // namespace
}  // namespace orx::platform::user

using namespace orx::platform::user;

DWORD WINAPI GetSysColor(int index) { return known(index) ? classic_colours[static_cast<size_t>(index)] : 0; }

HBRUSH WINAPI GetSysColorBrush(int index) { return known(index) ? brushes()[static_cast<size_t>(index)] : nullptr; }

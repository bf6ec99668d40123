// Screen size and system metrics.
#include "platform/user/screen.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace orx::platform::user {

namespace {
// A setting counts only if both numbers parse and lie within 64 to 16384; otherwise the whole
// default stands. "800x600" is taken, while "32x600" gives 1024x768, not a mixture.
SIZE size_from_environment() {
  SIZE size{1024, 768};
  if (const char* text = std::getenv("ORX_SCREEN_SIZE")) {
    int w = 0, h = 0;
    if (std::sscanf(text, "%dx%d", &w, &h) == 2 && w >= 64 && h >= 64 && w <= 16384 && h <= 16384) size = SIZE{w, h};
  }
  return size;
}

// Width and height share one atomic value, so a reader can't see the new width with the old
// height. The environment is read once, on first use.
std::atomic<uint64_t>& packed_size() {
  static std::atomic<uint64_t> packed = [] {
    SIZE s = size_from_environment();
    return (static_cast<uint64_t>(static_cast<uint32_t>(s.cx)) << 32) | static_cast<uint32_t>(s.cy);
  }();
  return packed;
}
}  // namespace

// The width is in the upper 32 bits: 1024x768 is held as 0x400 above 0x300.
SIZE screen_size() {
  uint64_t v = packed_size().load();
  return SIZE{static_cast<LONG>(v >> 32), static_cast<LONG>(v & 0xFFFFFFFFu)};
}

void set_screen_size(SIZE size) {
  // Going through uint32_t keeps a sign extension of the height from overwriting the width. The
  // limits for the environment setting are not applied here.
  packed_size().store((static_cast<uint64_t>(static_cast<uint32_t>(size.cx)) << 32) | static_cast<uint32_t>(size.cy));
}

}  // namespace orx::platform::user

using orx::platform::user::screen_size;

int WINAPI GetSystemMetrics(int index) {
  SIZE s = screen_size();
  switch (index) {
    case SM_CXSCREEN:
    case SM_CXVIRTUALSCREEN:
    case SM_CXFULLSCREEN:
    case SM_CXMAXIMIZED: return s.cx;
    case SM_CYSCREEN:
    case SM_CYVIRTUALSCREEN:
    case SM_CYMAXIMIZED: return s.cy;
    // Leaves out a caption's height, the same 20 as SM_CYCAPTION: 768 gives 748.
    case SM_CYFULLSCREEN: return s.cy - 20;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL: return 17;
    case SM_CYCAPTION: return 20;
    case SM_CXBORDER:
    case SM_CYBORDER: return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME: return 3;
    case SM_CXFRAME:
    case SM_CYFRAME: return 4;
    case SM_CXEDGE:
    case SM_CYEDGE: return 2;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR: return 32;
    case SM_CXSMICON:
    case SM_CYSMICON: return 16;
    case SM_CYSMCAPTION: return 15;
    case SM_CXSMSIZE:
    case SM_CYSMSIZE: return 13;
    case SM_CXHTHUMB:
    case SM_CYVTHUMB: return 17;
    case SM_CYMENU: return 20;
    case SM_CXSIZE:
    case SM_CYSIZE: return 18;
    case SM_CXMIN: return 112;
    case SM_CYMIN: return 27;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK: return 4;
    case SM_CMONITORS: return 1;
    // An index not listed yields 0, with no error set.
    default: return 0;
  }
}

namespace {
BOOL system_parameters(UINT action, PVOID value) {
  // The work area is the full screen, with nothing reserved at its edges; other actions fail.
  if (action == SPI_GETWORKAREA && value != nullptr) {
    SIZE s = screen_size();
    *static_cast<RECT*>(value) = RECT{0, 0, s.cx, s.cy};
    return TRUE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}
}  // namespace

BOOL WINAPI SystemParametersInfoA(UINT action, UINT, PVOID value, UINT) { return system_parameters(action, value); }
BOOL WINAPI SystemParametersInfoW(UINT action, UINT, PVOID value, UINT) { return system_parameters(action, value); }
UINT WINAPI GetDoubleClickTime() { return 500; }

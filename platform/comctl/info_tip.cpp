/*
 * Shows a tip in a pop-up window that is created on first use and then kept. The text is stored as
 * the window's own text: show() sets it, measures it and places the window, and tip_proc reads it
 * back when painting. Measuring and painting share the font, the format flags and the margin, so
 * these must change together or the text will no longer fit.
 */
#include "platform/comctl/info_tip.h"

#include "platform/user/controls/standard_controls.h"
#include "platform/user/window_text.h"
#include "platform/user/controls/solid_fill.h"

#include <mutex>

namespace orx::platform {
namespace {

constexpr const char16_t* tip_class = u"orx_info_tip";
constexpr COLORREF tip_back = 0x00E1FFFF, tip_text = 0x00000000;
constexpr int margin = 3;
constexpr UINT text_format = DT_LEFT | DT_NOPREFIX | DT_EXPANDTABS;

HFONT tip_font() { return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)); }

LRESULT CALLBACK tip_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_NCHITTEST: return HTTRANSPARENT;  // the pointer stays the owner's
    case WM_MOUSEACTIVATE: return MA_NOACTIVATE;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(window, &ps);
      RECT area{};
      GetClientRect(window, &area);
      fill_solid(dc, area, tip_back);
      HGDIOBJ old_font = SelectObject(dc, tip_font());
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, tip_text);
      std::u16string text = window_text(window);
      RECT inside{area.left + margin, area.top + margin, area.right - margin, area.bottom - margin};
      DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &inside, text_format);
      SelectObject(dc, old_font);
      EndPaint(window, &ps);
      return 0;
    }
    default: return DefWindowProcW(window, message, wparam, lparam);
  }
}

void register_tip_class() {
  static std::once_flag once;
  std::call_once(once, [] {
    register_control_class(tip_class, tip_proc, 0, 0);
  });
}

SIZE measure(const std::u16string& text) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old_font = SelectObject(dc, tip_font());
  RECT extent{0, 0, 0, 0};
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &extent, text_format | DT_CALCRECT);
  SelectObject(dc, old_font);
  ReleaseDC(nullptr, dc);
  // The margins on both sides, plus 2 for the one-pixel border on each side: a text of 100 by 13
  // gives a window of 108 by 21.
  return SIZE{extent.right - extent.left + 2 * margin + 2, extent.bottom - extent.top + 2 * margin + 2};
}

}  // namespace

info_tip::~info_tip() {
  // Windows destroys an owned window along with its owner, so the handle kept here may be dead
  // already.
  if (window_ && IsWindow(window_)) DestroyWindow(window_);
}

void info_tip::show(HWND owner, POINT screen, const std::u16string& text) {
  if (text.empty()) {
    hide();
    return;
  }
  // A tip that went away with its owner is created anew. While the window lives, a different owner
  // passed in has no effect.
  if (!window_ || !IsWindow(window_)) {
    register_tip_class();
    // Created hidden and without a size; SetWindowPos below gives it both place and size and shows
    // it without activating it.
    window_ = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, tip_class, u"",
                              WS_POPUP | WS_BORDER, 0, 0, 0, 0, owner, nullptr, nullptr, nullptr);
    if (!window_) return;
  }
  SetWindowTextW(window_, text.c_str());
  SIZE size = measure(text);
  SetWindowPos(window_, HWND_TOPMOST, screen.x, screen.y, size.cx, size.cy, SWP_NOACTIVATE | SWP_SHOWWINDOW);
  // A new text of the same size would not cause a repaint by moving or sizing, so one is asked
  // for.
  InvalidateRect(window_, nullptr, TRUE);
}

void info_tip::hide() {
  if (window_ && IsWindow(window_) && IsWindowVisible(window_)) ShowWindow(window_, SW_HIDE);
}

bool info_tip::shown() const { return window_ && IsWindow(window_) && IsWindowVisible(window_); }

}  // namespace orx::platform

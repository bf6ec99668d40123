// The "Static" class: text aligned left, centred or right (with or without
// wrapping), owner-drawn statics, and hit tests that fall through to the
// window beneath unless SS_NOTIFY asks for clicks.
#include <windows.h>

#include "platform/user/controls/standard_controls.h"

#include <algorithm>
#include <string>

#include <mutex>

namespace orx::platform {

void register_button_class();
void register_edit_class();
void register_scroll_bar_class();

namespace {

constexpr int extra_font = 0;

UINT text_format(DWORD style) {
  switch (style & SS_TYPEMASK) {
    case SS_CENTER: return DT_CENTER | DT_WORDBREAK;
    case SS_RIGHT: return DT_RIGHT | DT_WORDBREAK;
    case SS_LEFTNOWORDWRAP:
    case SS_SIMPLE: return DT_LEFT | DT_SINGLELINE;
    default: return DT_LEFT | DT_WORDBREAK;
  }
}

void paint(HWND window) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(window, &ps);
  RECT area{};
  GetClientRect(window, &area);
  auto style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
  if ((style & SS_TYPEMASK) == SS_OWNERDRAW) {
    DRAWITEMSTRUCT item{};
    item.CtlType = ODT_STATIC;
    item.CtlID = static_cast<UINT>(GetDlgCtrlID(window));
    item.itemAction = ODA_DRAWENTIRE;
    item.hwndItem = window;
    item.hDC = dc;
    item.rcItem = area;
    SendMessageW(GetParent(window), WM_DRAWITEM, item.CtlID, reinterpret_cast<LPARAM>(&item));
  } else if ((style & SS_TYPEMASK) <= SS_RIGHT || (style & SS_TYPEMASK) == SS_SIMPLE ||
             (style & SS_TYPEMASK) == SS_LEFTNOWORDWRAP) {
    auto font = reinterpret_cast<HFONT>(GetWindowLongPtrW(window, extra_font));
    HGDIOBJ old_font = font ? SelectObject(dc, font) : nullptr;
    SetBkMode(dc, TRANSPARENT);
    int length = GetWindowTextLengthW(window);
    std::u16string text(static_cast<size_t>(std::max(length, 0)) + 1, u'\0');
    int got = GetWindowTextW(window, text.data(), length + 1);
    UINT format = text_format(style) | ((style & SS_NOPREFIX) ? DT_NOPREFIX : 0);
    if (style & SS_ELLIPSISMASK) format = (format & ~DT_WORDBREAK) | DT_SINGLELINE | DT_END_ELLIPSIS;
    DrawTextW(dc, text.c_str(), std::max(got, 0), &area, format);
    if (old_font) SelectObject(dc, old_font);
  }
  EndPaint(window, &ps);
}

LRESULT CALLBACK static_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_NCHITTEST:
      if (!(GetWindowLongW(window, GWL_STYLE) & SS_NOTIFY)) return HTTRANSPARENT;
      return DefWindowProcW(window, message, wparam, lparam);
    case WM_GETDLGCODE:
      return DLGC_STATIC;
    case WM_LBUTTONDOWN:
      if (GetWindowLongW(window, GWL_STYLE) & SS_NOTIFY) {
        SendMessageW(GetParent(window), WM_COMMAND, MAKELONG(GetDlgCtrlID(window), STN_CLICKED),
                     reinterpret_cast<LPARAM>(window));
      }
      return 0;
    case WM_SETFONT:
      SetWindowLongPtrW(window, extra_font, static_cast<LONG_PTR>(wparam));
      if (lparam) InvalidateRect(window, nullptr, TRUE);
      return 0;
    case WM_GETFONT:
      return GetWindowLongPtrW(window, extra_font);
    case WM_PAINT:
      paint(window);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace

void register_standard_controls() {
  static std::once_flag once;
  std::call_once(once, [] {
    register_button_class();
    register_edit_class();
    register_list_box_classes();
    register_combo_box_class();
    register_scroll_bar_class();
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = static_proc;
    wc.cbWndExtra = static_cast<int>(sizeof(LONG_PTR));
    wc.lpszClassName = u"Static";
    RegisterClassExW(&wc);
  });
}

}  // namespace orx::platform

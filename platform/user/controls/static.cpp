// The "Static" class: text aligned left, centred or right (with or without
// wrapping), icons and bitmaps (named by the template's text or set with
// STM_SETIMAGE), owner-drawn statics, and hit tests that fall through to the
// window beneath unless SS_NOTIFY asks for clicks.
#include <windows.h>

#include "platform/user/controls/control_image.h"
#include "platform/user/controls/standard_controls.h"
#include "platform/user/controls/parent_colours.h"
#include "platform/user/controls/parent_command.h"
#include "platform/user/window_text.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>

namespace orx::platform {

void register_button_class();
void register_edit_class();
void register_scroll_bar_class();

namespace {

constexpr int extra_font = 0;
constexpr int extra_image = static_cast<int>(sizeof(LONG_PTR));
// The image the control loaded itself from its module: freed with the
// control, unless STM_SETIMAGE handed it back, which makes it the caller's
// (as every previous image is), so that nobody frees it twice.
constexpr int extra_loaded = 2 * static_cast<int>(sizeof(LONG_PTR));
constexpr int extra_bytes = 3 * static_cast<int>(sizeof(LONG_PTR));

DWORD style_of(HWND window) { return static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)); }
DWORD type_of(HWND window) { return style_of(window) & SS_TYPEMASK; }

// The image type a static of this style shows, or nothing.
std::optional<UINT> image_type_for(DWORD type) {
  if (type == SS_ICON) return IMAGE_ICON;
  if (type == SS_BITMAP) return IMAGE_BITMAP;
  return std::nullopt;
}

UINT text_format(DWORD style) {
  switch (style & SS_TYPEMASK) {
    case SS_CENTER: return DT_CENTER | DT_WORDBREAK;
    case SS_RIGHT: return DT_RIGHT | DT_WORDBREAK;
    case SS_LEFTNOWORDWRAP:
    case SS_SIMPLE: return DT_LEFT | DT_SINGLELINE;
    default: return DT_LEFT | DT_WORDBREAK;
  }
}

bool is_text_type(DWORD type) {
  return type <= SS_RIGHT || type == SS_SIMPLE || type == SS_LEFTNOWORDWRAP;
}

// The control takes the image's size unless the style keeps the control's:
// the image centred (SS_CENTERIMAGE), stretched (SS_REALSIZECONTROL) or at
// its own size, clipped (SS_REALSIZEIMAGE).
void fit_to_image(HWND window, HANDLE image, UINT type) {
  DWORD style = style_of(window);
  if (!image || (style & (SS_CENTERIMAGE | SS_REALSIZECONTROL | SS_REALSIZEIMAGE))) return;
  SIZE size = control_image_size(image, type);
  if (size.cx <= 0 || size.cy <= 0) return;
  RECT outer{}, inner{};
  GetWindowRect(window, &outer);
  GetClientRect(window, &inner);
  int frame_cx = (outer.right - outer.left) - (inner.right - inner.left);
  int frame_cy = (outer.bottom - outer.top) - (inner.bottom - inner.top);
  SetWindowPos(window, nullptr, 0, 0, size.cx + frame_cx, size.cy + frame_cy,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Returns the previous image; the caller checked the type against the style.
HANDLE set_image(HWND window, HANDLE image, UINT type) {
  auto previous = reinterpret_cast<HANDLE>(GetWindowLongPtrW(window, extra_image));
  if (previous && previous == reinterpret_cast<HANDLE>(GetWindowLongPtrW(window, extra_loaded))) {
    SetWindowLongPtrW(window, extra_loaded, 0);
  }
  SetWindowLongPtrW(window, extra_image, reinterpret_cast<LONG_PTR>(image));
  fit_to_image(window, image, type);
  InvalidateRect(window, nullptr, TRUE);
  return previous;
}

// The template's text names the image in the control's module: "\xFFFF"
// and an ordinal, or a resource name.
void load_named_image(HWND window, const CREATESTRUCTW& create) {
  auto type = image_type_for(create.style & SS_TYPEMASK);
  if (!type || !create.lpszName || !create.lpszName[0]) return;
  LPCWSTR name = create.lpszName;
  bool ordinal = name[0] == 0xFFFF;
  if (ordinal) name = MAKEINTRESOURCEW(name[1]);
  UINT size_flags = (*type == IMAGE_ICON && !(create.style & SS_REALSIZEIMAGE)) ? LR_DEFAULTSIZE : 0;
  HANDLE image = LoadImageW(create.hInstance, name, *type, 0, 0, size_flags);
  // The system's own icons (IDI_*) belong to no module of the program.
  if (!image && ordinal && *type == IMAGE_ICON && create.hInstance) {
    image = LoadImageW(nullptr, name, *type, 0, 0, size_flags);
  }
  if (!image) return;
  SetWindowLongPtrW(window, extra_loaded, reinterpret_cast<LONG_PTR>(image));
  set_image(window, image, *type);
}

void destroy_loaded_image(HWND window) {
  auto loaded = reinterpret_cast<HANDLE>(GetWindowLongPtrW(window, extra_loaded));
  if (!loaded) return;
  if (type_of(window) == SS_ICON) {
    DestroyIcon(static_cast<HICON>(loaded));
  } else {
    DeleteObject(loaded);
  }
  SetWindowLongPtrW(window, extra_loaded, 0);
}

void paint_image(HWND window, HDC dc, const RECT& area) {
  auto type = image_type_for(type_of(window));
  auto image = reinterpret_cast<HANDLE>(GetWindowLongPtrW(window, extra_image));
  if (!type) return;
  // What the image leaves uncovered shows the parent's static background.
  if (HBRUSH brush = parent_colours(window, dc, WM_CTLCOLORSTATIC)) FillRect(dc, &area, brush);
  if (!image) return;
  DWORD style = style_of(window);
  SIZE size = control_image_size(image, *type);
  RECT place{area.left, area.top, area.left + size.cx, area.top + size.cy};
  if (style & SS_REALSIZECONTROL) {
    place = area;
  } else if (style & SS_CENTERIMAGE) {
    int x = area.left + (area.right - area.left - size.cx) / 2;
    int y = area.top + (area.bottom - area.top - size.cy) / 2;
    place = RECT{x, y, x + size.cx, y + size.cy};
  }
  draw_control_image(dc, image, *type, place, false);
}

void paint_text(HWND window, HDC dc, RECT area) {
  DWORD style = style_of(window);
  auto font = reinterpret_cast<HFONT>(GetWindowLongPtrW(window, extra_font));
  HGDIOBJ old_font = font ? SelectObject(dc, font) : nullptr;
  // The parent's colours: its text colour on its brush.
  if (HBRUSH brush = parent_colours(window, dc, WM_CTLCOLORSTATIC)) FillRect(dc, &area, brush);
  SetBkMode(dc, TRANSPARENT);
  std::u16string text = window_text(window);
  UINT format = text_format(style) | ((style & SS_NOPREFIX) ? DT_NOPREFIX : 0);
  if (style & SS_ELLIPSISMASK) format = (format & ~DT_WORDBREAK) | DT_SINGLELINE | DT_END_ELLIPSIS;
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &area, format);
  if (old_font) SelectObject(dc, old_font);
}

void paint(HWND window) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(window, &ps);
  RECT area{};
  GetClientRect(window, &area);
  DWORD type = type_of(window);
  if (type == SS_OWNERDRAW) {
    DRAWITEMSTRUCT item{};
    item.CtlType = ODT_STATIC;
    item.CtlID = static_cast<UINT>(GetDlgCtrlID(window));
    item.itemAction = ODA_DRAWENTIRE;
    item.hwndItem = window;
    item.hDC = dc;
    item.rcItem = area;
    SendMessageW(GetParent(window), WM_DRAWITEM, item.CtlID, reinterpret_cast<LPARAM>(&item));
  } else if (image_type_for(type)) {
    paint_image(window, dc, area);
  } else if (is_text_type(type)) {
    paint_text(window, dc, area);
  }
  EndPaint(window, &ps);
}

void notify(HWND window, WORD code) {
  if (!(style_of(window) & SS_NOTIFY)) return;
  send_command_to_parent(window, code);
}

LRESULT CALLBACK static_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE:
      load_named_image(window, *reinterpret_cast<CREATESTRUCTW*>(lparam));
      return 0;
    case WM_NCDESTROY:
      destroy_loaded_image(window);
      return DefWindowProcW(window, message, wparam, lparam);
    case WM_NCHITTEST:
      if (!(style_of(window) & SS_NOTIFY)) return HTTRANSPARENT;
      return DefWindowProcW(window, message, wparam, lparam);
    case WM_GETDLGCODE:
      return DLGC_STATIC;
    case WM_LBUTTONDOWN:
      notify(window, STN_CLICKED);
      return 0;
    case WM_LBUTTONDBLCLK:
      notify(window, STN_DBLCLK);
      return 0;
    case STM_SETIMAGE: {
      auto type = image_type_for(type_of(window));
      UINT asked = static_cast<UINT>(wparam) == IMAGE_CURSOR ? IMAGE_ICON : static_cast<UINT>(wparam);
      if (!type || *type != asked) return 0;
      return reinterpret_cast<LRESULT>(set_image(window, reinterpret_cast<HANDLE>(lparam), *type));
    }
    case STM_GETIMAGE: {
      auto type = image_type_for(type_of(window));
      UINT asked = static_cast<UINT>(wparam) == IMAGE_CURSOR ? IMAGE_ICON : static_cast<UINT>(wparam);
      if (!type || *type != asked) return 0;
      return GetWindowLongPtrW(window, extra_image);
    }
    case STM_SETICON:
      if (type_of(window) != SS_ICON) return 0;
      return reinterpret_cast<LRESULT>(set_image(window, reinterpret_cast<HANDLE>(wparam), IMAGE_ICON));
    case STM_GETICON:
      if (type_of(window) != SS_ICON) return 0;
      return GetWindowLongPtrW(window, extra_image);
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
    register_control_class(u"Static", static_proc, extra_bytes, CS_DBLCLKS);
    register_control_class(u"#32770", DefDlgProcW, DLGWINDOWEXTRA, CS_DBLCLKS);
  });
}

}  // namespace orx::platform

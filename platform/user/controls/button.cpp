// The "Button" class: push, default push, check boxes (two and three
// states, automatic or not), radio buttons, group boxes and owner-drawn
// buttons; clicks by mouse (released inside), Space and BM_CLICK.
#include <windows.h>

#include "platform/user/controls/standard_controls.h"

#include <algorithm>
#include <string>

namespace orx::platform {
namespace {

constexpr int extra_check = 0;
constexpr int extra_state = static_cast<int>(sizeof(LONG_PTR));
constexpr int extra_font = 2 * static_cast<int>(sizeof(LONG_PTR));
constexpr COLORREF face_colour = 0x00C0C0C0;

UINT type_of(HWND button) { return static_cast<UINT>(GetWindowLongW(button, GWL_STYLE)) & BS_TYPEMASK; }

bool is_check_type(UINT type) {
  return type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE || type == BS_AUTO3STATE ||
         type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
}

LONG_PTR state_of(HWND button) { return GetWindowLongPtrW(button, extra_state); }

void set_state_bits(HWND button, LONG_PTR bits, bool on) {
  LONG_PTR state = state_of(button);
  LONG_PTR next = on ? (state | bits) : (state & ~bits);
  if (next == state) return;
  SetWindowLongPtrW(button, extra_state, next);
  InvalidateRect(button, nullptr, FALSE);
}

void set_check(HWND button, WPARAM check) {
  if (!is_check_type(type_of(button))) return;
  SetWindowLongPtrW(button, extra_check, static_cast<LONG_PTR>(check & 3));
  InvalidateRect(button, nullptr, FALSE);
}

void notify(HWND button, WORD code) {
  HWND parent = GetParent(button);
  if (parent) {
    SendMessageW(parent, WM_COMMAND, MAKELONG(GetDlgCtrlID(button), code), reinterpret_cast<LPARAM>(button));
  }
}

// An automatic radio button checks itself and clears the others of its group.
void check_radio_in_group(HWND button) {
  HWND parent = GetParent(button);
  if (!parent) return;
  HWND first = button;
  for (HWND w = button; w; w = GetWindow(w, GW_HWNDPREV)) {
    first = w;
    if (GetWindowLongW(w, GWL_STYLE) & WS_GROUP) break;
  }
  for (HWND w = first; w; w = GetWindow(w, GW_HWNDNEXT)) {
    if (w != first && (GetWindowLongW(w, GWL_STYLE) & WS_GROUP)) break;
    if (w != button && type_of(w) == BS_AUTORADIOBUTTON) SendMessageW(w, BM_SETCHECK, BST_UNCHECKED, 0);
  }
  SendMessageW(button, BM_SETCHECK, BST_CHECKED, 0);
}

void click(HWND button) {
  switch (type_of(button)) {
    case BS_AUTOCHECKBOX:
      set_check(button, GetWindowLongPtrW(button, extra_check) == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED);
      break;
    case BS_AUTO3STATE:
      set_check(button, static_cast<WPARAM>((GetWindowLongPtrW(button, extra_check) + 1) % 3));
      break;
    case BS_AUTORADIOBUTTON:
      check_radio_in_group(button);
      break;
    default:
      break;
  }
  notify(button, BN_CLICKED);
}

UINT dialog_code_of(HWND button) {
  switch (type_of(button)) {
    case BS_DEFPUSHBUTTON: return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
    case BS_PUSHBUTTON:
    case BS_OWNERDRAW: return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON: return DLGC_BUTTON | DLGC_RADIOBUTTON;
    case BS_GROUPBOX: return DLGC_STATIC;
    default: return DLGC_BUTTON;
  }
}

std::u16string text_of(HWND window) {
  int length = GetWindowTextLengthW(window);
  std::u16string text(static_cast<size_t>(std::max(length, 0)) + 1, u'\0');
  int got = GetWindowTextW(window, text.data(), length + 1);
  text.resize(static_cast<size_t>(std::max(got, 0)));
  return text;
}

void paint_owner_drawn(HWND button, HDC dc, const RECT& area) {
  DRAWITEMSTRUCT item{};
  item.CtlType = ODT_BUTTON;
  item.CtlID = static_cast<UINT>(GetDlgCtrlID(button));
  item.itemAction = ODA_DRAWENTIRE;
  LONG_PTR state = state_of(button);
  if (state & BST_PUSHED) item.itemState |= ODS_SELECTED;
  if (state & BST_FOCUS) item.itemState |= ODS_FOCUS;
  if (!IsWindowEnabled(button)) item.itemState |= ODS_DISABLED;
  item.hwndItem = button;
  item.hDC = dc;
  item.rcItem = area;
  SendMessageW(GetParent(button), WM_DRAWITEM, item.CtlID, reinterpret_cast<LPARAM>(&item));
}

void paint(HWND button) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(button, &ps);
  RECT area{};
  GetClientRect(button, &area);
  UINT type = type_of(button);
  if (type == BS_OWNERDRAW) {
    paint_owner_drawn(button, dc, area);
    EndPaint(button, &ps);
    return;
  }
  HBRUSH face = CreateSolidBrush(face_colour);
  FillRect(dc, &area, face);
  DeleteObject(face);
  auto font = reinterpret_cast<HFONT>(GetWindowLongPtrW(button, extra_font));
  HGDIOBJ old_font = font ? SelectObject(dc, font) : nullptr;
  SetBkMode(dc, TRANSPARENT);
  std::u16string text = text_of(button);
  LONG_PTR state = state_of(button);
  RECT label = area;
  if (is_check_type(type)) {
    RECT box{area.left, area.top + (area.bottom - area.top - 13) / 2, area.left + 13, 0};
    box.bottom = box.top + 13;
    UINT kind = (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) ? DFCS_BUTTONRADIO : DFCS_BUTTONCHECK;
    LONG_PTR check = GetWindowLongPtrW(button, extra_check);
    DrawFrameControl(dc, &box, DFC_BUTTON, kind | (check ? DFCS_CHECKED : 0));
    label.left += 17;
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &label, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
  } else if (type == BS_GROUPBOX) {
    RECT frame = area;
    frame.top += 6;
    DrawEdge(dc, &frame, EDGE_ETCHED, BF_RECT);
    label.left += 8;
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &label, DT_LEFT | DT_SINGLELINE);
  } else {
    RECT edge = area;
    if (type == BS_DEFPUSHBUTTON) {
      HBRUSH black = CreateSolidBrush(0);
      FrameRect(dc, &edge, black);
      DeleteObject(black);
      edge.left += 1;
      edge.top += 1;
      edge.right -= 1;
      edge.bottom -= 1;
    }
    DrawEdge(dc, &edge, (state & BST_PUSHED) ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
    UINT format = DT_CENTER | DT_VCENTER | ((GetWindowLongW(button, GWL_STYLE) & BS_MULTILINE) ? DT_WORDBREAK : DT_SINGLELINE);
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &label, format);
  }
  if (state & BST_FOCUS) {
    RECT focus{area.left + 3, area.top + 3, area.right - 3, area.bottom - 3};
    DrawFocusRect(dc, &focus);
  }
  if (old_font) SelectObject(dc, old_font);
  EndPaint(button, &ps);
}

bool point_inside(HWND button, LPARAM lparam) {
  RECT area{};
  GetClientRect(button, &area);
  POINT p{static_cast<SHORT>(LOWORD(lparam)), static_cast<SHORT>(HIWORD(lparam))};
  return PtInRect(&area, p) != 0;
}

LRESULT CALLBACK button_proc(HWND button, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_GETDLGCODE:
      return dialog_code_of(button);
    case BM_GETCHECK:
      return GetWindowLongPtrW(button, extra_check);
    case BM_SETCHECK:
      set_check(button, wparam);
      return 0;
    case BM_GETSTATE:
      return GetWindowLongPtrW(button, extra_check) | state_of(button);
    case BM_SETSTATE:
      set_state_bits(button, BST_PUSHED, wparam != 0);
      return 0;
    case BM_SETSTYLE: {
      LONG style = GetWindowLongW(button, GWL_STYLE);
      SetWindowLongW(button, GWL_STYLE, static_cast<LONG>((style & ~BS_TYPEMASK) | (wparam & BS_TYPEMASK)));
      if (lparam) InvalidateRect(button, nullptr, FALSE);
      return 0;
    }
    case BM_CLICK:
      click(button);
      return 0;
    case WM_LBUTTONDOWN:
      SetCapture(button);
      SetFocus(button);
      set_state_bits(button, BST_PUSHED, true);
      return 0;
    case WM_MOUSEMOVE:
      if (GetCapture() == button) set_state_bits(button, BST_PUSHED, point_inside(button, lparam));
      return 0;
    case WM_LBUTTONUP: {
      if (GetCapture() != button) return 0;
      bool inside = point_inside(button, lparam);
      ReleaseCapture();
      set_state_bits(button, BST_PUSHED, false);
      if (inside) click(button);
      return 0;
    }
    case WM_KEYDOWN:
      if (wparam == VK_SPACE) set_state_bits(button, BST_PUSHED, true);
      return 0;
    case WM_KEYUP:
      if (wparam == VK_SPACE && (state_of(button) & BST_PUSHED)) {
        set_state_bits(button, BST_PUSHED, false);
        click(button);
      }
      return 0;
    case WM_SETFOCUS:
      set_state_bits(button, BST_FOCUS, true);
      return 0;
    case WM_KILLFOCUS:
      set_state_bits(button, BST_FOCUS | BST_PUSHED, false);
      return 0;
    case WM_SETFONT:
      SetWindowLongPtrW(button, extra_font, static_cast<LONG_PTR>(wparam));
      if (lparam) InvalidateRect(button, nullptr, FALSE);
      return 0;
    case WM_GETFONT:
      return GetWindowLongPtrW(button, extra_font);
    case WM_PAINT:
      paint(button);
      return 0;
    default:
      return DefWindowProcW(button, message, wparam, lparam);
  }
}

}  // namespace

void register_button_class() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = button_proc;
  wc.cbWndExtra = 3 * static_cast<int>(sizeof(LONG_PTR));
  wc.lpszClassName = u"Button";
  RegisterClassExW(&wc);
}

}  // namespace orx::platform

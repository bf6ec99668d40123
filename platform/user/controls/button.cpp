// The "Button" class: push, default push, check boxes (two and three
// states, automatic or not, the box on the right with BS_LEFTTEXT, drawn as
// push buttons with BS_PUSHLIKE), radio buttons, group boxes and owner-drawn
// buttons; icons and bitmaps (BS_ICON, BS_BITMAP with BM_SETIMAGE), grayed
// when disabled; labels aligned by the BS_LEFT/RIGHT/TOP/BOTTOM bits and
// wrapped with BS_MULTILINE; clicks by mouse (released inside, a quick
// second one too), Space and BM_CLICK; BN_DOUBLECLICKED from owner-drawn and
// BS_NOTIFY buttons.
#include <windows.h>

#include "platform/user/controls/control_image.h"
#include "platform/user/controls/parent_colours.h"
#include "platform/user/controls/parent_command.h"
#include "platform/user/controls/standard_controls.h"
#include "platform/user/window_text.h"
#include "platform/user/controls/solid_fill.h"

#include <algorithm>
#include <string>

namespace orx::platform {
namespace {

// Runs the button control from its window procedure. Each button keeps its check mark, state bits,
// font and image in window extra bytes, while its kind is read afresh from the style bits, so
// BM_SETSTYLE can change it at any time. Input messages switch BST_PUSHED, and a completed press
// goes through click(), which updates the automatic kinds and then tells the parent. Changes store
// a value and invalidate; paint() later reads everything back and draws.
constexpr int extra_check = 0;
constexpr int extra_state = static_cast<int>(sizeof(LONG_PTR));
constexpr int extra_font = 2 * static_cast<int>(sizeof(LONG_PTR));
constexpr int extra_image = 3 * static_cast<int>(sizeof(LONG_PTR));
constexpr int extra_image_type = 4 * static_cast<int>(sizeof(LONG_PTR));
// Five slots of one LONG_PTR: at 8 bytes each, offsets 0 to 32 and 40 bytes in all, which
// register_button_class reserves. A new slot has to raise this total too.
constexpr int extra_bytes = 5 * static_cast<int>(sizeof(LONG_PTR));
constexpr COLORREF face_colour = 0x00C0C0C0, disabled_text_colour = 0x00808080;

UINT type_of(HWND button) { return static_cast<UINT>(GetWindowLongW(button, GWL_STYLE)) & BS_TYPEMASK; }

bool is_check_type(UINT type) {
  return type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE || type == BS_AUTO3STATE ||
         type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
}

LONG_PTR state_of(HWND button) { return GetWindowLongPtrW(button, extra_state); }

void set_state_bits(HWND button, LONG_PTR bits, bool on) {
  LONG_PTR state = state_of(button);
  LONG_PTR next = on ? (state | bits) : (state & ~bits);
  // Nothing changed, nothing to repaint: key repeat and mouse moves during a press would otherwise
  // redraw the button each time.
  if (next == state) return;
  SetWindowLongPtrW(button, extra_state, next);
  InvalidateRect(button, nullptr, FALSE);
}

void set_check(HWND button, WPARAM check) {
  if (!is_check_type(type_of(button))) return;
  // Two bits keep the value clear of BST_PUSHED (4) and BST_FOCUS (8), with which BM_GETSTATE
  // combines it: checked, pushed and focused give 1 | 4 | 8 = 13.
  SetWindowLongPtrW(button, extra_check, static_cast<LONG_PTR>(check & 3));
  InvalidateRect(button, nullptr, FALSE);
}

void notify(HWND button, WORD code) { send_command_to_parent(button, code); }

// An automatic radio button checks itself and clears the others of its group.
void check_radio_in_group(HWND button) {
  HWND parent = GetParent(button);
  if (!parent) return;
  HWND first = button;
  // Goes back to the nearest sibling with WS_GROUP, or to the first sibling when there is none.
  // With A (WS_GROUP), B, C and D (WS_GROUP), a click on C starts at A, and the loop below ends
  // before D.
  for (HWND w = button; w; w = GetWindow(w, GW_HWNDPREV)) {
    first = w;
    if (GetWindowLongW(w, GWL_STYLE) & WS_GROUP) break;
  }
  for (HWND w = first; w; w = GetWindow(w, GW_HWNDNEXT)) {
    if (w != first && (GetWindowLongW(w, GWL_STYLE) & WS_GROUP)) break;
    // A plain BM_SETCHECK: the others lose their mark without a BN_CLICKED of their own.
    if (w != button && type_of(w) == BS_AUTORADIOBUTTON) SendMessageW(w, BM_SETCHECK, BST_UNCHECKED, 0);
  }
  SendMessageW(button, BM_SETCHECK, BST_CHECKED, 0);
}

// The mark changes before BN_CLICKED goes out, so a handler that sends BM_GETCHECK gets the new
// value. Kinds that are not automatic only report, and the parent sets their mark. The notice
// comes last because its handler may destroy the button.
void click(HWND button) {
  switch (type_of(button)) {
    case BS_AUTOCHECKBOX:
      set_check(button, GetWindowLongPtrW(button, extra_check) == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED);
      break;
    case BS_AUTO3STATE:
      // Unchecked 0, checked 1, indeterminate 2, then round again: (2 + 1) % 3 = 0.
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

// The parent draws while the message is being sent: item lives on this stack and dc lasts only
// until paint() calls EndPaint, so neither may be kept. Each request is for the entire button,
// whatever changed.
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

// The label's place: the client area less the box of a check box or radio
// button (on the right with BS_LEFTTEXT).
struct button_layout {
  RECT box{};
  RECT label{};
};

// In an area 100 wide and 20 high the box starts at row (20 - 13) / 2 = 3 and spans columns 0 to
// 13, with the label from 17. With BS_LEFTTEXT the box spans 87 to 100 and the label ends at 83.
button_layout layout_of(HWND button, const RECT& area) {
  button_layout out;
  out.label = area;
  constexpr int box_size = 13, gap = 4;
  int top = area.top + (area.bottom - area.top - box_size) / 2;
  if (GetWindowLongW(button, GWL_STYLE) & BS_LEFTTEXT) {
    out.box = RECT{area.right - box_size, top, area.right, top + box_size};
    out.label.right = out.box.left - gap;
  } else {
    out.box = RECT{area.left, top, area.left + box_size, top + box_size};
    out.label.left = out.box.right + gap;
  }
  return out;
}

// The image of a BS_ICON or BS_BITMAP button, when it has one.
HANDLE shown_image(HWND button) {
  if (!(GetWindowLongW(button, GWL_STYLE) & (BS_ICON | BS_BITMAP))) return nullptr;
  return reinterpret_cast<HANDLE>(GetWindowLongPtrW(button, extra_image));
}

// Where the label or image goes in its rectangle: BS_LEFT/BS_RIGHT/BS_CENTER
// across (else the kind's own default), BS_TOP/BS_BOTTOM/BS_VCENTER down
// (else centred).
enum class place { start, centre, end };
struct alignment {
  place across;
  place down;
};

alignment alignment_of(HWND button, place default_across) {
  auto style = static_cast<DWORD>(GetWindowLongW(button, GWL_STYLE));
  alignment out{default_across, place::centre};
  // BS_CENTER is BS_LEFT and BS_RIGHT together, so it is both the mask and a value; no bit set
  // keeps the default. BS_VCENTER is built the same way and needs no case below, as down already
  // starts centred.
  switch (style & BS_CENTER) {
    case BS_LEFT: out.across = place::start; break;
    case BS_RIGHT: out.across = place::end; break;
    case BS_CENTER: out.across = place::centre; break;
    default: break;
  }
  switch (style & BS_VCENTER) {
    case BS_TOP: out.down = place::start; break;
    case BS_BOTTOM: out.down = place::end; break;
    default: break;
  }
  return out;
}

// The room is the space left over: 7 gives 0, 3 or 7. Content larger than its place makes it
// negative, which counts as 0, so the content starts at the near edge and runs over the far one.
int offset_in(place p, int room) {
  room = std::max(room, 0);
  return p == place::start ? 0 : p == place::centre ? room / 2 : room;
}

void draw_image(HWND button, HDC dc, HANDLE image, RECT label, alignment align, bool pushed) {
  auto type = static_cast<UINT>(GetWindowLongPtrW(button, extra_image_type));
  SIZE size = control_image_size(image, type);
  // A pressed image moves one pixel right and down: 32 pixels centred in 80 start at 24, or at 25
  // when pressed.
  int x = label.left + offset_in(align.across, label.right - label.left - size.cx) + (pushed ? 1 : 0);
  int y = label.top + offset_in(align.down, label.bottom - label.top - size.cy) + (pushed ? 1 : 0);
  draw_control_image(dc, image, type, RECT{x, y, x + size.cx, y + size.cy}, !IsWindowEnabled(button));
}

// One line, or with BS_MULTILINE words wrapped to the label's width, the
// block placed as the alignment says.
void draw_label(HWND button, HDC dc, const std::u16string& text, RECT label, alignment align) {
  if (!IsWindowEnabled(button)) SetTextColor(dc, disabled_text_colour);
  int length = static_cast<int>(text.size());
  UINT across = align.across == place::start ? DT_LEFT : align.across == place::centre ? DT_CENTER : DT_RIGHT;
  UINT lines = (GetWindowLongW(button, GWL_STYLE) & BS_MULTILINE) ? DT_WORDBREAK : DT_SINGLELINE;
  // DT_CALCRECT overwrites its rectangle, so it gets a copy. The height is measured because
  // DT_VCENTER works only for single lines: two lines of 16 in a height of 50 leave 18, so the
  // block starts 9 down.
  RECT measured = label;
  DrawTextW(dc, text.c_str(), length, &measured, across | lines | DT_CALCRECT);
  label.top += offset_in(align.down, static_cast<int>((label.bottom - label.top) - (measured.bottom - measured.top)));
  DrawTextW(dc, text.c_str(), length, &label, across | lines);
}

void draw_push_frame(HDC dc, RECT edge, bool is_default, bool sunken) {
  if (is_default) {
    HBRUSH black = CreateSolidBrush(0);
    FrameRect(dc, &edge, black);
    DeleteObject(black);
    InflateRect(&edge, -1, -1);
  }
  DrawEdge(dc, &edge, sunken ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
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
  bool push_like = is_check_type(type) && (GetWindowLongW(button, GWL_STYLE) & BS_PUSHLIKE);
  // The parent's colours: check boxes, radio buttons and group boxes stand
  // on its brush (WM_CTLCOLORSTATIC); push buttons keep their face and take
  // the text colour (WM_CTLCOLORBTN).
  bool on_parent = type == BS_GROUPBOX || (is_check_type(type) && !push_like);
  HBRUSH brush = parent_colours(button, dc, on_parent ? WM_CTLCOLORSTATIC : WM_CTLCOLORBTN);
  // Without a brush from the parent the plain face colour serves. This fill covers the whole
  // client area, so the invalidations elsewhere need not ask for erasing.
  if (on_parent && brush) FillRect(dc, &area, brush);
  else fill_solid(dc, area, face_colour);
  auto font = reinterpret_cast<HFONT>(GetWindowLongPtrW(button, extra_font));
  HGDIOBJ old_font = font ? SelectObject(dc, font) : nullptr;
  SetBkMode(dc, TRANSPARENT);
  std::u16string text = window_text(button);
  LONG_PTR state = state_of(button);
  LONG_PTR check = GetWindowLongPtrW(button, extra_check);
  bool pushed = (state & BST_PUSHED) != 0;
  HANDLE image = shown_image(button);
  if (type == BS_GROUPBOX) {
    RECT frame = area;
    frame.top += 6;
    DrawEdge(dc, &frame, EDGE_ETCHED, BF_RECT);
    RECT label = area;
    label.left += 8;
    if (!IsWindowEnabled(button)) SetTextColor(dc, disabled_text_colour);
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &label, DT_LEFT | DT_SINGLELINE);
  } else if (is_check_type(type) && !push_like) {
    button_layout parts = layout_of(button, area);
    UINT kind = (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) ? DFCS_BUTTONRADIO : DFCS_BUTTONCHECK;
    DrawFrameControl(dc, &parts.box, DFC_BUTTON, kind | (check ? DFCS_CHECKED : 0) | (pushed ? DFCS_PUSHED : 0));
    alignment align = alignment_of(button, place::start);
    if (image) {
      draw_image(button, dc, image, parts.label, align, false);
    } else {
      draw_label(button, dc, text, parts.label, align);
    }
  } else {
    // A push-like button that is checked stays down after the mouse button is released.
    bool sunken = pushed || (push_like && check == BST_CHECKED);
    draw_push_frame(dc, area, type == BS_DEFPUSHBUTTON, sunken);
    alignment align = alignment_of(button, place::centre);
    RECT inside{area.left + 4, area.top + 3, area.right - 4, area.bottom - 3};
    if (image) {
      draw_image(button, dc, image, area, align, sunken);
    } else {
      draw_label(button, dc, text, inside, align);
    }
  }
  if (state & BST_FOCUS) {
    RECT focus{area.left + 3, area.top + 3, area.right - 3, area.bottom - 3};
    // DrawFocusRect inverts pixels, so a second call would erase the first; it is drawn once, over
    // the freshly filled background.
    DrawFocusRect(dc, &focus);
  }
  if (old_font) SelectObject(dc, old_font);
  EndPaint(button, &ps);
}

// BM_SETIMAGE: any image is kept; BS_ICON or BS_BITMAP shows it.
HANDLE set_image(HWND button, UINT type, HANDLE image) {
  // The previous image goes back to the caller to dispose of, as nothing here deletes an image or
  // a font.
  auto previous = reinterpret_cast<HANDLE>(GetWindowLongPtrW(button, extra_image));
  SetWindowLongPtrW(button, extra_image, reinterpret_cast<LONG_PTR>(image));
  SetWindowLongPtrW(button, extra_image_type, static_cast<LONG_PTR>(type));
  InvalidateRect(button, nullptr, FALSE);
  return previous;
}

bool point_inside(HWND button, LPARAM lparam) {
  RECT area{};
  GetClientRect(button, &area);
  // With the mouse captured the pointer can be left of or above the button; the signed cast reads
  // a low word of 65531 as -5, not as a place far to the right.
  POINT p{static_cast<SHORT>(LOWORD(lparam)), static_cast<SHORT>(HIWORD(lparam))};
  return PtInRect(&area, p) != 0;
}

LRESULT CALLBACK button_proc(HWND button, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_NCHITTEST:
      // A group box lets clicks through to the buttons it frames.
      if (type_of(button) == BS_GROUPBOX) return HTTRANSPARENT;
      return DefWindowProcW(button, message, wparam, lparam);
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
      // Only the type changes (push and default push, as the dialog
      // manager moves the default); images, alignment and the rest stay.
      LONG style = GetWindowLongW(button, GWL_STYLE);
      SetWindowLongW(button, GWL_STYLE, static_cast<LONG>((style & ~BS_TYPEMASK) | (wparam & BS_TYPEMASK)));
      if (lparam) InvalidateRect(button, nullptr, FALSE);
      return 0;
    }
    case BM_SETIMAGE:
      if (wparam != IMAGE_BITMAP && wparam != IMAGE_ICON) return 0;
      return reinterpret_cast<LRESULT>(set_image(button, static_cast<UINT>(wparam), reinterpret_cast<HANDLE>(lparam)));
    case BM_GETIMAGE:
      if (static_cast<LONG_PTR>(wparam) != GetWindowLongPtrW(button, extra_image_type)) return 0;
      return GetWindowLongPtrW(button, extra_image);
    case WM_ENABLE:
      InvalidateRect(button, nullptr, FALSE);
      return 0;
    case BM_CLICK:
      click(button);
      return 0;
    case WM_LBUTTONDBLCLK:
      // The class takes double clicks: a quick second click is a second
      // press, except for the kinds that report double clicks.
      if (type_of(button) == BS_OWNERDRAW || (GetWindowLongW(button, GWL_STYLE) & BS_NOTIFY)) {
        // No capture is taken here, so the WM_LBUTTONUP that follows is ignored and the second
        // click sends no BN_CLICKED.
        notify(button, BN_DOUBLECLICKED);
        return 0;
      }
      [[fallthrough]];
    case WM_LBUTTONDOWN:
      // Capture brings moves and the release here even from outside the button; the mouse cases
      // below act only while it is held.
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
      // Capture and the pushed look are given up before click(), because the handler may open a
      // dialog, which needs the mouse, or destroy the button.
      ReleaseCapture();
      set_state_bits(button, BST_PUSHED, false);
      if (inside) click(button);
      return 0;
    }
    case WM_KEYDOWN:
      if (wparam == VK_SPACE) set_state_bits(button, BST_PUSHED, true);
      return 0;
    case WM_KEYUP:
      // Losing the focus clears BST_PUSHED, so Space released after that does not click.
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
  // Without CS_DBLCLKS no WM_LBUTTONDBLCLK would arrive, and a quick second click would come as an
  // ordinary WM_LBUTTONDOWN.
  register_control_class(u"Button", button_proc, extra_bytes, CS_DBLCLKS);
}

}  // namespace orx::platform

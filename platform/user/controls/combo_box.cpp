// The "ComboBox" class over combo_model: CBS_DROPDOWN (an Edit child) and
// CBS_DROPDOWNLIST (a drawn selection field), each with its list in a
// "ComboLBox" popup under the field, and CBS_SIMPLE (an Edit child over a
// list that is always shown). While the list is open the combo box
// holds the mouse capture: a click on an item chooses it, a click elsewhere
// cancels; the keyboard stays with the combo box (or its edit).
#include <windows.h>

#include "platform/user/controls/combo_model.h"
#include "platform/user/controls/list_box.h"
#include "platform/user/controls/parent_command.h"
#include "platform/user/window_text.h"
#include "platform/user/controls/standard_controls.h"
#include "platform/user/controls/solid_fill.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace orx::platform {
namespace {

constexpr COLORREF back_colour = 0x00FFFFFF, face_colour = 0x00C0C0C0, highlight_colour = 0x00800000,
                   highlight_text_colour = 0x00FFFFFF, disabled_text_colour = 0x00808080;
constexpr int edge = 2;             // the sunken frame around field and button
constexpr int field_padding = 8;    // field height over the item height
constexpr int edit_id = 1001;

struct combo_control {
  combo_control(combo_model::kind kind, bool sorted, bool strings) : model(kind, sorted), has_strings(strings) {}
  combo_model model;
  bool has_strings;
  std::unique_ptr<drop_down_list> list;
  HWND edit = nullptr;  // CBS_DROPDOWN
  WNDPROC edit_proc = nullptr;
  HFONT font = nullptr;
  int dropped_height = 0;  // the height asked for: field and open list
  int field_height = 0;
  int asked_field_height = 0;  // CB_SETITEMHEIGHT of the field; 0: from the font
  bool focused = false;    // the combo box or its edit has the focus
  bool pressed = false;    // the button is drawn pushed
  bool syncing = false;    // the edit's text is being set from the list
  bool list_scroll_bar = false;
  bool destroyed = false;  // WM_DESTROY has come
  bool simple = false;     // CBS_SIMPLE: the list is a child, always shown
};

combo_control* control_of(HWND combo) { return reinterpret_cast<combo_control*>(GetWindowLongPtrW(combo, 0)); }

DWORD style_of(HWND window) { return static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)); }

// Owner-drawn combo boxes keep no texts unless CBS_HASSTRINGS asks: their
// LPARAM is the item's data then, never read as a pointer.
bool keeps_strings(DWORD style) {
  return !(style & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) || (style & CBS_HASSTRINGS);
}

combo_model::kind kind_of(DWORD style) {
  return (style & 3) == CBS_DROPDOWNLIST ? combo_model::kind::drop_down_list : combo_model::kind::drop_down;
}

void notify(HWND combo, WORD code) { send_command_to_parent(combo, code); }

bool is_simple(HWND combo) { return (style_of(combo) & 3) == CBS_SIMPLE; }

RECT button_rect(HWND combo) {
  RECT area{};
  GetClientRect(combo, &area);
  int width = is_simple(combo) ? 0 : GetSystemMetrics(SM_CXVSCROLL);
  return RECT{std::max(area.left + edge, area.right - edge - width), area.top + edge, area.right - edge,
              area.bottom - edge};
}

RECT field_rect(HWND combo, const combo_control& c) {
  RECT area{};
  GetClientRect(combo, &area);
  LONG bottom = c.simple ? std::min<LONG>(area.bottom, c.field_height) : area.bottom;
  return RECT{area.left + edge, area.top + edge, button_rect(combo).left, bottom - edge};
}

POINT screen_point(HWND combo, LPARAM lparam) {
  POINT p{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
  ClientToScreen(combo, &p);
  return p;
}

// Where the open list goes: under the field, as wide as the combo box, as
// tall as the asked height allows (at least one row, no more rows than
// items); above the field when there is no room below.
RECT list_rect(HWND combo, const combo_control& c) {
  if (c.simple) {
    RECT shown{};
    if (c.list && c.list->window()) GetWindowRect(c.list->window(), &shown);
    return shown;
  }
  RECT field{};
  GetWindowRect(combo, &field);
  int row = c.list ? c.list->item_height() : 13;
  int room = std::max(1, (c.dropped_height - c.field_height - 2) / row);
  int rows = std::clamp(c.model.items().count(), 1, room);
  int height = rows * row + 2;
  RECT r{field.left, field.bottom, field.right, field.bottom + height};
  if (r.bottom > GetSystemMetrics(SM_CYSCREEN) && field.top - height >= 0) {
    r.top = field.top - height;
    r.bottom = field.top;
  }
  return r;
}

void show_selection(HWND combo, combo_control& c) {
  if (c.edit) {
    c.syncing = true;
    SetWindowTextW(c.edit, c.model.text().c_str());
    SendMessageW(c.edit, EM_SETSEL, 0, -1);
    c.syncing = false;
  }
  if (c.list) c.list->refresh();
  InvalidateRect(combo, nullptr, FALSE);
}

void open_list(HWND combo, combo_control& c) {
  // The parent may fill the list now, before it is measured.
  notify(combo, CBN_DROPDOWN);
  if (!IsWindow(combo) || !c.model.dropped()) return;
  if (c.list) c.list->show(list_rect(combo, c));
  SetCapture(combo);
  InvalidateRect(combo, nullptr, FALSE);
}

void close_list(HWND combo, combo_control& c, bool cancelled) {
  if (c.list) c.list->hide();
  c.pressed = false;
  if (GetCapture() == combo) ReleaseCapture();
  InvalidateRect(combo, nullptr, FALSE);
  notify(combo, cancelled ? CBN_SELENDCANCEL : CBN_SELENDOK);
  notify(combo, CBN_CLOSEUP);
}

// Carries out what the model decided. A choice that closes the list is
// announced after the list has closed, so a CBN_SELCHANGE handler finds
// the combo box settled.
void apply(HWND combo, combo_control& c, const combo_result& result) {
  if (result.opened) open_list(combo, c);
  if (result.selection_changed) show_selection(combo, c);
  if (result.closed) close_list(combo, c, result.cancelled);
  if (result.selection_changed) notify(combo, CBN_SELCHANGE);
}

void focus_arrived(HWND combo, combo_control& c) {
  if (c.focused) return;
  c.focused = true;
  // Coming into a drop-down, the user finds its text selected, ready to be typed over.
  if (c.edit) SendMessageW(c.edit, EM_SETSEL, 0, -1);
  InvalidateRect(combo, nullptr, FALSE);
  notify(combo, CBN_SETFOCUS);
}

void focus_left(HWND combo, combo_control& c, HWND now) {
  if (!c.focused || now == combo || (c.edit && now == c.edit)) return;
  c.focused = false;
  apply(combo, c, c.model.cancel());
  InvalidateRect(combo, nullptr, FALSE);
  notify(combo, CBN_KILLFOCUS);
}

// Keys the combo box takes from its edit: the list's, not the caret's.
bool list_key(const combo_control& c, WPARAM key) {
  switch (key) {
    case VK_UP:
    case VK_DOWN:
    case VK_PRIOR:
    case VK_NEXT:
    case VK_F4: return true;
    case VK_RETURN:
    case VK_ESCAPE: return c.model.dropped();
    default: return false;
  }
}

void key_down(HWND combo, combo_control& c, WPARAM key, bool alt) {
  if (c.simple && (key == VK_F4 || alt)) return;  // nothing to open
  // Enter takes the item the list shows highlighted, the mouse's if it hovers one.
  int hot = c.list ? c.list->hot() : -1;
  if (key == VK_RETURN && c.model.dropped() && hot >= 0) {
    apply(combo, c, c.model.click_item(hot));
    return;
  }
  apply(combo, c, c.model.key(static_cast<UINT>(key), alt));
}

void take_focus(HWND combo, const combo_control& c) {
  HWND target = c.edit ? c.edit : combo;
  if (GetFocus() != target) SetFocus(target);
}

void button_down(HWND combo, combo_control& c, LPARAM lparam) {
  POINT screen = screen_point(combo, lparam);
  if (c.model.dropped()) {
    RECT list_area{};
    if (c.list && c.list->window()) GetWindowRect(c.list->window(), &list_area);
    if (PtInRect(&list_area, screen)) {
      int item = c.list->item_at(screen);
      if (item >= 0) {
        c.list->set_hot(item);
      } else if (c.list->track_scroll_bar(screen) && c.model.dropped()) {
        SetCapture(combo);  // the bar had the mouse while it tracked
      }
      return;
    }
    RECT mine{};
    GetWindowRect(combo, &mine);
    // A second click on the field closes the list as it is; one elsewhere cancels.
    apply(combo, c, PtInRect(&mine, screen) ? c.model.toggle() : c.model.cancel());
    return;
  }
  take_focus(combo, c);
  if (c.simple) return;
  POINT client{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
  RECT button = button_rect(combo);
  if (c.edit && !PtInRect(&button, client)) return;
  c.pressed = true;
  apply(combo, c, c.model.toggle());
}

void mouse_move(HWND combo, combo_control& c, LPARAM lparam) {
  if (!c.model.dropped() || !c.list) return;
  int item = c.list->item_at(screen_point(combo, lparam));
  if (item >= 0) c.list->set_hot(item);
}

void button_up(HWND combo, combo_control& c, LPARAM lparam) {
  if (c.pressed) {
    c.pressed = false;
    InvalidateRect(combo, nullptr, FALSE);
  }
  if (!c.model.dropped() || !c.list) return;
  int item = c.list->item_at(screen_point(combo, lparam));
  if (item >= 0) apply(combo, c, c.model.click_item(item));
}

void draw_button(HDC dc, const RECT& button, bool pressed) {
  fill_solid(dc, button, face_colour);
  RECT frame = button;
  DrawEdge(dc, &frame, pressed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
  // A small arrow pointing down: rows of 7, 5, 3 and 1 pixels.
  int cx = (button.left + button.right) / 2 + (pressed ? 1 : 0);
  int cy = (button.top + button.bottom) / 2 - 1 + (pressed ? 1 : 0);
  HBRUSH black = CreateSolidBrush(0);
  for (int i = 0; i < 4; ++i) {
    RECT row{cx - 3 + i, cy + i, cx + 4 - i, cy + i + 1};
    FillRect(dc, &row, black);
  }
  DeleteObject(black);
}

void paint(HWND combo, combo_control& c) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(combo, &ps);
  RECT area{};
  GetClientRect(combo, &area);
  fill_solid(dc, area, back_colour);
  RECT frame = area;
  if (c.simple) frame.bottom = std::min<LONG>(frame.bottom, c.field_height);
  DrawEdge(dc, &frame, EDGE_SUNKEN, BF_RECT);
  if (!c.simple) draw_button(dc, button_rect(combo), c.pressed);
  if (!c.edit) {
    RECT field = field_rect(combo, c);
    InflateRect(&field, -1, -1);
    bool marked = c.focused && !c.model.dropped();
    HGDIOBJ old_font = c.font ? SelectObject(dc, c.font) : nullptr;
    SetBkMode(dc, TRANSPARENT);
    if (marked) {
      fill_solid(dc, field, highlight_colour);
    }
    SetTextColor(dc, !IsWindowEnabled(combo) ? disabled_text_colour : marked ? highlight_text_colour : 0);
    std::u16string text = c.has_strings ? c.model.text() : std::u16string();
    RECT text_area{field.left + 2, field.top, field.right - 2, field.bottom};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &text_area,
              DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    if (marked) DrawFocusRect(dc, &field);
    if (old_font) SelectObject(dc, old_font);
  }
  EndPaint(combo, &ps);
}

// The field is as tall as its text; the edit fills it. A simple combo box
// keeps its height and shows its list below the field.
void layout(HWND combo, combo_control& c) {
  int row = c.list ? c.list->item_height() : 13;
  c.field_height = c.asked_field_height > 0 ? c.asked_field_height : row + field_padding;
  RECT window{};
  GetWindowRect(combo, &window);
  if (c.simple) {
    RECT area{};
    GetClientRect(combo, &area);
    if (c.list) c.list->show(RECT{area.left, c.field_height, area.right, std::max<LONG>(area.bottom, c.field_height)});
  } else if (window.bottom - window.top != c.field_height) {
    SetWindowPos(combo, nullptr, 0, 0, window.right - window.left, c.field_height,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (c.edit) {
    RECT field = field_rect(combo, c);
    MoveWindow(c.edit, field.left + 1, field.top + 1, field.right - field.left - 2, field.bottom - field.top - 2, TRUE);
  }
}

// The edit of a CBS_DROPDOWN, subclassed: the list's keys go to the combo
// box, and an open list wants Enter and Escape from the dialog manager.
LRESULT CALLBACK combo_edit_proc(HWND edit, UINT message, WPARAM wparam, LPARAM lparam) {
  HWND combo = GetParent(edit);
  combo_control* c = combo ? control_of(combo) : nullptr;
  if (c == nullptr || c->edit_proc == nullptr) return DefWindowProcW(edit, message, wparam, lparam);
  WNDPROC original = c->edit_proc;
  switch (message) {
    case WM_KEYDOWN:
      if (list_key(*c, wparam)) {
        key_down(combo, *c, wparam, false);
        return 0;
      }
      break;
    case WM_SYSKEYDOWN:
      if (wparam == VK_UP || wparam == VK_DOWN) {
        key_down(combo, *c, wparam, true);
        return 0;
      }
      break;
    case WM_GETDLGCODE: {
      LRESULT code = CallWindowProcW(original, edit, message, wparam, lparam);
      return c->model.dropped() ? (code | DLGC_WANTALLKEYS) : code;
    }
    default: break;
  }
  return CallWindowProcW(original, edit, message, wparam, lparam);
}

void create_edit(HWND combo, combo_control& c, DWORD style, const char16_t* text) {
  DWORD edit_style = WS_CHILD | WS_VISIBLE | ((style & CBS_AUTOHSCROLL) ? ES_AUTOHSCROLL : 0);
  c.edit = CreateWindowExW(0, u"Edit", text ? text : u"", edit_style, 0, 0, 0, 0, combo,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(edit_id)), nullptr, nullptr);
  if (c.edit == nullptr) return;
  c.model.edit().set_text(text ? text : u"");
  c.edit_proc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(c.edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(combo_edit_proc)));
}

void edit_command(HWND combo, combo_control& c, WORD code) {
  switch (code) {
    case EN_UPDATE:
      if (!c.syncing) notify(combo, CBN_EDITUPDATE);
      break;
    case EN_CHANGE: {
      std::u16string text = window_text(c.edit);
      if (!c.syncing && c.model.dropped() && c.list) {
        // The open list points at the first item the typing starts; Enter takes it.
        c.list->set_hot(text.empty() ? -1 : c.model.items().find_prefix(-1, text));
      }
      c.model.edit().set_text(std::move(text));
      if (!c.syncing) notify(combo, CBN_EDITCHANGE);
      break;
    }
    case EN_SETFOCUS: focus_arrived(combo, c); break;
    // The new focus is already set while the old one hears it leave.
    case EN_KILLFOCUS: focus_left(combo, c, GetFocus()); break;
    default: break;
  }
}

std::u16string text_param(LPARAM lparam) {
  return lparam ? std::u16string(reinterpret_cast<LPCWSTR>(lparam)) : std::u16string();
}

LRESULT copy_text(const std::u16string& text, WPARAM size, LPARAM buffer) {
  auto* out = reinterpret_cast<char16_t*>(buffer);
  if (out == nullptr || size == 0) return 0;
  size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
  std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), out);
  out[n] = 0;
  return static_cast<LRESULT>(n);
}

LRESULT add_item(HWND combo, combo_control& c, int index, LPARAM lparam, bool sorted) {
  list_model& items = c.model.items();
  int at = !c.has_strings ? items.insert(index, std::u16string(), lparam)
           : sorted       ? items.add(text_param(lparam))
                          : items.insert(index, text_param(lparam));
  if (at == list_model::not_found) return CB_ERR;
  if (c.list) c.list->refresh();
  InvalidateRect(combo, nullptr, FALSE);
  return at;
}

int find(const combo_control& c, WPARAM start, LPARAM lparam, bool exact) {
  const list_model& items = c.model.items();
  if (!c.has_strings) {
    for (int i = 0; i < items.count(); ++i)
      if (items.data(i) == lparam) return i;
    return CB_ERR;
  }
  int after = static_cast<int>(start);
  return exact ? items.find_exact(after, text_param(lparam)) : items.find_prefix(after, text_param(lparam));
}

void select_quietly(HWND combo, combo_control& c, int index) {
  c.model.set_selection(index);
  show_selection(combo, c);
}

LRESULT combo_message(HWND combo, combo_control& c, UINT message, WPARAM wparam, LPARAM lparam) {
  list_model& items = c.model.items();
  switch (message) {
    case CB_ADDSTRING: return add_item(combo, c, -1, lparam, (style_of(combo) & CBS_SORT) != 0);
    case CB_INSERTSTRING: return add_item(combo, c, static_cast<int>(wparam), lparam, false);
    case CB_DELETESTRING: {
      int left = items.remove(static_cast<int>(wparam));
      if (left == list_model::not_found) return CB_ERR;
      if (c.list) c.list->refresh();
      InvalidateRect(combo, nullptr, FALSE);
      return left;
    }
    case CB_RESETCONTENT:
      items.reset();
      if (c.edit) c.model.edit().set_text(u"");
      show_selection(combo, c);
      return CB_OKAY;
    case CB_GETCOUNT: return items.count();
    case CB_SETCURSEL: {
      int index = static_cast<int>(wparam);
      bool valid = index >= 0 && index < items.count();
      select_quietly(combo, c, valid ? index : -1);
      return valid ? index : CB_ERR;
    }
    case CB_GETCURSEL: return c.model.selection() >= 0 ? c.model.selection() : CB_ERR;
    case CB_GETLBTEXT: {
      const std::u16string* text = items.text(static_cast<int>(wparam));
      if (text == nullptr || lparam == 0) return CB_ERR;
      if (!c.has_strings) {
        LPARAM data = *items.data(static_cast<int>(wparam));
        std::memcpy(reinterpret_cast<void*>(lparam), &data, sizeof data);
        return static_cast<LRESULT>(sizeof data);
      }
      // The caller sized the buffer with CB_GETLBTEXTLEN.
      return copy_text(*text, text->size() + 1, lparam);
    }
    case CB_GETLBTEXTLEN: {
      const std::u16string* text = items.text(static_cast<int>(wparam));
      if (text == nullptr) return CB_ERR;
      return c.has_strings ? static_cast<LRESULT>(text->size()) : static_cast<LRESULT>(sizeof(LPARAM));
    }
    case CB_FINDSTRING: return find(c, wparam, lparam, false);
    case CB_FINDSTRINGEXACT: return find(c, wparam, lparam, true);
    case CB_SELECTSTRING: {
      int found = find(c, wparam, lparam, false);
      if (found != CB_ERR) select_quietly(combo, c, found);
      return found;
    }
    case CB_GETITEMDATA: {
      auto data = items.data(static_cast<int>(wparam));
      return data ? *data : CB_ERR;
    }
    case CB_SETITEMDATA: return items.set_data(static_cast<int>(wparam), lparam) ? TRUE : CB_ERR;
    case CB_SHOWDROPDOWN:
      if (!c.simple && (wparam != 0) != c.model.dropped()) apply(combo, c, c.model.toggle());
      return TRUE;
    case CB_GETDROPPEDSTATE: return c.model.dropped() ? TRUE : FALSE;
    case CB_GETDROPPEDCONTROLRECT:
      if (lparam == 0) return CB_ERR;
      *reinterpret_cast<RECT*>(lparam) = list_rect(combo, c);
      return TRUE;
    case CB_SETITEMHEIGHT: {
      int height = static_cast<int>(lparam);
      if (height <= 0 || height > 255) return CB_ERR;
      if (static_cast<int>(wparam) == -1) {
        c.asked_field_height = height;
      } else if (!c.list || SendMessageW(c.list->window(), LB_SETITEMHEIGHT, 0, height) == LB_ERR) {
        return CB_ERR;
      }
      layout(combo, c);
      InvalidateRect(combo, nullptr, FALSE);
      return CB_OKAY;
    }
    case CB_GETITEMHEIGHT:
      if (static_cast<int>(wparam) == -1) return c.field_height;
      return c.list ? c.list->item_height() : CB_ERR;
    case CB_LIMITTEXT:
      if (!c.edit) return CB_ERR;
      SendMessageW(c.edit, EM_LIMITTEXT, wparam, 0);
      return TRUE;
    case CB_SETEDITSEL:
      if (!c.edit) return CB_ERR;
      SendMessageW(c.edit, EM_SETSEL, static_cast<WPARAM>(static_cast<SHORT>(LOWORD(lparam))),
                   static_cast<LPARAM>(static_cast<SHORT>(HIWORD(lparam))));
      return TRUE;
    case CB_GETEDITSEL:
      if (!c.edit) return CB_ERR;
      return SendMessageW(c.edit, EM_GETSEL, wparam, lparam);
    default: return DefWindowProcW(combo, message, wparam, lparam);
  }
}

LRESULT set_text(HWND combo, combo_control& c, LPARAM lparam) {
  std::u16string text = text_param(lparam);
  if (c.edit) {
    c.syncing = true;
    SetWindowTextW(c.edit, text.c_str());
    c.syncing = false;
    c.model.edit().set_text(std::move(text));
    return TRUE;
  }
  // A drop-down list can only show one of its items.
  int found = c.model.items().find_exact(-1, text);
  if (found == list_model::not_found) return CB_ERR;
  select_quietly(combo, c, found);
  return TRUE;
}

LRESULT CALLBACK combo_proc(HWND combo, UINT message, WPARAM wparam, LPARAM lparam) {
  combo_control* c = control_of(combo);
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    auto style = static_cast<DWORD>(create->style);
    auto* made = new combo_control(kind_of(style), (style & CBS_SORT) != 0, keeps_strings(style));
    SetWindowLongPtrW(combo, 0, reinterpret_cast<LONG_PTR>(made));
    // WS_VSCROLL is meant for the list, not for the field.
    made->list_scroll_bar = (style & WS_VSCROLL) != 0;
    made->simple = (style & 3) == CBS_SIMPLE;
    SetWindowLongW(combo, GWL_STYLE, static_cast<LONG>(style & ~(WS_VSCROLL | WS_HSCROLL)));
    return DefWindowProcW(combo, message, wparam, lparam);
  }
  if (message == WM_NCDESTROY) {
    delete c;
    SetWindowLongPtrW(combo, 0, 0);
    return DefWindowProcW(combo, message, wparam, lparam);
  }
  if (c == nullptr) return DefWindowProcW(combo, message, wparam, lparam);
  if (message >= CB_GETEDITSEL && message <= CB_FINDSTRINGEXACT) return combo_message(combo, *c, message, wparam, lparam);
  switch (message) {
    case WM_CREATE: {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      c->dropped_height = create->cy;
      using placement = drop_down_list::placement;
      c->list = std::make_unique<drop_down_list>(combo, c->model.items(), c->list_scroll_bar,
                                                 c->simple ? placement::child : placement::popup);
      if (c->simple) {
        c->list->clicked = [combo, c](int index) {
          take_focus(combo, *c);
          apply(combo, *c, c->model.choose(index));
        };
      }
      if (kind_of(static_cast<DWORD>(create->style)) == combo_model::kind::drop_down) {
        create_edit(combo, *c, static_cast<DWORD>(create->style), create->lpszName);
      }
      layout(combo, *c);
      return 0;
    }
    case WM_DESTROY:
      // Going away with the list open: nothing more is announced.
      c->destroyed = true;
      c->list.reset();
      if (GetCapture() == combo) ReleaseCapture();
      return 0;
    case WM_WINDOWPOSCHANGING: {
      // A new height is the height of field and list together.
      auto* pos = reinterpret_cast<WINDOWPOS*>(lparam);
      if (!c->simple && !(pos->flags & SWP_NOSIZE) && c->field_height > 0 && pos->cy != c->field_height) {
        c->dropped_height = pos->cy;
        pos->cy = c->field_height;
      }
      return DefWindowProcW(combo, message, wparam, lparam);
    }
    case WM_SIZE:
      if (c->edit) layout(combo, *c);
      return 0;
    case WM_SETFONT:
      c->font = reinterpret_cast<HFONT>(wparam);
      if (c->list) c->list->set_font(c->font);
      if (c->edit) SendMessageW(c->edit, WM_SETFONT, wparam, lparam);
      layout(combo, *c);
      if (lparam) InvalidateRect(combo, nullptr, FALSE);
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(c->font);
    case WM_GETTEXT:
      if (c->edit) return SendMessageW(c->edit, WM_GETTEXT, wparam, lparam);
      return copy_text(c->has_strings ? c->model.text() : std::u16string(), wparam, lparam);
    case WM_GETTEXTLENGTH:
      if (c->edit) return SendMessageW(c->edit, WM_GETTEXTLENGTH, 0, 0);
      return c->has_strings ? static_cast<LRESULT>(c->model.text().size()) : 0;
    case WM_SETTEXT: return set_text(combo, *c, lparam);
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS | (c->model.dropped() ? DLGC_WANTALLKEYS : 0);
    case WM_SETFOCUS:
      if (c->edit) {
        SetFocus(c->edit);
      } else {
        focus_arrived(combo, *c);
      }
      return 0;
    case WM_KILLFOCUS: focus_left(combo, *c, reinterpret_cast<HWND>(wparam)); return 0;
    case WM_COMMAND:
      if (c->edit && reinterpret_cast<HWND>(lparam) == c->edit) edit_command(combo, *c, HIWORD(wparam));
      return 0;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORLISTBOX:
      // The edit's colours are the owner's to choose, as the combo box's own.
      if (HWND parent = GetParent(combo)) return SendMessageW(parent, message, wparam, lparam);
      break;
    case WM_KEYDOWN: key_down(combo, *c, wparam, false); return 0;
    case WM_SYSKEYDOWN:
      if (wparam == VK_UP || wparam == VK_DOWN) {
        key_down(combo, *c, wparam, true);
        return 0;
      }
      break;
    case WM_CHAR:
      if (!c->edit) apply(combo, *c, c->model.type_char(static_cast<char16_t>(wparam)));
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: button_down(combo, *c, lparam); return 0;
    case WM_MOUSEMOVE: mouse_move(combo, *c, lparam); return 0;
    case WM_LBUTTONUP: button_up(combo, *c, lparam); return 0;
    case WM_CAPTURECHANGED: {
      // Someone else took the mouse: the open list cannot stay. Its own
      // scroll bar takes it while tracking and gives it back.
      auto taker = reinterpret_cast<HWND>(lparam);
      bool own = taker == combo || (c->list && taker == c->list->window());
      if (c->model.dropped() && !own && !c->destroyed) apply(combo, *c, c->model.cancel());
      return 0;
    }
    case WM_MOUSEWHEEL:
      if (c->model.dropped()) {
        if (c->list) SendMessageW(c->list->window(), message, wparam, lparam);
      } else if (int notches = static_cast<SHORT>(HIWORD(wparam)) / WHEEL_DELTA) {
        key_down(combo, *c, notches > 0 ? VK_UP : VK_DOWN, false);
      }
      return 0;
    case WM_ENABLE:
      if (!wparam) apply(combo, *c, c->model.cancel());
      InvalidateRect(combo, nullptr, FALSE);
      return 0;
    case WM_PAINT: paint(combo, *c); return 0;
    default: break;
  }
  return DefWindowProcW(combo, message, wparam, lparam);
}

}  // namespace

void register_combo_box_class() {
  register_control_class(u"ComboBox", combo_proc, static_cast<int>(sizeof(LONG_PTR)), CS_DBLCLKS);
}

}  // namespace orx::platform

// The "ListBox" class over list_model: LB_* messages, selection by mouse and
// keyboard with LBN_* notifications, a scroll position that keeps the
// current item in view, and a plain painting with the selection
// highlighted. The same procedure draws a combo box's drop-down list
// ("ComboLBox"), whose items belong to the combo box.
#include "platform/user/controls/list_box.h"
#include "platform/user/controls/parent_command.h"

#include "platform/user/controls/standard_controls.h"
#include "platform/user/controls/solid_fill.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace orx::platform {
namespace {

constexpr COLORREF back_colour = 0x00FFFFFF, highlight_colour = 0x00800000, highlight_text_colour = 0x00FFFFFF;
constexpr int text_indent = 2;

// The state of one list box window, allocated at WM_NCCREATE and freed at WM_NCDESTROY. items
// points at own for a plain list box; drop_down_list redirects it to the combo box's model, which
// this struct then uses but does not own.
struct list_box_control {
  list_box_control(bool sorted, bool strings) : own(sorted), has_strings(strings) {}
  list_model own;
  list_model* items = &own;
  bool has_strings;
  drop_down_list* host = nullptr;  // set for a combo box's list
  HWND combo = nullptr;
  HFONT font = nullptr;
  int item_height = 0;  // 0 until measured from the font
  int hot = -1;         // drop-down list: the item under the mouse
  bool focused = false;
  bool scroll_bar = false;  // made with WS_VSCROLL: the bar comes and goes with the need
};

// The pointer sits in the window's extra bytes, which register_class reserves. It is null before
// WM_NCCREATE and after WM_NCDESTROY, so callers test it.
list_box_control* control_of(HWND window) {
  return reinterpret_cast<list_box_control*>(GetWindowLongPtrW(window, 0));
}

DWORD style_of(HWND window) { return static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)); }

// Owner-drawn lists keep no texts unless LBS_HASSTRINGS asks: their LPARAM
// is the item's data then, never read as a pointer.
bool keeps_strings(DWORD style) {
  return !(style & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) || (style & LBS_HASSTRINGS);
}

int measure_item_height(HWND window, HFONT font) {
  HDC dc = GetDC(window);
  if (dc == nullptr) return 13;
  HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  if (old) SelectObject(dc, old);
  ReleaseDC(window, dc);
  return std::max<int>(metrics.tmHeight, 1);
}

// Measured on first use and kept until WM_SETFONT clears it; LB_SETITEMHEIGHT stores its own value
// in the same field.
int item_height(HWND window, list_box_control& c) {
  if (c.item_height <= 0) c.item_height = measure_item_height(window, c.font);
  return c.item_height;
}

int rows_shown(HWND window, list_box_control& c) {
  RECT client{};
  GetClientRect(window, &client);
  // Whole rows only: a client height of 100 with items of 16 gives 6. The result is at least 1, so
  // a very small window still has a page to scroll by.
  return std::max(1, static_cast<int>(client.bottom - client.top) / item_height(window, c));
}

// A WS_VSCROLL list box shows its top item in the scroll bar, which the
// layer hides while everything fits.
void update_scroll_bar(HWND window, list_box_control& c) {
  if (!c.scroll_bar) return;
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  info.nMin = 0;
  // With 20 items and 6 rows the range is 0 to 19 and the page 6, so the thumb stops at 14, where
  // the last item fills the last row.
  info.nMax = std::max(0, c.items->count() - 1);
  info.nPage = static_cast<UINT>(rows_shown(window, c));
  info.nPos = c.items->top();
  SetScrollInfo(window, SB_VERT, &info, TRUE);
}

// Redraws only when the top item moved, but updates the scroll bar every time, since the item
// count or the window size may have changed with the top in place.
void scroll_to(HWND window, list_box_control& c, int index) {
  int before = c.items->top();
  c.items->scroll_into_view(index, rows_shown(window, c));
  if (c.items->top() != before) InvalidateRect(window, nullptr, TRUE);
  update_scroll_bar(window, c);
}

// For changes of items, selection or item height: the view follows the current item and the whole
// window is redrawn, as rows can change even when the top item does not.
void changed(HWND window, list_box_control& c) {
  scroll_to(window, c, c.items->current());
  InvalidateRect(window, nullptr, TRUE);
}

void notify(HWND window, WORD code) {
  if (!(style_of(window) & LBS_NOTIFY)) return;
  send_command_to_parent(window, code);
}

int item_at(HWND window, list_box_control& c, POINT client, bool& outside) {
  RECT area{};
  GetClientRect(window, &area);
  int height = item_height(window, c);
  // Integer division rounds toward zero, so -5 / 16 would give row 0; a point above the window is
  // set to row -1 instead and means the item before the top one.
  int row = client.y < 0 ? -1 : static_cast<int>(client.y) / height;
  int index = c.items->top() + row;
  outside = !PtInRect(&area, client) || row < 0 || index >= c.items->count();
  // The index is kept in range even for a point outside, which lets a drag past an edge pick an
  // item. An empty list gives 0 with outside set, so 0 alone does not prove that an item is there.
  return std::clamp(index, 0, std::max(0, c.items->count() - 1));
}

RECT item_rect(HWND window, list_box_control& c, int index) {
  RECT area{};
  GetClientRect(window, &area);
  int height = item_height(window, c);
  int top = (index - c.items->top()) * height;
  return RECT{area.left, top, area.right, top + height};
}

// A user's choice: the selection moves, the view follows, the parent hears.
void select_by_user(HWND window, list_box_control& c, int index) {
  // A choice that changes nothing sends no LBN_SELCHANGE; it only asks for the item to be in view.
  // Indexes outside the list take the same path and do not reach set_current.
  if (index < 0 || index >= c.items->count() || index == c.items->current()) {
    scroll_to(window, c, index);
    return;
  }
  c.items->set_current(index);
  changed(window, c);
  notify(window, LBN_SELCHANGE);
}

void paint(HWND window, list_box_control& c) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(window, &ps);
  RECT area{};
  GetClientRect(window, &area);
  // A combo box's list asks the combo box's parent for its colours, not the combo box itself.
  HWND colour_owner = c.combo ? GetParent(c.combo) : GetParent(window);
  auto chosen = colour_owner ? reinterpret_cast<HBRUSH>(SendMessageW(colour_owner, WM_CTLCOLORLISTBOX,
                                                                      reinterpret_cast<WPARAM>(dc),
                                                                      reinterpret_cast<LPARAM>(window)))
                             : nullptr;
  // The fallback brush belongs to this call and is deleted; a brush returned by the parent is only
  // used, not deleted.
  HBRUSH back = CreateSolidBrush(back_colour);
  FillRect(dc, &area, chosen ? chosen : back);
  DeleteObject(back);
  HGDIOBJ old_font = c.font ? SelectObject(dc, c.font) : nullptr;
  SetBkMode(dc, TRANSPARENT);
  // Read after WM_CTLCOLORLISTBOX, so a colour the parent set in the device context is used for
  // the rows and restored after the highlighted one.
  COLORREF text_colour = GetTextColor(dc);
  // While there is a hot item it takes the highlight from the current one, so only one row is
  // highlighted.
  int highlighted = c.hot >= 0 ? c.hot : c.items->current();
  for (int i = c.items->top(); i < c.items->count(); ++i) {
    RECT row = item_rect(window, c, i);
    if (row.top >= area.bottom) break;
    if (i == highlighted) {
      fill_solid(dc, row, highlight_colour);
      SetTextColor(dc, highlight_text_colour);
    }
    if (const std::u16string* text = c.items->text(i); text && c.has_strings) {
      RECT text_area{row.left + text_indent, row.top, row.right - text_indent, row.bottom};
      DrawTextW(dc, text->c_str(), static_cast<int>(text->size()), &text_area,
                DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    }
    SetTextColor(dc, text_colour);
    if (c.focused && i == c.items->current()) DrawFocusRect(dc, &row);
  }
  if (old_font) SelectObject(dc, old_font);
  EndPaint(window, &ps);
}

LRESULT copy_text(const list_box_control& c, WPARAM index, LPARAM buffer) {
  int i = static_cast<int>(index);
  const std::u16string* text = c.items->text(i);
  if (text == nullptr || buffer == 0) return LB_ERR;
  // Without strings the caller gets the item's LPARAM value: the buffer must hold 8 bytes in a
  // 64-bit build and 4 in a 32-bit one.
  if (!c.has_strings) {
    LPARAM data = *c.items->data(i);
    std::memcpy(reinterpret_cast<void*>(buffer), &data, sizeof data);
    return static_cast<LRESULT>(sizeof data);
  }
  auto* out = reinterpret_cast<char16_t*>(buffer);
  std::copy(text->begin(), text->end(), out);
  out[text->size()] = 0;
  return static_cast<LRESULT>(text->size());
}

std::u16string text_param(LPARAM lparam) {
  return lparam ? std::u16string(reinterpret_cast<LPCWSTR>(lparam)) : std::u16string();
}

int find(const list_box_control& c, WPARAM start, LPARAM lparam, bool exact) {
  // Without strings lparam is a value, not a pointer, and is compared with the items' data.
  if (!c.has_strings) {
    for (int i = 0; i < c.items->count(); ++i)
      if (c.items->data(i) == lparam) return i;
    return LB_ERR;
  }
  std::u16string text = text_param(lparam);
  int after = static_cast<int>(start);
  return exact ? c.items->find_exact(after, text) : c.items->find_prefix(after, text);
}

LRESULT add_item(HWND window, list_box_control& c, int index, LPARAM lparam, bool sorted) {
  std::u16string text = c.has_strings ? text_param(lparam) : std::u16string();
  LPARAM data = c.has_strings ? 0 : lparam;
  // LBS_SORT matters only when there are texts to sort by; a list without strings inserts the new
  // item at index, which LB_ADDSTRING passes as -1.
  int at = sorted && c.has_strings ? c.items->add(std::move(text), data) : c.items->insert(index, std::move(text), data);
  if (at == list_model::not_found) return LB_ERR;
  InvalidateRect(window, nullptr, TRUE);
  update_scroll_bar(window, c);
  return at;
}

LRESULT list_message(HWND window, list_box_control& c, UINT message, WPARAM wparam, LPARAM lparam) {
  list_model& items = *c.items;
  switch (message) {
    case LB_ADDSTRING: return add_item(window, c, -1, lparam, (style_of(window) & LBS_SORT) != 0);
    case LB_INSERTSTRING: return add_item(window, c, static_cast<int>(wparam), lparam, false);
    case LB_DELETESTRING: {
      int left = items.remove(static_cast<int>(wparam));
      if (left == list_model::not_found) return LB_ERR;
      changed(window, c);
      return left;
    }
    case LB_RESETCONTENT:
      items.reset();
      c.hot = -1;
      changed(window, c);
      return 0;
    case LB_GETCOUNT: return items.count();
    case LB_SETCURSEL: {
      bool ok = items.set_current(static_cast<int>(wparam));
      changed(window, c);
      // A call that leaves no item current returns LB_ERR even when set_current succeeded, as when
      // the selection is cleared.
      return ok && items.current() >= 0 ? items.current() : LB_ERR;
    }
    case LB_GETCURSEL: return items.current() >= 0 ? items.current() : LB_ERR;
    case LB_GETTEXT: return copy_text(c, wparam, lparam);
    case LB_GETTEXTLEN: {
      const std::u16string* text = items.text(static_cast<int>(wparam));
      if (text == nullptr) return LB_ERR;
      return c.has_strings ? static_cast<LRESULT>(text->size()) : static_cast<LRESULT>(sizeof(LPARAM));
    }
    case LB_FINDSTRING: return find(c, wparam, lparam, false);
    case LB_FINDSTRINGEXACT: return find(c, wparam, lparam, true);
    case LB_SELECTSTRING: {
      int found = find(c, wparam, lparam, false);
      if (found == LB_ERR) return LB_ERR;
      items.set_current(found);
      changed(window, c);
      return found;
    }
    case LB_GETITEMDATA: {
      auto data = items.data(static_cast<int>(wparam));
      return data ? *data : LB_ERR;
    }
    case LB_SETITEMDATA: return items.set_data(static_cast<int>(wparam), lparam) ? TRUE : LB_ERR;
    case LB_GETTOPINDEX: return items.top();
    case LB_SETTOPINDEX: {
      if (!items.set_top(static_cast<int>(wparam))) return LB_ERR;
      scroll_to(window, c, -1);
      // set_top has moved the top before scroll_to looks, so scroll_to may see no change and the
      // redraw is asked for here.
      InvalidateRect(window, nullptr, TRUE);
      return 0;
    }
    case LB_GETITEMHEIGHT: return item_height(window, c);
    case LB_SETITEMHEIGHT:
      if (LOWORD(lparam) == 0 || LOWORD(lparam) > 255) return LB_ERR;
      c.item_height = LOWORD(lparam);
      changed(window, c);
      return 0;
    case LB_GETITEMRECT: {
      int index = static_cast<int>(wparam);
      if (index < 0 || index >= items.count() || lparam == 0) return LB_ERR;
      *reinterpret_cast<RECT*>(lparam) = item_rect(window, c, index);
      return LB_OKAY;
    }
    case LB_ITEMFROMPOINT: {
      bool outside = false;
      int index = item_at(window, c, POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)}, outside);
      return MAKELONG(index, outside ? 1 : 0);
    }
    default: return DefWindowProcW(window, message, wparam, lparam);
  }
}

void key_down(HWND window, list_box_control& c, WPARAM key) {
  int page = std::max(1, rows_shown(window, c) - 1);
  int target = c.items->item_for_key(static_cast<UINT>(key), page);
  if (target != c.items->current()) select_by_user(window, c, target);
}

constexpr int wheel_lines = 3;

void wheel(HWND window, list_box_control& c, WPARAM wparam) {
  // One notch is 120: -240 gives -2 and moves the top 6 items down, while turns smaller than a
  // notch round to 0 and are ignored.
  int notches = static_cast<SHORT>(HIWORD(wparam)) / WHEEL_DELTA;
  if (notches == 0) return;
  c.items->set_top(std::clamp(c.items->top() - notches * wheel_lines, 0, std::max(0, c.items->count() - 1)));
  scroll_to(window, c, -1);
  InvalidateRect(window, nullptr, TRUE);
}

void vertical_scroll(HWND window, list_box_control& c, WPARAM wparam) {
  int rows = rows_shown(window, c);
  int top = c.items->top();
  switch (LOWORD(wparam)) {
    case SB_LINEUP: --top; break;
    case SB_LINEDOWN: ++top; break;
    case SB_PAGEUP: top -= std::max(1, rows - 1); break;
    case SB_PAGEDOWN: top += std::max(1, rows - 1); break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: top = static_cast<SHORT>(HIWORD(wparam)); break;
    case SB_TOP: top = 0; break;
    case SB_BOTTOM: top = c.items->count(); break;
    default: return;
  }
  // Steps may run past either end, as SB_BOTTOM does with the item count; the clamp brings them
  // between 0 and the last item, and to 0 in an empty list.
  c.items->set_top(std::clamp(top, 0, std::max(0, c.items->count() - 1)));
  scroll_to(window, c, -1);
  InvalidateRect(window, nullptr, TRUE);
}

// Creates and frees the control's state, hands LB_* messages to list_message and turns input into
// selection changes. In a drop-down list keys and clicks do not select here; a click on an item
// goes to the host instead.
LRESULT CALLBACK list_box_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  list_box_control* c = control_of(window);
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    auto style = static_cast<DWORD>(create->style);
    auto* made = new list_box_control((style & LBS_SORT) != 0, keeps_strings(style));
    made->scroll_bar = (style & WS_VSCROLL) != 0;
    SetWindowLongPtrW(window, 0, reinterpret_cast<LONG_PTR>(made));
    return DefWindowProcW(window, message, wparam, lparam);
  }
  if (message == WM_NCDESTROY) {
    if (GetCapture() == window) ReleaseCapture();  // a drag cut short
    // The window can be destroyed before its drop_down_list, for example along with its owner; the
    // host then forgets the handle and will not destroy it again.
    if (c && c->host) c->host->detached();
    delete c;
    SetWindowLongPtrW(window, 0, 0);
    return DefWindowProcW(window, message, wparam, lparam);
  }
  // Messages that come before WM_NCCREATE, such as WM_GETMINMAXINFO, have no state to work on yet.
  if (c == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  if (message >= LB_ADDSTRING && message <= LB_ITEMFROMPOINT) return list_message(window, *c, message, wparam, lparam);
  bool drop_down = c->host != nullptr;
  switch (message) {
    case WM_PAINT: paint(window, *c); return 0;
    case WM_SETFONT:
      c->font = reinterpret_cast<HFONT>(wparam);
      // Drops a height set by LB_SETITEMHEIGHT as well; changed then measures again with the new
      // font.
      c->item_height = 0;
      changed(window, *c);
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(c->font);
    case WM_SIZE: scroll_to(window, *c, c->items->current()); return 0;
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_MOUSEACTIVATE:
      // A popup list must not take activation, or a click on it would take the focus away from the
      // combo box.
      if (drop_down && !(style_of(window) & WS_CHILD)) return MA_NOACTIVATE;
      break;
    case WM_SETFOCUS:
      c->focused = true;
      InvalidateRect(window, nullptr, FALSE);
      send_command_to_parent(window, LBN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      c->focused = false;
      InvalidateRect(window, nullptr, FALSE);
      send_command_to_parent(window, LBN_KILLFOCUS);
      return 0;
    case WM_KEYDOWN:
      if (!drop_down) key_down(window, *c, wparam);
      return 0;
    case WM_CHAR:
      if (!drop_down) select_by_user(window, *c, c->items->item_for_char(static_cast<char16_t>(wparam)));
      return 0;
    case WM_VSCROLL: vertical_scroll(window, *c, wparam); return 0;
    case WM_MOUSEWHEEL: wheel(window, *c, wparam); return 0;
    case WM_LBUTTONDOWN: {
      if (drop_down) {
        bool outside = false;
        int index = item_at(window, *c, POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)}, outside);
        if (!outside && c->host->clicked) c->host->clicked(index);
        return 0;
      }
      SetFocus(window);
      // The capture marks a drag for WM_MOUSEMOVE and keeps mouse moves coming when the pointer
      // leaves the window.
      SetCapture(window);
      bool outside = false;
      int index = item_at(window, *c, POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)}, outside);
      if (!outside) select_by_user(window, *c, index);
      return 0;
    }
    case WM_MOUSEMOVE: {
      // A drag with the button held moves the selection along.
      if (drop_down || GetCapture() != window) return 0;
      bool outside = false;
      int index = item_at(window, *c, POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)}, outside);
      // outside is not tested: item_at keeps the index in range, so dragging above a list whose
      // top is 5 selects item 4 and brings it into view.
      if (c->items->count() > 0) select_by_user(window, *c, index);
      return 0;
    }
    case WM_LBUTTONUP:
      if (GetCapture() == window) ReleaseCapture();
      return 0;
    case WM_LBUTTONDBLCLK: {
      if (drop_down) return 0;
      bool outside = false;
      item_at(window, *c, POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)}, outside);
      if (!outside) notify(window, LBN_DBLCLK);
      return 0;
    }
    default: break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void register_class(const char16_t* name, UINT style) {
  register_control_class(name, list_box_proc, static_cast<int>(sizeof(LONG_PTR)), style);
}

constexpr const char16_t* drop_down_class = u"ComboLBox";

}  // namespace

void register_list_box_classes() {
  // Only ListBox gets double click messages; in a drop-down list a quick second click arrives as
  // another WM_LBUTTONDOWN.
  register_class(u"ListBox", CS_DBLCLKS);
  register_class(drop_down_class, 0);
}

// When CreateWindowExW returns, WM_NCCREATE has already made the state with an empty model of its
// own; it is then pointed at the given items, which must outlive the window. The window has no
// size and stays hidden until show places it. If creation fails, window_ is null, and the other
// methods test for that.
drop_down_list::drop_down_list(HWND owner, list_model& items, bool scroll_bar, placement where) {
  bool popup = where == placement::popup;
  DWORD style = (popup ? WS_POPUP : WS_CHILD) | WS_BORDER | LBS_COMBOBOX | (scroll_bar ? WS_VSCROLL : 0);
  DWORD ex_style = popup ? (WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE) : 0;
  window_ = CreateWindowExW(ex_style, drop_down_class, u"", style, 0, 0, 0, 0, owner, nullptr, nullptr, nullptr);
  if (list_box_control* c = window_ ? control_of(window_) : nullptr) {
    c->items = &items;
    c->has_strings = true;
    c->host = this;
    c->combo = owner;
  }
}

drop_down_list::~drop_down_list() {
  if (window_ == nullptr) return;
  // Cut off before the window goes, so WM_NCDESTROY does not call detached on an object being
  // destroyed.
  if (list_box_control* c = control_of(window_)) c->host = nullptr;
  DestroyWindow(window_);
}

void drop_down_list::detached() { window_ = nullptr; }

void drop_down_list::show(const RECT& area) {
  if (window_ == nullptr) return;
  bool child = (GetWindowLongW(window_, GWL_STYLE) & WS_CHILD) != 0;
  SetWindowPos(window_, child ? nullptr : HWND_TOPMOST, area.left, area.top, area.right - area.left,
               area.bottom - area.top, SWP_NOACTIVATE | SWP_SHOWWINDOW | (child ? SWP_NOZORDER : 0));
  // Clears a hot item left from the last time and scrolls to the current one in the new size.
  refresh();
}

void drop_down_list::hide() {
  if (window_ == nullptr) return;
  SetWindowPos(window_, nullptr, 0, 0, 0, 0, SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_HIDEWINDOW);
}

bool drop_down_list::visible() const { return window_ != nullptr && IsWindowVisible(window_); }

int drop_down_list::item_at(POINT screen) const {
  list_box_control* c = window_ ? control_of(window_) : nullptr;
  if (c == nullptr || !visible()) return -1;
  POINT client = screen;
  ScreenToClient(window_, &client);
  bool outside = false;
  int index = orx::platform::item_at(window_, *c, client, outside);
  return outside ? -1 : index;
}

bool drop_down_list::track_scroll_bar(POINT screen) {
  if (!visible()) return false;
  LPARAM at = MAKELPARAM(screen.x, screen.y);
  // Asks the window what lies under the point and passes the press on only for the scroll bar.
  // False tells the caller that the press was not used here.
  if (SendMessageW(window_, WM_NCHITTEST, 0, at) != HTVSCROLL) return false;
  SendMessageW(window_, WM_NCLBUTTONDOWN, HTVSCROLL, at);
  return true;
}

void drop_down_list::set_hot(int index) {
  list_box_control* c = window_ ? control_of(window_) : nullptr;
  // The early return avoids a redraw for each mouse move over the same item. An index of -1 gives
  // the highlight back to the current item without scrolling.
  if (c == nullptr || c->hot == index) return;
  c->hot = index;
  if (index >= 0) scroll_to(window_, *c, index);
  InvalidateRect(window_, nullptr, TRUE);
}

int drop_down_list::hot() const {
  list_box_control* c = window_ ? control_of(window_) : nullptr;
  return c ? c->hot : -1;
}

void drop_down_list::refresh() {
  list_box_control* c = window_ ? control_of(window_) : nullptr;
  if (c == nullptr) return;
  // An old hot index may no longer fit items changed through the shared model.
  c->hot = -1;
  changed(window_, *c);
}

void drop_down_list::set_font(HFONT font) {
  if (window_) SendMessageW(window_, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
}

int drop_down_list::item_height() const {
  list_box_control* c = window_ ? control_of(window_) : nullptr;
  // The same fallback as in measure_item_height, so a size worked out from it is not 0.
  return c ? orx::platform::item_height(window_, *c) : 13;
}

}  // namespace orx::platform

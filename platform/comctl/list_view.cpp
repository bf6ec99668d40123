// The "SysListView32" class in report view over listview_model: a header
// window ("SysHeader32") showing the column titles, items with callback texts asked through LVN_GETDISPINFO,
// item states with LVN_ITEMCHANGED, selection by mouse and by keys, a
// vertical scroll position, hit tests (the whole row with
// LVS_EX_FULLROWSELECT), clicks reported as NM_CLICK/NM_RCLICK/NM_DBLCLK,
// and info tips asked through LVN_GETINFOTIP while the pointer rests on an
// item (LVS_EX_INFOTIP).
#include <windows.h>
#include <commctrl.h>

#include "platform/comctl/control_notify.h"
#include "platform/comctl/control_text.h"
#include "platform/comctl/info_tip.h"
#include "platform/comctl/listview_model.h"
#include "platform/user/controls/standard_controls.h"
#include "platform/user/scroll_bar_step.h"
#include "platform/user/controls/solid_fill.h"

#include <algorithm>
#include <string>
#include <type_traits>
#include <vector>

namespace orx::platform {
namespace {

// Also the height of the header strip, so hit tests, paging, item rectangles and painting must all
// count with it.
constexpr int row_height = 17;
constexpr COLORREF back_colour = 0x00FFFFFF, select_colour = 0x00800000, header_colour = 0x00C0C0C0;
// The pointer resting this long on an item asks for its tip; while a tip
// waits or shows, the pointer is looked at this often to see it leave.
constexpr UINT hover_time = 400, leave_check_time = 100;
constexpr UINT_PTR hover_timer = 1, leave_timer = 2;
// Both the size of the buffer offered to the owner and the most that is read from a pointer it
// answers with.
constexpr int tip_text_limit = 1024;

// The state of one list window, allocated at WM_NCCREATE and deleted at WM_NCDESTROY. Functions
// get it by reference, and a notification lets the owner destroy the window and this state with
// it, so code that goes on after one has to check the window before touching the view again.
struct list_view {
  explicit list_view(bool single) : model(single) {}
  listview_model model;
  // Borrowed from the sender of WM_SETFONT and not deleted here; null leaves the DC's own font in
  // use.
  HFONT font = nullptr;
  int top = 0;          // the first row shown
  int hover_item = -1;  // the item the pointer rests on
  int tip_item = -1;    // the item whose tip shows
  info_tip tip;
  HWND header = nullptr;  // the child showing the column titles (LVM_GETHEADER)
};

// Null until WM_NCCREATE has stored the pointer and again after WM_NCDESTROY; list_view_proc then
// leaves the message to DefWindowProcW.
list_view* view_of(HWND window) { return reinterpret_cast<list_view*>(GetWindowLongPtrW(window, 0)); }

// The owner's text for a callback item (LVN_GETDISPINFOA).
std::u16string ask_owner(HWND window, list_view& view, int item, int subitem) {
  // Zeroed, so an owner that does not answer gives an empty text.
  char buffer[260] = {};
  NMLVDISPINFOA info{};
  info.item.mask = LVIF_TEXT;
  info.item.iItem = item;
  info.item.iSubItem = subitem;
  info.item.pszText = buffer;
  info.item.cchTextMax = sizeof buffer;
  info.item.lParam = view.model.data(item).value_or(0);
  notify_parent(window, info.hdr, LVN_GETDISPINFOA);
  // The owner may point at its own text instead of filling the buffer.
  return owner_text(info.item.pszText, 4096);
}

std::u16string shown_text(HWND window, list_view& view, int item, int subitem) {
  // Two levels: no result at all means there is no such cell and gives an empty text; a result
  // holding nothing marks a callback text, which the owner is asked for; otherwise the stored text
  // is used.
  auto text = view.model.text(item, subitem);
  if (!text) return {};
  if (!*text) return ask_owner(window, view, item, subitem);
  return **text;
}

// --- geometry -------------------------------------------------------------------

int header_height(HWND window) { return (GetWindowLongW(window, GWL_STYLE) & LVS_NOCOLUMNHEADER) ? 0 : row_height; }

// Whole rows that fit under the header (at least one).
int rows_per_page(HWND window) {
  RECT area{};
  GetClientRect(window, &area);
  // A client height of 200 with a header leaves 183, which is 10 whole rows; the part of an
  // eleventh is not counted. The minimum of 1 keeps paging moving in a very low window.
  return std::max(1, static_cast<int>(area.bottom - header_height(window)) / row_height);
}

// Item and subitem are set together on a hit and both stay -1 on a miss.
struct hit {
  int item = -1;
  int subitem = -1;
  UINT flags = LVHT_NOWHERE;
};

// An item is hit on its first column's cell, or anywhere in its row's
// columns with LVS_EX_FULLROWSELECT.
hit hit_test(HWND window, const list_view& view, POINT p) {
  hit out;
  int header = header_height(window);
  if (p.y < header || p.x < 0) return out;
  // With the header shown and top at 5, y = 60 gives (60 - 17) / 17 = 2, so row 7.
  int row = (p.y - header) / row_height + view.top;
  if (row >= view.model.item_count()) return out;
  int x = 0, subitem = -1;
  for (int c = 0; c < view.model.column_count(); ++c) {
    int width = view.model.column(c)->width;
    if (p.x >= x && p.x < x + width) {
      subitem = c;
      break;
    }
    x += width;
  }
  bool full_row = (view.model.extended_style() & LVS_EX_FULLROWSELECT) != 0;
  // A point to the right of the last column has no subitem and misses even with full-row
  // selection.
  if (subitem < 0 || (subitem > 0 && !full_row)) return out;
  out.item = row;
  out.subitem = subitem;
  out.flags = LVHT_ONITEMLABEL;
  return out;
}

void update_scroll_bar(HWND window, list_view& view) {
  // The row that comes back replaces view.top, so this has to run after a change of the item count
  // or the window's height, before top is used again.
  view.top = user::set_row_scroll_bar(window, view.top, view.model.item_count(), rows_per_page(window));
}

void scroll_to(HWND window, list_view& view, int top) {
  int before = view.top;
  view.top = top;
  update_scroll_bar(window, view);
  // Compared after update_scroll_bar has settled the row, so a request that ends up at the old
  // position does not repaint.
  if (view.top != before) InvalidateRect(window, nullptr, FALSE);
}

void ensure_visible(HWND window, list_view& view, int item) {
  if (item < 0 || item >= view.model.item_count()) return;
  int per_page = rows_per_page(window);
  if (item < view.top) {
    scroll_to(window, view, item);
  } else if (item >= view.top + per_page) {
    // Scrolls just far enough to make the item the last whole row: item 20 with 10 rows per page
    // gives top 11, showing rows 11 to 20.
    scroll_to(window, view, item - per_page + 1);
  }
}

void vertical_scroll(HWND window, list_view& view, WPARAM wparam) {
  user::row_scroll rows{view.top, rows_per_page(window), view.model.item_count()};
  auto top = user::scrolled_row(LOWORD(wparam), rows, user::thumb_track_position(window, SB_VERT, wparam));
  // Without a result the request moves nothing.
  if (top) scroll_to(window, view, *top);
}

// --- info tips ------------------------------------------------------------------

void hide_tip(HWND window, list_view& view) {
  // Ends the whole hover cycle, whether a tip is waiting or showing. With hover_item forgotten,
  // the next move over the same item starts a new wait.
  KillTimer(window, hover_timer);
  KillTimer(window, leave_timer);
  view.tip.hide();
  view.tip_item = -1;
  view.hover_item = -1;
}

int item_under_pointer(HWND window, const list_view& view) {
  POINT p{};
  // Timer messages carry no pointer position, so the current one is read.
  GetCursorPos(&p);
  // Another window over the list, or the list's own header child, counts as having left the items.
  if (WindowFromPoint(p) != window) return -1;
  ScreenToClient(window, &p);
  return hit_test(window, view, p).item;
}

// The owner's tip for an item, asked in the form of Info (NMLVGETINFOTIPA
// or W) with the notification of that form.
template <class Info>
std::u16string ask_tip_as(HWND window, const list_view& view, int item, UINT code) {
  // The buffer takes its character type from the structure's pszText, so one body serves both
  // forms.
  std::remove_pointer_t<decltype(Info::pszText)> buffer[tip_text_limit] = {};
  Info info{};
  info.pszText = buffer;
  info.cchTextMax = tip_text_limit;
  info.iItem = item;
  info.lParam = view.model.data(item).value_or(0);
  notify_parent(window, info.hdr, code);
  return owner_text(info.pszText, tip_text_limit);
}

// The owner's tip for an item, in the owner's character form.
std::u16string ask_tip(HWND window, const list_view& view, int item) {
  HWND owner = GetParent(window);
  if (owner && IsWindowUnicode(owner)) return ask_tip_as<NMLVGETINFOTIPW>(window, view, item, LVN_GETINFOTIPW);
  return ask_tip_as<NMLVGETINFOTIPA>(window, view, item, LVN_GETINFOTIPA);
}

void show_tip(HWND window, list_view& view) {
  // Windows timers repeat until killed; this one is meant to fire once per wait.
  KillTimer(window, hover_timer);
  int item = item_under_pointer(window, view);
  // The pointer may have left, or the rows may have scrolled beneath it, without a mouse move
  // reaching this window.
  if (item < 0 || item != view.hover_item) {
    hide_tip(window, view);
    return;
  }
  std::u16string text = ask_tip(window, view, item);
  if (!IsWindow(window) || view_of(window) != &view) return;  // the owner destroyed the list
  if (text.empty()) return;  // nothing to show; the pointer must move to another item
  POINT at{};
  GetCursorPos(&at);
  // The offset puts the tip below and to the right of the pointer instead of under it.
  view.tip.show(window, POINT{at.x + 12, at.y + 20}, text);
  view.tip_item = item;
  // The id is the one pointer_moved used, so this restarts that timer and does not add a second.
  SetTimer(window, leave_timer, leave_check_time, nullptr);
}

void pointer_moved(HWND window, list_view& view, LPARAM lparam) {
  if (!(view.model.extended_style() & LVS_EX_INFOTIP)) return;
  // The coordinates are signed 16-bit values: -5 arrives as 65531 and has to turn negative again.
  POINT p{static_cast<SHORT>(LOWORD(lparam)), static_cast<SHORT>(HIWORD(lparam))};
  int item = hit_test(window, view, p).item;
  // Moves within one item leave the timer running, so the wait counts from entering the item, not
  // from the last move.
  if (item == view.hover_item) return;
  hide_tip(window, view);
  // Must follow hide_tip, which resets hover_item to -1.
  view.hover_item = item;
  if (item >= 0) {
    SetTimer(window, hover_timer, hover_time, nullptr);
    // Once the pointer is outside, no more mouse moves arrive here, so leaving is noticed by
    // polling.
    SetTimer(window, leave_timer, leave_check_time, nullptr);
  }
}

void check_pointer(HWND window, list_view& view) {
  int item = item_under_pointer(window, view);
  if (item < 0 || item != view.hover_item) hide_tip(window, view);
}

// --- selection ------------------------------------------------------------------

void report_changes(HWND window, const std::vector<listview_state_change>& changes) {
  // The model has already changed when the owner hears of it. The loop needs the window and the
  // caller's list but not the view, which the owner may destroy while answering.
  for (const auto& change : changes) {
    NMLISTVIEW info{};
    info.iItem = change.item;
    info.uOldState = change.old_state;
    info.uNewState = change.new_state;
    info.uChanged = LVIF_STATE;
    notify_parent(window, info.hdr, LVN_ITEMCHANGED);
  }
  if (!changes.empty()) InvalidateRect(window, nullptr, FALSE);
}

// The item becomes the only selected one and takes the focus (each item
// changed is reported once); -1 clears the selection.
void select_only(HWND window, list_view& view, int item) {
  // The changes are collected first and reported together at the end, so an owner that queries the
  // list during a notification sees the finished selection.
  std::vector<listview_state_change> changes;
  // Without a new item the focus mark stays where it was, so the keys can go on from there.
  UINT taken = item >= 0 ? (LVIS_SELECTED | LVIS_FOCUSED) : LVIS_SELECTED;
  for (int i = 0; i < view.model.item_count(); ++i) {
    // Leaving the chosen item out avoids clearing it and setting it again, which would be reported
    // as two changes.
    if (i == item) continue;
    auto cleared = view.model.set_state(i, 0, taken);
    changes.insert(changes.end(), cleared.begin(), cleared.end());
  }
  if (item >= 0) {
    auto chosen = view.model.set_state(item, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    changes.insert(changes.end(), chosen.begin(), chosen.end());
  }
  report_changes(window, changes);
}

UINT key_flags() {
  UINT flags = 0;
  // GetKeyState returns a negative value while the key is down.
  if (GetKeyState(VK_SHIFT) < 0) flags |= LVKF_SHIFT;
  if (GetKeyState(VK_CONTROL) < 0) flags |= LVKF_CONTROL;
  if (GetKeyState(VK_MENU) < 0) flags |= LVKF_ALT;
  return flags;
}

void click(HWND window, list_view& view, LPARAM lparam, UINT code) {
  hide_tip(window, view);
  POINT p{static_cast<SHORT>(LOWORD(lparam)), static_cast<SHORT>(HIWORD(lparam))};
  hit at = hit_test(window, view, p);
  SetFocus(window);
  // A click on a row selects it; one beside the items clears the selection.
  if (code != NM_DBLCLK) select_only(window, view, at.item);
  // Selecting or taking the focus may have led the owner to destroy the list. From here on only
  // locals and the window handle are used, not the view.
  if (!IsWindow(window)) return;
  NMITEMACTIVATE info{};
  info.iItem = at.item;
  // A miss is reported as item -1 with subitem 0.
  info.iSubItem = at.subitem < 0 ? 0 : at.subitem;
  info.ptAction = p;
  info.uKeyFlags = key_flags();
  notify_parent(window, info.hdr, code);
  // Activation follows the double-click notification, and only when an item was hit and the list
  // outlived that notification.
  if (code == NM_DBLCLK && at.item >= 0 && IsWindow(window)) {
    NMITEMACTIVATE activate = info;
    notify_parent(window, activate.hdr, LVN_ITEMACTIVATE);
  }
}

void key_down(HWND window, list_view& view, UINT key) {
  hide_tip(window, view);
  using step = listview_model::step;
  step kind;
  switch (key) {
    case VK_UP: kind = step::up; break;
    case VK_DOWN: kind = step::down; break;
    case VK_PRIOR: kind = step::page_up; break;
    case VK_NEXT: kind = step::page_down; break;
    case VK_HOME: kind = step::home; break;
    case VK_END: kind = step::end; break;
    // Other keys do nothing beyond hiding the tip.
    default: return;
  }
  // The search starts before the first item; -1 comes back when none has the focus, and
  // step_target takes that as its starting point.
  int focused = view.model.next_item(-1, LVNI_FOCUSED);
  int target = view.model.step_target(focused, kind, rows_per_page(window));
  if (target < 0) return;
  // Pressing End on the last row, already selected, reports nothing; a focused row that is not
  // selected still gets selected.
  if (target != focused || !view.model.state(target, LVIS_SELECTED)) select_only(window, view, target);
  if (IsWindow(window)) ensure_visible(window, view, target);
}

// --- painting -------------------------------------------------------------------

void draw_cell_text(HDC dc, const std::u16string& text, const RECT& cell, int format) {
  // The text is kept 4 pixels from the left edge and 2 from the right; the fill behind it covers
  // the full cell.
  RECT inset{cell.left + 4, cell.top, cell.right - 2, cell.bottom};
  UINT align = (format & LVCFMT_RIGHT) ? DT_RIGHT : (format & LVCFMT_CENTER) ? DT_CENTER : DT_LEFT;
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &inset,
            align | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
}

void paint(HWND window, list_view& view) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(window, &ps);
  RECT area{};
  GetClientRect(window, &area);
  // The header window draws the strip above the rows.
  IntersectClipRect(dc, 0, header_height(window), area.right, area.bottom);
  fill_solid(dc, area, back_colour);
  // Without a font set, nothing is selected and old_font stays null, so nothing is put back at the
  // end.
  HGDIOBJ old_font = view.font ? SelectObject(dc, view.font) : nullptr;
  SetBkMode(dc, TRANSPARENT);
  bool full_row = view.model.extended_style() & LVS_EX_FULLROWSELECT;
  int header = header_height(window);
  for (int i = view.top; i < view.model.item_count(); ++i) {
    // With top at 5, row 7 starts at 17 + 2 * 17 = 51. The loop ends at the first row that starts
    // below the window, so a row cut off by the edge is still drawn.
    int top = header + (i - view.top) * row_height;
    if (top >= area.bottom) break;
    bool selected = view.model.state(i, LVIS_SELECTED) != 0;
    int x = 0;
    for (int c = 0; c < view.model.column_count(); ++c) {
      const auto* column = view.model.column(c);
      RECT cell{x, top, x + column->width, top + row_height};
      // Without full-row selection the highlight covers the first column's cell alone.
      bool marked = selected && (full_row || c == 0);
      if (marked) {
        fill_solid(dc, cell, select_colour);
      }
      SetTextColor(dc, marked ? 0x00FFFFFF : 0);
      // Callback texts are not kept: each repaint asks the owner again for such a cell.
      draw_cell_text(dc, shown_text(window, view, i, c), cell, column->format);
      x += column->width;
    }
  }
  if (old_font) SelectObject(dc, old_font);
  EndPaint(window, &ps);
}

// --- the header window: a view of the list's columns ------------------------------

LRESULT CALLBACK list_view_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// The list view whose own header this is; null for a header anywhere else.
const list_view* list_of_header(HWND header) {
  HWND parent = GetParent(header);
  // The class procedure is compared before view_of reads the parent's window slot, because in a
  // window of another class that slot need not hold a list_view.
  if (!parent || reinterpret_cast<WNDPROC>(GetClassLongPtrW(parent, GCLP_WNDPROC)) != list_view_proc) return nullptr;
  const list_view* view = view_of(parent);
  // The list stores its header once CreateWindowExW has returned, so messages during the header's
  // creation get null here and take the default handling.
  return view && view->header == header ? view : nullptr;
}

RECT column_cell(const list_view& view, int index, int height) {
  // With widths 100, 60 and 80, column 2 spans x = 160 to 240.
  int x = 0;
  for (int c = 0; c < index; ++c) x += view.model.column(c)->width;
  return RECT{x, 0, x + view.model.column(index)->width, height};
}

// One raised button per column, and the face beyond the last one.
void paint_header(HWND header, const list_view& view) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(header, &ps);
  RECT area{};
  GetClientRect(header, &area);
  fill_solid(dc, area, header_colour);
  HGDIOBJ old_font = view.font ? SelectObject(dc, view.font) : nullptr;
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, 0);
  for (int c = 0; c < view.model.column_count(); ++c) {
    RECT cell = column_cell(view, c, area.bottom);
    DrawEdge(dc, &cell, EDGE_RAISED, BF_RECT);
    draw_cell_text(dc, view.model.column(c)->text, cell, view.model.column(c)->format);
  }
  if (old_font) SelectObject(dc, old_font);
  EndPaint(header, &ps);
}

template <class Item>
LRESULT header_item(const list_view& view, int index, Item* out) {
  const auto* column = view.model.column(index);
  if (!out || !column) return FALSE;
  if (out->mask & HDI_WIDTH) out->cxy = column->width;
  // The right and centre bits have the same values in the LVCFMT_ and HDF_ sets, so the column's
  // format can be masked and passed on.
  if (out->mask & HDI_FORMAT) out->fmt = HDF_STRING | (column->format & (HDF_RIGHT | HDF_CENTER));
  if (out->mask & HDI_LPARAM) out->lParam = 0;
  if ((out->mask & HDI_TEXT) && out->pszText) copy_out(column->text, out->pszText, out->cchTextMax);
  return TRUE;
}

// The header keeps no columns of its own: it answers and paints from the parent list's model, so
// the two cannot disagree. Messages that would change its items go to the default handling.
LRESULT CALLBACK header_proc(HWND header, UINT message, WPARAM wparam, LPARAM lparam) {
  const list_view* view = list_of_header(header);
  if (!view) return DefWindowProcW(header, message, wparam, lparam);
  int index = static_cast<int>(wparam);
  switch (message) {
    case HDM_GETITEMCOUNT: return view->model.column_count();
    case HDM_GETITEMRECT: {
      auto* out = reinterpret_cast<RECT*>(lparam);
      if (!out || index < 0 || index >= view->model.column_count()) return FALSE;
      RECT area{};
      GetClientRect(header, &area);
      *out = column_cell(*view, index, area.bottom);
      return TRUE;
    }
    case HDM_GETITEMA: return header_item(*view, index, reinterpret_cast<HDITEMA*>(lparam));
    case HDM_GETITEMW: return header_item(*view, index, reinterpret_cast<HDITEMW*>(lparam));
    case WM_PAINT: paint_header(header, *view); return 0;
    default: return DefWindowProcW(header, message, wparam, lparam);
  }
}

void place_header(HWND window, const list_view& view) {
  if (!view.header) return;
  RECT area{};
  GetClientRect(window, &area);
  MoveWindow(view.header, 0, 0, area.right, header_height(window), TRUE);
}

// A column added, changed or gone: the rows and the titles show it.
void columns_changed(HWND window, const list_view& view) {
  // This only marks the areas for a later WM_PAINT, so callers may call it before they change the
  // model and the new columns are still what gets painted.
  InvalidateRect(window, nullptr, FALSE);
  if (view.header) InvalidateRect(view.header, nullptr, FALSE);
}

// LVM_GETITEMRECT in report view: the whole row (LVIR_BOUNDS), its first
// cell (LVIR_LABEL; the selection's part, LVIR_SELECTBOUNDS, is the row
// with LVS_EX_FULLROWSELECT) or the empty icon place before it.
LRESULT item_rect(HWND window, const list_view& view, int index, RECT* out) {
  if (!out || index < 0 || index >= view.model.item_count()) return FALSE;
  // A row scrolled off the top gets a negative position: index 3 with top 5 gives 17 - 34 = -17.
  int top = header_height(window) + (index - view.top) * row_height;
  int first = view.model.column_count() ? view.model.column(0)->width : 0, all = 0;
  for (int c = 0; c < view.model.column_count(); ++c) all += view.model.column(c)->width;
  bool full_row = (view.model.extended_style() & LVS_EX_FULLROWSELECT) != 0;
  int right;
  // On entry the rectangle's left field carries the LVIR_ code, so it has to be read before the
  // result overwrites it.
  switch (out->left) {
    case LVIR_BOUNDS: right = all; break;
    case LVIR_ICON: right = 0; break;
    case LVIR_LABEL: right = first; break;
    case LVIR_SELECTBOUNDS: right = full_row ? all : first; break;
    default: return FALSE;
  }
  *out = RECT{0, top, right, top + row_height};
  return TRUE;
}

// --- messages -------------------------------------------------------------------

template <class Item>
LRESULT insert_item(HWND window, list_view& view, const Item* item, bool narrow) {
  if (!item) return -1;
  // An item without LVIF_TEXT gets an empty text; LPSTR_TEXTCALLBACK becomes a text without a
  // value, which shown_text later asks the owner for.
  listview_text text = (item->mask & LVIF_TEXT) ? caller_text(item->pszText, narrow) : listview_text(std::u16string());
  LPARAM data = (item->mask & LVIF_PARAM) ? item->lParam : 0;
  // A new item has no state to keep: the state is taken whole, whatever the mask.
  UINT state = (item->mask & LVIF_STATE) ? item->state : 0;
  // Inserted without its state, which is set after LVN_INSERTITEM, so the owner hears of the item
  // before it hears of a change to it.
  int index = view.model.insert_item(item->iItem, std::move(text), data, 0);
  if (index < 0) return -1;
  update_scroll_bar(window, view);
  InvalidateRect(window, nullptr, FALSE);
  NMLISTVIEW inserted{};
  inserted.iItem = index;
  inserted.lParam = data;
  notify_parent(window, inserted.hdr, LVN_INSERTITEM);
  // The owner may have destroyed the list while handling the insertion, so the window is checked
  // before the model is used again.
  if (state && IsWindow(window)) report_changes(window, view.model.set_state(index, state, ~0u));
  return index;
}

template <class Column>
listview_column column_from(const Column& in, listview_column out, bool narrow) {
  // Fields outside the mask keep what came in with `out`: defaults for a new column, the current
  // values for a changed one. A callback text becomes empty and a negative width becomes 0.
  if (in.mask & LVCF_TEXT) out.text = caller_text(in.pszText, narrow).value_or(std::u16string());
  if (in.mask & LVCF_WIDTH) out.width = std::max(in.cx, 0);
  if (in.mask & LVCF_FMT) out.format = in.fmt;
  return out;
}

template <class Column>
LRESULT insert_column(HWND window, list_view& view, int index, const Column* column, bool narrow) {
  if (!column) return -1;
  columns_changed(window, view);
  return view.model.insert_column(index, column_from(*column, listview_column{}, narrow));
}

template <class Column>
LRESULT set_column(HWND window, list_view& view, int index, const Column* column, bool narrow) {
  const auto* current = view.model.column(index);
  if (!column || !current) return FALSE;
  columns_changed(window, view);
  // The current column is passed by value, so the merge works on a copy while the model still
  // holds the old one.
  return view.model.set_column(index, column_from(*column, *current, narrow)) ? TRUE : FALSE;
}

template <class Column>
LRESULT get_column(list_view& view, int index, Column* out) {
  const auto* column = view.model.column(index);
  if (!out || !column) return FALSE;
  if (out->mask & LVCF_FMT) out->fmt = column->format;
  if (out->mask & LVCF_WIDTH) out->cx = column->width;
  if (out->mask & LVCF_SUBITEM) out->iSubItem = index;
  if (out->mask & LVCF_TEXT) copy_out(column->text, out->pszText, out->cchTextMax);
  return TRUE;
}

template <class Item>
LRESULT set_item_text(HWND window, list_view& view, int index, const Item* item, bool narrow) {
  if (!item) return FALSE;
  InvalidateRect(window, nullptr, FALSE);
  return view.model.set_text(index, item->iSubItem, caller_text(item->pszText, narrow)) ? TRUE : FALSE;
}

template <class Item>
LRESULT get_item_text(HWND window, list_view& view, int index, Item* item) {
  if (!item || !item->pszText || item->cchTextMax <= 0) return 0;
  // Returns the number of characters copied, without the ending null; a longer text is cut to fit
  // the buffer.
  return copy_out(shown_text(window, view, index, item->iSubItem), item->pszText, item->cchTextMax);
}

// LVM_GETITEM: the fields the mask asks for; the text through the owner
// for a callback item.
template <class Item>
LRESULT get_item(HWND window, list_view& view, Item* item) {
  // An item without a data value does not exist, so this doubles as the check of the index.
  if (!item || !view.model.data(item->iItem)) return FALSE;
  if (item->mask & LVIF_TEXT) {
    // A missing subitem fails here instead of coming back as an empty text.
    if (!view.model.text(item->iItem, item->iSubItem)) return FALSE;
    copy_out(shown_text(window, view, item->iItem, item->iSubItem), item->pszText, item->cchTextMax);
  }
  if (item->mask & LVIF_PARAM) item->lParam = *view.model.data(item->iItem);
  if (item->mask & LVIF_STATE) item->state = view.model.state(item->iItem, item->stateMask);
  return TRUE;
}

// LVM_SETITEM: text, item data and states (reported as LVN_ITEMCHANGED).
template <class Item>
LRESULT set_item(HWND window, list_view& view, const Item* item, bool narrow) {
  if (!item || !view.model.data(item->iItem)) return FALSE;
  if (item->mask & LVIF_TEXT) {
    // The text comes first because it can fail: a bad subitem then leaves the data and the state
    // untouched.
    if (!view.model.set_text(item->iItem, item->iSubItem, caller_text(item->pszText, narrow))) return FALSE;
  }
  if (item->mask & LVIF_PARAM) view.model.set_data(item->iItem, item->lParam);
  // Reported after the text and data are stored, so an owner that queries the item in the
  // notification sees the new values.
  if (item->mask & LVIF_STATE) report_changes(window, view.model.set_state(item->iItem, item->state, item->stateMask));
  InvalidateRect(window, nullptr, FALSE);
  return TRUE;
}

LRESULT hit_test_message(HWND window, const list_view& view, LVHITTESTINFO* info) {
  if (!info) return -1;
  // Gives the same answer that clicks and tips work with, so the owner's idea of an item under a
  // point matches the control's.
  hit at = hit_test(window, view, info->pt);
  info->flags = at.flags;
  info->iItem = at.item;
  info->iSubItem = at.subitem < 0 ? 0 : at.subitem;
  return at.item;
}

LRESULT CALLBACK list_view_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  list_view* view = view_of(window);
  if (message == WM_NCCREATE) {
    // Single selection is read once, at creation; a later change of the window style does not
    // reach the model.
    bool single = (reinterpret_cast<CREATESTRUCTW*>(lparam)->style & LVS_SINGLESEL) != 0;
    SetWindowLongPtrW(window, 0, reinterpret_cast<LONG_PTR>(new list_view(single)));
    return DefWindowProcW(window, message, wparam, lparam);
  }
  if (message == WM_NCDESTROY) {
    // Also destroys the tip window through its member. Clearing the slot afterwards sends any
    // later message to the default handling.
    delete view;
    SetWindowLongPtrW(window, 0, 0);
    return DefWindowProcW(window, message, wparam, lparam);
  }
  if (!view) return DefWindowProcW(window, message, wparam, lparam);
  // Many list messages carry an item or column index in wparam; the other cases ignore this value.
  int index = static_cast<int>(wparam);
  switch (message) {
    case LVM_INSERTCOLUMNA: return insert_column(window, *view, index, reinterpret_cast<LVCOLUMNA*>(lparam), true);
    case LVM_INSERTCOLUMNW: return insert_column(window, *view, index, reinterpret_cast<LVCOLUMNW*>(lparam), false);
    case LVM_SETCOLUMNA: return set_column(window, *view, index, reinterpret_cast<LVCOLUMNA*>(lparam), true);
    case LVM_SETCOLUMNW: return set_column(window, *view, index, reinterpret_cast<LVCOLUMNW*>(lparam), false);
    case LVM_GETCOLUMNA: return get_column(*view, index, reinterpret_cast<LVCOLUMNA*>(lparam));
    case LVM_GETCOLUMNW: return get_column(*view, index, reinterpret_cast<LVCOLUMNW*>(lparam));
    case LVM_GETCOLUMNWIDTH: {
      const auto* column = view->model.column(index);
      return column ? column->width : 0;
    }
    case LVM_SETCOLUMNWIDTH: {
      int width = static_cast<SHORT>(LOWORD(lparam));
      if (width < 0) return FALSE;  // no sizing to the contents
      columns_changed(window, *view);
      return view->model.set_column_width(index, width) ? TRUE : FALSE;
    }
    case LVM_DELETECOLUMN:
      columns_changed(window, *view);
      return view->model.delete_column(index) ? TRUE : FALSE;
    case LVM_INSERTITEMA: return insert_item(window, *view, reinterpret_cast<LVITEMA*>(lparam), true);
    case LVM_INSERTITEMW: return insert_item(window, *view, reinterpret_cast<LVITEMW*>(lparam), false);
    case LVM_SETITEMTEXTA: return set_item_text(window, *view, index, reinterpret_cast<LVITEMA*>(lparam), true);
    case LVM_SETITEMTEXTW: return set_item_text(window, *view, index, reinterpret_cast<LVITEMW*>(lparam), false);
    case LVM_GETITEMTEXTA: return get_item_text(window, *view, index, reinterpret_cast<LVITEMA*>(lparam));
    case LVM_GETITEMTEXTW: return get_item_text(window, *view, index, reinterpret_cast<LVITEMW*>(lparam));
    case LVM_GETITEMA: return get_item(window, *view, reinterpret_cast<LVITEMA*>(lparam));
    case LVM_GETITEMW: return get_item(window, *view, reinterpret_cast<LVITEMW*>(lparam));
    case LVM_SETITEMA: return set_item(window, *view, reinterpret_cast<LVITEMA*>(lparam), true);
    case LVM_SETITEMW: return set_item(window, *view, reinterpret_cast<LVITEMW*>(lparam), false);
    case LVM_GETITEMCOUNT: return view->model.item_count();
    case LVM_DELETEITEM: {
      // Deleting shifts the items after this one, so the remembered hover and tip indexes would
      // name the wrong ones.
      hide_tip(window, *view);
      bool done = view->model.delete_item(index);
      // With fewer rows, the old top may lie too far down and has to be settled again.
      update_scroll_bar(window, *view);
      InvalidateRect(window, nullptr, FALSE);
      return done ? TRUE : FALSE;
    }
    case LVM_DELETEALLITEMS:
      hide_tip(window, *view);
      view->model.delete_all_items();
      update_scroll_bar(window, *view);
      InvalidateRect(window, nullptr, FALSE);
      return TRUE;
    case LVM_GETNEXTITEM: return view->model.next_item(index, static_cast<UINT>(LOWORD(lparam)));
    case LVM_SETITEMSTATE: {
      auto* item = reinterpret_cast<LVITEMA*>(lparam);  // the state fields sit alike in both forms
      if (!item) return FALSE;
      report_changes(window, view->model.set_state(index, item->state, item->stateMask));
      return TRUE;
    }
    case LVM_GETITEMSTATE: return view->model.state(index, static_cast<UINT>(lparam));
    case LVM_SETEXTENDEDLISTVIEWSTYLE:
      InvalidateRect(window, nullptr, FALSE);
      return view->model.set_extended_style(static_cast<DWORD>(wparam), static_cast<DWORD>(lparam));
    case LVM_GETEXTENDEDLISTVIEWSTYLE: return view->model.extended_style();
    case LVM_HITTEST: return hit_test_message(window, *view, reinterpret_cast<LVHITTESTINFO*>(lparam));
    case LVM_ENSUREVISIBLE:
      ensure_visible(window, *view, index);
      return TRUE;
    case LVM_GETTOPINDEX: return view->top;
    case LVM_GETCOUNTPERPAGE: return rows_per_page(window);
    case LVM_GETITEMRECT: return item_rect(window, *view, index, reinterpret_cast<RECT*>(lparam));
    case LVM_GETHEADER: return reinterpret_cast<LRESULT>(view->header);
    case WM_CREATE:
      // LVS_NOCOLUMNHEADER keeps it hidden.
      view->header = CreateWindowExW(0, WC_HEADERW, u"", WS_CHILD | (header_height(window) ? WS_VISIBLE : 0), 0, 0, 0,
                                     0, window, nullptr, nullptr, nullptr);
      place_header(window, *view);
      return 0;
    case LVM_UPDATE:
    case LVM_REDRAWITEMS:
      InvalidateRect(window, nullptr, FALSE);
      return TRUE;
    // Clicks are handled and reported when the button goes down, not when it is released.
    case WM_LBUTTONDOWN: click(window, *view, lparam, NM_CLICK); return 0;
    case WM_RBUTTONDOWN: click(window, *view, lparam, NM_RCLICK); return 0;
    case WM_LBUTTONDBLCLK: click(window, *view, lparam, NM_DBLCLK); return 0;
    case WM_MOUSEMOVE: pointer_moved(window, *view, lparam); return 0;
    case WM_TIMER:
      if (wparam == hover_timer) show_tip(window, *view);
      else if (wparam == leave_timer) check_pointer(window, *view);
      return 0;
    case WM_KEYDOWN: key_down(window, *view, static_cast<UINT>(wparam)); return 0;
    case WM_VSCROLL:
      // The rows move under a resting pointer, so a tip would belong to the wrong item.
      hide_tip(window, *view);
      vertical_scroll(window, *view, wparam);
      return 0;
    case WM_MOUSEWHEEL: {
      hide_tip(window, *view);
      scroll_to(window, *view, view->top + user::wheel_rows(wparam));
      return 0;
    }
    case WM_SIZE:
      // The height decides how many rows fit, so the scroll bar and top are settled again before
      // the header is stretched to the new width.
      update_scroll_bar(window, *view);
      place_header(window, *view);
      return DefWindowProcW(window, message, wparam, lparam);
    case WM_KILLFOCUS:
    case WM_DESTROY:
      // Stops the timers too, so none of them fires for a list that lost the focus or is going
      // away.
      hide_tip(window, *view);
      return DefWindowProcW(window, message, wparam, lparam);
    case WM_SETFONT:
      view->font = reinterpret_cast<HFONT>(wparam);
      columns_changed(window, *view);
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(view->font);
    // Without this a dialog would use the arrow keys to move between its controls, and key_down
    // would not see them.
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_PAINT: paint(window, *view); return 0;
    default: return DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace

void register_list_view_class() {
  // The extra bytes hold the list_view pointer that view_of reads. Without CS_DBLCLKS, Windows
  // would send a second button-down instead of WM_LBUTTONDBLCLK.
  register_control_class(WC_LISTVIEWW, list_view_proc, static_cast<int>(sizeof(LONG_PTR)), CS_DBLCLKS);
  // Needs no extra bytes, as the header finds its state through its parent. Both classes must be
  // registered before a list is created, because the list creates its header in WM_CREATE.
  register_control_class(WC_HEADERW, header_proc, 0, 0);
}

}  // namespace orx::platform

// The "SysListView32" class in report view over listview_model: columns,
// items with callback texts asked through LVN_GETDISPINFO, item states with
// LVN_ITEMCHANGED, clicks reported as NM_CLICK/NM_RCLICK.
#include <windows.h>
#include <commctrl.h>

#include "platform/comctl/listview_model.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace orx::platform {
namespace {

constexpr int row_height = 17;
constexpr COLORREF back_colour = 0x00FFFFFF, select_colour = 0x00800000, header_colour = 0x00C0C0C0;

struct list_view {
  explicit list_view(bool single) : model(single) {}
  listview_model model;
  HFONT font = nullptr;
};

list_view* view_of(HWND window) { return reinterpret_cast<list_view*>(GetWindowLongPtrW(window, 0)); }

std::u16string from_narrow(LPCSTR text) {
  int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (n <= 0) return {};
  std::u16string out(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, out.data(), n);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

template <class Text>
listview_text item_text(Text text, bool narrow) {
  if (reinterpret_cast<LONG_PTR>(text) == -1) return std::nullopt;  // LPSTR_TEXTCALLBACK
  if (!text) return std::u16string();
  if (narrow) return from_narrow(reinterpret_cast<LPCSTR>(text));
  return std::u16string(reinterpret_cast<LPCWSTR>(text));
}

LRESULT notify(HWND window, NMHDR& header, UINT code) {
  header.hwndFrom = window;
  header.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(window));
  header.code = code;
  return SendMessageW(GetParent(window), WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header));
}

// The owner's text for a callback item (LVN_GETDISPINFOA).
std::u16string ask_owner(HWND window, list_view& view, int item, int subitem) {
  char buffer[260] = {};
  NMLVDISPINFOA info{};
  info.item.mask = LVIF_TEXT;
  info.item.iItem = item;
  info.item.iSubItem = subitem;
  info.item.pszText = buffer;
  info.item.cchTextMax = sizeof buffer;
  info.item.lParam = view.model.data(item).value_or(0);
  notify(window, info.hdr, LVN_GETDISPINFOA);
  if (!info.item.pszText) return {};
  // The owner may point at its own text instead of filling the buffer.
  std::string text(info.item.pszText, ::strnlen(info.item.pszText, 4096));
  return from_narrow(text.c_str());
}

std::u16string shown_text(HWND window, list_view& view, int item, int subitem) {
  auto text = view.model.text(item, subitem);
  if (!text) return {};
  if (!*text) return ask_owner(window, view, item, subitem);
  return **text;
}

void report_changes(HWND window, const std::vector<listview_state_change>& changes) {
  for (const auto& change : changes) {
    NMLISTVIEW info{};
    info.iItem = change.item;
    info.uOldState = change.old_state;
    info.uNewState = change.new_state;
    info.uChanged = LVIF_STATE;
    notify(window, info.hdr, LVN_ITEMCHANGED);
  }
  if (!changes.empty()) InvalidateRect(window, nullptr, FALSE);
}

int row_at(const list_view& view, int y) {
  int row = y / row_height - 1;  // the header takes the first row
  return (row >= 0 && row < view.model.item_count()) ? row : -1;
}

void click(HWND window, list_view& view, LPARAM lparam, UINT code) {
  POINT p{static_cast<SHORT>(LOWORD(lparam)), static_cast<SHORT>(HIWORD(lparam))};
  int row = row_at(view, p.y);
  SetFocus(window);
  if (row >= 0) {
    auto changes = view.model.set_state(-1, 0, LVIS_SELECTED);
    auto chosen = view.model.set_state(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    changes.insert(changes.end(), chosen.begin(), chosen.end());
    report_changes(window, changes);
  }
  NMITEMACTIVATE info{};
  info.iItem = row;
  info.ptAction = p;
  notify(window, info.hdr, code);
}

void paint(HWND window, list_view& view) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(window, &ps);
  RECT area{};
  GetClientRect(window, &area);
  HBRUSH back = CreateSolidBrush(back_colour);
  FillRect(dc, &area, back);
  DeleteObject(back);
  HGDIOBJ old_font = view.font ? SelectObject(dc, view.font) : nullptr;
  SetBkMode(dc, TRANSPARENT);
  bool full_row = view.model.extended_style() & LVS_EX_FULLROWSELECT;
  auto draw_row = [&](int top, auto text_of, bool selected) {
    int x = 0;
    for (int c = 0; c < view.model.column_count(); ++c) {
      const auto* column = view.model.column(c);
      RECT cell{x, top, x + column->width, top + row_height};
      if (selected && (full_row || c == 0)) {
        HBRUSH highlight = CreateSolidBrush(select_colour);
        FillRect(dc, &cell, highlight);
        DeleteObject(highlight);
      }
      SetTextColor(dc, selected && (full_row || c == 0) ? 0x00FFFFFF : 0);
      std::u16string text = text_of(c);
      RECT inset{cell.left + 4, cell.top, cell.right - 2, cell.bottom};
      UINT align = (column->format & LVCFMT_RIGHT) ? DT_RIGHT : (column->format & LVCFMT_CENTER) ? DT_CENTER : DT_LEFT;
      DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &inset,
                align | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
      x += column->width;
    }
  };
  if (!(GetWindowLongW(window, GWL_STYLE) & LVS_NOCOLUMNHEADER)) {
    RECT header{0, 0, area.right, row_height};
    HBRUSH face = CreateSolidBrush(header_colour);
    FillRect(dc, &header, face);
    DeleteObject(face);
    draw_row(0, [&](int c) { return view.model.column(c)->text; }, false);
  }
  for (int i = 0; i < view.model.item_count(); ++i) {
    int top = (i + 1) * row_height;
    if (top > area.bottom) break;
    draw_row(top, [&](int c) { return shown_text(window, view, i, c); }, view.model.state(i, LVIS_SELECTED) != 0);
  }
  if (old_font) SelectObject(dc, old_font);
  EndPaint(window, &ps);
}

template <class Item>
LRESULT insert_item(HWND window, list_view& view, const Item* item, bool narrow) {
  if (!item) return -1;
  listview_text text = (item->mask & LVIF_TEXT) ? item_text(item->pszText, narrow) : listview_text(std::u16string());
  LPARAM data = (item->mask & LVIF_PARAM) ? item->lParam : 0;
  UINT state = (item->mask & LVIF_STATE) ? (item->state & item->stateMask) : 0;
  int index = view.model.insert_item(item->iItem, std::move(text), data, 0);
  if (index >= 0 && state) view.model.set_state(index, state, state);
  InvalidateRect(window, nullptr, FALSE);
  return index;
}

template <class Column>
LRESULT insert_column(HWND window, list_view& view, int index, const Column* column, bool narrow) {
  if (!column) return -1;
  listview_column c;
  if (column->mask & LVCF_TEXT) c.text = item_text(column->pszText, narrow).value_or(std::u16string());
  if (column->mask & LVCF_WIDTH) c.width = column->cx;
  if (column->mask & LVCF_FMT) c.format = column->fmt;
  InvalidateRect(window, nullptr, FALSE);
  return view.model.insert_column(index, std::move(c));
}

template <class Item>
LRESULT set_item_text(HWND window, list_view& view, int index, const Item* item, bool narrow) {
  if (!item) return FALSE;
  InvalidateRect(window, nullptr, FALSE);
  return view.model.set_text(index, item->iSubItem, item_text(item->pszText, narrow)) ? TRUE : FALSE;
}

template <class Item, class Char>
LRESULT get_item_text(HWND window, list_view& view, int index, Item* item) {
  if (!item || !item->pszText || item->cchTextMax <= 0) return 0;
  std::u16string text = shown_text(window, view, index, item->iSubItem);
  if constexpr (sizeof(Char) == 1) {
    int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), item->pszText,
                                item->cchTextMax - 1, nullptr, nullptr);
    n = std::max(n, 0);
    item->pszText[n] = 0;
    return n;
  } else {
    size_t n = std::min(text.size(), static_cast<size_t>(item->cchTextMax - 1));
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), item->pszText);
    item->pszText[n] = 0;
    return static_cast<LRESULT>(n);
  }
}

LRESULT CALLBACK list_view_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  list_view* view = view_of(window);
  if (message == WM_NCCREATE) {
    bool single = (reinterpret_cast<CREATESTRUCTW*>(lparam)->style & LVS_SINGLESEL) != 0;
    SetWindowLongPtrW(window, 0, reinterpret_cast<LONG_PTR>(new list_view(single)));
    return DefWindowProcW(window, message, wparam, lparam);
  }
  if (message == WM_NCDESTROY) {
    delete view;
    SetWindowLongPtrW(window, 0, 0);
    return DefWindowProcW(window, message, wparam, lparam);
  }
  if (!view) return DefWindowProcW(window, message, wparam, lparam);
  int index = static_cast<int>(wparam);
  switch (message) {
    case LVM_INSERTCOLUMNA: return insert_column(window, *view, index, reinterpret_cast<LVCOLUMNA*>(lparam), true);
    case LVM_INSERTCOLUMNW: return insert_column(window, *view, index, reinterpret_cast<LVCOLUMNW*>(lparam), false);
    case LVM_DELETECOLUMN: return view->model.delete_column(index) ? TRUE : FALSE;
    case LVM_INSERTITEMA: return insert_item(window, *view, reinterpret_cast<LVITEMA*>(lparam), true);
    case LVM_INSERTITEMW: return insert_item(window, *view, reinterpret_cast<LVITEMW*>(lparam), false);
    case LVM_SETITEMTEXTA: return set_item_text(window, *view, index, reinterpret_cast<LVITEMA*>(lparam), true);
    case LVM_SETITEMTEXTW: return set_item_text(window, *view, index, reinterpret_cast<LVITEMW*>(lparam), false);
    case LVM_GETITEMTEXTA: return get_item_text<LVITEMA, char>(window, *view, index, reinterpret_cast<LVITEMA*>(lparam));
    case LVM_GETITEMTEXTW:
      return get_item_text<LVITEMW, char16_t>(window, *view, index, reinterpret_cast<LVITEMW*>(lparam));
    case LVM_GETITEMCOUNT: return view->model.item_count();
    case LVM_DELETEITEM:
      InvalidateRect(window, nullptr, FALSE);
      return view->model.delete_item(index) ? TRUE : FALSE;
    case LVM_DELETEALLITEMS:
      view->model.delete_all_items();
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
    case LVM_UPDATE:
    case LVM_REDRAWITEMS:
      InvalidateRect(window, nullptr, FALSE);
      return TRUE;
    case WM_LBUTTONDOWN: click(window, *view, lparam, NM_CLICK); return 0;
    case WM_RBUTTONDOWN: click(window, *view, lparam, NM_RCLICK); return 0;
    case WM_SETFONT:
      view->font = reinterpret_cast<HFONT>(wparam);
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(view->font);
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_PAINT: paint(window, *view); return 0;
    default: return DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace

void register_list_view_class() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = list_view_proc;
  wc.cbWndExtra = static_cast<int>(sizeof(LONG_PTR));
  wc.lpszClassName = WC_LISTVIEWW;
  RegisterClassExW(&wc);
}

}  // namespace orx::platform

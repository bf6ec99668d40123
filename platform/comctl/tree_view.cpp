// The "SysTreeView32" class over treeview_model: insertion in both text
// forms, selection with TVN_SELCHANGING/TVN_SELCHANGED, the item relations,
// expansion, image lists, painting of the visible items and mouse selection.
#include <windows.h>
#include <commctrl.h>

#include "platform/comctl/treeview_model.h"

#include <algorithm>
#include <string>

namespace orx::platform {
namespace {

constexpr int row_height = 18, indent = 16;
constexpr COLORREF back_colour = 0x00FFFFFF, select_colour = 0x00800000;

struct tree_view {
  treeview_model model;
  HIMAGELIST images = nullptr;
  HFONT font = nullptr;
};

tree_view* tree_of(HWND window) { return reinterpret_cast<tree_view*>(GetWindowLongPtrW(window, 0)); }

using id = treeview_model::item_id;
id item_id_of(HTREEITEM item) { return reinterpret_cast<id>(item); }
HTREEITEM handle_of(id item) { return reinterpret_cast<HTREEITEM>(item); }

std::u16string from_narrow(LPCSTR text) {
  if (!text) return {};
  int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (n <= 0) return {};
  std::u16string out(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, out.data(), n);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

template <class Insert>
LRESULT insert(HWND window, tree_view& tree, const Insert* request, bool narrow) {
  if (!request) return 0;
  treeview_model::item_data data;
  const auto& item = request->item;
  if ((item.mask & TVIF_TEXT) && item.pszText && reinterpret_cast<LONG_PTR>(item.pszText) != -1) {
    data.text = narrow ? from_narrow(reinterpret_cast<LPCSTR>(item.pszText))
                       : std::u16string(reinterpret_cast<LPCWSTR>(item.pszText));
  }
  if (item.mask & TVIF_IMAGE) data.image = item.iImage;
  if (item.mask & TVIF_SELECTEDIMAGE) data.selected_image = item.iSelectedImage;
  if (item.mask & TVIF_PARAM) data.data = item.lParam;
  id parent = request->hParent ? item_id_of(request->hParent) : treeview_model::root;
  id after = request->hInsertAfter ? item_id_of(request->hInsertAfter) : treeview_model::last;
  id made = tree.model.insert(parent, after, std::move(data));
  InvalidateRect(window, nullptr, FALSE);
  return static_cast<LRESULT>(made);
}

void fill_item(const tree_view& tree, id item, TVITEMA& out) {
  out = TVITEMA{};
  out.mask = TVIF_HANDLE | TVIF_PARAM | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_STATE;
  out.hItem = handle_of(item);
  if (const auto* data = tree.model.item(item)) {
    out.lParam = data->data;
    out.iImage = data->image;
    out.iSelectedImage = data->selected_image;
  }
  out.state = (tree.model.selection() == item ? TVIS_SELECTED : 0u) | (tree.model.expanded(item) ? TVIS_EXPANDED : 0u);
  out.stateMask = TVIS_SELECTED | TVIS_EXPANDED;
}

LRESULT notify(HWND window, NMHDR& header, UINT code) {
  header.hwndFrom = window;
  header.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(window));
  header.code = code;
  return SendMessageW(GetParent(window), WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header));
}

BOOL select(HWND window, tree_view& tree, id item, UINT action) {
  id old = tree.model.selection();
  if (item != 0 && !tree.model.item(item)) return FALSE;
  if (item == old) return TRUE;
  NMTREEVIEWA info{};
  info.action = action;
  fill_item(tree, old, info.itemOld);
  fill_item(tree, item, info.itemNew);
  if (notify(window, info.hdr, TVN_SELCHANGINGA)) return FALSE;  // the owner refused
  tree.model.select(item);
  fill_item(tree, old, info.itemOld);
  fill_item(tree, item, info.itemNew);
  notify(window, info.hdr, TVN_SELCHANGEDA);
  InvalidateRect(window, nullptr, FALSE);
  return TRUE;
}

int depth_of(const tree_view& tree, id item) {
  int depth = 0;
  for (id up = tree.model.next(TVGN_PARENT, item); up; up = tree.model.next(TVGN_PARENT, up)) ++depth;
  return depth;
}

id item_at_row(const tree_view& tree, int row) {
  id item = tree.model.next(TVGN_FIRSTVISIBLE, 0);
  for (int i = 0; item && i < row; ++i) item = tree.model.next(TVGN_NEXTVISIBLE, item);
  return row < 0 ? 0 : item;
}

void paint(HWND window, tree_view& tree) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(window, &ps);
  RECT area{};
  GetClientRect(window, &area);
  HBRUSH back = CreateSolidBrush(back_colour);
  FillRect(dc, &area, back);
  DeleteObject(back);
  HGDIOBJ old_font = tree.font ? SelectObject(dc, tree.font) : nullptr;
  SetBkMode(dc, TRANSPARENT);
  int image_cx = 0, image_cy = 0;
  if (tree.images) ImageList_GetIconSize(tree.images, &image_cx, &image_cy);
  int top = 0;
  for (id item = tree.model.next(TVGN_FIRSTVISIBLE, 0); item && top < area.bottom;
       item = tree.model.next(TVGN_NEXTVISIBLE, item), top += row_height) {
    const auto* data = tree.model.item(item);
    int x = 2 + depth_of(tree, item) * indent;
    bool selected = tree.model.selection() == item;
    if (tree.images) {
      ImageList_Draw(tree.images, selected ? data->selected_image : data->image, dc, x,
                     top + (row_height - image_cy) / 2, ILD_NORMAL);
      x += image_cx + 3;
    }
    RECT label{x, top, area.right, top + row_height};
    if (selected) {
      RECT extent = label;
      DrawTextW(dc, data->text.c_str(), static_cast<int>(data->text.size()), &extent,
                DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
      RECT mark{x - 1, top + 1, extent.right + 2, top + row_height - 1};
      HBRUSH highlight = CreateSolidBrush(select_colour);
      FillRect(dc, &mark, highlight);
      DeleteObject(highlight);
    }
    SetTextColor(dc, selected ? 0x00FFFFFF : 0);
    DrawTextW(dc, data->text.c_str(), static_cast<int>(data->text.size()), &label,
              DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  }
  if (old_font) SelectObject(dc, old_font);
  EndPaint(window, &ps);
}

LRESULT get_item(const tree_view& tree, TVITEMA* out, bool narrow) {
  if (!out) return FALSE;
  id item = item_id_of(out->hItem);
  const auto* data = tree.model.item(item);
  if (!data) return FALSE;
  if (out->mask & TVIF_PARAM) out->lParam = data->data;
  if (out->mask & TVIF_IMAGE) out->iImage = data->image;
  if (out->mask & TVIF_SELECTEDIMAGE) out->iSelectedImage = data->selected_image;
  if (out->mask & TVIF_STATE) {
    out->state = (tree.model.selection() == item ? TVIS_SELECTED : 0u) | (tree.model.expanded(item) ? TVIS_EXPANDED : 0u);
  }
  if ((out->mask & TVIF_TEXT) && out->pszText && out->cchTextMax > 0) {
    if (narrow) {
      int n = WideCharToMultiByte(CP_ACP, 0, data->text.c_str(), static_cast<int>(data->text.size()), out->pszText,
                                  out->cchTextMax - 1, nullptr, nullptr);
      out->pszText[std::max(n, 0)] = 0;
    } else {
      auto* wide = reinterpret_cast<TVITEMW*>(out);
      size_t n = std::min(data->text.size(), static_cast<size_t>(wide->cchTextMax - 1));
      std::copy(data->text.begin(), data->text.begin() + static_cast<std::ptrdiff_t>(n), wide->pszText);
      wide->pszText[n] = 0;
    }
  }
  return TRUE;
}

LRESULT CALLBACK tree_view_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  tree_view* tree = tree_of(window);
  if (message == WM_NCCREATE) {
    SetWindowLongPtrW(window, 0, reinterpret_cast<LONG_PTR>(new tree_view));
    return DefWindowProcW(window, message, wparam, lparam);
  }
  if (message == WM_NCDESTROY) {
    delete tree;
    SetWindowLongPtrW(window, 0, 0);
    return DefWindowProcW(window, message, wparam, lparam);
  }
  if (!tree) return DefWindowProcW(window, message, wparam, lparam);
  switch (message) {
    case TVM_INSERTITEMA: return insert(window, *tree, reinterpret_cast<TVINSERTSTRUCTA*>(lparam), true);
    case TVM_INSERTITEMW: return insert(window, *tree, reinterpret_cast<TVINSERTSTRUCTW*>(lparam), false);
    case TVM_DELETEITEM: {
      id item = lparam ? item_id_of(reinterpret_cast<HTREEITEM>(lparam)) : treeview_model::root;
      if (item != treeview_model::root && !tree->model.item(item)) return FALSE;
      tree->model.remove(item);
      InvalidateRect(window, nullptr, FALSE);
      return TRUE;
    }
    case TVM_GETCOUNT: return static_cast<LRESULT>(tree->model.count());
    case TVM_GETNEXTITEM:
      return static_cast<LRESULT>(
          tree->model.next(static_cast<UINT>(wparam), item_id_of(reinterpret_cast<HTREEITEM>(lparam))));
    case TVM_SELECTITEM:
      if (wparam != TVGN_CARET) return FALSE;
      return select(window, *tree, item_id_of(reinterpret_cast<HTREEITEM>(lparam)), TVC_UNKNOWN);
    case TVM_EXPAND: {
      BOOL done = tree->model.expand(item_id_of(reinterpret_cast<HTREEITEM>(lparam)), static_cast<UINT>(wparam));
      InvalidateRect(window, nullptr, FALSE);
      return done;
    }
    case TVM_SETIMAGELIST: {
      HIMAGELIST previous = tree->images;
      if (wparam == TVSIL_NORMAL) tree->images = reinterpret_cast<HIMAGELIST>(lparam);
      InvalidateRect(window, nullptr, FALSE);
      return reinterpret_cast<LRESULT>(previous);
    }
    case TVM_GETITEMA: return get_item(*tree, reinterpret_cast<TVITEMA*>(lparam), true);
    case TVM_GETITEMW: return get_item(*tree, reinterpret_cast<TVITEMA*>(lparam), false);
    case WM_LBUTTONDOWN: {
      SetFocus(window);
      id item = item_at_row(*tree, static_cast<SHORT>(HIWORD(lparam)) / row_height);
      if (item) select(window, *tree, item, TVC_BYMOUSE);
      NMHDR header{};
      notify(window, header, NM_CLICK);
      return 0;
    }
    case WM_SETFONT:
      tree->font = reinterpret_cast<HFONT>(wparam);
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(tree->font);
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_PAINT: paint(window, *tree); return 0;
    default: return DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace

void register_tree_view_class() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = tree_view_proc;
  wc.cbWndExtra = static_cast<int>(sizeof(LONG_PTR));
  wc.lpszClassName = WC_TREEVIEWW;
  RegisterClassExW(&wc);
}

}  // namespace orx::platform

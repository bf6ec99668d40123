// The "SysTreeView32" class over treeview_model: insertion in both text
// forms, selection with TVN_SELCHANGING/TVN_SELCHANGED, the item relations,
// expansion by the user (buttons, double clicks, keys) with
// TVN_ITEMEXPANDING/TVN_ITEMEXPANDED, deletion with TVN_DELETEITEM for each
// item, image lists, lines and buttons, painting of the visible items,
// mouse and keyboard selection.
#include <windows.h>
#include <commctrl.h>

#include "platform/comctl/control_notify.h"
#include "platform/comctl/control_text.h"
#include "platform/comctl/treeview_model.h"
#include "platform/user/controls/standard_controls.h"
#include "platform/user/scroll_bar_step.h"
#include "platform/user/controls/solid_fill.h"

#include <algorithm>
#include <string>

namespace orx::platform {
namespace {

// Heights and widths are in pixels. button_size is odd so that the box has a true centre pixel: 9
// / 2 = 4 pixels lie on each side of it.
constexpr int row_height = 18, indent = 16, button_size = 9;
constexpr COLORREF back_colour = 0x00FFFFFF, select_colour = 0x00800000, line_colour = 0x00808080;

// One per window, created in WM_NCCREATE and deleted in WM_NCDESTROY. The image list and the font
// are borrowed handles: deleting the state does not destroy them.
struct tree_view {
  treeview_model model;
  HIMAGELIST images = nullptr;
  HFONT font = nullptr;
  int top = 0;  // the first shown row
};

void refresh(HWND window, tree_view& tree);

// Reads the pointer kept in the window's extra bytes; it is null before WM_NCCREATE and again
// after WM_NCDESTROY.
tree_view* tree_of(HWND window) { return reinterpret_cast<tree_view*>(GetWindowLongPtrW(window, 0)); }

using id = treeview_model::item_id;
// An HTREEITEM here is a model id in disguise, not an address, so it must not be dereferenced. The
// model's root, first, last and sort values equal the TVI_ constants, so those pass through the
// same cast.
id item_id_of(HTREEITEM item) { return reinterpret_cast<id>(item); }
HTREEITEM handle_of(id item) { return reinterpret_cast<HTREEITEM>(item); }

// A template because the A and W requests differ in the type of pszText. Fields whose mask bit is
// clear keep the defaults of item_data: empty text, image 0, data 0. The result is the new handle,
// or 0 when the model finds no such parent or no such sibling to insert after.
template <class Insert>
LRESULT insert(HWND window, tree_view& tree, const Insert* request, bool narrow) {
  if (!request) return 0;
  treeview_model::item_data data;
  const auto& item = request->item;
  if (item.mask & TVIF_TEXT) data.text = caller_text(item.pszText, narrow).value_or(std::u16string());
  if (item.mask & TVIF_IMAGE) data.image = item.iImage;
  if (item.mask & TVIF_SELECTEDIMAGE) data.selected_image = item.iSelectedImage;
  if (item.mask & TVIF_PARAM) data.data = item.lParam;
  id parent = request->hParent ? item_id_of(request->hParent) : treeview_model::root;
  // TVI_ROOT as the place means the end, as no place does.
  id after = request->hInsertAfter ? item_id_of(request->hInsertAfter) : treeview_model::last;
  if (after == treeview_model::root) after = treeview_model::last;
  id made = tree.model.insert(parent, after, std::move(data));
  refresh(window, tree);
  return static_cast<LRESULT>(made);
}

// Builds the state bits from the model on each call, so what it returns depends on whether it runs
// before or after a select or expand.
UINT state_of(const tree_view& tree, id item) {
  return (tree.model.selection() == item ? TVIS_SELECTED : 0u) | (tree.model.expanded(item) ? TVIS_EXPANDED : 0u) |
         (tree.model.expanded_once(item) ? TVIS_EXPANDEDONCE : 0u);
}

// Fills the item part of a notification. An id that is not in the model, such as 0 for no item,
// leaves lParam and the images at zero. Text is not supplied, and the mask says so.
void fill_item(const tree_view& tree, id item, TVITEMA& out) {
  out = TVITEMA{};
  out.mask = TVIF_HANDLE | TVIF_PARAM | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_STATE;
  out.hItem = handle_of(item);
  if (const auto* data = tree.model.item(item)) {
    out.lParam = data->data;
    out.iImage = data->image;
    out.iSelectedImage = data->selected_image;
  }
  out.state = state_of(tree, item);
  out.stateMask = TVIS_SELECTED | TVIS_EXPANDED | TVIS_EXPANDEDONCE;
}

// --- scrolling: rows are the shown items in order ----------------------------------

int rows_per_page(HWND window) {
  RECT area{};
  GetClientRect(window, &area);
  // Counts whole rows only: a client height of 100 gives 100 / 18 = 5. The minimum of 1 keeps the
  // paging arithmetic valid in a window lower than one row.
  return std::max(1, static_cast<int>(area.bottom) / row_height);
}

// Walks all the shown items, so its cost grows with the tree; refresh calls it after each change.
int shown_count(const tree_view& tree) {
  int count = 0;
  for (id item = tree.model.next(TVGN_FIRSTVISIBLE, 0); item; item = tree.model.next(TVGN_NEXTVISIBLE, item)) ++count;
  return count;
}

// The item's row, or -1 when it is hidden under a collapsed parent.
int row_of(const tree_view& tree, id wanted) {
  int row = 0;
  for (id item = tree.model.next(TVGN_FIRSTVISIBLE, 0); item; item = tree.model.next(TVGN_NEXTVISIBLE, item), ++row) {
    if (item == wanted) return row;
  }
  return -1;
}

// After any change of the shown rows: the first row stays in range, the
// bar follows, the control repaints.
void refresh(HWND window, tree_view& tree) {
  // Callers may leave top out of range, for instance after a deletion or a wheel turn; the value
  // that comes back replaces it.
  tree.top = user::set_row_scroll_bar(window, tree.top, shown_count(tree), rows_per_page(window));
  InvalidateRect(window, nullptr, FALSE);
}

void scroll_to(HWND window, tree_view& tree, int top) {
  tree.top = top;
  refresh(window, tree);
}

void ensure_visible(HWND window, tree_view& tree, id item) {
  int row = row_of(tree, item);
  // An item under a collapsed parent has no row, so callers open its ancestors first, as
  // TVM_ENSUREVISIBLE and the model's select do.
  if (row < 0) return;
  int per_page = rows_per_page(window);
  if (row < tree.top) {
    scroll_to(window, tree, row);
  } else if (row >= tree.top + per_page) {
    // Scrolls just far enough to make the item the last whole row: row 7 with 5 rows per page
    // gives top 7 - 5 + 1 = 3, which shows rows 3 to 7.
    scroll_to(window, tree, row - per_page + 1);
  } else {
    // No scrolling is needed, but the selection or the opened parents may have changed what is
    // drawn, so the control still repaints.
    refresh(window, tree);
  }
}

void vertical_scroll(HWND window, tree_view& tree, WPARAM wparam) {
  user::row_scroll rows{tree.top, rows_per_page(window), shown_count(tree)};
  auto top = user::scrolled_row(LOWORD(wparam), rows, user::thumb_track_position(window, SB_VERT, wparam));
  // An empty result means that the request does not move the rows.
  if (top) scroll_to(window, tree, *top);
}

// The one path by which the control changes the selection with notifications. Item 0 clears it, an
// unknown item fails, and selecting the current item succeeds without telling the owner. The
// action tells the owner the cause: mouse, keyboard or unknown.
BOOL select(HWND window, tree_view& tree, id item, UINT action) {
  id old = tree.model.selection();
  if (item != 0 && !tree.model.item(item)) return FALSE;
  if (item == old) return TRUE;
  NMTREEVIEWA info{};
  info.action = action;
  fill_item(tree, old, info.itemOld);
  fill_item(tree, item, info.itemNew);
  if (notify_parent(window, info.hdr, TVN_SELCHANGINGA)) return FALSE;  // the owner refused
  tree.model.select(item);
  // Filled again because the state bits have moved: the old item has lost TVIS_SELECTED and the
  // new one has gained it.
  fill_item(tree, old, info.itemOld);
  fill_item(tree, item, info.itemNew);
  notify_parent(window, info.hdr, TVN_SELCHANGEDA);
  // The owner may destroy the window while handling the notification, and WM_NCDESTROY then
  // deletes tree, so the window is checked before either is used.
  if (IsWindow(window)) ensure_visible(window, tree, item);
  return TRUE;
}

// Counts the ancestors: 0 for a top-level item, 1 for its child.
int depth_of(const tree_view& tree, id item) {
  int depth = 0;
  for (id up = tree.model.next(TVGN_PARENT, item); up; up = tree.model.next(TVGN_PARENT, up)) ++depth;
  return depth;
}

// The item shown on a row of the window (0 is the first shown row).
id item_at_row(const tree_view& tree, int row) {
  if (row < 0) return 0;
  id item = tree.model.next(TVGN_FIRSTVISIBLE, 0);
  // Steps from the very first shown item, since the model knows nothing of scrolling: row 2 with
  // top 3 takes five steps. Running past the end gives 0.
  for (int i = 0; item && i < row + tree.top; ++i) item = tree.model.next(TVGN_NEXTVISIBLE, item);
  return item;
}

// Expands or collapses as the user asked: the owner may refuse in
// TVN_ITEMEXPANDING. A collapse that hides the selection selects the item.
bool expand_by_user(HWND window, tree_view& tree, id item, UINT action) {
  if (!tree.model.has_children(item)) return false;
  bool open = tree.model.expanded(item);
  // TVE_TOGGLE is 3, both the collapse bit (1) and the expand bit (2), so it serves as the mask as
  // well. A toggle is resolved here to the opposite of the present state, so the owner is told of
  // a plain expand or collapse.
  UINT wanted = (action & TVE_TOGGLE) == TVE_TOGGLE ? (open ? TVE_COLLAPSE : TVE_EXPAND) : (action & TVE_TOGGLE);
  // Nothing to do when the item is already as wanted: an expand of an open item and a collapse of
  // a closed one both stop here, before any notification.
  if ((wanted == TVE_EXPAND) == open) return false;
  NMTREEVIEWA info{};
  info.action = wanted;
  fill_item(tree, item, info.itemNew);
  if (notify_parent(window, info.hdr, TVN_ITEMEXPANDINGA)) return false;
  tree.model.expand(item, wanted);
  // Filled again so that TVN_ITEMEXPANDED reports the new expanded bits, where TVN_ITEMEXPANDING
  // carried the old ones.
  fill_item(tree, item, info.itemNew);
  notify_parent(window, info.hdr, TVN_ITEMEXPANDEDA);
  if (wanted == TVE_COLLAPSE && tree.model.is_below(tree.model.selection(), item)) {
    // Selecting the item opens its parents only, so the item itself stays collapsed.
    select(window, tree, item, TVC_UNKNOWN);
  }
  refresh(window, tree);
  return true;
}

// TVM_EXPAND: the owner hears of an item's first expansion only.
BOOL expand_by_message(HWND window, tree_view& tree, id item, UINT action) {
  if (!tree.model.item(item)) return FALSE;
  // A toggle counts as opening only when the item is closed now, so the state must be read before
  // the model changes.
  bool opening = (action & TVE_TOGGLE) == TVE_EXPAND ||
                 ((action & TVE_TOGGLE) == TVE_TOGGLE && !tree.model.expanded(item));
  if (opening && !tree.model.expanded_once(item) && tree.model.has_children(item)) {
    // The first opening goes the same way as a user's, so an owner that adds or loads children on
    // demand hears both notifications and may refuse.
    return expand_by_user(window, tree, item, TVE_EXPAND) ? TRUE : FALSE;
  }
  // From here on the change is silent: the model is altered directly, with no expanding or
  // expanded notification.
  BOOL done = tree.model.expand(item, action) ? TRUE : FALSE;
  if (tree.model.is_below(tree.model.selection(), item) && !tree.model.expanded(item)) {
    select(window, tree, item, TVC_UNKNOWN);
  }
  refresh(window, tree);
  return done;
}

// Each item hears TVN_DELETEITEM while it still exists, children first.
// The selection does not go with a deleted item: it moves first to the
// item's next sibling, else its previous one, else its parent; when none is
// left the owner hears that nothing is selected once the items are gone.
BOOL delete_items(HWND window, tree_view& tree, id item, bool moves_selection = true) {
  if (item != treeview_model::root && !tree.model.item(item)) return FALSE;
  id selected = tree.model.selection();
  // The selection is affected when it is the item, lies below it, or everything goes. The root
  // needs its own test because is_below does not match it as an ancestor.
  bool takes_selection = moves_selection && selected && (selected == item || item == treeview_model::root || tree.model.is_below(selected, item));
  NMTREEVIEWA emptied{};
  if (takes_selection) {
    id heir = 0;
    if (item != treeview_model::root) {
      heir = tree.model.next(TVGN_NEXT, item);
      if (!heir) heir = tree.model.next(TVGN_PREVIOUS, item);
      if (!heir) heir = tree.model.next(TVGN_PARENT, item);
    }
    // Done while the doomed items still exist, so the selection notifications can describe the old
    // item in full.
    if (heir) select(window, tree, heir, TVC_UNKNOWN);
    else fill_item(tree, selected, emptied.itemOld);
  }
  // The list is a copy made before the first notification, and nothing leaves the model until the
  // loop ends. The owner can therefore release what lParam refers to while the handle is still
  // valid.
  for (id gone : tree.model.subtree(item)) {
    NMTREEVIEWA info{};
    fill_item(tree, gone, info.itemOld);
    notify_parent(window, info.hdr, TVN_DELETEITEMA);
  }
  // True only if no heir was found and the owner did not move the selection itself while handling
  // the deletions. It must be read before remove, which resets the selection.
  bool emptied_selection = takes_selection && emptied.itemOld.hItem && tree.model.selection() == selected;
  tree.model.remove(item);
  if (emptied_selection && IsWindow(window)) {
    emptied.action = TVC_UNKNOWN;
    notify_parent(window, emptied.hdr, TVN_SELCHANGEDA);
  }
  refresh(window, tree);
  return TRUE;
}

// Where a row's parts go: the level counts a column for the root's lines
// and buttons with TVS_LINESATROOT.
struct row_layout {
  int level;
  int content_x;  // image or text
  RECT button;    // the +/- box in the column left of the content
};

row_layout layout_row(HWND window, const tree_view& tree, id item, int top) {
  auto style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
  // The extra column exists only if there is something to draw in it, so TVS_LINESATROOT without
  // lines or buttons shifts nothing.
  bool root_column = (style & TVS_LINESATROOT) && (style & (TVS_HASLINES | TVS_HASBUTTONS));
  row_layout out{};
  out.level = depth_of(tree, item) + (root_column ? 1 : 0);
  out.content_x = 2 + out.level * indent;
  // The button is centred in the indent column left of the content. At level 1 with top 0,
  // content_x is 2 + 16 = 18 and the centre is (8, 9), so the box spans x 4 to 13 and y 5 to 14,
  // right and bottom excluded.
  int centre_x = out.content_x - 2 - indent / 2, centre_y = top + row_height / 2;
  out.button = RECT{centre_x - button_size / 2, centre_y - button_size / 2, centre_x + button_size / 2 + 1,
                    centre_y + button_size / 2 + 1};
  return out;
}

bool has_button(HWND window, const tree_view& tree, id item, const row_layout& row) {
  // Level 0 has no column to the left, so top-level items get a button only with the root column.
  // hit_test asks the same question, which keeps clicks and drawing in agreement.
  return (GetWindowLongW(window, GWL_STYLE) & TVS_HASBUTTONS) && row.level > 0 && tree.model.has_children(item);
}

// Dotted lines: from the item's button column to its content, up to the
// previous sibling (or the parent), down to the next sibling; and each
// ancestor with a later sibling continues its line through the row.
void draw_lines(HDC dc, const tree_view& tree, id item, int top, const row_layout& row) {
  if (row.level == 0) return;
  auto dot = [&](int x, int y) { SetPixel(dc, x, y, line_colour); };
  int cx = (row.button.left + row.button.right) / 2, cy = top + row_height / 2;
  for (int x = cx; x < row.content_x - 1; x += 2) dot(x, cy);
  bool above = tree.model.next(TVGN_PREVIOUS, item) || tree.model.next(TVGN_PARENT, item);
  bool below = tree.model.next(TVGN_NEXT, item) != 0;
  // The first top-level item has nothing above it, so its line starts at the centre; a last
  // sibling's line ends there. The row height is even, so dots two pixels apart keep their spacing
  // across rows that the line crosses in full.
  for (int y = above ? top : cy; y <= (below ? top + row_height - 1 : cy); y += 2) dot(cx, y);
  int x = cx;
  for (id up = tree.model.next(TVGN_PARENT, item); up; up = tree.model.next(TVGN_PARENT, up)) {
    // Each ancestor's column lies one indent further left. Without the root column a top-level
    // ancestor comes out at 8 - 16 = -8, which has no column, and the walk stops.
    x -= indent;
    if (x < 0) break;
    if (tree.model.next(TVGN_NEXT, up)) {
      for (int y = top; y < top + row_height; y += 2) dot(x, y);
    }
  }
}

void draw_button(HDC dc, const RECT& box, bool expanded) {
  HBRUSH frame = CreateSolidBrush(line_colour);
  HBRUSH back = CreateSolidBrush(back_colour);
  // The fill hides the dotted lines that cross the box, so the button has to be drawn after them.
  FillRect(dc, &box, back);
  FrameRect(dc, &box, frame);
  DeleteObject(frame);
  DeleteObject(back);
  HBRUSH mark = CreateSolidBrush(0);
  int cx = (box.left + box.right) / 2, cy = (box.top + box.bottom) / 2;
  RECT minus{box.left + 2, cy, box.right - 2, cy + 1};
  FillRect(dc, &minus, mark);
  // The horizontal bar is drawn in both states; the vertical one turns it into a plus for a closed
  // item.
  if (!expanded) {
    RECT plus{cx, box.top + 2, cx + 1, box.bottom - 2};
    FillRect(dc, &plus, mark);
  }
  DeleteObject(mark);
}

void paint(HWND window, tree_view& tree) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(window, &ps);
  RECT area{};
  GetClientRect(window, &area);
  // Covers the whole client area, since refresh invalidates it without asking for the background
  // to be erased.
  fill_solid(dc, area, back_colour);
  HGDIOBJ old_font = tree.font ? SelectObject(dc, tree.font) : nullptr;
  SetBkMode(dc, TRANSPARENT);
  int image_cx = 0, image_cy = 0;
  if (tree.images) ImageList_GetIconSize(tree.images, &image_cx, &image_cy);
  auto style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
  int top = 0;
  // Starts at the first row on screen and goes on while a row begins inside the window, so a
  // partly shown last row is painted too.
  for (id item = item_at_row(tree, 0); item && top < area.bottom;
       item = tree.model.next(TVGN_NEXTVISIBLE, item), top += row_height) {
    const auto* data = tree.model.item(item);
    row_layout row = layout_row(window, tree, item, top);
    if (style & TVS_HASLINES) draw_lines(dc, tree, item, top, row);
    if (has_button(window, tree, item, row)) draw_button(dc, row.button, tree.model.expanded(item));
    int x = row.content_x;
    bool selected = tree.model.selection() == item;
    if (tree.images) {
      ImageList_Draw(tree.images, selected ? data->selected_image : data->image, dc, x,
                     top + (row_height - image_cy) / 2, ILD_NORMAL);
      x += image_cx + 3;
    }
    RECT label{x, top, area.right, top + row_height};
    if (selected) {
      // DT_CALCRECT writes the text's size into the rectangle it is given, so a copy is measured
      // and label keeps its full width for drawing. The highlight then covers the text only, not
      // the rest of the row.
      RECT extent = label;
      DrawTextW(dc, data->text.c_str(), static_cast<int>(data->text.size()), &extent,
                DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
      RECT mark{x - 1, top + 1, extent.right + 2, top + row_height - 1};
      fill_solid(dc, mark, select_colour);
    }
    SetTextColor(dc, selected ? 0x00FFFFFF : 0);
    DrawTextW(dc, data->text.c_str(), static_cast<int>(data->text.size()), &label,
              DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  }
  // The borrowed font must be out of the DC before painting ends.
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
    // A zero stateMask is taken as a request for all the bits.
    out->state = state_of(tree, item) & (out->stateMask ? out->stateMask : ~0u);
  }
  if (out->mask & TVIF_CHILDREN) out->cChildren = tree.model.has_children(item) ? 1 : 0;
  if (out->mask & TVIF_TEXT) {
    if (narrow) {
      copy_out(data->text, out->pszText, out->cchTextMax);
    } else {
      // TVITEMA and TVITEMW have the same layout and differ only in the type of pszText, so one
      // function serves both and casts just for the text.
      auto* wide = reinterpret_cast<TVITEMW*>(out);
      copy_out(data->text, wide->pszText, wide->cchTextMax);
    }
  }
  return TRUE;
}

template <class Item>
LRESULT set_item(HWND window, tree_view& tree, const Item* in, bool narrow) {
  if (!in) return FALSE;
  id item = item_id_of(in->hItem);
  auto* data = tree.model.item(item);
  if (!data) return FALSE;
  if ((in->mask & TVIF_TEXT) && in->pszText) {
    // Text that cannot be fetched leaves the old text in place, unlike an insertion, which falls
    // back to an empty string.
    if (auto text = caller_text(in->pszText, narrow)) data->text = std::move(*text);
  }
  if (in->mask & TVIF_IMAGE) data->image = in->iImage;
  if (in->mask & TVIF_SELECTEDIMAGE) data->selected_image = in->iSelectedImage;
  if (in->mask & TVIF_PARAM) data->data = in->lParam;
  // TVIS_EXPANDED is the one state bit acted on here, and the change goes straight to the model
  // without notifications.
  if ((in->mask & TVIF_STATE) && (in->stateMask & TVIS_EXPANDED)) {
    tree.model.expand(item, (in->state & TVIS_EXPANDED) ? TVE_EXPAND : TVE_COLLAPSE);
  }
  refresh(window, tree);
  return TRUE;
}

// Up and Down walk the shown items, Home and End jump to the ends; Left
// collapses an open item or goes to the parent, Right opens a closed one or
// goes to its first child.
void key_down(HWND window, tree_view& tree, UINT key) {
  NMTVKEYDOWN info{};
  info.wVKey = static_cast<WORD>(key);
  notify_parent(window, info.hdr, TVN_KEYDOWN);
  // Read after TVN_KEYDOWN, so a selection that the owner changes in its handler is the one the
  // key moves from.
  id current = tree.model.selection();
  id first = tree.model.next(TVGN_FIRSTVISIBLE, 0);
  id target = 0;
  switch (key) {
    case VK_UP: target = current ? tree.model.next(TVGN_PREVIOUSVISIBLE, current) : first; break;
    case VK_DOWN: target = current ? tree.model.next(TVGN_NEXTVISIBLE, current) : first; break;
    case VK_HOME: target = first; break;
    case VK_END: target = tree.model.last_visible(); break;
    case VK_LEFT:
      if (!current) break;
      if (tree.model.expanded(current) && tree.model.has_children(current)) {
        // target stays 0, so one press either closes the item or moves to the parent, not both.
        expand_by_user(window, tree, current, TVE_COLLAPSE);
      } else {
        target = tree.model.next(TVGN_PARENT, current);
      }
      break;
    case VK_RIGHT:
      if (!current || !tree.model.has_children(current)) break;
      if (!tree.model.expanded(current)) {
        expand_by_user(window, tree, current, TVE_EXPAND);
      } else {
        target = tree.model.next(TVGN_CHILD, current);
      }
      break;
    default: break;
  }
  // A target of 0, as from Up on the first item, means there is nowhere to go; passing it on would
  // clear the selection.
  if (target && target != current) select(window, tree, target, TVC_BYKEYBOARD);
}

struct hit {
  id item = 0;
  bool on_button = false;
};

hit hit_test(HWND window, const tree_view& tree, LPARAM lparam) {
  // The casts through SHORT keep the sign, since positions left of or above the client area are
  // negative.
  int x = static_cast<SHORT>(LOWORD(lparam)), y = static_cast<SHORT>(HIWORD(lparam));
  hit out;
  // Integer division rounds toward zero, so without this test y = -5 would give -5 / 18 = 0 and
  // hit the first row.
  if (y < 0) return out;
  out.item = item_at_row(tree, y / row_height);
  if (!out.item) return out;
  // Rounds y down to the top of its row: y = 40 is in row 2, whose top is 36.
  row_layout row = layout_row(window, tree, out.item, (y / row_height) * row_height);
  // The whole indent column counts as the button, not just the drawn box: at level 1 that is x 0
  // to 15.
  out.on_button = has_button(window, tree, out.item, row) && x >= row.content_x - 2 - indent && x < row.content_x - 2;
  return out;
}

void button_down(HWND window, tree_view& tree, LPARAM lparam) {
  SetFocus(window);
  hit at = hit_test(window, tree, lparam);
  // A click on a button only expands or collapses: it neither selects the item nor sends NM_CLICK.
  if (at.on_button) {
    expand_by_user(window, tree, at.item, TVE_TOGGLE);
    return;
  }
  if (at.item) select(window, tree, at.item, TVC_BYMOUSE);
  NMHDR header{};
  notify_parent(window, header, NM_CLICK);
}

void double_click(HWND window, tree_view& tree, LPARAM lparam) {
  hit at = hit_test(window, tree, lparam);
  // With CS_DBLCLKS the second of two quick clicks arrives here instead of as WM_LBUTTONDOWN, so
  // it has to toggle the button too.
  if (at.on_button) {
    expand_by_user(window, tree, at.item, TVE_TOGGLE);
    return;
  }
  NMHDR header{};
  if (notify_parent(window, header, NM_DBLCLK)) return;  // the owner handled it
  if (at.item) expand_by_user(window, tree, at.item, TVE_TOGGLE);
}

LRESULT CALLBACK tree_view_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  tree_view* tree = tree_of(window);
  if (message == WM_NCCREATE) {
    // The state must be in the slot before the default handling, so that the messages which follow
    // during creation find it.
    SetWindowLongPtrW(window, 0, reinterpret_cast<LONG_PTR>(new tree_view));
    return DefWindowProcW(window, message, wparam, lparam);
  }
  if (message == WM_NCDESTROY) {
    delete tree;
    // Clearing the slot sends any later message to the default procedure rather than to freed
    // state.
    SetWindowLongPtrW(window, 0, 0);
    return DefWindowProcW(window, message, wparam, lparam);
  }
  // Some messages can arrive before WM_NCCREATE, when there is no state yet.
  if (!tree) return DefWindowProcW(window, message, wparam, lparam);
  switch (message) {
    case TVM_INSERTITEMA: return insert(window, *tree, reinterpret_cast<TVINSERTSTRUCTA*>(lparam), true);
    case TVM_INSERTITEMW: return insert(window, *tree, reinterpret_cast<TVINSERTSTRUCTW*>(lparam), false);
    case TVM_DELETEITEM:
      return delete_items(window, *tree, lparam ? item_id_of(reinterpret_cast<HTREEITEM>(lparam)) : treeview_model::root);
    case TVM_GETCOUNT: return static_cast<LRESULT>(tree->model.count());
    case TVM_GETNEXTITEM:
      // The first visible item is the one on the window's first row.
      if (wparam == TVGN_FIRSTVISIBLE) return static_cast<LRESULT>(item_at_row(*tree, 0));
      return static_cast<LRESULT>(
          tree->model.next(static_cast<UINT>(wparam), item_id_of(reinterpret_cast<HTREEITEM>(lparam))));
    case TVM_SELECTITEM:
      if (wparam != TVGN_CARET) return FALSE;
      return select(window, *tree, item_id_of(reinterpret_cast<HTREEITEM>(lparam)), TVC_UNKNOWN);
    case TVM_EXPAND:
      return expand_by_message(window, *tree, item_id_of(reinterpret_cast<HTREEITEM>(lparam)), static_cast<UINT>(wparam));
    case TVM_SETIMAGELIST: {
      HIMAGELIST previous = tree->images;
      if (wparam == TVSIL_NORMAL) tree->images = reinterpret_cast<HIMAGELIST>(lparam);
      InvalidateRect(window, nullptr, FALSE);
      return reinterpret_cast<LRESULT>(previous);
    }
    case TVM_GETITEMA: return get_item(*tree, reinterpret_cast<TVITEMA*>(lparam), true);
    case TVM_GETITEMW: return get_item(*tree, reinterpret_cast<TVITEMA*>(lparam), false);
    case TVM_SETITEMA: return set_item(window, *tree, reinterpret_cast<TVITEMA*>(lparam), true);
    case TVM_SETITEMW: return set_item(window, *tree, reinterpret_cast<TVITEMW*>(lparam), false);
    case WM_KEYDOWN: key_down(window, *tree, static_cast<UINT>(wparam)); return 0;
    case WM_VSCROLL: vertical_scroll(window, *tree, wparam); return 0;
    case WM_MOUSEWHEEL:
      // The sum may run past either end; refresh brings it back into range.
      scroll_to(window, *tree, tree->top + user::wheel_rows(wparam));
      return 0;
    case WM_SIZE:
      // A new height changes the rows per page, and with it the scroll range and perhaps the top
      // row.
      refresh(window, *tree);
      return DefWindowProcW(window, message, wparam, lparam);
    case TVM_ENSUREVISIBLE: {
      id item = item_id_of(reinterpret_cast<HTREEITEM>(lparam));
      if (!tree->model.item(item)) return FALSE;
      // The ancestors are opened first, without notifications, because a hidden item has no row to
      // scroll to.
      for (id up = tree->model.next(TVGN_PARENT, item); up; up = tree->model.next(TVGN_PARENT, up)) {
        tree->model.expand(up, TVE_EXPAND);
      }
      ensure_visible(window, *tree, item);
      return TRUE;
    }
    case TVM_GETVISIBLECOUNT: return rows_per_page(window);
    case WM_LBUTTONDBLCLK: double_click(window, *tree, lparam); return 0;
    case WM_DESTROY:
      // The owner frees what its items' data holds.
      delete_items(window, *tree, treeview_model::root, false);  // nothing to select in a window going away
      return 0;
    case WM_LBUTTONDOWN: button_down(window, *tree, lparam); return 0;
    case WM_SETFONT:
      tree->font = reinterpret_cast<HFONT>(wparam);
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(tree->font);
    // Lets the arrow keys reach key_down in a dialog, where they would otherwise move the focus
    // between controls.
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_PAINT: paint(window, *tree); return 0;
    default: return DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace

void register_tree_view_class() {
  // The extra bytes hold the one pointer that tree_of reads at offset 0.
  register_control_class(WC_TREEVIEWW, tree_view_proc, static_cast<int>(sizeof(LONG_PTR)), CS_DBLCLKS);
}

}  // namespace orx::platform

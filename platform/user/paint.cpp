// Invalidation and painting: update regions per window, WM_PAINT order
// parents before their children, BeginPaint/EndPaint.
#include "platform/user/window_internal.h"
#include "platform/user/window_surface.h"

#include "platform/gdi/gdi_internal.h"

#include <algorithm>
#include <functional>
#include <optional>

namespace orx::platform::user {

namespace {

using gdi::band_region;
using gdi::region_op;

// Moves the client rectangle to a zero origin: a client_rect of {4, 24, 204, 174} gives {0, 0,
// 200, 150}. Update regions are kept in these coordinates, so areas are clipped against this and
// not against client_rect itself.
RECT client_size(const window_object& w) {
  return RECT{0, 0, w.client_rect.right - w.client_rect.left, w.client_rect.bottom - w.client_rect.top};
}

// Adds a client-coordinate area to a window's update region and, unless
// the window clips its children (or only it was asked for), to theirs.
void add_update(HWND window, const band_region& area, bool erase, bool children) {
  // The callers hold the tree lock here, since the walk reads child lists, styles and rectangles
  // of several windows.
  auto w = window_of(window);
  if (w == nullptr) return;
  band_region r(client_size(*w));
  // Clipping comes first, so an area wholly outside the client leaves the flags alone and wakes
  // nobody.
  r.combine(area, region_op::op_and);
  if (r.empty()) return;
  w->update.combine(r, region_op::op_or);
  w->needs_paint = true;
  // The erase flag accumulates: a later invalidation without erase does not cancel one that asked
  // for it.
  w->erase_pending |= erase;
  wake_thread(w->thread_id);
  if (!children) return;
  for (HWND child : w->children) {
    auto c = window_of(child);
    if (c == nullptr || !(c->style & WS_VISIBLE)) continue;
    // The child's client area in the parent's client coordinates.
    RECT child_client = c->client_rect;
    // A child's client_rect is relative to its own window corner and its window_rect to the
    // parent's client area, so adding the two gives parent coordinates. With window_rect at (10,
    // 20) and client_rect {2, 2, 102, 52} the result is {12, 22, 112, 72}.
    OffsetRect(&child_client, c->window_rect.left, c->window_rect.top);
    band_region overlap(child_client);
    overlap.combine(r, region_op::op_and);
    if (overlap.empty()) continue;
    // Back to the child's own coordinates: in the case above, a parent area of {0, 0, 50, 50}
    // overlaps in {12, 22, 50, 50} and becomes {0, 0, 38, 28}.
    overlap.offset(-child_client.left, -child_client.top);
    add_update(child, overlap, erase, true);
  }
}

// The region and both flags are reset together, so that no paint or erase stays owed for an area
// that is gone.
void clear_update(window_object& w) {
  w.update.clear();
  w.needs_paint = false;
  w.erase_pending = false;
}

// Takes an area out of the update region.
void remove_update(window_object& w, const band_region& area) {
  // Taking {0, 0, 100, 40} from {0, 0, 100, 100} leaves the lower part still due; the flags drop
  // once nothing remains.
  w.update.combine(area, region_op::op_diff);
  if (w.update.empty()) clear_update(w);
}

// A null area stands for the whole client area, and a null window for the top-level windows, each
// invalidated in full. An empty area is different: it adds nothing, yet the call succeeds.
BOOL invalidate(HWND window, const band_region* area, BOOL erase) {
  if (window == nullptr) {
    std::vector<HWND> tops;
    {
      // The list is copied under the lock and walked after its release, because InvalidateRect
      // takes the lock again for each window. A window destroyed in between fails by itself
      // without changing the TRUE returned here.
      std::lock_guard lock(tree_mutex());
      tops = top_level_windows();
    }
    for (HWND h : tops) InvalidateRect(h, nullptr, erase);
    return TRUE;
  }
  std::lock_guard lock(tree_mutex());
  auto w = window_of(window);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  add_update(window, area ? *area : band_region(client_size(*w)), erase != FALSE, !(w->style & WS_CLIPCHILDREN));
  return TRUE;
}

// Works on this window alone; unlike invalidation, it does not go down to the children.
BOOL validate(HWND window, const band_region* area) {
  std::lock_guard lock(tree_mutex());
  auto w = window_of(window);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (area == nullptr) clear_update(*w);
  else remove_update(*w, *area);
  return TRUE;
}

// Sends the WM_ERASEBKGND still owed, as GetUpdateRect/GetUpdateRgn do when asked.
void erase_now(HWND window) {
  HDC dc = GetDC(window);
  if (auto w = window_of(window)) {
    std::lock_guard lock(tree_mutex());
    // Cleared before the message goes out, so an erase requested by the handler itself is kept for
    // later. The update region stays, and WM_PAINT is still due.
    w->erase_pending = false;
  }
  call_window(window, true, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  if (dc) ReleaseDC(window, dc);
}

}  // namespace

}  // namespace orx::platform::user

using namespace orx::platform;
using namespace orx::platform::user;

BOOL WINAPI InvalidateRect(HWND window, const RECT* rect, BOOL erase) {
  if (rect == nullptr) return invalidate(window, nullptr, erase);
  band_region area(*rect);
  return invalidate(window, &area, erase);
}

// A null handle, or one that resolves to no region, invalidates the whole client area.
BOOL WINAPI InvalidateRgn(HWND window, HRGN region, BOOL erase) {
  auto r = region ? gdi::region_of(region) : nullptr;
  return invalidate(window, r ? &r->region : nullptr, erase);
}

BOOL WINAPI ValidateRect(HWND window, const RECT* rect) {
  if (rect == nullptr) return validate(window, nullptr);
  band_region area(*rect);
  return validate(window, &area);
}

BOOL WINAPI ValidateRgn(HWND window, HRGN region) {
  auto r = region ? gdi::region_of(region) : nullptr;
  return validate(window, r ? &r->region : nullptr);
}

BOOL WINAPI GetUpdateRect(HWND window, LPRECT rect, BOOL erase) {
  bool send_erase = false;
  BOOL result;
  {
    std::lock_guard lock(tree_mutex());
    auto w = window_of(window);
    if (w == nullptr) return FALSE;
    // needs_paint can be set for the frame alone, with an empty region; that case reports FALSE
    // and an empty rectangle.
    result = w->needs_paint && !w->update.empty();
    if (rect) *rect = result ? w->update.box() : RECT{};
    send_erase = erase && w->erase_pending;
  }
  // Sent after the lock's scope has ended, as the window procedure may call back into these
  // functions.
  if (send_erase) erase_now(window);
  return result;
}

int WINAPI GetUpdateRgn(HWND window, HRGN region, BOOL erase) {
  auto out = gdi::region_of(region);
  if (out == nullptr) return ERROR;
  bool send_erase = false;
  int kind;
  {
    std::lock_guard lock(tree_mutex());
    auto w = window_of(window);
    if (w == nullptr) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return ERROR;
    }
    out->region = w->needs_paint ? w->update : band_region();
    kind = out->region.kind();
    send_erase = erase && w->erase_pending;
  }
  if (send_erase) erase_now(window);
  return kind;
}

BOOL WINAPI UpdateWindow(HWND window) {
  // An empty result from on_owner_thread means the work is to be done right here.
  if (auto r = on_owner_thread<BOOL>(window, [&] { return UpdateWindow(window); })) return *r;
  std::vector<HWND> order;
  {
    std::lock_guard lock(tree_mutex());
    if (window_of(window) == nullptr) return FALSE;
    std::function<void(HWND)> walk = [&](HWND h) {
      auto w = window_of(h);
      // A hidden window cuts off its whole subtree.
      if (w == nullptr || !(w->style & WS_VISIBLE)) return;
      // Adding a window before walking its children gives the parent-first order: P with A above B
      // yields P, B, A.
      order.push_back(h);
      // Bottom sibling first, so that the one on top is drawn last.
      for (auto c = w->children.rbegin(); c != w->children.rend(); ++c) walk(*c);
    };
    walk(window);
  }
  // Parents paint before their children.
  for (HWND h : order) {
    // Looked up again because an earlier WM_PAINT handler may have destroyed or validated this
    // window. One between BeginPaint and EndPaint is skipped, which avoids a nested paint.
    auto w = window_of(h);
    // A child of another thread paints on its own thread.
    if (w && w->needs_paint && !w->in_paint) SendMessageW(h, WM_PAINT, 0, 0);
  }
  return TRUE;
}

BOOL WINAPI RedrawWindow(HWND window, const RECT* rect, HRGN region, UINT flags) {
  if (window == nullptr) window = GetDesktopWindow();
  if (auto r = on_owner_thread<BOOL>(window, [&] { return RedrawWindow(window, rect, region, flags); })) return *r;
  if (window_of(window) == nullptr) return FALSE;
  // Left empty, this means the whole client area. A region that resolves takes precedence over the
  // rectangle.
  std::optional<band_region> area;
  if (auto r = region ? gdi::region_of(region) : nullptr) area = r->region;
  else if (rect) area = band_region(*rect);
  if (flags & RDW_INVALIDATE) {
    std::lock_guard lock(tree_mutex());
    auto w = window_of(window);
    // RDW_ALLCHILDREN wins over both RDW_NOCHILDREN and the window's clipping style.
    bool children = (flags & RDW_ALLCHILDREN) || (!(flags & RDW_NOCHILDREN) && !(w->style & WS_CLIPCHILDREN));
    add_update(window, area ? *area : band_region(client_size(*w)), (flags & RDW_ERASE) != 0, children);
    if (flags & RDW_FRAME) {
      w->frame_pending = true;
      // Needed even if the clipped area was empty, since the frame is repainted from BeginPaint.
      w->needs_paint = true;
    }
  }
  if (flags & RDW_VALIDATE) validate(window, area ? &*area : nullptr);
  if (flags & RDW_UPDATENOW) UpdateWindow(window);
  return TRUE;
}

HDC WINAPI BeginPaint(HWND window, LPPAINTSTRUCT paint) {
  auto w = window_of(window);
  if (w == nullptr || paint == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  *paint = PAINTSTRUCT{};
  bool frame;
  {
    std::lock_guard lock(tree_mutex());
    frame = w->frame_pending;
    w->frame_pending = false;
  }
  // The frame is painted before the update region is read, so whatever the WM_NCPAINT handler
  // invalidates joins this paint.
  if (frame) call_window(window, true, WM_NCPAINT, 1, 0);
  bool erase;
  band_region update;
  {
    std::lock_guard lock(tree_mutex());
    update = w->update;
    paint->rcPaint = update.box();
    erase = w->erase_pending;
    // Emptied before any client drawing, so areas invalidated from here on survive for the next
    // WM_PAINT.
    clear_update(*w);
    w->in_paint = true;
  }
  HDC dc = GetDC(window);
  // The DC draws only in the update region (a client DC's device area is
  // the client area). A WM_PAINT sent with nothing invalid paints it all.
  if (dc && !update.empty()) restrict_window_dc(dc, update);
  paint->hdc = dc;
  // fErase tells the caller to erase the background itself: it is set if an erase was owed and the
  // handler returned zero.
  paint->fErase = erase && !call_window(window, true, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  return dc;
}

BOOL WINAPI EndPaint(HWND window, const PAINTSTRUCT* paint) {
  auto w = window_of(window);
  if (w) {
    std::lock_guard lock(tree_mutex());
    w->in_paint = false;
  }
  if (paint && paint->hdc) ReleaseDC(window, paint->hdc);
  return TRUE;
}

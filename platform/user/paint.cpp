// Invalidation and painting: update areas per window (kept as a bounding
// rectangle), WM_PAINT order parents before children, BeginPaint/EndPaint.
#include "platform/user/window_internal.h"

#include <algorithm>
#include <functional>

namespace orx::platform::user {

namespace {

RECT client_size(const window_object& w) {
  return RECT{0, 0, w.client_rect.right - w.client_rect.left, w.client_rect.bottom - w.client_rect.top};
}

// Adds a client-coordinate rectangle to a window's update area and, unless
// the window clips its children (or only it was asked for), to theirs.
void add_update(HWND window, const RECT& area, bool erase, bool children) {
  auto w = window_of(window);
  if (w == nullptr) return;
  RECT r;
  RECT all = client_size(*w);
  if (!IntersectRect(&r, &area, &all)) return;
  UnionRect(&w->update, &w->update, &r);
  w->needs_paint = true;
  w->erase_pending |= erase;
  wake_thread(w->thread_id);
  if (!children) return;
  for (HWND child : w->children) {
    auto c = window_of(child);
    if (c == nullptr || !(c->style & WS_VISIBLE)) continue;
    // The child's client area in the parent's client coordinates.
    RECT child_client = c->client_rect;
    OffsetRect(&child_client, c->window_rect.left, c->window_rect.top);
    RECT overlap;
    if (!IntersectRect(&overlap, &r, &child_client)) continue;
    OffsetRect(&overlap, -child_client.left, -child_client.top);
    add_update(child, overlap, erase, true);
  }
}

void clear_update(window_object& w) {
  w.update = RECT{};
  w.needs_paint = false;
  w.erase_pending = false;
}

}  // namespace

}  // namespace orx::platform::user

using namespace orx::platform;
using namespace orx::platform::user;

BOOL WINAPI InvalidateRect(HWND window, const RECT* rect, BOOL erase) {
  if (window == nullptr) {
    std::vector<HWND> tops;
    {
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
  RECT area = rect ? *rect : client_size(*w);
  add_update(window, area, erase != FALSE, !(w->style & WS_CLIPCHILDREN));
  return TRUE;
}

BOOL WINAPI InvalidateRgn(HWND window, HRGN region, BOOL erase) {
  RECT box{};
  if (region && GetRgnBox(region, &box) != 0) return InvalidateRect(window, &box, erase);
  return InvalidateRect(window, nullptr, erase);
}

BOOL WINAPI ValidateRect(HWND window, const RECT* rect) {
  std::lock_guard lock(tree_mutex());
  auto w = window_of(window);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // A bounding rectangle only shrinks to nothing when it is covered.
  RECT covered;
  if (rect == nullptr || (IntersectRect(&covered, rect, &w->update) && EqualRect(&covered, &w->update)))
    clear_update(*w);
  return TRUE;
}

BOOL WINAPI GetUpdateRect(HWND window, LPRECT rect, BOOL erase) {
  bool send_erase = false;
  BOOL result;
  {
    std::lock_guard lock(tree_mutex());
    auto w = window_of(window);
    if (w == nullptr) return FALSE;
    if (rect) *rect = w->needs_paint ? w->update : RECT{};
    result = w->needs_paint && !IsRectEmpty(&w->update);
    send_erase = erase && w->erase_pending;
  }
  if (send_erase) {
    HDC dc = GetDC(window);
    auto w = window_of(window);
    if (w) w->erase_pending = false;
    call_window(window, true, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    if (dc) ReleaseDC(window, dc);
  }
  return result;
}

BOOL WINAPI UpdateWindow(HWND window) {
  std::vector<HWND> order;
  {
    std::lock_guard lock(tree_mutex());
    if (window_of(window) == nullptr) return FALSE;
    std::function<void(HWND)> walk = [&](HWND h) {
      auto w = window_of(h);
      if (w == nullptr || !(w->style & WS_VISIBLE)) return;
      order.push_back(h);
      // Bottom sibling first, so that the one on top is drawn last.
      for (auto c = w->children.rbegin(); c != w->children.rend(); ++c) walk(*c);
    };
    walk(window);
  }
  // Parents paint before their children.
  for (HWND h : order) {
    auto w = window_of(h);
    if (w && w->needs_paint && !w->in_paint) call_window(h, true, WM_PAINT, 0, 0);
  }
  return TRUE;
}

BOOL WINAPI RedrawWindow(HWND window, const RECT* rect, HRGN region, UINT flags) {
  if (window == nullptr) window = GetDesktopWindow();
  if (window_of(window) == nullptr) return FALSE;
  RECT box{};
  if (region && GetRgnBox(region, &box) != 0) rect = &box;
  if (flags & RDW_INVALIDATE) {
    std::lock_guard lock(tree_mutex());
    auto w = window_of(window);
    RECT area = rect ? *rect : client_size(*w);
    bool children = (flags & RDW_ALLCHILDREN) || (!(flags & RDW_NOCHILDREN) && !(w->style & WS_CLIPCHILDREN));
    add_update(window, area, (flags & RDW_ERASE) != 0, children);
    if (flags & RDW_FRAME) {
      w->frame_pending = true;
      w->needs_paint = true;
    }
  }
  if (flags & RDW_VALIDATE) ValidateRect(window, rect);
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
  if (frame) call_window(window, true, WM_NCPAINT, 1, 0);
  bool erase;
  {
    std::lock_guard lock(tree_mutex());
    paint->rcPaint = w->update;
    erase = w->erase_pending;
    clear_update(*w);
    w->in_paint = true;
  }
  HDC dc = GetDC(window);
  if (dc && !IsRectEmpty(&paint->rcPaint))
    IntersectClipRect(dc, paint->rcPaint.left, paint->rcPaint.top, paint->rcPaint.right, paint->rcPaint.bottom);
  paint->hdc = dc;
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

// Window geometry and state: rectangles, coordinate mapping, SetWindowPos,
// ShowWindow, enabling; rectangle helpers.
#include "platform/user/window_internal.h"

#include <algorithm>

namespace orx::platform::user {

// Adds up the offsets along the parent chain to get the screen position of the client area's
// corner. A window_rect is relative to the parent's client area, and a client_rect to the window's
// own corner. A borderless child at (10, 10) in a top-level window at (100, 50) with client offset
// (8, 30) gives (118, 90). An unknown handle gives (0, 0).
POINT client_origin(HWND window) {
  std::lock_guard lock(tree_mutex());
  POINT p{0, 0};
  for (auto w = window_of(window); w; w = window_of(w->parent)) {
    p.x += w->window_rect.left + w->client_rect.left;
    p.y += w->window_rect.top + w->client_rect.top;
    if (w->parent == nullptr) break;
  }
  return p;
}

RECT screen_rect(HWND window) {
  std::lock_guard lock(tree_mutex());
  auto w = window_of(window);
  if (w == nullptr) return RECT{};
  RECT r = w->window_rect;
  if (w->parent) {
    // client_origin locks tree_mutex again on this thread, so the mutex has to allow recursive
    // locking.
    POINT origin = client_origin(w->parent);
    OffsetRect(&r, origin.x, origin.y);
  }
  return r;
}

namespace {

// Takes the window out of its sibling list and puts it back at the new place; the front of the
// list is the top of the z-order. The caller holds tree_mutex. Among top-level windows the topmost
// ones form a band at the front.
bool move_in_z_order(window_object& w, HWND after) {
  auto parent = window_of(w.parent);
  auto& siblings = parent ? parent->children : top_level_windows();
  auto at = std::find(siblings.begin(), siblings.end(), w.self);
  // Returns before anything is changed, so an unlisted window keeps its topmost bit as it was.
  if (at == siblings.end()) return false;
  siblings.erase(at);
  if (after == HWND_TOPMOST) w.ex_style |= WS_EX_TOPMOST;
  if (after == HWND_NOTOPMOST) w.ex_style &= ~WS_EX_TOPMOST;
  // The window has been erased by now, so the search cannot find the window itself. When no plain
  // window is left it gives the end, which is just behind the topmost band.
  auto first_plain = [&] {
    return std::find_if(siblings.begin(), siblings.end(), [](HWND h) {
      auto s = window_of(h);
      return s && !(s->ex_style & WS_EX_TOPMOST);
    });
  };
  bool topmost_band = parent == nullptr && (w.ex_style & WS_EX_TOPMOST);
  if (after == HWND_TOP || after == HWND_TOPMOST || after == HWND_NOTOPMOST) {
    // A plain top-level window is raised only to the top of the plain ones: with topmost A and B
    // before plain C, it lands between B and C. Topmost windows and children go to the very front.
    siblings.insert((parent == nullptr && !topmost_band) ? first_plain() : siblings.begin(), w.self);
  } else if (after == HWND_BOTTOM) {
    siblings.push_back(w.self);
  } else {
    auto pos = std::find(siblings.begin(), siblings.end(), after);
    // The window goes directly behind `after`; a handle that is not among the siblings puts it at
    // the front.
    siblings.insert(pos == siblings.end() ? siblings.begin() : pos + 1, w.self);
  }
  return true;
}

}  // namespace

}  // namespace orx::platform::user

using namespace orx::platform;
using namespace orx::platform::user;

BOOL WINAPI GetWindowRect(HWND window, LPRECT rect) {
  if (window_of(window) == nullptr || rect == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  *rect = screen_rect(window);
  return TRUE;
}

// The stored client_rect is relative to the window's corner, so it is shifted to start at (0, 0):
// left 8 and right 208 become 0 and 200.
BOOL WINAPI GetClientRect(HWND window, LPRECT rect) {
  auto w = window_of(window);
  if (w == nullptr || rect == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  std::lock_guard lock(tree_mutex());
  *rect = RECT{0, 0, w->client_rect.right - w->client_rect.left, w->client_rect.bottom - w->client_rect.top};
  return TRUE;
}

BOOL WINAPI ClientToScreen(HWND window, LPPOINT point) {
  if (window_of(window) == nullptr || point == nullptr) return FALSE;
  POINT o = client_origin(window);
  point->x += o.x;
  point->y += o.y;
  return TRUE;
}

BOOL WINAPI ScreenToClient(HWND window, LPPOINT point) {
  if (window_of(window) == nullptr || point == nullptr) return FALSE;
  POINT o = client_origin(window);
  point->x -= o.x;
  point->y -= o.y;
  return TRUE;
}

// A null handle or the desktop stands for screen coordinates. Adding the origin of `from` and
// subtracting that of `to` needs just one shift for all points: origins (100, 50) and (30, 20)
// give (70, 30).
int WINAPI MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count) {
  POINT a = from && from != GetDesktopWindow() ? client_origin(from) : POINT{0, 0};
  POINT b = to && to != GetDesktopWindow() ? client_origin(to) : POINT{0, 0};
  LONG dx = a.x - b.x, dy = a.y - b.y;
  for (UINT i = 0; points && i < count; ++i) {
    points[i].x += dx;
    points[i].y += dy;
  }
  SetLastError(0);
  return MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy));
}

BOOL WINAPI MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint) {
  // A null insert_after equals HWND_TOP, so without SWP_NOZORDER each move would also raise the
  // window.
  return SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

BOOL WINAPI SetWindowPos(HWND window, HWND insert_after, int x, int y, int cx, int cy, UINT flags) {
  // A value here means that on_owner_thread has carried out the whole call, and its result is only
  // passed on.
  if (auto r = on_owner_thread<BOOL>(window, [&] { return SetWindowPos(window, insert_after, x, y, cx, cy, flags); }))
    return *r;
  auto w = window_of(window);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  WINDOWPOS pos{window, insert_after, x, y, cx, cy, flags};
  {
    std::lock_guard lock(tree_mutex());
    // Parts that the flags exclude are filled in with the current values, so the
    // WM_WINDOWPOSCHANGING handler gets a complete position.
    if (flags & SWP_NOMOVE) {
      pos.x = w->window_rect.left;
      pos.y = w->window_rect.top;
    }
    if (flags & SWP_NOSIZE) {
      pos.cx = w->window_rect.right - w->window_rect.left;
      pos.cy = w->window_rect.bottom - w->window_rect.top;
    }
  }
  // The locked scope has ended before this message, and likewise before WM_WINDOWPOSCHANGED,
  // because a window procedure can run arbitrary code, including calls back into this function.
  if (!(flags & SWP_NOSENDCHANGING)) call_window(window, true, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
  // The handler may have edited the position, so from here on the values in pos count, not the
  // parameters.
  flags = pos.flags;
  bool moved = false, sized = false, shown = false, hidden = false;
  {
    std::lock_guard lock(tree_mutex());
    // The handler may also have destroyed the window.
    if (!IsWindow(window)) return FALSE;
    RECT old = w->window_rect;
    if (!(flags & SWP_NOMOVE)) {
      // Shifts all four edges, so the size survives a pure move. The size step has to come second
      // because it measures from the new left and top.
      OffsetRect(&w->window_rect, pos.x - old.left, pos.y - old.top);
      moved = pos.x != old.left || pos.y != old.top;
    }
    if (!(flags & SWP_NOSIZE)) {
      w->window_rect.right = w->window_rect.left + std::max(pos.cx, 0);
      w->window_rect.bottom = w->window_rect.top + std::max(pos.cy, 0);
      sized = (old.right - old.left) != (w->window_rect.right - w->window_rect.left) ||
              (old.bottom - old.top) != (w->window_rect.bottom - w->window_rect.top);
    }
    if (!(flags & SWP_NOZORDER)) move_in_z_order(*w, pos.hwndInsertAfter);
    if ((flags & SWP_SHOWWINDOW) && !(w->style & WS_VISIBLE)) {
      w->style |= WS_VISIBLE;
      shown = true;
    }
    if ((flags & SWP_HIDEWINDOW) && (w->style & WS_VISIBLE)) {
      w->style &= ~WS_VISIBLE;
      hidden = true;
    }
  }
  // Done before WM_WINDOWPOSCHANGED, so its handler finds the client area already matching the new
  // size.
  if (sized || (flags & SWP_FRAMECHANGED)) compute_client(window, (flags & SWP_FRAMECHANGED) != 0);
  // The handler is told what really changed: a move to the same place arrives with SWP_NOMOVE. The
  // local flags keep the requested values for the tests below.
  if (!moved) pos.flags |= SWP_NOMOVE;
  if (!sized) pos.flags |= SWP_NOSIZE;
  call_window(window, true, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
  if (!(flags & SWP_NOREDRAW) && (moved || sized || shown || (flags & SWP_FRAMECHANGED))) {
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
  }
  // The parent has to repaint what the window uncovered; the desktop is left out.
  if (hidden || moved || sized) {
    HWND parent = GetAncestor(window, GA_PARENT);
    if (parent && parent != GetDesktopWindow()) InvalidateRect(parent, nullptr, TRUE);
  }
  // Shown without SWP_NOACTIVATE: a top-level window takes the activation
  // (and with it the focus).
  if (shown && !(flags & SWP_NOACTIVATE) && !(GetWindowLongW(window, GWL_STYLE) & WS_CHILD) && IsWindowEnabled(window))
    SetActiveWindow(window);
  return TRUE;
}

// The result tells whether the window was visible before the call, not whether the call succeeded.
// State bits change first, then SetWindowPos applies the rectangle and visibility, and activation
// comes last.
BOOL WINAPI ShowWindow(HWND window, int command) {
  if (auto r = on_owner_thread<BOOL>(window, [&] { return ShowWindow(window, command); })) return *r;
  auto w = window_of(window);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  bool was_visible;
  bool child;
  {
    std::lock_guard lock(tree_mutex());
    was_visible = (w->style & WS_VISIBLE) != 0;
    child = (w->style & WS_CHILD) != 0;
  }
  // By default nothing is moved, resized, reordered or activated. Cases that set a rectangle mask
  // out SWP_NOMOVE and SWP_NOSIZE; activation is left to the end of the function.
  UINT swp = SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE;
  bool activate = false;
  switch (command) {
    case SW_HIDE:
      if (!was_visible) return FALSE;
      // Sent while the window is still shown and still has the focus: the dialog procedure saves
      // the focused control on this message.
      call_window(window, true, WM_SHOWWINDOW, FALSE, 0);
      SetWindowPos(window, nullptr, 0, 0, 0, 0, swp | SWP_HIDEWINDOW);
      // A hidden child hands the focus to its parent.
      if (GetFocus() == window || IsChild(window, GetFocus())) {
        // GetParent can return the owner of a top-level window, so only a child asks for it.
        // Without a visible parent, no window gets the focus.
        HWND parent = child ? GetParent(window) : nullptr;
        SetFocus(parent && IsWindowVisible(parent) ? parent : nullptr);
      }
      if (GetActiveWindow() == window) activate_next(window);
      return TRUE;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMINNOACTIVE: {
      {
        std::lock_guard lock(tree_mutex());
        // Saved only from the normal state. Minimising a maximised window must not replace the
        // normal rectangle with the maximised one.
        if (!w->minimized && !w->maximized) w->restore_rect = w->window_rect;
        w->minimized = true;
        w->style |= WS_MINIMIZE;
      }
      if (!was_visible) call_window(window, true, WM_SHOWWINDOW, TRUE, 0);
      // The minimised window is parked far off screen instead of being hidden, so it keeps
      // WS_VISIBLE. This case returns directly and so skips the activation below.
      SetWindowPos(window, nullptr, -32000, -32000, 160, 28, (swp & ~(SWP_NOMOVE | SWP_NOSIZE)) | SWP_SHOWWINDOW);
      call_window(window, true, WM_SIZE, SIZE_MINIMIZED, 0);
      return was_visible;
    }
    case SW_MAXIMIZE: {
      RECT work{};
      SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
      {
        std::lock_guard lock(tree_mutex());
        if (!w->minimized && !w->maximized) w->restore_rect = w->window_rect;
        w->maximized = true;
        w->minimized = false;
        w->style = (w->style | WS_MAXIMIZE) & ~WS_MINIMIZE;
      }
      if (!was_visible) call_window(window, true, WM_SHOWWINDOW, TRUE, 0);
      SetWindowPos(window, nullptr, work.left, work.top, work.right - work.left, work.bottom - work.top,
                   (swp & ~(SWP_NOMOVE | SWP_NOSIZE)) | SWP_SHOWWINDOW | SWP_FRAMECHANGED);
      activate = true;
      break;
    }
    case SW_RESTORE:
    case SW_SHOWNORMAL:
    case SW_SHOWDEFAULT: {
      bool restore;
      RECT r;
      {
        std::lock_guard lock(tree_mutex());
        // Read before the bits are cleared. The saved rectangle is applied only when the window
        // was minimised or maximised; otherwise it could be out of date, and the window keeps its
        // present place.
        restore = w->minimized || w->maximized;
        r = w->restore_rect;
        w->minimized = w->maximized = false;
        w->style &= ~(WS_MINIMIZE | WS_MAXIMIZE);
      }
      if (!was_visible) call_window(window, true, WM_SHOWWINDOW, TRUE, 0);
      if (restore)
        SetWindowPos(window, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                     (swp & ~(SWP_NOMOVE | SWP_NOSIZE)) | SWP_SHOWWINDOW | SWP_FRAMECHANGED);
      else
        SetWindowPos(window, nullptr, 0, 0, 0, 0, swp | SWP_SHOWWINDOW);
      activate = true;
      break;
    }
    case SW_SHOW:
    case SW_SHOWNA:
    case SW_SHOWNOACTIVATE:
    default:
      if (!was_visible) call_window(window, true, WM_SHOWWINDOW, TRUE, 0);
      SetWindowPos(window, nullptr, 0, 0, 0, 0, swp | SWP_SHOWWINDOW);
      // SW_SHOWNA, SW_SHOWNOACTIVATE and unlisted commands show the window without activating it.
      activate = command == SW_SHOW;
      break;
  }
  // Children and disabled windows are never activated from here.
  if (activate && !child && IsWindowEnabled(window)) SetActiveWindow(window);
  return was_visible;
}

BOOL WINAPI IsWindowVisible(HWND window) {
  std::lock_guard lock(tree_mutex());
  auto w = window_of(window);
  if (w == nullptr) return FALSE;
  // Each ancestor has to be visible too, so a control in a hidden dialog counts as hidden although
  // its own WS_VISIBLE bit is set.
  for (; w; w = window_of(w->parent))
    if (!(w->style & WS_VISIBLE)) return FALSE;
  return TRUE;
}

BOOL WINAPI IsIconic(HWND window) {
  auto w = window_of(window);
  std::lock_guard lock(tree_mutex());
  return w && w->minimized;
}

BOOL WINAPI IsZoomed(HWND window) {
  auto w = window_of(window);
  std::lock_guard lock(tree_mutex());
  return w && w->maximized;
}

// Returns whether the window was disabled before, so FALSE is also the normal answer for a window
// that was enabled.
BOOL WINAPI EnableWindow(HWND window, BOOL enable) {
  if (auto r = on_owner_thread<BOOL>(window, [&] { return EnableWindow(window, enable); })) return *r;
  auto w = window_of(window);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  bool was_disabled;
  {
    std::lock_guard lock(tree_mutex());
    was_disabled = (w->style & WS_DISABLED) != 0;
    if (enable) w->style &= ~WS_DISABLED;
    else w->style |= WS_DISABLED;
  }
  // Both sides are equal when the state already matches the request, such as disabling a disabled
  // window; then no WM_ENABLE is sent.
  if (was_disabled == !enable) return was_disabled;
  // Focus and capture are given up before WM_ENABLE goes out, so its handler does not find input
  // still directed at the disabled window. A focused descendant loses the focus as well.
  if (!enable && (GetFocus() == window || IsChild(window, GetFocus()))) SetFocus(nullptr);
  if (!enable && GetCapture() == window) ReleaseCapture();
  call_window(window, true, WM_ENABLE, enable ? TRUE : FALSE, 0);
  return was_disabled;
}

BOOL WINAPI IsWindowEnabled(HWND window) {
  auto w = window_of(window);
  std::lock_guard lock(tree_mutex());
  return w && !(w->style & WS_DISABLED);
}

BOOL WINAPI SetRect(LPRECT rect, int left, int top, int right, int bottom) {
  if (rect == nullptr) return FALSE;
  *rect = RECT{left, top, right, bottom};
  return TRUE;
}
BOOL WINAPI SetRectEmpty(LPRECT rect) { return SetRect(rect, 0, 0, 0, 0); }
BOOL WINAPI CopyRect(LPRECT out, const RECT* rect) {
  if (out == nullptr || rect == nullptr) return FALSE;
  *out = *rect;
  return TRUE;
}
// A null or inverted rectangle counts as empty, not just one of zero size.
BOOL WINAPI IsRectEmpty(const RECT* rect) {
  return rect == nullptr || rect->right <= rect->left || rect->bottom <= rect->top;
}
// The left and top edges are inside, the right and bottom ones outside, so adjacent rectangles
// share no point: {0, 0, 10, 10} holds (9, 9) but not (10, 9).
BOOL WINAPI PtInRect(const RECT* rect, POINT point) {
  return rect && point.x >= rect->left && point.x < rect->right && point.y >= rect->top && point.y < rect->bottom;
}
BOOL WINAPI OffsetRect(LPRECT rect, int dx, int dy) {
  if (rect == nullptr) return FALSE;
  rect->left += dx;
  rect->right += dx;
  rect->top += dy;
  rect->bottom += dy;
  return TRUE;
}
// Each side moves, so the width changes by twice dx; negative values shrink the rectangle and can
// invert it.
BOOL WINAPI InflateRect(LPRECT rect, int dx, int dy) {
  if (rect == nullptr) return FALSE;
  rect->left -= dx;
  rect->right += dx;
  rect->top -= dy;
  rect->bottom += dy;
  return TRUE;
}
BOOL WINAPI IntersectRect(LPRECT out, const RECT* a, const RECT* b) {
  if (out == nullptr || a == nullptr || b == nullptr) return FALSE;
  // Built in a local first, so `out` may be the same rectangle as an input. Touching edges do not
  // intersect: 0 to 10 and 10 to 20 give left 10 and right 10, which is empty.
  RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
         std::min(a->bottom, b->bottom)};
  if (IsRectEmpty(&r)) {
    *out = RECT{};
    return FALSE;
  }
  *out = r;
  return TRUE;
}
BOOL WINAPI UnionRect(LPRECT out, const RECT* a, const RECT* b) {
  if (out == nullptr || a == nullptr || b == nullptr) return FALSE;
  // An empty input is left out, since its coordinates would otherwise stretch the result, for
  // instance to the origin.
  if (IsRectEmpty(a)) {
    *out = IsRectEmpty(b) ? RECT{} : *b;
  } else if (IsRectEmpty(b)) {
    *out = *a;
  } else {
    *out = RECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                std::max(a->bottom, b->bottom)};
  }
  return !IsRectEmpty(out);
}
BOOL WINAPI EqualRect(const RECT* a, const RECT* b) {
  return a && b && a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}

int WINAPI SetWindowRgn(HWND window, HRGN region, BOOL redraw) {
  if (auto r = on_owner_thread<int>(window, [&] { return SetWindowRgn(window, region, redraw); })) return *r;
  auto w = window_of(window);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  HRGN old;
  {
    std::lock_guard lock(tree_mutex());
    old = w->region;
    w->region = region;
  }
  // The window owns its region: the one it replaces is deleted, and the caller must not delete the
  // new one. Setting the same handle again must not delete it, as it is still in use. A null
  // region removes the old one.
  if (old && old != region) DeleteObject(old);
  if (redraw) RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
  return 1;
}

int WINAPI GetWindowRgn(HWND window, HRGN region) {
  auto w = window_of(window);
  if (w == nullptr || region == nullptr) return ERROR;
  std::lock_guard lock(tree_mutex());
  if (w->region == nullptr) return ERROR;
  // Copies into the caller's existing region, so the window keeps its own handle to itself.
  return CombineRgn(region, w->region, nullptr, RGN_COPY);
}

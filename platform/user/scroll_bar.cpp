// Scroll bar state per window, the classic drawing, hit testing, the
// tracking loop and the SetScrollInfo family.
#include "platform/user/scroll_bar.h"

#include "platform/user/window_internal.h"
#include "platform/user/controls/solid_fill.h"

#include <map>
#include <mutex>
#include <optional>

namespace orx::platform::user {

namespace {

// The tracking loop picks out its own WM_TIMER by this id together with the window handle.
constexpr UINT_PTR repeat_timer = 0x5C801;  // auto-repeat while an arrow or the track is held
// In milliseconds: one longer wait after the press, then about twenty steps a second.
constexpr UINT first_repeat_delay = 400, repeat_delay = 50;
constexpr COLORREF face_colour = 0x00C0C0C0, track_colour = 0x00E0E0E0, pressed_track_colour = 0x00404040,
                   glyph_colour = 0x00000000, disabled_glyph_colour = 0x00808080;

// Pressed and dragging belong to the tracking loop and exclude each other: a held thumb sets
// dragging and leaves pressed at none.
struct bar_slot {
  scroll_bar_model model;
  scroll_part pressed = scroll_part::none;
  bool dragging = false;  // the thumb shows the track position
  bool used = false;      // set by SetScrollInfo and its kin
};

// The bars of one window. The entry remembers the window object it was made
// for, so a handle number used again by a later window starts afresh.
struct window_bars {
  // Weak, so that this table does not keep a destroyed window's object alive.
  std::weak_ptr<window_object> owner;
  // Indexed directly by SB_HORZ, SB_VERT and SB_CTL (0, 1, 2). SB_BOTH is 3 and must be split up
  // before it gets here.
  bar_slot slots[3];
};

std::mutex& bars_mutex() {
  static std::mutex m;
  return m;
}

// To be touched with bars_mutex held.
std::map<HWND, window_bars>& bars_table() {
  static std::map<HWND, window_bars> table;
  return table;
}

window_bars fresh_bars(const std::shared_ptr<window_object>& owner) {
  window_bars bars;
  bars.owner = owner;
  bars.slots[SB_CTL].model.set(SIF_RANGE, 0, 0, 0, 0);  // a control starts with nothing to scroll
  return bars;
}

// The entry of a live window (made on first use); the bars lock is held.
window_bars& bars_of(HWND window, const std::shared_ptr<window_object>& owner) {
  auto& table = bars_table();
  auto found = table.find(window);
  // For a reused handle the old owner has expired, so lock() gives null, which differs from the
  // live owner, and the entry is not taken over.
  if (found != table.end() && found->second.owner.lock() == owner) return found->second;
  // Entries of destroyed windows are swept out here, on a miss, so the common lookup stays cheap.
  std::erase_if(table, [](const auto& entry) { return entry.second.owner.expired(); });
  // Replaces a stale entry under the same handle. The reference stays valid while other windows
  // are added, as map nodes do not move.
  return table.insert_or_assign(window, fresh_bars(owner)).first->second;
}

bool valid_bar(int bar) { return bar == SB_HORZ || bar == SB_VERT || bar == SB_CTL; }

// Runs f on the slot with the bars lock held. The mutex is not recursive, so f must not send
// messages, paint or call with_slot again; callers gather results in f and act on them afterwards.
// The bar must have passed valid_bar or be a known constant.
template <class F>
auto with_slot(HWND window, int bar, F&& f) {
  auto owner = window_of(window);
  std::lock_guard lock(bars_mutex());
  if (owner == nullptr) {
    // For a window that is gone, f works on a default slot whose changes are thrown away, so
    // callers need no separate case.
    bar_slot scratch;
    return f(scratch);
  }
  return f(bars_of(window, owner).slots[bar]);
}

// A snapshot lets drawing and hit testing go on without the lock.
bar_slot slot_copy(HWND window, int bar) {
  return with_slot(window, bar, [](bar_slot& s) { return s; });
}

int thickness() { return GetSystemMetrics(SM_CXVSCROLL); }

// A window bar's strip in window coordinates, beside the client area.
std::optional<RECT> window_bar_rect(HWND window, int bar) {
  auto w = window_of(window);
  if (w == nullptr) return std::nullopt;
  RECT client, frame;
  DWORD style;
  {
    std::lock_guard lock(tree_mutex());
    client = w->client_rect;
    frame = w->window_rect;
    style = w->style;
  }
  // The frame is moved to its own corner because client_rect is already in window coordinates.
  OffsetRect(&frame, -frame.left, -frame.top);
  RECT strip;
  if (bar == SB_VERT) {
    if (!(style & WS_VSCROLL)) return std::nullopt;
    // The strip begins where the client ends: a client of {4, 24, 187, 157} with a thickness of 17
    // gives {187, 24, 204, 157}.
    strip = RECT{client.right, client.top, client.right + thickness(), client.bottom};
  } else {
    if (!(style & WS_HSCROLL)) return std::nullopt;
    strip = RECT{client.left, client.bottom, client.right, client.bottom + thickness()};
  }
  RECT inside;
  // The bar counts as absent unless its strip fits wholly inside the frame. This covers a window
  // too small for take_scroll_bars to have reserved the room, and also an empty strip.
  if (!IntersectRect(&inside, &strip, &frame) || !EqualRect(&inside, &strip)) return std::nullopt;
  return strip;
}

// Turns a span along the bar into a rectangle, so the drawing code needs no separate vertical and
// horizontal versions.
RECT along(const RECT& r, bool vertical, int from, int to) {
  return vertical ? RECT{r.left, r.top + from, r.right, r.top + to} : RECT{r.left + from, r.top, r.left + to, r.bottom};
}

void fill(HDC dc, const RECT& r, COLORREF colour) {
  if (r.right <= r.left || r.bottom <= r.top) return;
  fill_solid(dc, r, colour);
}

// A small filled triangle pointing back (up/left) or forward (down/right).
void draw_glyph(HDC dc, const RECT& r, bool vertical, bool forward, COLORREF colour) {
  // On a 17 by 17 button the size is 4, giving rows of 1, 3, 5 and 7 pixels from the tip; a button
  // under 4 pixels gets no glyph.
  int size = std::min(r.right - r.left, r.bottom - r.top) / 4;
  if (size <= 0) return;
  int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
  for (int i = 0; i < size; ++i) {
    int step = forward ? size - 1 - i : i;  // width grows away from the tip
    if (vertical) fill(dc, RECT{cx - step, cy - size / 2 + i, cx + step + 1, cy - size / 2 + i + 1}, colour);
    else fill(dc, RECT{cx - size / 2 + i, cy - step, cx - size / 2 + i + 1, cy + step + 1}, colour);
  }
}

void draw_button(HDC dc, RECT r, bool pressed) {
  fill(dc, r, face_colour);
  // The edge is two pixels wide on each side, so a smaller button stays flat.
  if (r.right - r.left >= 4 && r.bottom - r.top >= 4) DrawEdge(dc, &r, pressed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
}

void draw_bar(HDC dc, const RECT& r, bool vertical, const bar_slot& s) {
  const scroll_bar_model& m = s.model;
  int length = vertical ? r.bottom - r.top : r.right - r.left;
  int across = vertical ? r.right - r.left : r.bottom - r.top;
  // While dragging, the thumb follows the track position; the real position changes only when the
  // owner sets it.
  scroll_geometry g = m.geometry(length, across, s.dragging ? m.track_pos() : m.pos());
  fill(dc, along(r, vertical, g.track_start(), g.track_end()), track_colour);
  // Without a thumb there are no page areas to shade, and the track stays plain.
  if (g.thumb_length > 0) {
    if (s.pressed == scroll_part::page_back)
      fill(dc, along(r, vertical, g.track_start(), g.thumb_start), pressed_track_colour);
    if (s.pressed == scroll_part::page_forward)
      fill(dc, along(r, vertical, g.thumb_start + g.thumb_length, g.track_end()), pressed_track_colour);
    draw_button(dc, along(r, vertical, g.thumb_start, g.thumb_start + g.thumb_length), false);
  }
  bool live = m.scrollable();
  RECT back = along(r, vertical, 0, g.arrow), forward = along(r, vertical, g.track_end(), g.length);
  draw_button(dc, back, s.pressed == scroll_part::arrow_back);
  draw_button(dc, forward, s.pressed == scroll_part::arrow_forward);
  // An arrow looks enabled only if the bar can scroll and its own direction is not disabled.
  // arrow_enabled applies the same test to presses.
  bool back_on = live && !(m.disabled_arrows() & ESB_DISABLE_LTUP);
  bool forward_on = live && !(m.disabled_arrows() & ESB_DISABLE_RTDN);
  draw_glyph(dc, back, vertical, false, back_on ? glyph_colour : disabled_glyph_colour);
  draw_glyph(dc, forward, vertical, true, forward_on ? glyph_colour : disabled_glyph_colour);
}

// Shows or hides a window bar by its style bit and lets the frame follow.
void show_window_bar(HWND window, DWORD bits, bool show) {
  auto style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
  DWORD next = show ? (style | bits) : (style & ~bits);
  // Stops here if nothing changes, so frequent SetScrollInfo calls do not recompute the frame each
  // time.
  if (next == style) return;
  SetWindowLongW(window, GWL_STYLE, static_cast<LONG>(next));
  // A style change alone does not move the client edge; SWP_FRAMECHANGED asks for that, while the
  // other flags keep position, size, order and activation.
  SetWindowPos(window, nullptr, 0, 0, 0, 0,
               SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The horizontal codes have the same values (SB_LINELEFT equals SB_LINEUP), so one table serves
// both directions. The thumb has its own codes and is not handled here.
WORD code_of(scroll_part part) {
  switch (part) {
    case scroll_part::arrow_back: return SB_LINEUP;
    case scroll_part::arrow_forward: return SB_LINEDOWN;
    case scroll_part::page_back: return SB_PAGEUP;
    default: return SB_PAGEDOWN;
  }
}

// What one tracking loop works on: the bar's place on the screen and where
// its notifications go.
struct tracked_bar {
  // This window holds the capture, the timer and the slot. The notified window is the same one for
  // a window bar, but the parent for a control, which then passes its own handle as lParam.
  HWND window;
  int bar;
  RECT screen;  // the bar in screen coordinates
  bool vertical;
  HWND notify;
  LPARAM notify_lparam;

  int offset(POINT p) const { return vertical ? p.y - screen.top : p.x - screen.left; }
  scroll_geometry geometry(const bar_slot& s) const {
    int length = vertical ? screen.bottom - screen.top : screen.right - screen.left;
    int across = vertical ? screen.right - screen.left : screen.bottom - screen.top;
    return s.model.geometry(length, across, s.dragging ? s.model.track_pos() : s.model.pos());
  }
  void redraw() const {
    // A control is repainted later through its own WM_PAINT, while a window bar lies outside the
    // client area and is drawn at once.
    if (bar == SB_CTL) InvalidateRect(window, nullptr, FALSE);
    else paint_scroll_bars(window);
  }
  void send(WORD code, int pos) const {
    // An earlier notification may have destroyed the receiver.
    if (!IsWindow(notify)) return;
    // The message carries only the low 16 bits of the position: 70000 arrives as 4464. An owner
    // with a larger range reads the full value through GetScrollInfo with SIF_TRACKPOS.
    SendMessageW(notify, vertical ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(code, static_cast<WORD>(pos)), notify_lparam);
  }
};

bool arrow_enabled(const scroll_bar_model& m, scroll_part part) {
  if (!m.scrollable()) return false;
  if (part == scroll_part::arrow_back) return !(m.disabled_arrows() & ESB_DISABLE_LTUP);
  if (part == scroll_part::arrow_forward) return !(m.disabled_arrows() & ESB_DISABLE_RTDN);
  // The thumb and the page areas need only a bar that can scroll.
  return true;
}

// Runs a message loop of its own and returns once the button is released, the capture is lost, the
// window is destroyed or WM_QUIT arrives. Every notification may run owner code that changes the
// bar, so state is copied afresh from the slot rather than kept.
void track(const tracked_bar& t, POINT start) {
  bar_slot begin = slot_copy(t.window, t.bar);
  scroll_geometry g = t.geometry(begin);
  scroll_part part = scroll_bar_model::part_at(g, t.offset(start));
  if (part == scroll_part::none || !arrow_enabled(begin.model, part)) return;
  bool thumb = part == scroll_part::thumb;
  // Where in the thumb it was gripped: a press at 40 on a thumb starting at 30 gives 10, so a
  // cursor at 55 later puts the thumb's start at 45 without a jump.
  int grab = t.offset(start) - g.thumb_start;
  // Starting from the current position, a click without movement reports that same position at the
  // end.
  int tracked = begin.model.pos();
  with_slot(t.window, t.bar, [&](bar_slot& s) {
    s.pressed = thumb ? scroll_part::none : part;
    s.dragging = thumb;
    s.model.set_track_pos(tracked);
    return 0;
  });
  t.redraw();
  // The capture brings in moves from outside the bar, and losing it is what ends the loop below.
  SetCapture(t.window);
  if (!thumb) {
    // The repeat counts from the press, not from when the owner has answered.
    SetTimer(t.window, repeat_timer, first_repeat_delay, nullptr);
    t.send(code_of(part), 0);
  }
  POINT cursor = start;
  bool repeating = false, quit = false;
  MSG msg{};
  // Tested on every round because a notification or a dispatched message may have taken the
  // capture or destroyed the window.
  while (GetCapture() == t.window && IsWindow(t.window)) {
    if (!GetMessageW(&msg, nullptr, 0, 0)) {
      // WM_QUIT has been taken from the queue here and must be posted again for the outer loop.
      quit = true;
      break;
    }
    // A release or move queued before the capture may have been cooked as non-client.
    if (msg.message == WM_LBUTTONUP || msg.message == WM_NCLBUTTONUP) break;
    if (msg.message == WM_MOUSEMOVE || msg.message == WM_NCMOUSEMOVE) {
      // msg.pt is in screen coordinates for client and non-client messages alike, which is what
      // offset() and the screen rectangle need.
      cursor = msg.pt;
      bar_slot now = slot_copy(t.window, t.bar);
      if (thumb) {
        int pos = now.model.pos_for_thumb(t.geometry(now), t.offset(cursor) - grab);
        // Movements too small to change the position cause neither a redraw nor a message.
        if (pos != tracked) {
          tracked = pos;
          // Stored before the owner is told, so a GetScrollInfo call from its SB_THUMBTRACK
          // handler sees the new track position.
          with_slot(t.window, t.bar, [&](bar_slot& s) { s.model.set_track_pos(pos); return 0; });
          t.redraw();
          t.send(SB_THUMBTRACK, pos);
        }
      } else {
        // Held but moved off its part: the part shows released and stops repeating.
        bool over = PtInRect(&t.screen, cursor) && scroll_bar_model::part_at(t.geometry(now), t.offset(cursor)) == part;
        scroll_part shown = over ? part : scroll_part::none;
        if (shown != now.pressed) {
          with_slot(t.window, t.bar, [&](bar_slot& s) { s.pressed = shown; return 0; });
          t.redraw();
        }
      }
      continue;
    }
    if (msg.message == WM_TIMER && msg.hwnd == t.window && msg.wParam == repeat_timer) {
      if (!repeating) {
        // Setting the same timer id again replaces the 400 ms wait with the 50 ms one.
        SetTimer(t.window, repeat_timer, repeat_delay, nullptr);
        repeating = true;
      }
      // Paging stops once the thumb has reached the cursor.
      bar_slot now = slot_copy(t.window, t.bar);
      if (PtInRect(&t.screen, cursor) && scroll_bar_model::part_at(t.geometry(now), t.offset(cursor)) == part)
        t.send(code_of(part), 0);
      continue;
    }
    // Other messages, such as WM_PAINT, still reach their windows, so the owner can repaint while
    // the button is held.
    DispatchMessageW(&msg);
  }
  if (IsWindow(t.window)) {
    KillTimer(t.window, repeat_timer);
    // By now the capture may belong to another window, which must keep it.
    if (GetCapture() == t.window) ReleaseCapture();
    // The slot is reset before the closing notifications, so an owner that repaints on them sees
    // the bar at rest.
    with_slot(t.window, t.bar, [&](bar_slot& s) {
      s.pressed = scroll_part::none;
      s.dragging = false;
      return 0;
    });
    t.redraw();
  }
  // The final position goes out before SB_ENDSCROLL, and also when the loop ended through lost
  // capture.
  if (thumb) t.send(SB_THUMBPOSITION, tracked);
  t.send(SB_ENDSCROLL, 0);
  // Comes last, so the owner has had its closing messages before the outer loop sees the quit.
  if (quit) PostQuitMessage(static_cast<int>(msg.wParam));
}

}  // namespace

scroll_bar_model scroll_bar_state(HWND window, int bar) {
  if (!valid_bar(bar)) return {};
  return slot_copy(window, bar).model;
}

// Updates the slot under the lock and leaves showing, hiding and painting until after it, since
// those steps send messages or take the bars lock themselves. An invalid bar gives 0.
int set_scroll_bar_info(HWND window, int bar, const SCROLLINFO& info, bool redraw) {
  if (!valid_bar(bar)) return 0;
  bool was_scrollable = false, scrollable = false;
  int pos = with_slot(window, bar, [&](bar_slot& s) {
    // From now on has_window_bar reports this bar even while its style bit is off.
    s.used = true;
    was_scrollable = s.model.scrollable();
    // The track position is the tracking loop's alone: an owner answering
    // SB_THUMBTRACK with SIF_ALL must not move the thumb being dragged.
    int result = s.model.set(info.fMask, info.nMin, info.nMax, info.nPage, info.nPos);
    scrollable = s.model.scrollable();
    // Nothing left to scroll: SIF_DISABLENOSCROLL keeps the bar, disabled.
    if (info.fMask & (SIF_RANGE | SIF_PAGE)) {
      if (!scrollable && (info.fMask & SIF_DISABLENOSCROLL)) s.model.set_disabled_arrows(ESB_DISABLE_BOTH);
      else if (scrollable && !was_scrollable) s.model.set_disabled_arrows(ESB_ENABLE_BOTH);
    }
    return result;
  });
  // A control is a window of its own, so it is not hidden when there is nothing to scroll.
  if (bar == SB_CTL) {
    if (redraw) InvalidateRect(window, nullptr, FALSE);
    return pos;
  }
  DWORD bits = bar == SB_VERT ? WS_VSCROLL : WS_HSCROLL;
  // Only a change of range or page shows or hides the bar; setting just the position leaves the
  // style alone. With SIF_DISABLENOSCROLL and nothing to scroll, the style is also left as it is.
  if ((info.fMask & (SIF_RANGE | SIF_PAGE)) && !(info.fMask & SIF_DISABLENOSCROLL && !scrollable))
    show_window_bar(window, bits, scrollable);
  if (redraw) paint_scroll_bars(window);
  return pos;
}

// Fills in just the fields asked for in fMask and leaves the rest of the caller's record
// untouched.
void get_scroll_bar_info(HWND window, int bar, SCROLLINFO& info) {
  scroll_bar_model m = scroll_bar_state(window, bar);
  if (info.fMask & SIF_RANGE) {
    info.nMin = m.min();
    info.nMax = m.max();
  }
  if (info.fMask & SIF_PAGE) info.nPage = m.page();
  if (info.fMask & SIF_POS) info.nPos = m.pos();
  // A record of the shorter accepted size ends before nTrackPos, so writing it would go past the
  // caller's memory.
  if ((info.fMask & SIF_TRACKPOS) && info.cbSize >= sizeof(SCROLLINFO)) info.nTrackPos = m.track_pos();
}

// Returns TRUE only if the flags really changed; repeating the same setting gives FALSE and no
// repaint.
BOOL enable_scroll_bar_arrows(HWND window, int bar, UINT arrows) {
  if (!valid_bar(bar)) return FALSE;
  bool changed = with_slot(window, bar, [&](bar_slot& s) {
    UINT before = s.model.disabled_arrows();
    s.model.set_disabled_arrows(arrows);
    return before != s.model.disabled_arrows();
  });
  if (!changed) return FALSE;
  if (bar == SB_CTL) InvalidateRect(window, nullptr, FALSE);
  else paint_scroll_bars(window);
  return TRUE;
}

void take_scroll_bars(DWORD style, RECT& client) {
  int size = thickness();
  // A client 200 wide becomes 183, and window_bar_rect then finds its strip just beyond the new
  // edge. One narrower than the bar is left whole, and the bar is not drawn.
  if ((style & WS_VSCROLL) && client.right - client.left >= size) client.right -= size;
  if ((style & WS_HSCROLL) && client.bottom - client.top >= size) client.bottom -= size;
}

void paint_scroll_bars(HWND window) {
  auto vertical = window_bar_rect(window, SB_VERT);
  auto horizontal = window_bar_rect(window, SB_HORZ);
  if (!vertical && !horizontal) return;
  // A window DC has its origin at the window's corner, matching the strips' coordinates.
  HDC dc = GetWindowDC(window);
  if (dc == nullptr) return;
  if (vertical) draw_bar(dc, *vertical, true, slot_copy(window, SB_VERT));
  if (horizontal) draw_bar(dc, *horizontal, false, slot_copy(window, SB_HORZ));
  // With both bars shown, the square where they meet belongs to neither and is filled here.
  if (vertical && horizontal)
    fill(dc, RECT{vertical->left, horizontal->top, vertical->right, horizontal->bottom}, face_colour);
  ReleaseDC(window, dc);
}

// HTNOWHERE means only that the point is on neither bar. The corner square gives it too, as both
// strips end at the client edge.
LRESULT scroll_bar_hit(HWND window, POINT screen) {
  RECT frame = screen_rect(window);
  POINT p{screen.x - frame.left, screen.y - frame.top};
  if (auto r = window_bar_rect(window, SB_VERT); r && PtInRect(&*r, p)) return HTVSCROLL;
  if (auto r = window_bar_rect(window, SB_HORZ); r && PtInRect(&*r, p)) return HTHSCROLL;
  return HTNOWHERE;
}

void track_window_scroll_bar(HWND window, WPARAM hit, POINT screen) {
  int bar = hit == HTVSCROLL ? SB_VERT : SB_HORZ;
  auto strip = window_bar_rect(window, bar);
  if (!strip) return;
  RECT frame = screen_rect(window);
  // From window to screen coordinates, in which the tracking loop compares cursor positions.
  OffsetRect(&*strip, frame.left, frame.top);
  track(tracked_bar{window, bar, *strip, bar == SB_VERT, window, 0}, screen);
}

void paint_scroll_control(HWND control, HDC dc) {
  RECT area;
  GetClientRect(control, &area);
  bool vertical = (GetWindowLongW(control, GWL_STYLE) & SBS_VERT) != 0;
  bar_slot shown = slot_copy(control, SB_CTL);
  // Changes the copy alone, so the control's own arrow flags are back in effect once it is enabled
  // again.
  if (!IsWindowEnabled(control)) shown.model.set_disabled_arrows(ESB_DISABLE_BOTH);  // drawn greyed, no thumb
  draw_bar(dc, area, vertical, shown);
}

void track_scroll_control(HWND control, POINT screen) {
  RECT area;
  GetClientRect(control, &area);
  // Maps the rectangle as two points, its top left and bottom right corners.
  MapWindowPoints(control, nullptr, reinterpret_cast<POINT*>(&area), 2);
  bool vertical = (GetWindowLongW(control, GWL_STYLE) & SBS_VERT) != 0;
  track(tracked_bar{control, SB_CTL, area, vertical, GetParent(control), reinterpret_cast<LPARAM>(control)}, screen);
}

}  // namespace orx::platform::user

using namespace orx::platform::user;

namespace {

bool check_window(HWND window) {
  if (IsWindow(window)) return true;
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return false;
}

bool info_size_ok(const SCROLLINFO* info) {
  // The record without its track position is accepted as well.
  if (info && (info->cbSize == sizeof(SCROLLINFO) || info->cbSize == sizeof(SCROLLINFO) - sizeof(int))) return true;
  SetLastError(ERROR_INVALID_PARAMETER);
  return false;
}

// A window bar that was neither styled nor set has nothing to report.
bool has_window_bar(HWND window, int bar) {
  DWORD bit = bar == SB_VERT ? WS_VSCROLL : WS_HSCROLL;
  if ((GetWindowLongW(window, GWL_STYLE) & bit) || slot_copy(window, bar).used) return true;
  SetLastError(ERROR_NO_SCROLLBARS);
  return false;
}

}  // namespace

int WINAPI SetScrollInfo(HWND window, int bar, LPCSCROLLINFO info, BOOL redraw) {
  if (!check_window(window) || !info_size_ok(info)) return 0;
  // A control is asked by message, so its own window procedure decides how to store and draw the
  // values.
  if (bar == SB_CTL) return static_cast<int>(SendMessageW(window, SBM_SETSCROLLINFO, redraw, reinterpret_cast<LPARAM>(info)));
  if (bar != SB_VERT && bar != SB_HORZ) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return set_scroll_bar_info(window, bar, *info, redraw != 0);
}

BOOL WINAPI GetScrollInfo(HWND window, int bar, LPSCROLLINFO info) {
  if (!check_window(window) || !info_size_ok(info)) return FALSE;
  if (bar == SB_CTL) return SendMessageW(window, SBM_GETSCROLLINFO, 0, reinterpret_cast<LPARAM>(info)) ? TRUE : FALSE;
  if ((bar != SB_VERT && bar != SB_HORZ)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!has_window_bar(window, bar)) return FALSE;
  get_scroll_bar_info(window, bar, *info);
  return TRUE;
}

int WINAPI SetScrollPos(HWND window, int bar, int pos, BOOL redraw) {
  if (!check_window(window)) return 0;
  if (bar == SB_CTL) return static_cast<int>(SendMessageW(window, SBM_SETPOS, static_cast<WPARAM>(pos), redraw));
  // Read before the change, because the old position is what the caller gets back.
  int before = GetScrollPos(window, bar);
  SCROLLINFO info{sizeof(info), SIF_POS, 0, 0, 0, pos, 0};
  SetScrollInfo(window, bar, &info, redraw);
  return before;
}

int WINAPI GetScrollPos(HWND window, int bar) {
  SCROLLINFO info{sizeof(info), SIF_POS, 0, 0, 0, 0, 0};
  // Failure also gives 0; a caller that must tell it from a real position 0 needs GetScrollInfo.
  return GetScrollInfo(window, bar, &info) ? info.nPos : 0;
}

BOOL WINAPI SetScrollRange(HWND window, int bar, int min, int max, BOOL redraw) {
  if (!check_window(window)) return FALSE;
  // Subtracted in 64 bits, since the span may not fit an int: from -2147483648 to 2147483647 it is
  // 4294967295, which is refused.
  if (min > max || static_cast<int64_t>(max) - min > 0x7FFFFFFF) {
    SetLastError(ERROR_INVALID_SCROLLBAR_RANGE);
    return FALSE;
  }
  if (bar == SB_CTL) {
    SendMessageW(window, redraw ? SBM_SETRANGEREDRAW : SBM_SETRANGE, static_cast<WPARAM>(min), max);
    return TRUE;
  }
  SCROLLINFO info{sizeof(info), SIF_RANGE, min, max, 0, 0, 0};
  SetScrollInfo(window, bar, &info, redraw);
  return TRUE;
}

BOOL WINAPI GetScrollRange(HWND window, int bar, LPINT min, LPINT max) {
  SCROLLINFO info{sizeof(info), SIF_RANGE, 0, 0, 0, 0, 0};
  BOOL ok = GetScrollInfo(window, bar, &info);
  // Either pointer may be null, and on failure both values are set to 0.
  if (min) *min = ok ? info.nMin : 0;
  if (max) *max = ok ? info.nMax : 0;
  return ok;
}

BOOL WINAPI ShowScrollBar(HWND window, int bar, BOOL show) {
  if (!check_window(window)) return FALSE;
  if (bar == SB_CTL) {
    ShowWindow(window, show ? SW_SHOW : SW_HIDE);
    return TRUE;
  }
  // SB_BOTH puts both bits into one call, so the frame is recomputed once. An unknown bar leaves 0
  // and is refused below.
  DWORD bits = bar == SB_VERT ? WS_VSCROLL : bar == SB_HORZ ? WS_HSCROLL : bar == SB_BOTH ? (WS_VSCROLL | WS_HSCROLL) : 0;
  if (bits == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  show_window_bar(window, bits, show != 0);
  return TRUE;
}

BOOL WINAPI EnableScrollBar(HWND window, UINT bar, UINT arrows) {
  if (!check_window(window)) return FALSE;
  if (bar == SB_CTL) return SendMessageW(window, SBM_ENABLE_ARROWS, arrows, 0) ? TRUE : FALSE;
  if (bar == SB_BOTH) {
    // Both results are stored first; calling inside the || would skip the horizontal bar whenever
    // the vertical one changed.
    BOOL v = enable_scroll_bar_arrows(window, SB_VERT, arrows);
    BOOL h = enable_scroll_bar_arrows(window, SB_HORZ, arrows);
    return v || h;
  }
  return enable_scroll_bar_arrows(window, static_cast<int>(bar), arrows);
}

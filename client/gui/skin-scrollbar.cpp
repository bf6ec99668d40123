/*
 * Takes over a window's procedure and makes the window act as a skinned vertical scroll bar.
 * Messages reach skin_scrollbar_wnd_proc, which finds the object for the window in a shared
 * registry and passes them to handle. There, scroll messages update the model, mouse and timer
 * messages become WM_VSCROLL notifications to the parent, and painting uses the thumb geometry the
 * model last computed. That geometry is cached, so a changed range, page or position needs a
 * relayout before hit tests or drawing. The registry owns the objects until their windows are
 * destroyed.
 */
#include "client/gui/skin-scrollbar.h"

#include "client/gui/gui-log.h"
#include "client/gui/memory-dc.h"
#include "client/gui/offscreen-dc.h"
#include "client/gui/skin-store.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

namespace {

// Two ids on one window let WM_TIMER tell the initial delay from the steady repeat.
constexpr UINT_PTR repeat_timer = 1;
constexpr UINT_PTR first_repeat_timer = 2;
constexpr UINT first_repeat_ms = 250;
constexpr UINT repeat_ms = 50;
constexpr int minimum_thumb = 8;
constexpr int cap_rows = 4;

struct scrollbar_registry {
  // Guards the map only, not the bars in it. find returns a plain pointer after releasing the
  // lock, and it stays valid until the window's destruction removes the entry.
  std::mutex lock;
  std::map<HWND, std::unique_ptr<skin_scrollbar>> bars;
};

scrollbar_registry& registry() {
  static scrollbar_registry instance;
  return instance;
}

// Truncates, and gives 0 for a zero denominator, unlike the Windows MulDiv, which rounds and
// returns -1.
int64_t mul_div(int64_t number, int64_t numerator, int64_t denominator) {
  return denominator == 0 ? 0 : number * numerator / denominator;
}

bool is_arrow(int part) { return part == scroll_part_up || part == scroll_part_down; }

}  // namespace

scroll_bar_model::scroll_bar_model() { info_.cbSize = sizeof(SCROLLINFO); }

void scroll_bar_model::set_info(const SCROLLINFO& info) {
  if (info.fMask & SIF_PAGE) info_.nPage = info.nPage;
  if (info.fMask & SIF_POS) info_.nPos = info.nPos;
  if (info.fMask & SIF_RANGE) {
    info_.nMin = info.nMin;
    info_.nMax = info.nMax;
  }
  if (info.fMask & SIF_TRACKPOS) info_.nTrackPos = info.nTrackPos;
  // The mask accumulates, so info() names each field that has been set so far.
  info_.fMask |= info.fMask & SIF_ALL;
}

void scroll_bar_model::set_position(int position) {
  info_.nPos = position;
  info_.fMask |= SIF_POS;
}

void scroll_bar_model::set_range(int minimum, int maximum) {
  info_.nMin = minimum;
  info_.nMax = maximum;
  info_.fMask |= SIF_RANGE;
}

// The track is what remains between two square arrows of width by width. At 16 by 232 it is 200
// high; with range 0..99 and page 20 the thumb is 40 high, and position 40 puts it at 16 + 40 *
// 160 / 100 = 80. An empty range keeps the previous geometry.
void scroll_bar_model::layout(int width, int height, int unpaged_thumb) {
  int64_t range = int64_t{info_.nMax} - info_.nMin + 1;
  if (range == 0) return;
  int64_t track = int64_t{height} - 2 * int64_t{width};
  int64_t thumb = info_.nPage == 0 ? unpaged_thumb : std::max<int64_t>(mul_div(info_.nPage, track, range), minimum_thumb);
  if (thumb < track) {
    bool whole_page = range == int64_t{info_.nPage};
    int64_t offset = whole_page ? 0 : mul_div(int64_t{info_.nPos} - info_.nMin, track - thumb, range);
    thumb_top_ = static_cast<int>(std::clamp<int64_t>(width + offset, width, width + track - thumb));
    thumb_height_ = static_cast<int>(whole_page ? thumb - 1 : thumb);
  } else {
    // The thumb would not fit with room to move, so it fills the track, or vanishes when the
    // arrows leave none.
    thumb_top_ = width;
    thumb_height_ = static_cast<int>(std::max<int64_t>(track, 0));
  }
}

int scroll_bar_model::hit_test(int x, int y, int width, int height) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return scroll_part_none;
  if (y >= thumb_top_ && y < thumb_top_ + thumb_height_) return scroll_part_thumb;
  // In a bar shorter than two widths the arrows overlap, and the shared part counts as the down
  // arrow.
  if (y >= height - width) return scroll_part_down;
  if (y < width) return scroll_part_up;
  return scroll_part_track;
}

// Centres the thumb on the pointer. With a 16 by 232 bar, a 40 high thumb and range 0..99, y = 116
// gives a top of 80 out of 160 usable pixels, so position 50. At the very bottom the formula
// yields 100, which the clamp brings back to 99.
int scroll_bar_model::drag_position(int y, int width, int height) const {
  int64_t top = std::max<int64_t>(int64_t{y} - thumb_height_ / 2 - width, 0);
  int64_t usable = int64_t{height} - 2 * int64_t{width} - thumb_height_;
  if (usable <= 0) return info_.nMin;
  int64_t range = int64_t{info_.nMax} - info_.nMin + 1;
  int64_t position = info_.nMin + range * std::min(usable, top) / usable;
  // The inner max keeps the clamp bounds in order when nMax is below nMin.
  return static_cast<int>(std::clamp<int64_t>(position, info_.nMin, std::max(info_.nMin, info_.nMax)));
}

// Attaching twice returns the existing bar. The pointer is borrowed: the registry owns the object.
skin_scrollbar* skin_scrollbar::attach(HWND window) {
  log_gui("skining scrool");
  if (skin_scrollbar* existing = find(window)) return existing;
  auto previous = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_WNDPROC));
  std::unique_ptr<skin_scrollbar> bar(new skin_scrollbar(window, previous));
  skin_scrollbar* raw = bar.get();
  {
    // The entry has to exist before the procedure is swapped, because the new procedure looks it
    // up on each message.
    std::lock_guard<std::mutex> hold(registry().lock);
    registry().bars[window] = std::move(bar);
  }
  SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&skin_scrollbar_wnd_proc));
  return raw;
}

skin_scrollbar* skin_scrollbar::find(HWND window) {
  std::lock_guard<std::mutex> hold(registry().lock);
  auto found = registry().bars.find(window);
  return found == registry().bars.end() ? nullptr : found->second.get();
}

SIZE skin_scrollbar::client_size() const {
  RECT client{};
  GetClientRect(window_, &client);
  return SIZE{client.right - client.left, client.bottom - client.top};
}

void skin_scrollbar::relayout() {
  SIZE size = client_size();
  // The layer's SM_CXVSCROLL stands for the system's unpaged thumb height.
  model_.layout(size.cx, size.cy, GetSystemMetrics(SM_CXVSCROLL));
}

// Geometry is refreshed even without a redraw, since hit tests rely on it. Drawing goes straight
// to the window instead of waiting for WM_PAINT.
void skin_scrollbar::changed(bool redraw) {
  relayout();
  if (!redraw) return;
  if (HDC dc = GetDC(window_)) {
    paint(dc);
    ReleaseDC(window_, dc);
  }
}

// WM_VSCROLL has only 16 bits for the position, so 70000 arrives as 4464. SendMessageW returns
// after the parent has handled the message, so a position it set in response is already in the
// model when the caller goes on.
void skin_scrollbar::notify(int code, int position) {
  SendMessageW(GetParent(window_), WM_VSCROLL, MAKEWPARAM(code, position & 0xFFFF), reinterpret_cast<LPARAM>(window_));
}

void skin_scrollbar::stop_timers() {
  KillTimer(window_, repeat_timer);
  KillTimer(window_, first_repeat_timer);
}

void skin_scrollbar::paint(HDC target) {
  SIZE size = client_size();
  RECT all{0, 0, size.cx, size.cy};
  offscreen_dc buffer(target, &all, false);
  HDC dc = buffer.dc();
  if (!dc) return;
  SetStretchBltMode(dc, HALFTONE);
  // part_ outlives the release of the button, so it counts as pressed only together with pressed_.
  int state = pressed_ ? part_ : 0;
  skin_texture bar, thumb;
  if (get_skin_texture(18, bar)) {
    memory_dc source(dc);
    source.select(bar.bitmap());
    auto frame = [&](int index, int y, int height) {
      StretchBlt(dc, 0, y, size.cx, height, source.get(), index * bar.x_step, index * bar.y_step, bar.frame_width,
                 bar.frame_height, SRCCOPY);
    };
    // The background covers the whole bar first; the arrows are then drawn over its square ends.
    frame(4, 0, size.cy);
    frame(state == scroll_part_up ? 3 : 2, 0, size.cx);
    frame(state == scroll_part_down ? 1 : 0, size.cy - size.cx, size.cx);
  }
  if (get_skin_texture(19, thumb) && model_.thumb_height() > 0) {
    memory_dc source(dc);
    source.select(thumb.bitmap());
    int index = state == scroll_part_thumb ? 1 : 0;
    int sx = index * thumb.x_step, sy = index * thumb.y_step;
    int top = model_.thumb_top(), height = model_.thumb_height();
    // The middle is stretched over the full thumb height and the caps are drawn over its ends
    // afterwards, so they keep their height. A 20 row frame gives rows 4 to 15 to the middle; max
    // keeps the source at least one row high for small frames.
    StretchBlt(dc, 0, top, size.cx, height, source.get(), sx, sy + cap_rows, thumb.frame_width,
               std::max(thumb.frame_height - 2 * cap_rows, 1), SRCCOPY);
    StretchBlt(dc, 0, top, size.cx, cap_rows, source.get(), sx, sy, thumb.frame_width, cap_rows, SRCCOPY);
    StretchBlt(dc, 0, top + height - cap_rows, size.cx, cap_rows, source.get(), sx,
               sy + thumb.frame_height - cap_rows, thumb.frame_width, cap_rows, SRCCOPY);
  }
}

LRESULT skin_scrollbar::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  SIZE size = client_size();
  switch (message) {
    case SBM_SETSCROLLINFO:
      if (lparam) model_.set_info(*reinterpret_cast<const SCROLLINFO*>(lparam));
      changed(wparam == 1);
      return 0;
    case SBM_SETPOS:
      model_.set_position(static_cast<int>(wparam));
      changed(lparam != 0);
      return 0;
    case SBM_SETRANGE:
    case SBM_SETRANGEREDRAW:
      model_.set_range(static_cast<int>(wparam), static_cast<int>(lparam));
      changed(message == SBM_SETRANGEREDRAW);
      return 0;
    case SBM_GETPOS:
      return model_.info().nPos;
    case SBM_GETRANGE:
      // Either pointer may be null when the caller wants just one bound.
      if (wparam) *reinterpret_cast<int*>(wparam) = model_.info().nMin;
      if (lparam) *reinterpret_cast<int*>(lparam) = model_.info().nMax;
      return 0;
    case SBM_GETSCROLLINFO:
      if (lparam) *reinterpret_cast<SCROLLINFO*>(lparam) = model_.info();
      return 0;
    case WM_NCHITTEST: {
      RECT r{};
      GetWindowRect(window_, &r);
      POINT p{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
      // Claiming the whole window as client area makes the mouse arrive as the client messages
      // handled below.
      return PtInRect(&r, p) ? HTCLIENT : HTTRANSPARENT;
    }
    case WM_NCPAINT:
      return 0;
    case WM_ERASEBKGND:
      // Reports the background as erased, which avoids a flash before paint covers it.
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps{};
      HDC dc = BeginPaint(window_, &ps);
      if (dc) paint(dc);
      EndPaint(window_, &ps);
      return 0;
    }
    case WM_LBUTTONDOWN:
      // Capture keeps moves and the release coming when the pointer leaves the bar. The press
      // itself notifies nobody; that is left to the timers and the release.
      SetCapture(window_);
      part_ = model_.hit_test(GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam), size.cx, size.cy);
      pressed_ = true;
      if (is_arrow(part_)) SetTimer(window_, first_repeat_timer, first_repeat_ms, nullptr);
      InvalidateRect(window_, nullptr, FALSE);
      return 0;
    case WM_TIMER:
      if (wparam == first_repeat_timer) {
        // Windows timers are periodic, so the initial delay has to be stopped by hand before the
        // faster one takes over.
        KillTimer(window_, first_repeat_timer);
        if (is_arrow(part_) && pressed_) SetTimer(window_, repeat_timer, repeat_ms, nullptr);
      }
      // The first repeat comes when the arrow has been held for 250 ms, then
      // one every 50 ms.
      if ((wparam == first_repeat_timer || wparam == repeat_timer) && pressed_ && is_arrow(part_)) {
        notify(part_ == scroll_part_up ? SB_LINEUP : SB_LINEDOWN);
        relayout();
      }
      return 0;
    case WM_MOUSEMOVE:
      if (!pressed_) return 0;
      // A dragged thumb stays the active part wherever the pointer goes, until the button is
      // released.
      if (part_ == scroll_part_thumb) {
        int position = model_.drag_position(GET_Y_LPARAM(lparam), size.cx, size.cy);
        // The parent reads the full 32-bit value as the track position.
        model_.set_track_position(position);
        notify(SB_THUMBTRACK, position);
        relayout();
      } else {
        int now = model_.hit_test(GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam), size.cx, size.cy);
        if (now != part_) {
          // Leaving the pressed arrow ends the repeat, and sliding back onto it does not start it
          // again.
          stop_timers();
          part_ = now;
          InvalidateRect(window_, nullptr, FALSE);
        }
      }
      return 0;
    case WM_LBUTTONUP: {
      stop_timers();
      relayout();
      // Kept so that an arrow steps on release only if the pointer is still on the same one. A
      // click shorter than 250 ms thus scrolls one line.
      int was = part_;
      ReleaseCapture();
      pressed_ = false;
      int y = GET_Y_LPARAM(lparam);
      part_ = model_.hit_test(GET_X_LPARAM(lparam), y, size.cx, size.cy);
      if (part_ == was && is_arrow(part_)) notify(part_ == scroll_part_up ? SB_LINEUP : SB_LINEDOWN);
      // The thumb's top decides the direction: with a thumb at 80 to 119, a release at 150 pages
      // down and one at 40 pages up.
      if (part_ == scroll_part_track) notify(model_.thumb_top() < y ? SB_PAGEDOWN : SB_PAGEUP);
      InvalidateRect(window_, nullptr, FALSE);
      return 0;
    }
    default:
      return CallWindowProcW(previous_, window_, message, wparam, lparam);
  }
}

LRESULT CALLBACK skin_scrollbar_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  skin_scrollbar* bar = skin_scrollbar::find(window);
  if (!bar) return DefWindowProcA(window, message, wparam, lparam);
  // Whichever of the two messages comes first detaches the bar; later ones go straight to the
  // restored procedure.
  if (message == WM_DESTROY || message == WM_NCDESTROY) {
    WNDPROC previous = bar->previous_;
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
    // Declared outside the locked block so the bar is destroyed after the lock is released, and
    // after the previous procedure has returned.
    std::unique_ptr<skin_scrollbar> owned;
    {
      std::lock_guard<std::mutex> hold(registry().lock);
      auto found = registry().bars.find(window);
      owned = std::move(found->second);
      registry().bars.erase(found);
    }
    return CallWindowProcW(previous, window, message, wparam, lparam);
  }
  return bar->handle(message, wparam, lparam);
}

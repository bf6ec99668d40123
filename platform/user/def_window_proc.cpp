// The default window procedure: text, the plain frame (non-client area,
// hit testing), closing, painting and size/move notifications.
#include "platform/user/scroll_bar.h"
#include "platform/user/window_internal.h"

#include <cstring>

namespace orx::platform::user {

namespace {

// Frame thickness and caption height a style gives.
struct frame_metrics {
  // One thickness for all four sides, taken from the horizontal metrics.
  int border;
  // Zero when the window has no caption.
  int caption;
};

// Layout, hit testing and drawing all take their measures from here, so the client area, the
// caption strip and the painted frame agree; a change to one style's thickness reaches all three.
frame_metrics frame_of(DWORD style, DWORD ex_style) {
  frame_metrics f{0, 0};
  // The first matching style wins, from thickest to thinnest. WS_CAPTION includes WS_DLGFRAME, so
  // a captioned window without a sizing border gets the dialog frame.
  if (style & WS_THICKFRAME) f.border = GetSystemMetrics(SM_CXFRAME);
  else if (style & WS_DLGFRAME || ex_style & WS_EX_DLGMODALFRAME) f.border = GetSystemMetrics(SM_CXDLGFRAME);
  else if (style & WS_BORDER) f.border = GetSystemMetrics(SM_CXBORDER);
  // The client edge adds to whichever border was chosen, even to none.
  if (ex_style & WS_EX_CLIENTEDGE) f.border += GetSystemMetrics(SM_CXEDGE);
  // WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME; testing for either alone would give a
  // caption to windows that only have a border.
  if ((style & WS_CAPTION) == WS_CAPTION) f.caption = GetSystemMetrics(SM_CYCAPTION);
  return f;
}

// Works in screen coordinates from the inside out: client area, caption, sizing border, then plain
// border for what remains.
LRESULT hit_test(HWND window, POINT screen) {
  auto w = window_of(window);
  if (w == nullptr) return HTNOWHERE;
  RECT r = screen_rect(window);
  if (!PtInRect(&r, screen)) return HTNOWHERE;
  POINT c = client_origin(window);
  RECT client;
  GetClientRect(window, &client);
  OffsetRect(&client, c.x, c.y);
  if (PtInRect(&client, screen)) return HTCLIENT;
  DWORD style, ex_style;
  {
    // The styles are copied under the tree lock and used after it is released.
    std::lock_guard lock(tree_mutex());
    style = w->style;
    ex_style = w->ex_style;
  }
  frame_metrics f = frame_of(style, ex_style);
  // The caption lies below the top border. With the window's top at 100, a border of 4 and a
  // caption of 20, it covers y 104 to 123, and 100 to 103 stay for sizing.
  if (f.caption && screen.y >= r.top + f.border && screen.y < r.top + f.border + f.caption) {
    // The close area is as wide as the caption is high, plus the right border beside it: with the
    // right edge at 500 and the same metrics it starts at x 476.
    if ((style & WS_SYSMENU) && screen.x >= r.right - f.border - f.caption) return HTCLOSE;
    return HTCAPTION;
  }
  if (style & WS_THICKFRAME) {
    bool left = screen.x < r.left + f.border, right = screen.x >= r.right - f.border;
    bool top = screen.y < r.top + f.border, bottom = screen.y >= r.bottom - f.border;
    // Corners are decided before plain sides, and each reaches only one border thickness along
    // both edges.
    if (top) return left ? HTTOPLEFT : right ? HTTOPRIGHT : HTTOP;
    if (bottom) return left ? HTBOTTOMLEFT : right ? HTBOTTOMRIGHT : HTBOTTOM;
    if (left) return HTLEFT;
    if (right) return HTRIGHT;
  }
  return HTBORDER;
}

// WM_SETCURSOR: a child's parent may decide first; then the class cursor over
// the client area (none set when the class has none: the window sets its own),
// a size cursor over a sizing border, the arrow anywhere else. TRUE when decided.
LRESULT set_cursor_for_hit(HWND window, WPARAM cursor_window, LPARAM lparam) {
  // The parent is asked with the same arguments, so when it is a child too, its default handling
  // asks its own parent first and the outermost window decides before the inner ones.
  if (GetWindowLongW(window, GWL_STYLE) & WS_CHILD) {
    HWND parent = GetParent(window);
    if (parent && SendMessageW(parent, WM_SETCURSOR, cursor_window, lparam)) return TRUE;
  }
  LPCSTR size_shape = nullptr;
  // Hit codes are signed 16-bit values, some of them negative, such as HTTRANSPARENT, so the low
  // word is cast before it is compared.
  switch (static_cast<SHORT>(LOWORD(lparam))) {
    case HTCLIENT: {
      // A parent asked about a child's client area leaves it to the child.
      if (reinterpret_cast<HWND>(cursor_window) != window) return FALSE;
      HCURSOR own = reinterpret_cast<HCURSOR>(GetClassLongPtrW(window, GCLP_HCURSOR));
      // FALSE leaves the cursor untouched, so a window without a class cursor keeps the one it set
      // itself.
      if (own == nullptr) return FALSE;
      SetCursor(own);
      return TRUE;
    }
    case HTLEFT:
    case HTRIGHT: size_shape = IDC_SIZEWE; break;
    case HTTOP:
    case HTBOTTOM: size_shape = IDC_SIZENS; break;
    case HTTOPLEFT:
    case HTBOTTOMRIGHT: size_shape = IDC_SIZENWSE; break;
    case HTTOPRIGHT:
    case HTBOTTOMLEFT: size_shape = IDC_SIZENESW; break;
    default: break;
  }
  if (size_shape) {
    SetCursor(LoadCursorA(nullptr, size_shape));
    return TRUE;
  }
  SetCursor(LoadCursorA(nullptr, IDC_ARROW));
  // FALSE although the arrow was set: a child that asked its parent then goes on to make its own
  // choice.
  return FALSE;
}

// The plain frame: a dark border and a caption bar with the title.
void draw_frame(HWND window) {
  auto w = window_of(window);
  if (w == nullptr) return;
  DWORD style, ex_style;
  std::u16string title;
  {
    // Style and title are copied together under the lock, and the drawing below works on the
    // copies without holding it.
    std::lock_guard lock(tree_mutex());
    style = w->style;
    ex_style = w->ex_style;
    title = w->text;
  }
  frame_metrics f = frame_of(style, ex_style);
  if (f.border == 0 && f.caption == 0) return;
  HDC dc = GetWindowDC(window);
  if (dc == nullptr) return;
  RECT r = screen_rect(window);
  // A window DC has its origin at the window's top-left corner, so the screen rectangle is moved
  // to start at 0, 0.
  OffsetRect(&r, -r.left, -r.top);
  HBRUSH border = CreateSolidBrush(RGB(64, 64, 64));
  // FrameRect draws a line one unit wide, so a border of 3 is three nested rings, inset by 0, 1
  // and 2.
  for (int i = 0; i < f.border; ++i) {
    RECT ring{r.left + i, r.top + i, r.right - i, r.bottom - i};
    FrameRect(dc, &ring, border);
  }
  DeleteObject(border);
  if (f.caption) {
    // The same strip that hit_test answers as HTCAPTION or HTCLOSE.
    RECT bar{r.left + f.border, r.top + f.border, r.right - f.border, r.top + f.border + f.caption};
    HBRUSH caption = CreateSolidBrush(RGB(0, 84, 166));
    FillRect(dc, &bar, caption);
    DeleteObject(caption);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 255, 255));
    RECT text = bar;
    text.left += 4;
    DrawTextW(dc, title.c_str(), static_cast<int>(title.size()), &text, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
  }
  ReleaseDC(window, dc);
}

// The button-up message of the mouse button held now (the left one when
// none is): the one that ends a drag begun with it.
UINT release_of_held_button() {
  // A negative key state means the button is down. The left button wins when several are held.
  if (GetKeyState(VK_RBUTTON) < 0 && GetKeyState(VK_LBUTTON) >= 0) return WM_RBUTTONUP;
  if (GetKeyState(VK_MBUTTON) < 0 && GetKeyState(VK_LBUTTON) >= 0) return WM_MBUTTONUP;
  return WM_LBUTTONUP;
}

// The move loop of a caption drag: follows the mouse until the button that
// began it is up. It starts where the drag began, or from the cursor when
// the command carries no point (SC_MOVE sent with lParam 0).
void move_loop(HWND window, WPARAM command, LPARAM where) {
  POINT start;
  // The low four bits of the command carry the hit code: a caption drag sends SC_MOVE with
  // HTCAPTION and the press point in screen coordinates.
  if ((command & 0xF) == HTCAPTION && where != 0) start = POINT{GET_X_LPARAM(where), GET_Y_LPARAM(where)};
  else GetCursorPos(&start);
  UINT release = release_of_held_button();
  // Each position is worked out from this starting rectangle, not from the last step, so no error
  // builds up: with origin x 100 and start x 130, a mouse at 150 puts the window at 120.
  RECT origin = screen_rect(window);
  // The capture brings mouse messages here even when the pointer leaves the window. Losing it to
  // another window, or the window's destruction, ends the loop below.
  SetCapture(window);
  call_window(window, true, WM_ENTERSIZEMOVE, 0, 0);
  MSG msg;
  bool quit = false;
  while (GetCapture() == window && IsWindow(window)) {
    // WM_QUIT taken out of the queue here would be lost to the caller's message loop, so it is
    // remembered and posted again, with its exit code, once the move has ended.
    if (!GetMessageW(&msg, nullptr, 0, 0)) {
      quit = true;
      break;
    }
    if (msg.message == WM_MOUSEMOVE || msg.message == release) {
      POINT p = msg.pt;
      // Top-level windows are placed in screen coordinates.
      SetWindowPos(window, nullptr, origin.left + p.x - start.x, origin.top + p.y - start.y, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      // The release also places the window first, so the final position counts even without a last
      // mouse move.
      if (msg.message == release) break;
      continue;
    }
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE) {
      // Escape puts the window back where the drag began.
      SetWindowPos(window, nullptr, origin.left, origin.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      break;
    }
    // Other messages are still delivered, so painting and timers go on during the drag.
    DispatchMessageW(&msg);
  }
  // Released only when still held here; by now the capture may belong to another window.
  if (GetCapture() == window) ReleaseCapture();
  call_window(window, true, WM_EXITSIZEMOVE, 0, 0);
  if (quit) PostQuitMessage(static_cast<int>(msg.wParam));
}

// WM_CTLCOLOR*: window text on the given background, its brush the
// system's (the caller never frees it).
LRESULT control_colours(HDC dc, int background) {
  // Without a DC the brush is still answered.
  if (dc) {
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    SetBkColor(dc, GetSysColor(background));
  }
  return reinterpret_cast<LRESULT>(GetSysColorBrush(background));
}

// The size counts the terminator, and the result does not: "Hello" into a buffer of 4 gives "Hel"
// and returns 3. A null or zero-sized buffer is left alone.
template <class C>
LRESULT copy_text(const std::basic_string<C>& text, C* out, WPARAM size) {
  if (out == nullptr || size == 0) return 0;
  size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
  std::memcpy(out, text.data(), n * sizeof(C));
  out[n] = 0;
  return static_cast<LRESULT>(n);
}

// Serves both the ANSI and the wide entry points; the flag matters only to the text messages,
// since the window's text is stored as UTF-16.
LRESULT default_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam, bool unicode) {
  auto w = window_of(window);
  if (w == nullptr) return 0;
  switch (message) {
    case WM_NCCREATE:
      return TRUE;
    case WM_NCCALCSIZE: {
      if (lparam == 0) return 0;
      auto* r = reinterpret_cast<RECT*>(lparam);  // rgrc[0] either way
      DWORD style, ex_style;
      {
        std::lock_guard lock(tree_mutex());
        style = w->style;
        ex_style = w->ex_style;
      }
      frame_metrics f = frame_of(style, ex_style);
      r->left += f.border;
      r->right -= f.border;
      r->top += f.border + f.caption;
      r->bottom -= f.border;
      take_scroll_bars(style, *r);
      // In a window smaller than its frame the edges would cross: at width 10 with a border of 8,
      // left is 8 and right 2, so right becomes 8 and the client area is empty rather than
      // inverted.
      if (r->right < r->left) r->right = r->left;
      if (r->bottom < r->top) r->bottom = r->top;
      return 0;
    }
    case WM_NCPAINT:
      draw_frame(window);
      paint_scroll_bars(window);
      return 0;
    case WM_NCHITTEST:
      // Window scroll bars lie outside the client area, where hit_test would call them border or
      // caption, so they are asked first; zero means the point is on neither.
      if (LRESULT bar = scroll_bar_hit(window, POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)})) return bar;
      return hit_test(window, POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
    case WM_SETTEXT: {
      // The lock covers the whole copy, since other threads may read the text through WM_GETTEXT.
      std::lock_guard lock(tree_mutex());
      if (lparam == 0) w->text.clear();
      else w->text = unicode ? std::u16string(reinterpret_cast<const char16_t*>(lparam))
                             : widen(reinterpret_cast<const char*>(lparam));
      return TRUE;
    }
    case WM_GETTEXT: {
      std::lock_guard lock(tree_mutex());
      if (unicode) return copy_text(w->text, reinterpret_cast<char16_t*>(lparam), wparam);
      return copy_text(narrow(w->text.c_str()), reinterpret_cast<char*>(lparam), wparam);
    }
    case WM_GETTEXTLENGTH: {
      std::lock_guard lock(tree_mutex());
      // The ANSI length is measured on the converted text, as WM_GETTEXT converts it, because its
      // byte count can differ from the number of UTF-16 units.
      return unicode ? static_cast<LRESULT>(w->text.size()) : static_cast<LRESULT>(narrow(w->text.c_str()).size());
    }
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    // The previous icon is handed back and not destroyed, so it stays the caller's to free.
    case WM_SETICON: {
      if (wparam != ICON_BIG && wparam != ICON_SMALL) return 0;
      std::lock_guard lock(tree_mutex());
      HICON& slot = wparam == ICON_BIG ? w->big_icon : w->small_icon;
      HICON old = slot;
      slot = reinterpret_cast<HICON>(lparam);
      return reinterpret_cast<LRESULT>(old);
    }
    case WM_GETICON: {
      std::lock_guard lock(tree_mutex());
      // ICON_SMALL2 falls back on the big icon when there is no small one.
      if (wparam == ICON_BIG) return reinterpret_cast<LRESULT>(w->big_icon);
      if (wparam == ICON_SMALL) return reinterpret_cast<LRESULT>(w->small_icon);
      if (wparam == ICON_SMALL2) return reinterpret_cast<LRESULT>(w->small_icon ? w->small_icon : w->big_icon);
      return 0;
    }
    // The empty BeginPaint and EndPaint pair validates the update region; without it WM_PAINT
    // would keep coming.
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(window, &ps);
      EndPaint(window, &ps);
      return 0;
    }
    case WM_ERASEBKGND: {
      HBRUSH brush = w->cls->background;
      // Zero reports the background as not erased, so BeginPaint passes that on in fErase.
      if (brush == nullptr || wparam == 0) return 0;
      RECT r;
      GetClientRect(window, &r);
      FillRect(reinterpret_cast<HDC>(wparam), &r, brush);
      return 1;
    }
    // WM_MOVE and WM_SIZE come from here, so a window that handles this message without passing it
    // on receives neither.
    case WM_WINDOWPOSCHANGED: {
      auto* pos = reinterpret_cast<WINDOWPOS*>(lparam);
      if (pos == nullptr) return 0;
      RECT client;
      GetClientRect(window, &client);
      if (!(pos->flags & SWP_NOMOVE)) {
        POINT o;
        {
          std::lock_guard lock(tree_mutex());
          // WM_MOVE reports the client area's corner, not the window's; the client rectangle is
          // kept relative to the window's, hence the sum.
          o = POINT{w->window_rect.left + w->client_rect.left, w->window_rect.top + w->client_rect.top};
        }
        call_window(window, true, WM_MOVE, 0, MAKELPARAM(o.x, o.y));
      }
      // A changed frame can alter the client area while the window keeps its size, so
      // SWP_FRAMECHANGED sends WM_SIZE even with SWP_NOSIZE.
      if (!(pos->flags & SWP_NOSIZE) || (pos->flags & SWP_FRAMECHANGED))
        call_window(window, true, WM_SIZE, IsZoomed(window) ? SIZE_MAXIMIZED : SIZE_RESTORED,
                    MAKELPARAM(client.right, client.bottom));
      return 0;
    }
    case WM_MOUSEACTIVATE: {
      HWND parent = GetParent(window);
      // The style is tested because GetParent gives a popup its owner, which has no say here. A
      // nonzero answer from a child's parent is final.
      if ((GetWindowLongW(window, GWL_STYLE) & WS_CHILD) && parent) {
        LRESULT r = SendMessageW(parent, WM_MOUSEACTIVATE, wparam, lparam);
        if (r) return r;
      }
      return MA_ACTIVATE;
    }
    case WM_SETCURSOR:
      return set_cursor_for_hit(window, wparam, lparam);
    case WM_NCACTIVATE:
      return TRUE;
    case WM_ACTIVATE:
      // A top-level window takes the focus as it becomes active; one that wants it in a child
      // control handles this message itself.
      if (LOWORD(wparam) != WA_INACTIVE && !(GetWindowLongW(window, GWL_STYLE) & WS_CHILD)) SetFocus(window);
      return 0;
    case WM_SYSCOMMAND:
      // What the style lacks is refused, as the system menu shows it greyed.
      switch (wparam & 0xFFF0) {
        // Goes through WM_CLOSE, so a window can ask the user or refuse before it is destroyed.
        case SC_CLOSE: SendMessageW(window, WM_CLOSE, 0, 0); return 0;
        case SC_MINIMIZE:
          if (GetWindowLongW(window, GWL_STYLE) & WS_MINIMIZEBOX) ShowWindow(window, SW_MINIMIZE);
          return 0;
        case SC_MAXIMIZE:
          if (GetWindowLongW(window, GWL_STYLE) & WS_MAXIMIZEBOX) ShowWindow(window, SW_MAXIMIZE);
          return 0;
        case SC_RESTORE: ShowWindow(window, SW_RESTORE); return 0;
        case SC_MOVE:
          // Does not return until the move is over. Children are refused because the loop places
          // the window in screen coordinates.
          if (!(GetWindowLongW(window, GWL_STYLE) & WS_CHILD)) move_loop(window, wparam, lparam);
          return 0;
        default: return 0;
      }
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK:
      if (wparam == HTVSCROLL || wparam == HTHSCROLL)
        track_window_scroll_bar(window, wparam, POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
      // Only a first press starts a move, not a double click. The press point goes along as the
      // start of the drag, and sending WM_SYSCOMMAND lets the window step in beforehand.
      if (message == WM_NCLBUTTONDOWN && wparam == HTCAPTION) call_window(window, true, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, lparam);
      return 0;
    case WM_NCLBUTTONUP:
      // Closing waits for the button to come up over the close area, so a press can still be
      // called off by moving away.
      if (wparam == HTCLOSE) SendMessageW(window, WM_SYSCOMMAND, SC_CLOSE, lparam);
      return 0;
    case WM_CHAR:
    case WM_SYSKEYDOWN:
    case WM_KEYDOWN:
      return 0;
    // Fields that hold text or items get the window colour; buttons, dialogs and statics below get
    // the face colour, so they blend with the dialog behind them.
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
      return control_colours(reinterpret_cast<HDC>(wparam), COLOR_WINDOW);
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
      return control_colours(reinterpret_cast<HDC>(wparam), COLOR_3DFACE);
    case WM_CTLCOLORSCROLLBAR:
      return control_colours(reinterpret_cast<HDC>(wparam), COLOR_SCROLLBAR);
    default:
      return 0;
  }
}

}  // namespace

}  // namespace orx::platform::user

// Text pointers are read and written as char strings here, and as UTF-16 in the wide version
// below; everything else is the same.
LRESULT WINAPI DefWindowProcA(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return orx::platform::user::default_proc(window, message, wparam, lparam, false);
}

LRESULT WINAPI DefWindowProcW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return orx::platform::user::default_proc(window, message, wparam, lparam, true);
}

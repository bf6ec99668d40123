/*
 * Turns an existing control into a rich-text view by replacing its window procedure. A registry
 * keyed by window handle owns the views; the new procedure looks the view up for each message and
 * passes on to the old procedure what the view doesn't answer itself. Text arrives as markup, is
 * laid out at once when the view is scrollable, and is drawn at the next paint. Painting also
 * rebuilds the list of link rectangles that mouse clicks are tested against. The first destroy
 * message puts the old procedure back and frees the view.
 */
#include "client/gui/rich-view.h"

#include "client/gui/gui-font.h"
#include "client/gui/gui-log.h"
#include "client/gui/gui-text.h"
#include "client/gui/lang-apply.h"
#include "client/gui/memory-dc.h"
#include "client/gui/offscreen-dc.h"
#include "client/gui/skin-scrollbar.h"

#include "vora-rpt/core/kstd-text.h"
#include "vora-rpt/core/vora-file.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

namespace {

// The size of the buffer for an ANSI window's text, terminator included, so attaching takes over
// at most 8191 bytes.
constexpr size_t narrow_text_limit = 8192;
// The window grows by this much while it shows a scroll bar.
constexpr int scroll_bar_margin = 5;

// Owns every view. The lock guards the map alone: attach hands out raw pointers, which stay good
// until the window's destroy message removes the entry.
struct view_registry {
  std::mutex lock;
  std::map<HWND, std::unique_ptr<rich_view>> views;
};

view_registry& registry() {
  static view_registry instance;
  return instance;
}

// An empty function here means the default, the browser.
struct opener_slot {
  std::mutex lock;
  rich_view_url_opener opener;
};

opener_slot& opener() {
  static opener_slot instance;
  return instance;
}

HFONT view_font() { return gui_font(); }

// Asks a view, on its own thread (the only one that changes its text), for
// its markup: lParam points to the string to fill.
UINT text_query_message() {
  // Windows gives one number per registered name, outside the range controls use for their own
  // messages, so it can be sent to a subclassed control without clashing.
  static const UINT message = RegisterWindowMessageW(u"orx_rich_view_text");
  return message;
}

// The test automation's reading of what a view shows.
int CALLBACK report_view_text(HWND window, WCHAR* buffer, int capacity) {
  // -1 means no view or no answer, which keeps it apart from 0 for an empty text.
  if (rich_view::find(window) == nullptr) return -1;
  std::u16string text;
  DWORD_PTR answered = 0;
  if (!SendMessageTimeoutW(window, text_query_message(), 0, reinterpret_cast<LPARAM>(&text), SMTO_NORMAL, 5000,
                           &answered) ||
      answered != 1) {
    return -1;
  }
  // Copies what fits, without a terminator, yet returns the full length: 25 characters into a
  // capacity of 10 copies 10 and returns 25, so the caller can tell that the text was cut.
  std::copy_n(text.begin(), std::min(text.size(), static_cast<size_t>(std::max(capacity, 0))), buffer);
  return static_cast<int>(text.size());
}

// Language texts (and the automation's reading) reach views once the first
// one exists.
void register_text_setter() {
  static std::once_flag once;
  std::call_once(once, [] {
    skinned_text_setters setters;
    setters.rich_view_text = &rich_view::set_window_text;
    register_skinned_text_setters(setters);
    orx_set_automation_text_reporter(&report_view_text);
  });
}

std::u16string breaks_as_tags(std::u16string text) {
  replace_all_wide(text, u"\r\n", u"<br>");
  return text;
}

int scroll_bar_width() { return GetSystemMetrics(SM_CXVSCROLL); }

// Right and centre are tested first, so SS_CENTER together with an 0xC000 bit still gives centred,
// wrapped text. Of the rest, a type of 4 or more, such as SS_LEFTNOWORDWRAP (0xC), shows one line.
int horizontal_mode(LONG_PTR style) {
  LONG_PTR type = style & 0xF;
  if (type == SS_RIGHT) return rich_right;
  if (type == SS_CENTER) return rich_centre;
  if ((type & 0xC) || (style & 0xC000)) return rich_one_line_ellipsis;
  return rich_left;
}

// The top left corner stays, so the window grows or shrinks at its right edge. The size change
// brings WM_SIZE, where the scroll bar is moved to the new edge.
void resize_by(HWND window, int dx) {
  RECT r{};
  GetWindowRect(window, &r);
  SetWindowPos(window, nullptr, 0, 0, r.right - r.left + dx, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

rich_view* rich_view::attach(HWND window, bool create) {
  {
    // Held for the lookup only: reading the text below can send messages to window procedures that
    // take this same non-recursive lock.
    std::lock_guard<std::mutex> hold(registry().lock);
    auto found = registry().views.find(window);
    if (found != registry().views.end()) return found->second.get();
  }
  if (!create || !IsWindow(window)) return nullptr;
  register_text_setter();
  // Decides how the text is read, which kind of procedure is installed and how messages are passed
  // on; the three must agree.
  bool unicode = IsWindowUnicode(window);
  std::u16string text;
  if (unicode) {
    text = get_window_text_wide(window);
  } else {
    std::string narrow(narrow_text_limit, '\0');
    int length = GetWindowTextA(window, narrow.data(), static_cast<int>(narrow.size()));
    narrow.resize(static_cast<size_t>(std::max(length, 0)));
    text = text_to_wide_utf8(narrow);
  }
  auto previous = reinterpret_cast<WNDPROC>(unicode ? GetWindowLongPtrW(window, GWLP_WNDPROC)
                                                    : GetWindowLongPtrA(window, GWLP_WNDPROC));
  std::unique_ptr<rich_view> view(new rich_view(window, previous, unicode));
  view->text_ = breaks_as_tags(std::move(text));
  rich_view* raw = view.get();
  {
    std::lock_guard<std::mutex> hold(registry().lock);
    // Must come before the procedure is replaced: rich_view_wnd_proc finds the view by handle, and
    // without an entry it would hand messages to DefWindowProcA instead of the control.
    registry().views[window] = std::move(view);
  }
  auto procedure = reinterpret_cast<LONG_PTR>(&rich_view_wnd_proc);
  // Setting the procedure with the matching W or A call keeps the window's character set, so
  // WM_SETTEXT goes on carrying the string type that unicode_ says.
  if (unicode) SetWindowLongPtrW(window, GWLP_WNDPROC, procedure);
  else SetWindowLongPtrA(window, GWLP_WNDPROC, procedure);
  return raw;
}

// text_height_ and the scroll position are renewed only for a scrollable view; others are just
// repainted.
void rich_view::set_text(std::u16string markup) {
  text_ = std::move(markup);
  if (scrollable) lay_out();
  InvalidateRect(window_, nullptr, FALSE);
}

void rich_view::set_text_utf8(const std::string& bytes) { set_text(text_to_wide_utf8(bytes)); }

// Works on a copy, so the markup may even be a part of text_. Going through set_text lets a view
// scrolled to its end follow the new lines.
void rich_view::append_text(std::u16string_view markup) {
  std::u16string text = text_;
  text.append(markup);
  set_text(std::move(text));
}

// Changes the view's markup only, not the text the window itself keeps. WM_SETTEXT ends here as
// well, after the old procedure has stored its copy.
bool rich_view::set_window_text(HWND window, const std::u16string& text) {
  rich_view* view = find(window);
  if (!view) return false;
  view->set_text(breaks_as_tags(text));
  return true;
}

bool rich_view::set_xform(HWND window, const XFORM* transform) {
  rich_view* view = find(window);
  if (!view) return false;
  view->has_xform_ = transform != nullptr;
  // The offsets are zeroed, so the transform never shifts the text. It takes effect at the next
  // paint.
  if (transform) view->xform_ = XFORM{transform->eM11, transform->eM12, transform->eM21, transform->eM22, 0, 0};
  return true;
}

void rich_view::lay_out() {
  RECT client{};
  GetClientRect(window_, &client);
  int client_height = client.bottom - client.top;
  int width = client.right - client.left - (scroll_bar_ ? scroll_bar_width() : 0);
  text_height_ = measure_rich_text(window_, text_, width).cy;
  if (text_height_ > client_height) {
    if (!scroll_bar_) {
      // The bar narrows the text, which may wrap into more lines, so the height is measured again
      // before the range is worked out.
      text_height_ = measure_rich_text(window_, text_, width - scroll_bar_width()).cy;
      scroll_bar_ = CreateWindowExW(0, u"Static", u"", WS_CHILD | WS_VISIBLE, client.right - scroll_bar_width(), 0,
                                    scroll_bar_width(), client_height, window_,
                                    reinterpret_cast<HMENU>(static_cast<intptr_t>(rich_view_scroll_bar_id)), nullptr,
                                    nullptr);
      if (!scroll_bar_) return;
      skin_scrollbar::attach(scroll_bar_);
      resize_by(window_, scroll_bar_margin);
    }
    SCROLLINFO info{};
    info.cbSize = sizeof(info);
    info.fMask = SIF_ALL;
    SendMessageW(scroll_bar_, SBM_GETSCROLLINFO, 0, reinterpret_cast<LPARAM>(&info));
    // The range ends at the last scroll position itself. Text 500 high in a client of 200 gives a
    // maximum of 305 and a page of min(133, 274) = 133. With text of 210 the maximum is 15 and the
    // page 13, so a page stays below the range.
    int maximum = std::max(text_height_ - client_height + scroll_bar_margin, 0);
    // `info` still holds the range of the previous layout, so this must run before the update. At
    // 305 of 305, a new maximum of 400 moves the view to 400; at 100 of 305 it stays at 100.
    if (info.nPos == info.nMax) scroll_position_ = maximum;  // it was at the bottom: it stays there
    scroll_position_ = std::clamp(scroll_position_, 0, maximum);
    SCROLLINFO update{};
    update.cbSize = sizeof(update);
    update.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    update.nMin = 0;
    update.nMax = maximum;
    update.nPage = std::min(static_cast<UINT>(2 * client_height / 3), static_cast<UINT>(9 * int64_t{maximum} / 10));
    update.nPos = scroll_position_;
    SendMessageW(scroll_bar_, SBM_SETSCROLLINFO, 1, reinterpret_cast<LPARAM>(&update));
  } else if (scroll_bar_) {
    scroll_position_ = 0;
    HWND bar = scroll_bar_;
    // Cleared before the window is destroyed, so the WM_SIZE that resize_by causes finds no bar to
    // move.
    scroll_bar_ = nullptr;
    DestroyWindow(bar);
    resize_by(window_, -scroll_bar_margin);
  }
}

// Needs a scroll bar; WM_VSCROLL checks for one. A line is a tenth of a page: with a page of 133,
// one line up from 5 gives 5 - 13 = -8, which the clamp turns into 0. The 64-bit position leaves
// room for such steps past either end.
void rich_view::scroll(int code) {
  SCROLLINFO info{};
  info.cbSize = sizeof(info);
  info.fMask = SIF_ALL;
  SendMessageW(scroll_bar_, SBM_GETSCROLLINFO, 0, reinterpret_cast<LPARAM>(&info));
  int64_t position = info.nPos;
  switch (code) {
    case SB_LINEUP: position -= info.nPage / 10; break;
    case SB_LINEDOWN: position += info.nPage / 10; break;
    case SB_PAGEUP: position -= info.nPage; break;
    case SB_PAGEDOWN: position += info.nPage; break;
    // The 32-bit track position: the message's 16 bits would cut a long chat.
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: position = info.nTrackPos; break;
    case SB_TOP: position = 0; break;
    // Other codes, such as SB_ENDSCROLL, leave the position and the picture alone.
    default: return;
  }
  // The inner max keeps the bounds in order, as std::clamp requires, even for a reversed range.
  scroll_position_ = static_cast<int>(std::clamp<int64_t>(position, info.nMin, std::max(info.nMin, info.nMax)));
  SendMessageW(scroll_bar_, SBM_SETPOS, static_cast<WPARAM>(scroll_position_), 1);
  InvalidateRect(window_, nullptr, FALSE);
}

void rich_view::paint_to(HDC target) {
  RECT client{};
  GetClientRect(window_, &client);
  RECT text_rect = client;
  if (scroll_bar_) text_rect.right -= scroll_bar_width();
  // Only the top moves up: the lines down to the client's bottom are drawn.
  text_rect.top -= scroll_position_;
  LONG_PTR style = GetWindowLongPtrW(window_, GWL_STYLE);
  int vertical = (style & SS_CENTERIMAGE) ? rich_middle : rich_top;
  auto draw = [&](HDC dc) {
    if (has_xform_) {
      // SetWorldTransform fails unless the DC is in advanced graphics mode.
      SetGraphicsMode(dc, GM_ADVANCED);
      SetWorldTransform(dc, &xform_);
    }
    // Rebuilt at every paint, so clicks are tested against what was last drawn, at its scrolled
    // place.
    links_.clear();
    HGDIOBJ previous = SelectObject(dc, view_font());
    draw_rich_text(has_xform_ ? &xform_ : nullptr, dc, text_, text_rect, horizontal_mode(style), vertical, nullptr,
                   &links_);
    SelectObject(dc, previous);
  };
  if (opaque) {
    offscreen_dc buffer(target, &client, false);
    if (!buffer.dc()) return;
    HBRUSH brush = CreateSolidBrush(background);
    FillRect(buffer.dc(), &client, brush);
    DeleteObject(brush);
    // The buffer's DC has a text colour of its own, so the target's is carried over.
    SetTextColor(buffer.dc(), GetTextColor(target));
    SetBkMode(buffer.dc(), TRANSPARENT);
    draw(buffer.dc());
  } else {
    SetBkMode(target, TRANSPARENT);
    draw(target);
  }
}

// The pointer leads into links_ and is good only until the next paint. Where rectangles overlap,
// the first drawn wins.
const rich_link* rich_view::link_at(POINT point) const {
  for (const rich_link& link : links_) {
    if (PtInRect(&link.rect, point)) return &link;
  }
  return nullptr;
}

// CallWindowProc is required, not a direct call: the stored value may be a handle that Windows
// uses to convert between ANSI and Unicode procedures.
LRESULT rich_view::call_previous(UINT message, WPARAM wparam, LPARAM lparam) {
  return unicode_ ? CallWindowProcW(previous_, window_, message, wparam, lparam)
                  : CallWindowProcA(previous_, window_, message, wparam, lparam);
}

LRESULT rich_view::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == text_query_message() && lparam != 0) {
    *reinterpret_cast<std::u16string*>(lparam) = text_;
    return 1;
  }
  switch (message) {
    case WM_SIZE: {
      // The old procedure goes first, then the bar is fitted to the new client area. The text
      // isn't laid out here; lay_out itself causes this message through resize_by.
      LRESULT result = call_previous(message, wparam, lparam);
      if (scroll_bar_) {
        RECT client{};
        GetClientRect(window_, &client);
        MoveWindow(scroll_bar_, client.right - scroll_bar_width(), 0, scroll_bar_width(), client.bottom, TRUE);
      }
      return result;
    }
    case WM_SETTEXT: {
      // Such a view paints no background, so the parent must erase the area or the old text would
      // show through the new. The rectangle is mapped from screen to parent coordinates for that.
      if (!opaque) {
        HWND parent = GetParent(window_);
        RECT r{};
        GetWindowRect(window_, &r);
        MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
        InvalidateRect(parent, &r, TRUE);
      }
      // The window keeps its own text too, so reading it back gives what was set.
      LRESULT result = call_previous(message, wparam, lparam);
      std::u16string text;
      // The pointer's type follows the window's character set. A null pointer leaves the text
      // empty, which clears the view.
      if (lparam && unicode_) text = reinterpret_cast<const char16_t*>(lparam);
      else if (lparam) text = text_to_wide_utf8(reinterpret_cast<const char*>(lparam));
      set_window_text(window_, text);
      return result;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps{};
      HDC dc = BeginPaint(window_, &ps);
      if (dc) paint_to(dc);
      EndPaint(window_, &ps);
      return 0;
    }
    // Reports the background as erased: an opaque view fills it while painting, and any other
    // keeps what the parent drew.
    case WM_ERASEBKGND:
      return 1;
    // A static control without SS_NOTIFY answers HTTRANSPARENT, which would send the clicks to the
    // parent instead of the links.
    case WM_NCHITTEST:
      return HTCLIENT;
    case WM_VSCROLL:
      if (scroll_bar_) scroll(LOWORD(wparam));
      return 0;
    case WM_LBUTTONDOWN: {
      const rich_link* link = link_at(POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
      // Keeps a copy of the URL, not the pointer, since a paint before the button is released
      // rebuilds links_.
      pressed_url_ = link ? link->url : std::u16string();
      return 0;
    }
    case WM_LBUTTONUP: {
      const rich_link* link = link_at(POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
      std::u16string pressed = std::move(pressed_url_);
      pressed_url_.clear();
      // Opens only when press and release hit the same URL. Comparing URLs, not rectangles, lets
      // the two fall on different pieces of one link.
      if (link && !pressed.empty() && link->url == pressed) open_rich_view_link(pressed);
      return 0;
    }
    case WM_RBUTTONUP: {
      POINT p{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
      ClientToScreen(window_, &p);
      // Posted, so the parent handles it after this message is done. Each coordinate is cut to 16
      // bits; the parent must read them as signed, as they can be negative on a second monitor.
      PostMessageW(GetParent(window_), rich_view_right_click, static_cast<WPARAM>(GetDlgCtrlID(window_)),
                   MAKELPARAM(p.x, p.y));
      return 0;
    }
    default:
      return call_previous(message, wparam, lparam);
  }
}

LRESULT CALLBACK rich_view_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  rich_view* view = rich_view::find(window);
  if (!view) return DefWindowProcA(window, message, wparam, lparam);
  // WM_DESTROY comes first and ends the subclassing, so later messages go straight to the old
  // procedure. The procedure and character set are copied out because the view is about to leave
  // the registry.
  if (message == WM_DESTROY || message == WM_NCDESTROY) {
    WNDPROC previous = view->previous_;
    bool unicode = view->unicode_;
    auto procedure = reinterpret_cast<LONG_PTR>(previous);
    if (unicode) SetWindowLongPtrW(window, GWLP_WNDPROC, procedure);
    else SetWindowLongPtrA(window, GWLP_WNDPROC, procedure);
    std::unique_ptr<rich_view> owned;
    {
      std::lock_guard<std::mutex> hold(registry().lock);
      auto found = registry().views.find(window);
      // Moved out under the lock but destroyed after it is released, once the old procedure has
      // handled the message.
      owned = std::move(found->second);
      registry().views.erase(found);
    }
    return unicode ? CallWindowProcW(previous, window, message, wparam, lparam)
                   : CallWindowProcA(previous, window, message, wparam, lparam);
  }
  return view->handle(message, wparam, lparam);
}

// Gives {0, 0} when no memory DC can be made. The inner scope ends the memory DC before the
// window's DC is released.
SIZE measure_rich_text(HWND window, std::u16string_view markup, int width) {
  HDC window_dc = GetDC(window);
  SIZE size{0, 0};
  {
    memory_dc measure(window_dc);
    if (measure) {
      HGDIOBJ previous = SelectObject(measure.get(), view_font());
      size = layout_rich_text(measure.get(), markup, rich_left, width);
      // Puts the old font back, so the shared GUI font isn't still selected when the DC goes away.
      SelectObject(measure.get(), previous);
    }
  }
  if (window_dc) ReleaseDC(window, window_dc);
  return size;
}

void set_rich_view_url_opener(rich_view_url_opener replacement) {
  std::lock_guard<std::mutex> hold(opener().lock);
  opener().opener = std::move(replacement);
}

void open_rich_view_link(const std::u16string& url) {
  std::string bytes = kstd::wide_to_utf8(url);
  // Checked before an opener is chosen, so a replacement also gets only URLs that pass.
  if (!vora::is_browser_url(bytes)) {
    log_gui_string("link not opened, not an http or https address: " + bytes);
    return;
  }
  rich_view_url_opener open;
  {
    std::lock_guard<std::mutex> hold(opener().lock);
    // Copied so that the call runs outside the lock; an opener may then call
    // set_rich_view_url_opener without a deadlock.
    open = opener().opener;
  }
  if (open) open(bytes);
  else vora::open_url_in_browser(bytes, false);
}

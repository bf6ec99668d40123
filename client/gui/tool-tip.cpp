/*
 * Shows and hides one shared popup on the thread that created it. A request from that thread runs
 * at once; one from another thread is stored in the shared state, and a posted message makes the
 * window procedure collect it. Showing hides the old tip, measures and places the new text, and
 * starts a timer whose message hides it again. Until tool_tip_create has stored a popup, requests
 * do nothing.
 */
#include "client/gui/tool-tip.h"

#include "client/gui/gui-text.h"
#include "client/gui/lang-store.h"
#include "client/gui/rich-view.h"


#include <mutex>
#include <optional>

namespace {

constexpr char16_t tip_class[] = u"orx_tool_tip_atom";
// Asks the tip's thread to show or hide what the state holds.
constexpr UINT tip_request = WM_APP + 0x166;

struct tip_request_data {
  POINT point;
  std::u16string text;  // empty: hide
};

struct tip_state {
  std::mutex lock;
  HWND popup = nullptr;
  DWORD thread = 0;
  UINT_PTR timer = 0;  // 0 while hidden
  std::optional<tip_request_data> pending;
};

tip_state& state() {
  static tip_state instance;
  return instance;
}

void hide_here() {
  tip_state& s = state();
  HWND popup;
  UINT_PTR timer;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    popup = s.popup;
    timer = s.timer;
    // The timer id is taken and zeroed in one locked step, so a later hide does not kill it again.
    // ShowWindow sends messages to the window procedure, so it runs only after this non-recursive
    // mutex is released.
    s.timer = 0;
  }
  if (!popup) return;
  if (timer) KillTimer(popup, tool_tip_timer);
  ShowWindow(popup, SW_HIDE);
}

void show_here(POINT point, std::u16string text) {
  hide_here();
  if (text.empty()) return;
  while (text.size() >= 3 && text.ends_with(u"\r\n")) text.resize(text.size() - 2);
  // Trailing line breaks are already cut, so "a\r\nb\r\n" becomes "a <br>b".
  replace_all_wide(text, u"\r\n", u" <br>");
  HWND popup = tool_tip_window();
  rich_view* view = rich_view::find(popup);
  if (!view) return;
  SIZE size = measure_rich_text(popup, text, tool_tip_width);
  view->set_text(std::move(text));
  // SWP_NOACTIVATE leaves the keyboard focus in the window the user is working in.
  SetWindowPos(popup, HWND_TOPMOST, point.x, point.y, size.cx + 5, size.cy + 5, SWP_SHOWWINDOW | SWP_NOACTIVATE);
  // A Windows timer repeats until killed; hide_here kills it on the first tick.
  UINT_PTR timer = SetTimer(popup, tool_tip_timer, tool_tip_duration_ms, nullptr);
  std::lock_guard<std::mutex> hold(state().lock);
  state().timer = timer;
}

LRESULT CALLBACK tip_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE:
      // WM_CREATE arrives while CreateWindowExW is still running, so the view is attached before
      // the popup's handle is put in the state.
      if (rich_view* view = rich_view::attach(window, true)) view->background = tool_tip_background;
      return 0;
    case WM_TIMER:
      if (wparam == tool_tip_timer) hide_here();
      return 0;
    case tip_request: {
      std::optional<tip_request_data> request;
      {
        std::lock_guard<std::mutex> hold(state().lock);
        // The swap also empties the pending slot, so the next request from another thread posts a
        // new message.
        request.swap(state().pending);
      }
      if (request) show_here(request->point, std::move(request->text));
      return 0;
    }
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

// Runs the request on the tip's thread: at once when that is this thread,
// else posted (the caller never waits for the GUI thread).
void request(POINT point, std::u16string text) {
  tip_state& s = state();
  HWND popup;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    popup = s.popup;
    if (popup && s.thread != GetCurrentThreadId()) {
      bool queued = s.pending.has_value();
      s.pending = tip_request_data{point, std::move(text)};
      // One message serves all waiting requests: if three arrive before the tip's thread runs, the
      // last overwrites the others and only its text is shown.
      if (!queued) PostMessageW(popup, tip_request, 0, 0);
      return;
    }
  }
  if (popup) show_here(point, std::move(text));
}

}  // namespace

HWND tool_tip_create(HWND) {
  {
    std::lock_guard<std::mutex> hold(state().lock);
    // A popup that has since been destroyed fails IsWindow and is replaced by a new one.
    if (state().popup && IsWindow(state().popup)) return state().popup;
  }
  static const bool registered = [] {
    WNDCLASSW wc{};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = tip_proc;
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    wc.lpszClassName = tip_class;
    return RegisterClassW(&wc) != 0;
  }();
  (void)registered;
  HWND popup = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, tip_class, u"", WS_POPUP | WS_BORDER, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
  std::lock_guard<std::mutex> hold(state().lock);
  state().popup = popup;
  state().thread = GetCurrentThreadId();
  state().timer = 0;
  return popup;
}

HWND tool_tip_window() {
  std::lock_guard<std::mutex> hold(state().lock);
  return state().popup;
}

void tool_tip_show_text(POINT point, const std::u16string& text) { request(point, text); }

void tool_tip_show(POINT point, const std::string& key) {
  request(point, key.empty() ? std::u16string() : lang_text_w(key, true));
}

void tool_tip_hide() { request(POINT{0, 0}, std::u16string()); }

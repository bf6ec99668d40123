// The X11 back-end. The X thread loops: X events in, then the layer's top
// level windows compared with the X windows it keeps (created, mapped,
// moved, stacked, shaped, titled), then changed pixels put. Painting
// threads copy what they changed into the back-end's own copy of the
// window's pixels and wake it; the X thread reads only that copy, never a
// surface another thread may be drawing into.
#include <windows.h>

#include "platform/display/x11_display.h"

#include "platform/display/headless.h"
#include "platform/display/x11_clipboard.h"
#include "platform/display/x11_cursor.h"
#include "platform/display/x11_icon.h"
#include "platform/display/x11_input.h"
#include "platform/display/x11_window_traits.h"
#include "platform/gdi/utf8.h"
#include "platform/user/clipboard.h"
#include "platform/user/input_routing.h"
#include "platform/user/screen.h"
#include "platform/user/window_internal.h"
#include "platform/user/window_surface.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

namespace orx::platform::display {

namespace {

static_assert(sizeof(shape_rectangle) == sizeof(XRectangle) && offsetof(XRectangle, width) == 4 &&
              offsetof(shape_rectangle, width) == 4);

constexpr std::chrono::milliseconds clipboard_wait{1000};
// How long a geometry the user gave a window outside the program may take
// to reach the window's thread before the program's own wins again.
constexpr std::chrono::milliseconds outside_grace{1000};

// Errors of requests on windows that are already gone (and the like) are
// expected in a loop that follows another thread's state; Xlib's default
// handler would end the process.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

bool same_rect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// X windows are at least 1x1.
RECT x_geometry(const RECT& r) {
  return RECT{r.left, r.top, r.left + std::max<LONG>(1, r.right - r.left), r.top + std::max<LONG>(1, r.bottom - r.top)};
}

// What the X side needs of one top-level window, read under the tree lock.
struct layer_window {
  HWND handle = nullptr;
  bool shown = false;
  bool minimized = false;
  RECT rect{};
  DWORD style = 0, ex_style = 0;
  HWND owner = nullptr;
  std::u16string title;
  HICON big_icon = nullptr, small_icon = nullptr;  // WM_SETICON's, else the class's
  std::optional<gdi::band_region> region;
};

std::vector<layer_window> snapshot_of_layer() {
  std::vector<layer_window> out;
  std::lock_guard lock(user::tree_mutex());
  for (HWND h : user::top_level_windows()) {
    auto w = user::window_of(h);
    if (w == nullptr || w->destroying) continue;
    layer_window l;
    l.handle = h;
    l.minimized = w->minimized;
    l.shown = (w->style & WS_VISIBLE) != 0;
    l.rect = w->window_rect;
    l.style = w->style;
    l.ex_style = w->ex_style;
    l.owner = w->owner;
    l.title = w->text;
    l.big_icon = w->big_icon ? w->big_icon : w->cls->icon;
    l.small_icon = w->small_icon ? w->small_icon : w->cls->small_icon;
    if (w->region)
      if (auto r = gdi::region_of(w->region)) l.region = r->region;
    out.push_back(std::move(l));
  }
  return out;
}

// One X window of a top-level window.
struct x_window {
  Window id = 0;
  bool bypasses_manager = false;
  enum class state { withdrawn, normal, iconic } mapped = state::withdrawn;
  unsigned long mapping_serial = 0;  // our last map, unmap or iconify request
  bool viewable = false;     // MapNotify seen
  bool unmapped_from_outside = false;  // to be told once the events queued now are handled
  bool reparented = false;   // a window manager framed it
  RECT placed{};             // the geometry last asked for or reported
  unsigned long placed_serial = 0;
  std::optional<RECT> outside;  // the user's geometry on its way to the layer
  std::chrono::steady_clock::time_point outside_since;
  std::u16string title;
  bool titled = false;
  HICON big_icon = nullptr, small_icon = nullptr;  // as last shown
  std::optional<std::vector<shape_rectangle>> shape;
  bool shaped = false;       // shape applied at least once
  XIC input_context = nullptr;
  Cursor cursor = None;      // as last defined
};

class x11_back_end {
 public:
  static std::unique_ptr<x11_back_end> open();
  ~x11_back_end();
  x11_back_end(const x11_back_end&) = delete;
  x11_back_end& operator=(const x11_back_end&) = delete;

  // A painting thread, right after it drew into the window's pixels.
  void painted(HWND top_level, const RECT& area);
  // Any thread.
  void note_clipboard_change();
  std::optional<std::u16string> read_clipboard() {
    return clipboard_.read([this] { wake(); }, clipboard_wait);
  }

 private:
  x11_back_end(Display* display, int wake_read, int wake_write);
  void wake();
  void run();
  void drain_wake();

  void handle(XEvent& event);
  HWND window_of(Window id) const;
  void pointer_button(const XButtonEvent& e);
  void pointer_motion(XMotionEvent e);
  void key(XKeyEvent& e);
  // The text a key press types, through the window's input context when
  // there is one (other layouts' letters, dead keys, compose); sets keysym.
  std::u32string text_of_press(XKeyEvent& e, KeySym& keysym);
  void configured(const XConfigureEvent& e);
  void mapped(HWND handle, x_window& x, const XMapEvent& e);
  void unmapped(x_window& x, const XUnmapEvent& e);
  // Unmaps nobody of ours asked for that stayed: the window manager
  // iconified the window.
  void tell_outside_unmaps();
  // _NET_WM_STATE changed: a window manager that keeps iconified windows
  // mapped says so there.
  void net_state_changed(HWND handle, const x_window& x);
  bool window_manager_runs();
  void set_initial_state(const x_window& x, int state);
  // The X focus left one of our windows: another program has it now?
  void focus_left();

  void reconcile();
  void create(const layer_window& l, x_window& x);
  void forget(x_window& x);
  void update_title(const layer_window& l, x_window& x);
  void update_icon(const layer_window& l, x_window& x);
  // A window of ours holding the capture has the pointer grabbed, so that
  // it follows the pointer outside its windows too.
  void update_pointer_grab();
  // The pointer crossed into or out of one of our windows.
  void pointer_crossed(const XCrossingEvent& e);
  void update_shape(const layer_window& l, x_window& x);
  void update_geometry(const layer_window& l, x_window& x);
  void update_mapping(const layer_window& l, x_window& x);
  void update_stacking(const std::vector<layer_window>& layer);
  void update_focus();
  // The layer's current cursor (SetCursor, in WM_SETCURSOR) on our windows.
  void update_cursor();
  void repaint();
  // The X thread: areas to put again from the copy (exposed, mapped).
  void note_exposed(HWND top_level, const RECT& area);
  // Drops the copies of windows that are gone.
  void drop_stale_copies();
  // Fills image_buffer_ from the window's copy; the area clipped to it
  // (empty: nothing to put).
  RECT take_image(HWND top_level, RECT area);
  void put_image(const x_window& x, const RECT& area);

  Display* display_;
  int screen_;
  Window root_;
  Visual* visual_;
  int depth_;
  GC gc_;
  bool shape_extension_ = false;
  Window utility_;
  XIM input_method_ = nullptr;  // null: keys are looked up without one
  Atom wm_protocols_, wm_delete_, net_wm_name_, utf8_, motif_hints_, window_type_, type_normal_, type_dialog_;
  Atom net_wm_state_, state_hidden_, wm_selection_, net_wm_icon_;
  x11_clipboard clipboard_;
  std::optional<x11_cursors> cursors_;  // freed before the connection closes
  int wake_read_, wake_write_;
  std::atomic<bool> woken_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> claim_wanted_{false};
  Time last_time_ = CurrentTime;

  // A top-level window's pixels as its painting threads last left them.
  struct pixel_copy {
    int width = 0, height = 0;
    std::vector<uint32_t> words;  // 0x00RRGGBB, row by row
  };
  // A leaf lock: held only to copy pixels in or out.
  std::mutex copies_mutex_;
  std::unordered_map<HWND, pixel_copy> copies_;  // guarded by copies_mutex_
  std::unordered_map<HWND, RECT> dirty_;         // window coordinates; guarded by copies_mutex_

  // X thread only.
  std::unordered_map<HWND, x_window> windows_;
  std::vector<Window> stacking_;
  HWND layer_foreground_ = nullptr;  // as last seen
  bool focus_wanted_ = false;        // X focus to go to it once it is mapped
  HWND focus_came_to_ = nullptr;     // the X focus went there (FocusIn)
  HWND focus_lost_by_ = nullptr;  // a window that lost the X focus, not yet told
  Window grabbed_by_ = None;         // the X window holding our pointer grab
  x11_input::key_router keys_;
  std::vector<uint32_t> image_buffer_;

  std::thread thread_;
};

std::atomic<x11_back_end*> running{nullptr};

void surface_changed(HWND top_level, const RECT& area) {
  if (auto* back_end = running.load()) back_end->painted(top_level, area);
}

std::unique_ptr<x11_back_end> x11_back_end::open() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return nullptr;
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    XCloseDisplay(display);
    return nullptr;
  }
  return std::unique_ptr<x11_back_end>(new x11_back_end(display, pipe_ends[0], pipe_ends[1]));
}

x11_back_end::x11_back_end(Display* display, int wake_read, int wake_write)
    : display_(display),
      screen_(DefaultScreen(display)),
      root_(RootWindow(display, screen_)),
      visual_(DefaultVisual(display, screen_)),
      depth_(DefaultDepth(display, screen_)),
      gc_(XCreateGC(display, root_, 0, nullptr)),
      utility_(XCreateSimpleWindow(display, root_, -10, -10, 1, 1, 0, 0, 0)),
      wm_protocols_(XInternAtom(display, "WM_PROTOCOLS", False)),
      wm_delete_(XInternAtom(display, "WM_DELETE_WINDOW", False)),
      net_wm_name_(XInternAtom(display, "_NET_WM_NAME", False)),
      utf8_(XInternAtom(display, "UTF8_STRING", False)),
      motif_hints_(XInternAtom(display, "_MOTIF_WM_HINTS", False)),
      window_type_(XInternAtom(display, "_NET_WM_WINDOW_TYPE", False)),
      type_normal_(XInternAtom(display, "_NET_WM_WINDOW_TYPE_NORMAL", False)),
      type_dialog_(XInternAtom(display, "_NET_WM_WINDOW_TYPE_DIALOG", False)),
      net_wm_state_(XInternAtom(display, "_NET_WM_STATE", False)),
      state_hidden_(XInternAtom(display, "_NET_WM_STATE_HIDDEN", False)),
      wm_selection_(XInternAtom(display, ("WM_S" + std::to_string(DefaultScreen(display))).c_str(), False)),
      net_wm_icon_(XInternAtom(display, "_NET_WM_ICON", False)),
      clipboard_(display, utility_),
      wake_read_(wake_read),
      wake_write_(wake_write) {
  XSetErrorHandler(ignore_x_error);
  cursors_.emplace(display_);
  // The user's input method if one runs, else Xlib's own (dead keys and
  // compose sequences).
  XSetLocaleModifiers("");
  input_method_ = XOpenIM(display_, nullptr, nullptr, nullptr);
  int event_base = 0, error_base = 0;
  shape_extension_ = XShapeQueryExtension(display_, &event_base, &error_base) != 0;
  // Property changes on the utility window give server times for claims.
  XSelectInput(display_, utility_, PropertyChangeMask);
  user::set_screen_size(SIZE{DisplayWidth(display_, screen_), DisplayHeight(display_, screen_)});
  XFlush(display_);
  thread_ = std::thread([this] { run(); });
}

x11_back_end::~x11_back_end() {
  stopping_ = true;
  wake();
  if (thread_.joinable()) thread_.join();
  for (auto& [handle, x] : windows_) forget(x);
  if (input_method_) XCloseIM(input_method_);
  cursors_.reset();
  XDestroyWindow(display_, utility_);
  XFreeGC(display_, gc_);
  XCloseDisplay(display_);
  ::close(wake_read_);
  ::close(wake_write_);
}

void x11_back_end::wake() {
  if (woken_.exchange(true)) return;
  char byte = 1;
  [[maybe_unused]] ssize_t written = ::write(wake_write_, &byte, 1);
}

void x11_back_end::drain_wake() {
  woken_ = false;
  char buffer[64];
  while (::read(wake_read_, buffer, sizeof buffer) > 0) {
  }
}

void x11_back_end::painted(HWND top_level, const RECT& area) {
  if (IsRectEmpty(&area) || top_level == nullptr) return;
  // Read on the painting thread, which is done drawing this area.
  auto pixels = user::top_level_pixels(top_level);
  if (pixels == nullptr || pixels->bpp() != 32) return;
  int width = pixels->width(), height = pixels->height();
  RECT bounds{0, 0, width, height};
  RECT copied;
  {
    std::lock_guard lock(copies_mutex_);
    pixel_copy& copy = copies_[top_level];
    if (copy.width != width || copy.height != height) {
      // New or resized: all of it, since the copy held another size.
      copy.width = width;
      copy.height = height;
      copy.words.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
      copied = bounds;
    } else if (!IntersectRect(&copied, &area, &bounds)) {
      return;
    }
    size_t run = static_cast<size_t>(copied.right - copied.left) * 4;
    for (int y = copied.top; y < copied.bottom; ++y)
      std::memcpy(copy.words.data() + static_cast<size_t>(y) * static_cast<size_t>(width) + copied.left,
                  reinterpret_cast<const uint32_t*>(pixels->row(y)) + copied.left, run);
    auto [it, fresh] = dirty_.try_emplace(top_level, copied);
    if (!fresh) UnionRect(&it->second, &it->second, &copied);
  }
  wake();
}

void x11_back_end::note_exposed(HWND top_level, const RECT& area) {
  if (IsRectEmpty(&area)) return;
  std::lock_guard lock(copies_mutex_);
  auto [it, fresh] = dirty_.try_emplace(top_level, area);
  if (!fresh) UnionRect(&it->second, &it->second, &area);
}

void x11_back_end::drop_stale_copies() {
  std::vector<HWND> held;
  {
    std::lock_guard lock(copies_mutex_);
    for (const auto& [handle, copy] : copies_) held.push_back(handle);
  }
  for (HWND handle : held) {
    if (IsWindow(handle)) continue;
    std::lock_guard lock(copies_mutex_);
    copies_.erase(handle);
    dirty_.erase(handle);
  }
}

void x11_back_end::note_clipboard_change() {
  claim_wanted_ = true;
  wake();
}

void x11_back_end::run() {
  // Unmapped changes (moves without a repaint, a new title) are found by
  // looking again after a short while.
  constexpr int look_again_ms = 40;
  while (!stopping_) {
    if (XPending(display_) == 0) {
      pollfd waits[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_read_, POLLIN, 0}};
      ::poll(waits, 2, look_again_ms);
    }
    drain_wake();
    if (stopping_) break;
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      handle(event);
    }
    tell_outside_unmaps();
    if (focus_lost_by_) focus_left();
    if (claim_wanted_.exchange(false)) clipboard_.claim(last_time_);
    clipboard_.serve_reads();
    reconcile();
    repaint();
    XFlush(display_);
  }
}

// Focus moves the user made (not keyboard grabs, not the pointer's).
bool is_user_focus_change(const XFocusChangeEvent& e) {
  return e.mode != NotifyGrab && e.mode != NotifyUngrab && e.detail != NotifyPointer && e.detail != NotifyInferior;
}

void x11_back_end::focus_left() {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display_, &focus, &revert);
  if (window_of(focus) == nullptr && focus != utility_) user::input_routing::deactivated_from_outside(focus_lost_by_);
  focus_lost_by_ = nullptr;
}

HWND x11_back_end::window_of(Window id) const {
  for (const auto& [handle, x] : windows_)
    if (x.id == id) return handle;
  return nullptr;
}

void x11_back_end::handle(XEvent& event) {
  if (XFilterEvent(&event, None)) return;  // part of an input method's composition
  if (clipboard_.handle(event)) return;
  switch (event.type) {
    case PropertyNotify:
      last_time_ = event.xproperty.time;
      if (event.xproperty.atom == net_wm_state_)
        if (HWND handle = window_of(event.xproperty.window)) net_state_changed(handle, windows_[handle]);
      return;
    case ButtonPress:
    case ButtonRelease: last_time_ = event.xbutton.time; pointer_button(event.xbutton); return;
    case MotionNotify: last_time_ = event.xmotion.time; pointer_motion(event.xmotion); return;
    case EnterNotify:
    case LeaveNotify: last_time_ = event.xcrossing.time; pointer_crossed(event.xcrossing); return;
    case KeyPress:
    case KeyRelease: last_time_ = event.xkey.time; key(event.xkey); return;
    case ConfigureNotify: configured(event.xconfigure); return;
    case MappingNotify: XRefreshKeyboardMapping(&event.xmapping); return;
    default: break;
  }
  HWND handle = window_of(event.xany.window);
  if (handle == nullptr) return;
  x_window& x = windows_[handle];
  switch (event.type) {
    case Expose: {
      RECT area{event.xexpose.x, event.xexpose.y, event.xexpose.x + event.xexpose.width,
                event.xexpose.y + event.xexpose.height};
      note_exposed(handle, area);
      break;
    }
    case MapNotify: mapped(handle, x, event.xmap); break;
    case UnmapNotify: unmapped(x, event.xunmap); break;
    case ReparentNotify: x.reparented = event.xreparent.parent != root_; break;
    case FocusOut:
      if (x.input_context) XUnsetICFocus(x.input_context);
      // Whether the focus left for another program is seen once the
      // events queued now are handled (it may go to another of ours).
          if (is_user_focus_change(event.xfocus)) focus_lost_by_ = handle;
      break;
    case FocusIn:
      if (x.input_context) XSetICFocus(x.input_context);
      if (is_user_focus_change(event.xfocus)) {
        focus_lost_by_ = nullptr;
        focus_came_to_ = handle;
        user::input_routing::activated_from_outside(handle);
      }
      break;
    case ClientMessage:
      if (event.xclient.message_type == wm_protocols_ && static_cast<Atom>(event.xclient.data.l[0]) == wm_delete_ &&
          IsWindowEnabled(handle))
        PostMessageW(handle, WM_SYSCOMMAND, SC_CLOSE, 0);
      break;
    default: break;
  }
}

void x11_back_end::pointer_button(const XButtonEvent& e) {
  if (window_of(e.window) == nullptr) return;
  POINT at{e.x_root, e.y_root};
  bool press = e.type == ButtonPress;
  if (int delta = x11_input::wheel_delta(e.button)) {
    if (press) user::input_routing::wheel(at, delta, x11_input::buttons_after(e.state, 0, true));
    return;
  }
  UINT message = x11_input::button_message(e.button, press);
  if (message != 0) user::input_routing::mouse(at, message, x11_input::buttons_after(e.state, e.button, press));
}

void x11_back_end::pointer_motion(XMotionEvent e) {
  if (window_of(e.window) == nullptr) return;
  // Only the latest of a run of motions matters.
  XEvent later;
  while (XCheckTypedWindowEvent(display_, e.window, MotionNotify, &later)) e = later.xmotion;
  user::input_routing::mouse(POINT{e.x_root, e.y_root}, WM_MOUSEMOVE, x11_input::buttons_after(e.state, 0, true));
}

void x11_back_end::pointer_crossed(const XCrossingEvent& e) {
  if (window_of(e.window) == nullptr) return;
  // Grab moves are the grab's own: the pointer did not move.
  if (e.mode != NotifyNormal) return;
  POINT at{e.x_root, e.y_root};
  if (e.type == EnterNotify) {
    user::input_routing::mouse(at, WM_MOUSEMOVE, x11_input::buttons_after(e.state, 0, true));
    return;
  }
  // Gone to another program's window or the desktop: no motion follows
  // there, so the cursor position is set from the leaving point.
  SetCursorPos(at.x, at.y);
  if (GetCapture()) user::input_routing::mouse(at, WM_MOUSEMOVE, x11_input::buttons_after(e.state, 0, true));
}

void x11_back_end::key(XKeyEvent& e) {
  if (window_of(e.window) == nullptr) return;
  KeySym keysym = NoSymbol;
  KeySym base = XLookupKeysym(&e, 0);
  if (e.type == KeyPress) {
    std::u32string typed = text_of_press(e, keysym);
    keys_.press(e.keycode, keysym, base, e.state, typed);
    return;
  }
  char text[32];
  XLookupString(&e, text, sizeof text, &keysym, nullptr);
  // Auto-repeat: a release followed at once by a press of the same key.
  if (XEventsQueued(display_, QueuedAfterReading) > 0) {
    XEvent next;
    XPeekEvent(display_, &next);
    if (next.type == KeyPress && next.xkey.keycode == e.keycode && next.xkey.time == e.time) return;
  }
  keys_.release(e.keycode, keysym, base);
}

std::u32string x11_back_end::text_of_press(XKeyEvent& e, KeySym& keysym) {
  XIC context = nullptr;
  if (HWND handle = window_of(e.window)) context = windows_[handle].input_context;
  if (context == nullptr) {
    char text[32];
    XLookupString(&e, text, sizeof text, &keysym, nullptr);
    char32_t c = x11_input::character(keysym);
    return c ? std::u32string(1, c) : std::u32string();
  }
  std::string text(64, '\0');
  Status status = 0;
  int n = Xutf8LookupString(context, &e, text.data(), static_cast<int>(text.size()), &keysym, &status);
  if (status == XBufferOverflow) {
    text.resize(static_cast<size_t>(n));
    n = Xutf8LookupString(context, &e, text.data(), static_cast<int>(text.size()), &keysym, &status);
  }
  if (status != XLookupKeySym && status != XLookupBoth) keysym = NoSymbol;
  if (status != XLookupChars && status != XLookupBoth) return {};
  std::u16string wide = utf16_of(text.substr(0, static_cast<size_t>(std::max(n, 0))));
  std::u32string out;
  for (size_t i = 0; i < wide.size(); ++i) {
    char32_t c = wide[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < wide.size()) c = 0x10000 + ((c - 0xD800) << 10) + (wide[++i] - 0xDC00);
    out += c;
  }
  return out;
}

void x11_back_end::configured(const XConfigureEvent& e) {
  HWND handle = window_of(e.window);
  if (handle == nullptr) return;
  x_window& x = windows_[handle];
  if (e.serial < x.placed_serial) return;  // answers an earlier request of ours
  int left = e.x, top = e.y;
  if (!e.send_event && x.reparented) {
    Window child;
    XTranslateCoordinates(display_, e.window, root_, 0, 0, &left, &top, &child);
  }
  RECT now{left, top, left + e.width, top + e.height};
  if (same_rect(now, x.placed)) return;
  x.placed = now;
  x.outside = now;
  x.outside_since = std::chrono::steady_clock::now();
  user::input_routing::placed_from_outside(handle, now);
}

void x11_back_end::mapped(HWND handle, x_window& x, const XMapEvent& e) {
  x.viewable = true;
  x.unmapped_from_outside = false;
  note_exposed(handle, RECT{0, 0, x.placed.right - x.placed.left, x.placed.bottom - x.placed.top});
  // Shown again while the layer has it iconic, and not by a map of ours
  // the server had not handled yet: the user restored it.
  if (x.mapped == x_window::state::iconic && e.serial >= x.mapping_serial)
    user::input_routing::restored_from_outside(handle);
}

void x11_back_end::unmapped(x_window& x, const XUnmapEvent& e) {
  x.viewable = false;
  // A window manager's reparenting unmaps and maps again in one go; what
  // counts is whether the window is still unmapped after the batch.
  if (!x.bypasses_manager && x.mapped == x_window::state::normal && e.serial >= x.mapping_serial)
    x.unmapped_from_outside = true;
}

void x11_back_end::tell_outside_unmaps() {
  for (auto& [handle, x] : windows_) {
    if (!x.unmapped_from_outside) continue;
    x.unmapped_from_outside = false;
    if (!x.viewable && x.mapped == x_window::state::normal) user::input_routing::minimized_from_outside(handle);
  }
}

void x11_back_end::net_state_changed(HWND handle, const x_window& x) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool hidden = false;
  if (XGetWindowProperty(display_, x.id, net_wm_state_, 0, 64, False, XA_ATOM, &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr) {
    if (format == 32) {
      const auto* atoms = reinterpret_cast<const Atom*>(data);  // Xlib hands 32-bit items as longs
      hidden = std::find(atoms, atoms + count, state_hidden_) != atoms + count;
    }
    XFree(data);
  }
  if (hidden && x.mapped == x_window::state::normal) user::input_routing::minimized_from_outside(handle);
  if (!hidden && x.mapped == x_window::state::iconic && x.viewable) user::input_routing::restored_from_outside(handle);
}

bool x11_back_end::window_manager_runs() { return XGetSelectionOwner(display_, wm_selection_) != None; }

void x11_back_end::set_initial_state(const x_window& x, int state) {
  XWMHints hints{};
  hints.flags = InputHint | StateHint;
  hints.input = True;
  hints.initial_state = state;
  XSetWMHints(display_, x.id, &hints);
}

void x11_back_end::reconcile() {
  drop_stale_copies();
  auto layer = snapshot_of_layer();
  // X windows of windows that are gone (or hidden children now).
  for (auto it = windows_.begin(); it != windows_.end();) {
    bool kept = std::any_of(layer.begin(), layer.end(), [&](const layer_window& l) { return l.handle == it->first; });
    if (kept) {
      ++it;
      continue;
    }
    forget(it->second);
    it = windows_.erase(it);
  }
  for (const auto& l : layer) {
    auto found = windows_.find(l.handle);
    if (found == windows_.end()) {
      if (!l.shown) continue;  // made when first shown
      found = windows_.emplace(l.handle, x_window{}).first;
      create(l, found->second);
    }
    x_window& x = found->second;
    update_title(l, x);
    update_icon(l, x);
    update_shape(l, x);
    update_geometry(l, x);
    update_mapping(l, x);
  }
  update_stacking(layer);
  update_focus();
  update_cursor();
  update_pointer_grab();
}

void x11_back_end::update_pointer_grab() {
  HWND capture = GetCapture();
  auto found = capture ? windows_.find(GetAncestor(capture, GA_ROOT)) : windows_.end();
  Window wanted = found != windows_.end() && found->second.viewable ? found->second.id : None;
  if (wanted == grabbed_by_) return;
  if (grabbed_by_ != None) XUngrabPointer(display_, CurrentTime);
  grabbed_by_ = None;
  if (wanted == None) return;
  constexpr unsigned int events = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
  if (XGrabPointer(display_, wanted, False, events, GrabModeAsync, GrabModeAsync, None, None, CurrentTime) ==
      GrabSuccess)
    grabbed_by_ = wanted;
}

void x11_back_end::update_cursor() {
  Cursor now = cursors_->of(GetCursor());
  for (auto& [handle, x] : windows_) {
    if (x.cursor == now) continue;
    XDefineCursor(display_, x.id, now);
    x.cursor = now;
  }
}

void x11_back_end::create(const layer_window& l, x_window& x) {
  x.bypasses_manager = bypasses_window_manager(l.style, l.ex_style);
  RECT g = x_geometry(l.rect);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = x.bypasses_manager ? True : False;
  attributes.background_pixmap = None;  // the window's pixels come at once; no flash of a background
  attributes.bit_gravity = NorthWestGravity;
  attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | EnterWindowMask |
                          LeaveWindowMask | KeyPressMask | KeyReleaseMask | FocusChangeMask | StructureNotifyMask |
                          PropertyChangeMask;
  x.placed_serial = NextRequest(display_);
  x.id = XCreateWindow(display_, root_, g.left, g.top, static_cast<unsigned>(g.right - g.left),
                       static_cast<unsigned>(g.bottom - g.top), 0, CopyFromParent, InputOutput, CopyFromParent,
                       CWOverrideRedirect | CWBackPixmap | CWBitGravity | CWEventMask, &attributes);
  x.placed = g;
  if (input_method_) {
    x.input_context = XCreateIC(input_method_, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, x.id,
                                XNFocusWindow, x.id, nullptr);
    // The input method may want more events than the window asks for.
    long wanted = 0;
    if (x.input_context && XGetICValues(x.input_context, XNFilterEvents, &wanted, nullptr) == nullptr)
      XSelectInput(display_, x.id, attributes.event_mask | wanted);
  }
  if (x.bypasses_manager) return;
  XSetWMProtocols(display_, x.id, &wm_delete_, 1);
  // The program's own place, and no frame of the window manager's: the
  // layer draws the frame and caption itself.
  XSizeHints size{};
  size.flags = USPosition | USSize | PPosition | PSize;
  size.x = g.left;
  size.y = g.top;
  size.width = g.right - g.left;
  size.height = g.bottom - g.top;
  XSetWMNormalHints(display_, x.id, &size);
  XWMHints hints{};
  hints.flags = InputHint | StateHint;
  hints.input = True;
  hints.initial_state = NormalState;
  XSetWMHints(display_, x.id, &hints);
  char name[] = "orx", class_name[] = "Orx";
  XClassHint class_hint{name, class_name};
  XSetClassHint(display_, x.id, &class_hint);
  long motif[5] = {2 /* decorations given */, 0, 0 /* none */, 0, 0};
  XChangeProperty(display_, x.id, motif_hints_, motif_hints_, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(motif), 5);
  Atom type = l.owner ? type_dialog_ : type_normal_;
  XChangeProperty(display_, x.id, window_type_, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&type),
                  1);
  auto owner = windows_.find(l.owner);
  if (owner != windows_.end()) XSetTransientForHint(display_, x.id, owner->second.id);
}

void x11_back_end::forget(x_window& x) {
  if (x.id == grabbed_by_) grabbed_by_ = None;  // the server let the grab go with the window
  if (x.input_context) XDestroyIC(x.input_context);
  x.input_context = nullptr;
  XDestroyWindow(display_, x.id);
}

void x11_back_end::update_title(const layer_window& l, x_window& x) {
  if (x.titled && x.title == l.title) return;
  x.title = l.title;
  x.titled = true;
  std::string latin1 = latin1_of(l.title), utf8 = utf8_of(l.title);
  XStoreName(display_, x.id, latin1.c_str());
  XChangeProperty(display_, x.id, net_wm_name_, utf8_, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(utf8.data()), static_cast<int>(utf8.size()));
}

void x11_back_end::update_icon(const layer_window& l, x_window& x) {
  if (x.big_icon == l.big_icon && x.small_icon == l.small_icon) return;
  x.big_icon = l.big_icon;
  x.small_icon = l.small_icon;
  auto data = net_wm_icon(l.big_icon, l.small_icon);
  if (data.empty()) {
    XDeleteProperty(display_, x.id, net_wm_icon_);
    return;
  }
  XChangeProperty(display_, x.id, net_wm_icon_, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
}

void x11_back_end::update_shape(const layer_window& l, x_window& x) {
  if (!shape_extension_) return;
  std::optional<std::vector<shape_rectangle>> wanted;
  if (l.region) wanted = shape_rectangles(*l.region, SIZE{l.rect.right - l.rect.left, l.rect.bottom - l.rect.top});
  if (x.shaped && wanted == x.shape) return;
  if (wanted) {
    XShapeCombineRectangles(display_, x.id, ShapeBounding, 0, 0,
                            reinterpret_cast<XRectangle*>(const_cast<shape_rectangle*>(wanted->data())),
                            static_cast<int>(wanted->size()), ShapeSet, YXBanded);
  } else {
    XShapeCombineMask(display_, x.id, ShapeBounding, 0, 0, None, ShapeSet);
  }
  x.shape = std::move(wanted);
  x.shaped = true;
}

void x11_back_end::update_geometry(const layer_window& l, x_window& x) {
  // The layer parks a minimised window off the screen; the X window keeps
  // its place to come back to.
  if (l.minimized) return;
  RECT g = x_geometry(l.rect);
  if (x.outside) {
    bool arrived = same_rect(g, *x.outside);
    if (!arrived && std::chrono::steady_clock::now() - x.outside_since < outside_grace) return;
    x.outside.reset();
  }
  if (same_rect(g, x.placed)) return;
  x.placed = g;
  x.placed_serial = NextRequest(display_);
  XMoveResizeWindow(display_, x.id, g.left, g.top, static_cast<unsigned>(g.right - g.left),
                    static_cast<unsigned>(g.bottom - g.top));
}

void x11_back_end::update_mapping(const layer_window& l, x_window& x) {
  bool empty = l.rect.right <= l.rect.left || l.rect.bottom <= l.rect.top;
  auto wanted = !l.shown || empty ? x_window::state::withdrawn
                : l.minimized     ? (x.bypasses_manager ? x_window::state::withdrawn : x_window::state::iconic)
                                  : x_window::state::normal;
  if (wanted == x.mapped) return;
  x.unmapped_from_outside = false;
  x.mapping_serial = NextRequest(display_);
  switch (wanted) {
    case x_window::state::normal:
      if (x.mapped == x_window::state::withdrawn && !x.bypasses_manager) set_initial_state(x, NormalState);
      XMapWindow(display_, x.id);
      break;
    case x_window::state::iconic:
      if (!window_manager_runs()) {
        // Nobody keeps an icon: the window just leaves the screen.
        XUnmapWindow(display_, x.id);
        x.viewable = false;
      } else if (x.mapped == x_window::state::withdrawn) {
        set_initial_state(x, IconicState);
        XMapWindow(display_, x.id);
      } else {
        XIconifyWindow(display_, x.id, screen_);
      }
      break;
    case x_window::state::withdrawn:
      if (x.bypasses_manager) XUnmapWindow(display_, x.id);
      else XWithdrawWindow(display_, x.id, screen_);
      x.viewable = false;
      break;
  }
  x.mapped = wanted;
}

void x11_back_end::update_stacking(const std::vector<layer_window>& layer) {
  std::vector<Window> order;  // topmost first, as the layer keeps it
  bool framed = false;
  for (const auto& l : layer) {
    auto it = windows_.find(l.handle);
    if (it == windows_.end() || it->second.mapped != x_window::state::normal) continue;
    order.push_back(it->second.id);
    framed |= it->second.reparented;
  }
  if (order == stacking_) return;
  std::vector<Window> before = std::move(stacking_);
  stacking_ = order;
  if (!framed) {
    XRestackWindows(display_, order.data(), static_cast<int>(order.size()));
    return;
  }
  for (Window w : windows_to_raise(before, order)) XRaiseWindow(display_, w);
}

// Follows the layer's foreground window as it changes (not X's focus, which
// may be moving the other way right now).
void x11_back_end::update_focus() {
  HWND foreground = GetForegroundWindow();
  if (foreground != layer_foreground_) {
    layer_foreground_ = foreground;
    // An activation that followed X's focus needs no request: asking again
    // could take the focus back from where the user has moved it since.
    focus_wanted_ = foreground != focus_came_to_;
    focus_came_to_ = nullptr;
  }
  if (!focus_wanted_) return;
  auto it = windows_.find(foreground);
  if (it == windows_.end() || !it->second.viewable) return;  // asked once it is mapped
  // Stamped with the last input's time, so that the server drops the
  // request when the user moved the focus since.
  XSetInputFocus(display_, it->second.id, RevertToParent, last_time_);
  focus_wanted_ = false;
}

void x11_back_end::repaint() {
  std::unordered_map<HWND, RECT> areas;
  {
    std::lock_guard lock(copies_mutex_);
    areas.swap(dirty_);
  }
  for (auto& [handle, area] : areas) {
    auto it = windows_.find(handle);
    if (it == windows_.end() || !it->second.viewable) continue;
    RECT taken = take_image(handle, area);
    if (!IsRectEmpty(&taken)) put_image(it->second, taken);
  }
}

// Bit position and width of a visual's colour mask.
struct channel {
  int shift = 0, bits = 0;
  explicit channel(unsigned long mask) {
    if (mask == 0) return;
    while (!(mask & 1)) {
      mask >>= 1;
      ++shift;
    }
    while (mask & 1) {
      mask >>= 1;
      ++bits;
    }
  }
  unsigned long place(uint32_t eight_bits) const {
    unsigned long v = bits >= 8 ? eight_bits << (bits - 8) : eight_bits >> (8 - bits);
    return v << shift;
  }
};

RECT x11_back_end::take_image(HWND top_level, RECT area) {
  // The layer's pixels are 0x00RRGGBB words, which is what a 24-bit
  // TrueColor visual takes as it is.
  bool direct = visual_->red_mask == 0xFF0000 && visual_->green_mask == 0xFF00 && visual_->blue_mask == 0xFF;
  channel red(visual_->red_mask), green(visual_->green_mask), blue(visual_->blue_mask);
  std::lock_guard lock(copies_mutex_);
  auto found = copies_.find(top_level);
  if (found == copies_.end()) return RECT{};
  const pixel_copy& copy = found->second;
  RECT bounds{0, 0, copy.width, copy.height};
  RECT clipped;
  if (!IntersectRect(&clipped, &area, &bounds)) return RECT{};
  int width = clipped.right - clipped.left, height = clipped.bottom - clipped.top;
  image_buffer_.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    const uint32_t* source =
        copy.words.data() + static_cast<size_t>(clipped.top + y) * static_cast<size_t>(copy.width) + clipped.left;
    uint32_t* target = image_buffer_.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
    if (direct) {
      std::memcpy(target, source, static_cast<size_t>(width) * 4);
      continue;
    }
    for (int i = 0; i < width; ++i) {
      uint32_t p = source[i];
      target[i] = static_cast<uint32_t>(red.place((p >> 16) & 0xFF) | green.place((p >> 8) & 0xFF) | blue.place(p & 0xFF));
    }
  }
  return clipped;
}

void x11_back_end::put_image(const x_window& x, const RECT& area) {
  int width = area.right - area.left, height = area.bottom - area.top;
  XImage* image = XCreateImage(display_, visual_, static_cast<unsigned>(depth_), ZPixmap, 0,
                               reinterpret_cast<char*>(image_buffer_.data()), static_cast<unsigned>(width),
                               static_cast<unsigned>(height), 32, width * 4);
  if (image == nullptr) return;
  image->byte_order = LSBFirst;  // the words above, as this machine keeps them
  XPutImage(display_, x.id, gc_, image, 0, 0, area.left, area.top, static_cast<unsigned>(width),
            static_cast<unsigned>(height));
  image->data = nullptr;  // the buffer stays ours
  XDestroyImage(image);
}

// Built before the back-end so that they outlive it at exit, when its
// thread stops.
void touch_layer_tables() {
  { std::lock_guard lock(user::tree_mutex()); }
  (void)user::top_level_windows();
  (void)GetForegroundWindow();
  (void)user::screen_size();
  (void)user::top_level_pixels(nullptr);
  user::clipboard::set_change_listener(nullptr);
}

std::unique_ptr<x11_back_end>& the_back_end() {
  static std::unique_ptr<x11_back_end> instance;
  return instance;
}

// Unhooks the layer before the back-end goes.
struct back_end_holder {
  ~back_end_holder() {
    user::set_change_listener(nullptr);
    user::clipboard::set_change_listener(nullptr);
    user::clipboard::set_outside_reader(nullptr);
    running = nullptr;
    the_back_end().reset();
  }
};

}  // namespace

bool start_x11_if_wanted() {
  static const bool started = [] {
    if (headless_wanted()) return false;
    touch_layer_tables();
    (void)the_back_end();
    auto back_end = x11_back_end::open();
    if (back_end == nullptr) {
      std::fprintf(stderr, "orx: cannot open the X display %s; windows stay in memory\n", std::getenv("DISPLAY"));
      return false;
    }
    static back_end_holder holder;
    running = back_end.get();
    the_back_end() = std::move(back_end);
    user::set_change_listener(surface_changed);
    user::clipboard::set_change_listener([] {
      if (auto* b = running.load()) b->note_clipboard_change();
    });
    user::clipboard::set_outside_reader([]() -> std::optional<std::u16string> {
      auto* b = running.load();
      return b ? b->read_clipboard() : std::nullopt;
    });
    return true;
  }();
  return started;
}

}  // namespace orx::platform::display

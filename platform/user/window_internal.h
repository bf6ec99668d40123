// The window manager's objects: classes, windows and the tree that holds
// them. One mutex guards the tree; it is never held while a window
// procedure runs.
#pragma once

#include <windows.h>

#include "platform/gdi/band_region.h"
#include "platform/kernel/handle_table.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orx::platform::user {

// A window procedure together with the character set it expects.
struct window_proc {
  WNDPROC proc = nullptr;
  bool unicode = false;
};

struct window_class {
  std::u16string name;  // as registered
  ATOM atom = 0;
  UINT style = 0;
  window_proc proc;
  int class_extra = 0;
  int window_extra = 0;
  HINSTANCE instance = nullptr;
  HICON icon = nullptr, small_icon = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
  std::u16string menu_name;
  std::vector<uint8_t> extra;
};

class window_object : public kernel_object {
 public:
  HWND self = nullptr;
  std::shared_ptr<window_class> cls;
  DWORD thread_id = 0;
  HWND parent = nullptr;                 // null for top-level windows
  HWND owner = nullptr;
  std::vector<HWND> children;            // z-order, topmost first
  DWORD style = 0, ex_style = 0;
  LONG_PTR id = 0;                       // child id or menu
  LONG_PTR user_data = 0;
  HINSTANCE instance = nullptr;
  window_proc proc;
  std::u16string text;
  std::vector<uint8_t> extra;
  std::vector<std::pair<std::u16string, HANDLE>> props;  // names folded to upper case
  RECT window_rect{};  // in the parent's client coordinates (screen for top-level)
  RECT client_rect{};  // in window coordinates
  HRGN region = nullptr;  // owned; window coordinates
  bool minimized = false, maximized = false;
  RECT restore_rect{};
  HICON big_icon = nullptr, small_icon = nullptr;  // WM_SETICON's (not owned)
  bool destroying = false;
  bool created = false;  // WM_NCCREATE answered
  // Painting: the part of the client area to repaint (client coordinates).
  gdi::band_region update;
  bool needs_paint = false;
  bool erase_pending = false;
  bool frame_pending = false;  // WM_NCPAINT owed (sent by BeginPaint)
  bool in_paint = false;
};

// The lock over every window's fields and the tree.
std::recursive_mutex& tree_mutex();

std::shared_ptr<window_object> window_of(HWND window);
// Top-level windows, z-order, topmost first.
std::vector<HWND>& top_level_windows();

// Atom and class lookups; classes are found case-insensitively.
std::shared_ptr<window_class> find_class(const std::u16string& name);
std::shared_ptr<window_class> find_class_atom(ATOM atom);

// Names and text between the two character sets (the A side is CP_ACP).
std::u16string widen(const char* text, int length = -1);
std::string narrow(const char16_t* text, int length = -1);
std::u16string fold_upper(std::u16string text);
// A class or property name given as text or as an atom (MAKEINTATOM).
bool is_atom(const void* name);

// Calls a procedure with a message sent by a caller of the given character
// set, translating text parameters when the two differ.
LRESULT call_proc(const window_proc& proc, bool caller_unicode, HWND window, UINT message, WPARAM wparam,
                  LPARAM lparam);
// A window operation called on a window of another thread runs on that
// thread, the caller waiting as SendMessage waits (serving what is sent to
// it meanwhile), so the window's procedure hears of it on its own thread and
// in the order a call of its own would give. False when the window is the
// calling thread's (or no window): the caller does the work itself. True
// when it went to the owner; the owner's last error is the caller's then,
// ERROR_INVALID_WINDOW_HANDLE when the window or its thread went first.
bool run_on_owner(HWND window, const std::function<void()>& work);
// The same for a call with a result (left default when it could not run).
template <class Result, class Call>
std::optional<Result> on_owner_thread(HWND window, Call&& call) {
  Result result{};
  if (!run_on_owner(window, [&] { result = call(); })) return std::nullopt;
  return result;
}

// Calls the window's current procedure (on the calling thread).
LRESULT call_window(HWND window, bool caller_unicode, UINT message, WPARAM wparam, LPARAM lparam);

// Procedure values handed out by GetWindowLongPtr of the other character set
// (small numbers that CallWindowProc and SetWindowLongPtr resolve).
WNDPROC proc_for_caller(const window_proc& proc, bool caller_unicode);
window_proc resolve_proc(WNDPROC value, bool caller_unicode);
// Makes a built-in class's W procedure answer A callers with a procedure
// they can call directly (proc_for_caller hands it out, resolve_proc takes
// it back as the W one).
void give_ansi_entry(WNDPROC unicode_proc);

// Queues a raw input event for the window's thread (cooked when taken).
bool post_raw_input(HWND window, UINT message, WPARAM wparam, POINT screen, LPARAM lparam = 0);
// The lParam of a raw mouse event queued for the window holding the
// capture. The window a mouse event goes to is settled when its thread
// takes it: the capture's holder then, else the window it was queued for,
// or, when it came for a capture let go since, the window under the point.
constexpr LPARAM raw_mouse_for_capture = 1;
// The window that takes the activation when the active one is hidden or
// destroyed: its owner when that is visible and enabled, else the topmost
// visible, enabled top-level window of the calling thread that may be
// activated; null when there is none.
HWND next_to_activate(HWND leaving);
// Hands the activation from `leaving` on to that window, or to none.
void activate_next(HWND leaving);
// Joins a thread's input state to another's (their focus, activation and
// keys are one from then on): a child window made on another thread than
// its parent's does it.
void attach_thread_input(DWORD thread_id, DWORD to);
// The thread's focus and activation go with its queue, and so does a
// capture one of its windows holds (released without a message: nothing
// runs on that thread any more).
void forget_thread_input(DWORD thread_id);
// Before a window is destroyed: a focus inside it moves to its parent when
// the window is a child of a live window of the thread, else to none.
void move_focus_out_of(HWND leaving);
// A window gone: the thread's focus and activation and the foreground stop
// naming it, without a message.
void forget_window_input(HWND gone);
// The focus window of a thread, or fallback when it has none.
HWND focus_of_thread(DWORD thread_id, HWND fallback);
// Key state as the message stream moves it.
void set_key_down(int key, bool down);
// The window under a screen point (regions, visibility, HTTRANSPARENT).
HWND window_at(POINT screen);
// The same with the window's answer to WM_NCHITTEST when it was asked (it
// is asked only on its own thread), passing over `passed` as if it had
// answered HTTRANSPARENT.
struct hit_test {
  HWND window = nullptr;
  std::optional<LRESULT> code;
};
hit_test hit_window_at(POINT screen, HWND passed);

// The window LockWindowUpdate holds (null when none): it and its children
// draw nothing until it is let go.
HWND locked_update_window();

// Asks the window procedure for the client area (WM_NCCALCSIZE).
void compute_client(HWND window, bool frame_changed);
// The window's client area origin in screen coordinates.
POINT client_origin(HWND window);
// The window's rectangle in screen coordinates.
RECT screen_rect(HWND window);

// Hooks, called by window creation, destruction and activation.
// True when a hook of the calling thread blocks the action.
bool cbt_blocks(int code, WPARAM wparam, LPARAM lparam);

// Thread queue hooks used by the tree.
void forget_window_messages(HWND window);
void wake_thread(DWORD thread_id);
// Makes sure the calling thread has a message queue.
void ensure_queue();
// The process-wide side of thread messages from the user's other processes.
bool post_thread_message_local(DWORD thread_id, UINT message, WPARAM wparam, LPARAM lparam);
void serve_thread_messages();
// False with error set when no process of this user has that thread.
bool post_thread_message_remote(DWORD thread_id, UINT message, WPARAM wparam, LPARAM lparam, DWORD& error);

}  // namespace orx::platform::user

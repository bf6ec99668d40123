// Focus, activation, capture, key state, the cursor position, hit testing
// of the window tree, and CBT hooks.
#include "platform/user/window_internal.h"

#include <algorithm>
#include <array>
#include <unordered_map>

namespace orx::platform::user {

namespace {

struct thread_input {
  HWND focus = nullptr;
  HWND active = nullptr;
};

// One instance serves the whole process, and the code here touches it only while holding
// tree_mutex(). Focus and active window belong to a thread's input; foreground, capture, cursor
// and keys are common to all threads.
struct input_state {
  // Threads whose input is attached share one state: a child window made by
  // another thread than its parent's joins the two, so that the focus can
  // sit in the child and the keys reach it.
  std::unordered_map<DWORD, std::shared_ptr<thread_input>> threads;
  HWND foreground = nullptr;
  HWND capture = nullptr;
  DWORD capture_thread = 0;  // the capture window's thread
  POINT cursor{0, 0};
  std::array<BYTE, 256> keys{};  // bit 7 down, bit 0 toggled
};

input_state& input() {
  static auto* state = new input_state;  // threads may end after static destruction
  return *state;
}

// Under the tree mutex.
thread_input& input_of(DWORD thread_id) {
  // The lookup creates an entry on first use, so a thread that has had no input yet starts with
  // its own state, without focus or active window.
  auto& state = input().threads[thread_id];
  if (!state) state = std::make_shared<thread_input>();
  return *state;
}
thread_input& my_input() { return input_of(GetCurrentThreadId()); }

// Under the tree mutex.
bool attached(DWORD a, DWORD b) {
  // A thread counts as attached to itself even before it has an entry. Otherwise both entries must
  // exist and point to the same shared state; find is used so that asking creates none.
  if (a == b) return true;
  auto& threads = input().threads;
  auto ia = threads.find(a), ib = threads.find(b);
  return ia != threads.end() && ib != threads.end() && ia->second == ib->second;
}

// Whether the calling thread may move the focus or activation to a window.
bool in_my_input(HWND window) {
  DWORD owner = GetWindowThreadProcessId(window, nullptr);
  std::lock_guard lock(tree_mutex());
  return attached(owner, GetCurrentThreadId());
}

class hook_object : public kernel_object {
 public:
  int id = 0;
  HOOKPROC proc = nullptr;
  DWORD thread_id = 0;  // 0: every thread of the process
  HHOOK self = nullptr;
};

std::mutex& hook_mutex() {
  static std::mutex m;
  return m;
}
// Most recent first.
std::vector<std::shared_ptr<hook_object>>& hooks() {
  static std::vector<std::shared_ptr<hook_object>> list;
  return list;
}

// Returns a copy, still newest first, so that procedures run without hook_mutex held and may set
// or remove hooks themselves. The shared pointers keep a hook object alive for a caller that is
// still walking the chain when it is unhooked.
std::vector<std::shared_ptr<hook_object>> chain_for(int id, DWORD thread) {
  std::lock_guard lock(hook_mutex());
  std::vector<std::shared_ptr<hook_object>> chain;
  for (auto& h : hooks())
    if (h->id == id && (h->thread_id == 0 || h->thread_id == thread)) chain.push_back(h);
  return chain;
}

HHOOK set_hook(int id, HOOKPROC proc, DWORD thread_id) {
  if (id != WH_CBT || proc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto h = std::make_shared<hook_object>();
  h->id = id;
  h->proc = proc;
  h->thread_id = thread_id;
  // The object is filled in and has its handle before it enters the list, so another thread
  // walking the list finds it complete. Inserting at the front makes the newest hook the first to
  // be called.
  h->self = add_handle<HHOOK>(h);
  std::lock_guard lock(hook_mutex());
  hooks().insert(hooks().begin(), h);
  return h->self;
}

}  // namespace

bool cbt_blocks(int code, WPARAM wparam, LPARAM lparam) {
  auto chain = chain_for(WH_CBT, GetCurrentThreadId());
  if (chain.empty()) return false;
  // Only the newest hook is called from here; older ones hear of the event only if it passes it on
  // through CallNextHookEx. Any nonzero answer blocks the action, and with no hook nothing is
  // blocked.
  return chain.front()->proc(code, wparam, lparam) != 0;
}

}  // namespace orx::platform::user

using namespace orx::platform;
using namespace orx::platform::user;

// The module handle is ignored, and since no text is passed, the A and W forms do the same.
HHOOK WINAPI SetWindowsHookExA(int id, HOOKPROC proc, HINSTANCE, DWORD thread_id) { return set_hook(id, proc, thread_id); }
HHOOK WINAPI SetWindowsHookExW(int id, HOOKPROC proc, HINSTANCE, DWORD thread_id) { return set_hook(id, proc, thread_id); }

BOOL WINAPI UnhookWindowsHookEx(HHOOK hook) {
  auto h = object_of<hook_object>(hook);
  if (h == nullptr) {
    SetLastError(ERROR_INVALID_HOOK_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard lock(hook_mutex());
    auto& list = hooks();
    list.erase(std::remove(list.begin(), list.end(), h), list.end());
  }
  handle_table::instance().remove(handle_number(hook));
  return TRUE;
}

LRESULT WINAPI CallNextHookEx(HHOOK hook, int code, WPARAM wparam, LPARAM lparam) {
  auto h = object_of<hook_object>(hook);
  if (h == nullptr) return 0;
  // The chain is built anew on each call, so it reflects hooks set or removed meanwhile. With
  // hooks C, B, A (newest first), a call with B's handle runs A, and one with A's handle returns
  // 0, which to a CBT caller means go ahead. A hook that is no longer listed, or is set for
  // another thread, also gets 0.
  auto chain = chain_for(h->id, GetCurrentThreadId());
  auto at = std::find(chain.begin(), chain.end(), h);
  if (at == chain.end() || at + 1 == chain.end()) return 0;
  return (*(at + 1))->proc(code, wparam, lparam);
}

HWND WINAPI GetFocus() {
  std::lock_guard lock(tree_mutex());
  return my_input().focus;
}

HWND WINAPI SetFocus(HWND window) {
  if (window && (window_of(window) == nullptr)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (window && !in_my_input(window)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  HWND before;
  {
    std::lock_guard lock(tree_mutex());
    // This is the focus at entry and becomes the return value, even if the activation below moves
    // the focus in between. It is also what the CBT hook is told is losing the focus.
    before = my_input().focus;
  }
  if (before == window) return before;
  if (window && cbt_blocks(HCBT_SETFOCUS, reinterpret_cast<WPARAM>(window), reinterpret_cast<LPARAM>(before)))
    return nullptr;
  // Focus brings its top-level window to the front of the thread. The
  // activation may move the focus itself (a dialog gives it back to its
  // saved control), so the window that loses it is read only afterwards.
  if (window) {
    HWND root = GetAncestor(window, GA_ROOT);
    if (root && root != GetActiveWindow()) SetActiveWindow(root);
  }
  HWND old;
  {
    std::lock_guard lock(tree_mutex());
    old = my_input().focus;
    // The activation may already have led to a nested SetFocus for this same window. That call has
    // sent the focus messages, so sending them again here would report the change twice.
    if (old == window) return before;
    my_input().focus = window;
  }
  // Windows of an attached thread hear of it on their own thread.
  if (old && IsWindow(old)) SendMessageW(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(window), 0);
  // IsWindow is asked only now because the WM_KILLFOCUS handler just run may have destroyed the
  // window.
  if (window && IsWindow(window)) SendMessageW(window, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return before;
}

HWND WINAPI GetActiveWindow() {
  std::lock_guard lock(tree_mutex());
  return my_input().active;
}

HWND WINAPI SetActiveWindow(HWND window) {
  if (window) {
    if (window_of(window) == nullptr) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    // A child stands for its top-level window, so the active window is one without a parent in the
    // tree.
    window = GetAncestor(window, GA_ROOT);
    if (!in_my_input(window)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
  }
  HWND old = GetActiveWindow();
  if (old == window) return old;
  // An activation already under way for this window is not started again:
  // a CBT hook or an activation message that leads to SetFocus would
  // otherwise come back here without end.
  thread_local std::vector<HWND> activating;
  if (window && std::find(activating.begin(), activating.end(), window) != activating.end()) return old;
  // Null is pushed too, though it is not searched for, so that each push has its pop. The guard
  // object pops on every way out, including a veto by the hook, and nested activations unwind in
  // reverse order.
  activating.push_back(window);
  struct done_activating {
    ~done_activating() { activating.pop_back(); }
  } pop;
  if (window) {
    CBTACTIVATESTRUCT cbt{FALSE, old};
    // The hook is asked before any state changes, so a veto leaves active window, foreground and
    // z-order as they were. FALSE says that the activation is not reported as caused by a mouse
    // click.
    if (cbt_blocks(HCBT_ACTIVATE, reinterpret_cast<WPARAM>(window), reinterpret_cast<LPARAM>(&cbt))) return nullptr;
  }
  {
    // The new state is stored before any message goes out, so handlers that call GetActiveWindow
    // see the new window. A SetFocus from a WM_ACTIVATE handler then finds its root already active
    // and does not activate it again.
    std::lock_guard lock(tree_mutex());
    my_input().active = window;
    // The foreground follows the thread's activation, also to none, so
    // keys never go to a window that is no longer active.
    if (window) input().foreground = window;
    else if (input().foreground == old) input().foreground = nullptr;
  }
  if (old && IsWindow(old)) {
    SendMessageW(old, WM_NCACTIVATE, FALSE, 0);
    SendMessageW(old, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(window));
  }
  if (window) {
    // SWP_NOACTIVATE keeps the raise from asking for activation again; the zero position and size
    // are ignored because of the NOMOVE and NOSIZE flags.
    SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOREDRAW);
    SendMessageW(window, WM_NCACTIVATE, TRUE, 0);
    SendMessageW(window, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(old));
  } else {
    std::lock_guard lock(tree_mutex());
    my_input().focus = nullptr;
  }
  return old;
}

BOOL WINAPI SetForegroundWindow(HWND window) {
  if (window_of(window) == nullptr) return FALSE;
  HWND root = GetAncestor(window, GA_ROOT);
  if (in_my_input(root)) {
    SetActiveWindow(root);
  } else {
    // A window of an unattached thread is only recorded as foreground; its thread's active window
    // and focus stay unchanged. That is enough to steer keys to that thread, and
    // focused_from_outside queues a request so that the thread itself does the rest.
    std::lock_guard lock(tree_mutex());
    input().foreground = root;
  }
  return TRUE;
}

HWND WINAPI GetForegroundWindow() {
  std::lock_guard lock(tree_mutex());
  return input().foreground;
}

HWND WINAPI GetCapture() {
  std::lock_guard lock(tree_mutex());
  return input().capture;
}

HWND WINAPI SetCapture(HWND window) {
  HWND old;
  {
    std::lock_guard lock(tree_mutex());
    auto w = window_of(window);
    // A window being destroyed may not take the capture, as it would be left holding it. A null
    // window passes this test and simply clears the capture and its thread.
    if (window && (w == nullptr || w->destroying)) return nullptr;
    old = input().capture;
    input().capture = window;
    input().capture_thread = w ? w->thread_id : 0;
  }
  // Sent after the lock is released: the old window may belong to another thread, and waiting for
  // it with the tree mutex held could deadlock. Capturing the same window again sends nothing.
  if (old && old != window && IsWindow(old))
    SendMessageW(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(window));
  return old;
}

BOOL WINAPI ReleaseCapture() {
  HWND old;
  {
    std::lock_guard lock(tree_mutex());
    old = input().capture;
    input().capture = nullptr;
    input().capture_thread = 0;
  }
  if (old && IsWindow(old)) SendMessageW(old, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

BOOL WINAPI GetCursorPos(LPPOINT point) {
  if (point == nullptr) return FALSE;
  std::lock_guard lock(tree_mutex());
  *point = input().cursor;
  return TRUE;
}

BOOL WINAPI SetCursorPos(int x, int y) {
  std::lock_guard lock(tree_mutex());
  input().cursor = POINT{x, y};
  return TRUE;
}

SHORT WINAPI GetKeyState(int key) {
  std::lock_guard lock(tree_mutex());
  BYTE k = input().keys[static_cast<size_t>(key) & 0xFF];
  // The down bit moves to bit 15 and the toggle stays in bit 0: a stored 0x81 gives 0x8001, which
  // is negative as a SHORT, so callers can test for less than zero.
  return static_cast<SHORT>(((k & 0x80) ? 0x8000 : 0) | (k & 1));
}

SHORT WINAPI GetAsyncKeyState(int key) {
  std::lock_guard lock(tree_mutex());
  // Reads the same table as GetKeyState but reports only whether the key is down, without the
  // toggle.
  return (input().keys[static_cast<size_t>(key) & 0xFF] & 0x80) ? static_cast<SHORT>(0x8000) : 0;
}

namespace orx::platform::user {

void activate_next(HWND leaving) {
  HWND next = next_to_activate(leaving);
  if (next == nullptr || SetActiveWindow(next) == nullptr) SetActiveWindow(nullptr);
}

HWND next_to_activate(HWND leaving) {
  std::lock_guard lock(tree_mutex());
  // Only a visible, enabled, non-child window of the calling thread qualifies, even if other
  // threads are attached. The owner of the leaving window is preferred, so closing a dialog
  // returns to the window behind it; after that the first match in the top-level list wins.
  auto can_take = [&](HWND h) {
    auto w = window_of(h);
    return w && h != leaving && !w->destroying && w->thread_id == GetCurrentThreadId() && !(w->style & WS_CHILD) &&
           (w->style & WS_VISIBLE) && !(w->style & WS_DISABLED) && !(w->ex_style & WS_EX_NOACTIVATE);
  };
  if (auto w = window_of(leaving); w && w->owner && can_take(w->owner)) return w->owner;
  for (HWND h : top_level_windows())
    if (can_take(h)) return h;
  return nullptr;
}

void attach_thread_input(DWORD thread_id, DWORD to) {
  std::lock_guard lock(tree_mutex());
  if (attached(thread_id, to)) return;
  // Makes sure the target has a state, since the plain map lookup below would yield a null pointer
  // for a new thread.
  input_of(to);
  auto joined = input().threads[to];
  auto left = input().threads[thread_id];
  // Every thread sharing the old state moves along, not just the one named. If A and B share a
  // state and A is attached to C, all three end up with C's focus and active window. The test on
  // the thread id covers one that had no state yet.
  for (auto& [thread, state] : input().threads)
    if (state == left || thread == thread_id) state = joined;
}

void forget_thread_input(DWORD thread_id) {
  std::lock_guard lock(tree_mutex());
  // Drops only this thread's reference; attached threads keep the shared state alive.
  input().threads.erase(thread_id);
  if (input().capture && input().capture_thread == thread_id) {
    input().capture = nullptr;
    input().capture_thread = 0;
  }
}

void move_focus_out_of(HWND leaving) {
  HWND heir = nullptr;
  {
    std::lock_guard lock(tree_mutex());
    HWND focus = my_input().focus;
    bool inside = false;
    // Climbs from the focus through parents and stops after the first window that is not a child,
    // so an owner does not count as containing the windows it owns.
    for (auto w = window_of(focus); w; w = (w->style & WS_CHILD) ? window_of(w->parent) : nullptr)
      if (w->self == leaving) inside = true;
    if (!inside) return;
    auto w = window_of(leaving);
    if (w && (w->style & WS_CHILD)) {
      auto parent = window_of(w->parent);
      if (parent && !parent->destroying && parent->thread_id == GetCurrentThreadId()) heir = parent->self;
    }
  }
  // Called with the lock released, because SetFocus runs hooks and sends messages. Without a
  // usable parent the heir is null and the thread is left without focus.
  SetFocus(heir);
}

void forget_window_input(HWND gone) {
  std::lock_guard lock(tree_mutex());
  // A state shared by several threads is visited once for each, which does no harm.
  for (auto& [thread, state] : input().threads) {
    if (state->focus == gone) state->focus = nullptr;
    if (state->active == gone) state->active = nullptr;
  }
  if (input().foreground == gone) input().foreground = nullptr;
}

HWND focus_of_thread(DWORD thread_id, HWND fallback) {
  std::lock_guard lock(tree_mutex());
  // Uses find so that asking about a thread without input creates no entry; such a thread gets the
  // fallback, as does one without focus.
  auto it = input().threads.find(thread_id);
  HWND focus = it == input().threads.end() ? nullptr : it->second->focus;
  return focus ? focus : fallback;
}

void set_key_down(int key, bool down) {
  std::lock_guard lock(tree_mutex());
  BYTE& k = input().keys[static_cast<size_t>(key) & 0xFF];
  // The toggle flips only when the key goes from up to down, so auto-repeat leaves it alone. From
  // 0x00, a press gives 0x81, a repeat 0x81, release 0x01, the next press 0x80 and its release
  // 0x00.
  if (down && !(k & 0x80)) k ^= 1;
  k = static_cast<BYTE>(down ? (k | 0x80) : (k & ~0x80));
}

namespace {

// A visible window whose region (if it has one) holds the screen point.
bool contains(const window_object& w, POINT screen) {
  if (!(w.style & WS_VISIBLE)) return false;
  RECT r = screen_rect(w.self);
  if (!PtInRect(&r, screen)) return false;
  // Regions are relative to the window's corner: for a window at (100, 50), the screen point (110,
  // 70) is looked up as (10, 20).
  if (w.region) return PtInRegion(w.region, screen.x - r.left, screen.y - r.top) != FALSE;
  return true;
}

// The deepest window under the point among the given siblings (topmost
// first), skipping `passed` and the windows of this thread that answer
// HTTRANSPARENT. The hit code is kept when the window was asked.
hit_test deepest_at(const std::vector<HWND>& siblings, POINT screen, HWND passed) {
  for (HWND h : siblings) {
    std::shared_ptr<window_object> w = window_of(h);
    std::vector<HWND> kids;
    {
      std::lock_guard lock(tree_mutex());
      if (w == nullptr || !contains(*w, screen)) continue;
      // The children are copied because the hit test messages below run without the lock and their
      // handlers may change the tree.
      kids = w->children;
    }
    // A disabled window takes the hit for its whole area: its children are not searched and it is
    // not asked, so there is no hit code.
    if (w->style & WS_DISABLED) return hit_test{h, std::nullopt};
    POINT c = client_origin(h);
    RECT client;
    GetClientRect(h, &client);
    OffsetRect(&client, c.x, c.y);
    // Children are searched only when the point is in the client area; on the frame, the window
    // itself answers.
    if (PtInRect(&client, screen)) {
      hit_test inner = deepest_at(kids, screen, passed);
      if (inner.window) return inner;
    }
    // Checked after the children, so a child of the passed window can still be found.
    if (h == passed) continue;
    // A window of another thread is returned unasked, since sending to it would wait on that
    // thread.
    if (w->thread_id != GetCurrentThreadId()) return hit_test{h, std::nullopt};
    LRESULT code = SendMessageW(h, WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y));
    // The search goes on with the siblings below; if none takes the point, the empty result makes
    // the caller ask the parent.
    if (code == HTTRANSPARENT) continue;
    return hit_test{h, code};
  }
  return hit_test{};
}

}  // namespace

hit_test hit_window_at(POINT screen, HWND passed) {
  std::vector<HWND> tops;
  {
    std::lock_guard lock(tree_mutex());
    tops = top_level_windows();
  }
  return deepest_at(tops, screen, passed);
}

HWND window_at(POINT screen) { return hit_window_at(screen, nullptr).window; }

}  // namespace orx::platform::user

HWND WINAPI WindowFromPoint(POINT point) { return window_at(point); }

HWND WINAPI ChildWindowFromPoint(HWND parent, POINT point) {
  auto p = window_of(parent);
  if (p == nullptr) return nullptr;
  POINT screen = point;
  ClientToScreen(parent, &screen);
  std::lock_guard lock(tree_mutex());
  // Looks at direct children only, and hidden or disabled ones count too, unlike in the hit test
  // above. A point outside all of them gives the parent if it lies in its client area, otherwise
  // null.
  for (HWND h : p->children) {
    auto w = window_of(h);
    if (w == nullptr) continue;
    RECT r = screen_rect(h);
    if (PtInRect(&r, screen)) return h;
  }
  RECT client;
  GetClientRect(parent, &client);
  return PtInRect(&client, point) ? parent : nullptr;
}

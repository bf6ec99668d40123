// Per-thread message queues: posted, input and thread messages, messages
// sent across threads (served by the receiver whenever it looks at its
// queue, and by a sender while it waits), WM_QUIT, WM_PAINT and timers.
#include "platform/user/window_internal.h"
#include "platform/user/input_routing.h"
#include "platform/user/input_key_chars.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <functional>
#include <optional>
#include <unordered_map>

namespace orx::platform::user {

namespace {

class thread_queue;

struct sent_message {
  HWND window = nullptr;
  UINT message = 0;
  WPARAM wparam = 0;
  LPARAM lparam = 0;
  bool unicode = false;
  bool wants_reply = true;
  // A window operation to run on the receiver's thread instead of a message.
  std::function<void()> work;
  std::shared_ptr<thread_queue> sender;
  // Guarded by the receiver's queue mutex.
  bool started = false;
  bool done = false;
  LRESULT result = 0;
};

struct timer {
  HWND window;
  UINT_PTR id;
  UINT elapse;
  TIMERPROC callback;
  DWORD due;
};

// True once the tick count has reached due (in 32-bit wrapping arithmetic).
bool reached(DWORD now, DWORD due) { return static_cast<int32_t>(now - due) >= 0; }

class thread_queue {
 public:
  explicit thread_queue(DWORD thread) : thread_id(thread), wake(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
  ~thread_queue() { CloseHandle(wake); }
  thread_queue(const thread_queue&) = delete;
  thread_queue& operator=(const thread_queue&) = delete;

  void signal() { SetEvent(wake); }

  const DWORD thread_id;
  const HANDLE wake;
  std::mutex mutex;
  std::deque<MSG> posted;
  struct input_entry {
    MSG msg;
    bool cooked;
  };
  std::deque<input_entry> input;
  std::deque<std::shared_ptr<sent_message>> sent;
  std::vector<timer> timers;
  bool quit = false;
  int quit_code = 0;
  bool closed = false;
  // Sent messages this thread is handling now, innermost last.
  std::vector<std::shared_ptr<sent_message>> handling;
  LONG last_time = 0;
  DWORD last_pos = 0;
  // When the thread last looked at its queue, and how many of its waits
  // serve the queue now: what tells a hung receiver (SMTO_ABORTIFHUNG).
  std::atomic<DWORD> last_look{GetTickCount()};
  std::atomic<int> waiting{0};
};

// A thread that has not looked at its queue for this long, and is not
// waiting in it, counts as hung.
constexpr DWORD hung_after = 5000;

bool hung(const thread_queue& q) { return q.waiting == 0 && GetTickCount() - q.last_look >= hung_after; }

// Marks a wait in which the thread answers what arrives in its queue.
class serving_wait {
 public:
  explicit serving_wait(thread_queue& q) : q_(q) { ++q_.waiting; }
  ~serving_wait() {
    q_.last_look = GetTickCount();
    --q_.waiting;
  }
  serving_wait(const serving_wait&) = delete;
  serving_wait& operator=(const serving_wait&) = delete;

 private:
  thread_queue& q_;
};

struct queue_registry {
  std::mutex mutex;
  std::unordered_map<DWORD, std::shared_ptr<thread_queue>> queues;
};

queue_registry& registry() {
  static auto* r = new queue_registry;  // threads may end after static destruction
  return *r;
}

void finish(thread_queue& receiver, sent_message& m, LRESULT result) {
  {
    std::lock_guard lock(receiver.mutex);
    if (m.done) return;
    m.done = true;
    m.result = result;
  }
  if (m.sender) m.sender->signal();
}

// Ends the queue with its thread: senders waiting on it get 0.
struct queue_owner {
  std::shared_ptr<thread_queue> queue;
  ~queue_owner() {
    if (!queue) return;
    {
      std::lock_guard lock(registry().mutex);
      registry().queues.erase(queue->thread_id);
    }
    forget_thread_input(queue->thread_id);
    std::deque<std::shared_ptr<sent_message>> pending;
    {
      std::lock_guard lock(queue->mutex);
      queue->closed = true;
      pending.swap(queue->sent);
    }
    for (auto& m : pending) finish(*queue, *m, 0);
  }
};

thread_local queue_owner current_owner;

std::shared_ptr<thread_queue> current_queue() {
  if (!current_owner.queue) {
    auto q = std::make_shared<thread_queue>(GetCurrentThreadId());
    {
      std::lock_guard lock(registry().mutex);
      registry().queues[q->thread_id] = q;
    }
    current_owner.queue = q;
    serve_thread_messages();
  }
  return current_owner.queue;
}

std::shared_ptr<thread_queue> queue_of(DWORD thread_id) {
  std::lock_guard lock(registry().mutex);
  auto it = registry().queues.find(thread_id);
  return it == registry().queues.end() ? nullptr : it->second;
}

// Serves one message sent from another thread; false when none waits.
bool serve_one_sent(thread_queue& q) {
  q.last_look = GetTickCount();
  std::shared_ptr<sent_message> m;
  {
    std::lock_guard lock(q.mutex);
    if (q.sent.empty()) return false;
    m = q.sent.front();
    q.sent.pop_front();
    m->started = true;
  }
  q.handling.push_back(m);
  LRESULT result = 0;
  if (!IsWindow(m->window)) {
  } else if (m->work) {
    m->work();
  } else {
    result = call_window(m->window, m->unicode, m->message, m->wparam, m->lparam);
  }
  q.handling.pop_back();
  finish(q, *m, result);
  return true;
}

void serve_sent(thread_queue& q) {
  while (serve_one_sent(q)) {
  }
}

bool window_matches(HWND message_window, HWND filter) {
  if (filter == nullptr) return true;
  if (filter == reinterpret_cast<HWND>(static_cast<intptr_t>(-1))) return message_window == nullptr;
  return message_window == filter || IsChild(filter, message_window);
}

bool range_matches(UINT message, UINT first, UINT last) {
  if (first == 0 && last == 0) return true;
  return message >= first && message <= last;
}

MSG make_msg(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  MSG m{};
  m.hwnd = window;
  m.message = message;
  m.wParam = wparam;
  m.lParam = lparam;
  m.time = GetTickCount();
  return m;
}

// The first window of the thread (parents before their children, siblings
// from the bottom up, top-level windows in z-order) that needs painting.
HWND window_to_paint(DWORD thread_id, HWND filter) {
  std::lock_guard lock(tree_mutex());
  HWND found = nullptr;
  std::function<bool(HWND)> walk = [&](HWND h) {
    auto w = window_of(h);
    if (w == nullptr || !(w->style & WS_VISIBLE)) return false;
    if (w->thread_id == thread_id && w->needs_paint && window_matches(h, filter)) {
      found = h;
      return true;
    }
    // Bottom sibling first, so that the one on top is drawn last.
    for (auto c = w->children.rbegin(); c != w->children.rend(); ++c)
      if (walk(*c)) return true;
    return false;
  };
  for (HWND top : top_level_windows())
    if (walk(top)) break;
  return found;
}

constexpr UINT nc_mouse_last = 0x00A9;  // WM_NCMBUTTONDBLCLK
bool is_mouse(UINT message) { return message >= WM_MOUSEFIRST && message <= WM_MOUSELAST; }
bool is_button_down(UINT message) {
  return message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_MBUTTONDOWN;
}

struct click_memory {
  HWND window = nullptr;
  UINT message = 0;
  DWORD time = 0;
  POINT at{0, 0};
};
thread_local click_memory last_click;

// The hit code of the window the event goes to. A window answering
// HTTRANSPARENT passes the event to the window beneath when that one runs
// on this thread too (it then gets WM_SETCURSOR and the message); otherwise
// it keeps the event as a client one. False when the window beneath is
// disabled: the event is eaten.
bool route_hit(MSG& m, LRESULT& hit) {
  POINT screen = m.pt;
  if (GetCapture() == m.hwnd) {
    hit = HTCLIENT;
    return true;
  }
  hit = call_window(m.hwnd, true, WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y));
  if (hit == HTTRANSPARENT) {
    hit_test beneath = hit_window_at(screen, m.hwnd);
    auto w = window_of(beneath.window);
    if (w && w->thread_id == GetCurrentThreadId()) {
      if (!IsWindowEnabled(beneath.window)) return false;
      m.hwnd = beneath.window;
      hit = beneath.code ? *beneath.code
                         : call_window(m.hwnd, true, WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y));
    }
  }
  if (hit == HTTRANSPARENT || hit == HTNOWHERE) hit = HTCLIENT;
  return true;
}

// Raw input is cooked on the queue's thread when it takes it.
bool queue_raw_input(thread_queue& q, const MSG& m) {
  {
    std::lock_guard lock(q.mutex);
    if (q.closed) return false;
    q.input.push_back(thread_queue::input_entry{m, false});
  }
  q.signal();
  return true;
}

// The window a raw mouse event goes to, settled as the thread takes it (a
// capture taken or let go since the event came counts). False when it goes
// to no window here: none takes it, or it moved on to another thread's queue.
bool aim_mouse(MSG& m) {
  HWND target = GetCapture();
  if (target == nullptr) target = m.lParam == raw_mouse_for_capture ? window_at(m.pt) : m.hwnd;
  auto w = window_of(target);
  if (w == nullptr || !IsWindowEnabled(target)) return false;
  if (w->thread_id != GetCurrentThreadId()) {
    m.hwnd = target;
    m.lParam = raw_mouse_for_capture;  // aimed again when that thread takes it
    if (auto q = queue_of(w->thread_id)) queue_raw_input(*q, m);
    return false;
  }
  m.hwnd = target;
  m.lParam = 0;
  return true;
}

// Turns a raw mouse event into what the window gets, on its own thread;
// false when the event is eaten.
bool cook_mouse(MSG& m) {
  POINT screen = m.pt;
  LRESULT hit;
  if (!route_hit(m, hit)) return false;
  call_window(m.hwnd, true, WM_SETCURSOR, reinterpret_cast<WPARAM>(m.hwnd), MAKELPARAM(hit, m.message));
  if (is_button_down(m.message)) {
    HWND root = GetAncestor(m.hwnd, GA_ROOT);
    LRESULT answer = call_window(m.hwnd, true, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(root),
                                 MAKELPARAM(hit, m.message));
    if ((answer == MA_ACTIVATE || answer == MA_ACTIVATEANDEAT) && root != GetActiveWindow()) SetActiveWindow(root);
    if (answer == MA_ACTIVATEANDEAT || answer == MA_NOACTIVATEANDEAT) return false;
    auto w = window_of(m.hwnd);
    bool dblclks = w && (w->cls->style & CS_DBLCLKS);
    if (dblclks && last_click.window == m.hwnd && last_click.message == m.message &&
        m.time - last_click.time <= GetDoubleClickTime() && std::abs(screen.x - last_click.at.x) <= 4 &&
        std::abs(screen.y - last_click.at.y) <= 4) {
      m.message += WM_LBUTTONDBLCLK - WM_LBUTTONDOWN;
      last_click = click_memory{};
    } else {
      last_click = click_memory{m.hwnd, m.message, m.time, screen};
    }
  }
  if (hit == HTCLIENT) {
    POINT client = screen;
    ScreenToClient(m.hwnd, &client);
    m.lParam = MAKELPARAM(client.x, client.y);
  } else {
    m.message = m.message - WM_MOUSEMOVE + WM_NCMOUSEMOVE;
    m.wParam = static_cast<WPARAM>(hit);
    m.lParam = MAKELPARAM(screen.x, screen.y);
  }
  return true;
}

void track_keys(const MSG& m) {
  if (m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN) set_key_down(static_cast<int>(m.wParam), true);
  if (m.message == WM_KEYUP || m.message == WM_SYSKEYUP) set_key_down(static_cast<int>(m.wParam), false);
  // The mouse buttons too, client or non-client (a drag ends on the
  // release of the button that began it).
  UINT client = (m.message >= WM_NCMOUSEMOVE && m.message <= nc_mouse_last) ? m.message - WM_NCMOUSEMOVE + WM_MOUSEMOVE
                                                                             : m.message;
  switch (client) {
    case WM_LBUTTONDOWN: case WM_LBUTTONDBLCLK: set_key_down(VK_LBUTTON, true); break;
    case WM_LBUTTONUP: set_key_down(VK_LBUTTON, false); break;
    case WM_RBUTTONDOWN: case WM_RBUTTONDBLCLK: set_key_down(VK_RBUTTON, true); break;
    case WM_RBUTTONUP: set_key_down(VK_RBUTTON, false); break;
    case WM_MBUTTONDOWN: case WM_MBUTTONDBLCLK: set_key_down(VK_MBUTTON, true); break;
    case WM_MBUTTONUP: set_key_down(VK_MBUTTON, false); break;
    default: break;
  }
}

bool next_message(thread_queue& q, MSG& out, HWND filter, UINT first, UINT last, bool remove);

// Takes the next message for GetMessage/PeekMessage, serving sent messages
// first. Order: posted, input, WM_QUIT, WM_PAINT, WM_TIMER.
bool next_message(thread_queue& q, MSG& out, HWND filter, UINT first, UINT last, bool remove) {
  serve_sent(q);
  std::unique_lock lock(q.mutex);
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    if (!window_matches(it->hwnd, filter) || !range_matches(it->message, first, last)) continue;
    out = *it;
    if (remove) q.posted.erase(it);
    q.last_time = static_cast<LONG>(out.time);
    return true;
  }
  for (auto it = q.input.begin(); it != q.input.end(); ++it) {
    if (!window_matches(it->msg.hwnd, filter)) continue;
    // Raw input is cooked once, when first looked at; the range sees the cooked message.
    if (!it->cooked) {
      MSG m = it->msg;
      q.input.erase(it);
      lock.unlock();
      bool keep = is_mouse(m.message) ? aim_mouse(m) && cook_mouse(m)
                                      : IsWindow(m.hwnd) && !input_routing::perform_request(m);
      lock.lock();
      if (keep) q.input.push_front(thread_queue::input_entry{m, true});
      lock.unlock();
      return next_message(q, out, filter, first, last, remove);
    }
    if (!range_matches(it->msg.message, first, last)) break;  // input keeps its order
    out = it->msg;
    if (remove) q.input.erase(it);
    lock.unlock();
    if (remove) track_keys(out);
    q.last_time = static_cast<LONG>(out.time);
    q.last_pos = static_cast<DWORD>(MAKELONG(out.pt.x, out.pt.y));
    return true;
  }
  if (!lock.owns_lock()) lock.lock();
  if (q.quit && range_matches(WM_QUIT, first, last) &&
      (filter == nullptr || filter == reinterpret_cast<HWND>(static_cast<intptr_t>(-1)))) {
    out = make_msg(nullptr, WM_QUIT, static_cast<WPARAM>(q.quit_code), 0);
    if (remove) q.quit = false;
    return true;
  }
  lock.unlock();
  if (range_matches(WM_PAINT, first, last)) {
    if (HWND h = window_to_paint(q.thread_id, filter)) {
      out = make_msg(h, WM_PAINT, 0, 0);
      return true;
    }
  }
  if (range_matches(WM_TIMER, first, last)) {
    lock.lock();
    DWORD now = GetTickCount();
    for (auto& t : q.timers) {
      if (!reached(now, t.due) || !window_matches(t.window, filter)) continue;
      out = make_msg(t.window, WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.callback));
      if (remove) t.due = now + t.elapse;
      return true;
    }
  }
  return false;
}

// Milliseconds until the next timer is due (capped so that a test clock
// moved by hand is noticed), or INFINITE.
DWORD timer_wait(thread_queue& q) {
  std::lock_guard lock(q.mutex);
  if (q.timers.empty()) return INFINITE;
  return 10;
}

// Waits until something arrives or the time runs out; false on time-out.
bool wait_for_arrival(thread_queue& q, DWORD milliseconds) {
  serving_wait serving(q);
  DWORD slice = std::min(milliseconds, timer_wait(q));
  return WaitForSingleObject(q.wake, slice) == WAIT_OBJECT_0;
}

// Something for GetMessage/WaitMessage is there (sent messages included).

// The kinds of message waiting in the queue, as QS_ bits. WM_QUIT and the
// layer's own requests from outside count as posted messages.
DWORD queue_status(thread_queue& q) {
  DWORD status = 0;
  {
    std::lock_guard lock(q.mutex);
    if (!q.posted.empty() || q.quit) status |= QS_POSTMESSAGE;
    if (!q.sent.empty()) status |= QS_SENDMESSAGE;
    for (auto& e : q.input) {
      UINT m = e.msg.message;
      if (m >= WM_KEYFIRST && m <= WM_KEYLAST) status |= QS_KEY;
      else if (m == WM_MOUSEMOVE || m == WM_NCMOUSEMOVE) status |= QS_MOUSEMOVE;
      else if (is_mouse(m) || (m > WM_NCMOUSEMOVE && m <= nc_mouse_last)) status |= QS_MOUSEBUTTON;
      else status |= QS_POSTMESSAGE;
    }
    DWORD now = GetTickCount();
    for (auto& t : q.timers)
      if (reached(now, t.due)) status |= QS_TIMER;
  }
  if (window_to_paint(q.thread_id, nullptr)) status |= QS_PAINT;
  return status;
}

bool has_anything(thread_queue& q) { return queue_status(q) != 0; }

void prepare_wait(thread_queue& q) {
  std::lock_guard lock(q.mutex);
  ResetEvent(q.wake);
}

BOOL get_message(LPMSG msg, HWND filter, UINT first, UINT last) {
  if (msg == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (filter && filter != reinterpret_cast<HWND>(static_cast<intptr_t>(-1)) && !IsWindow(filter)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  auto q = current_queue();
  for (;;) {
    prepare_wait(*q);
    if (next_message(*q, *msg, filter, first, last, true)) return msg->message == WM_QUIT ? FALSE : TRUE;
    wait_for_arrival(*q, INFINITE);
  }
}

BOOL peek_message(LPMSG msg, HWND filter, UINT first, UINT last, UINT remove) {
  if (msg == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto q = current_queue();
  return next_message(*q, *msg, filter, first, last, (remove & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL post_to(thread_queue& q, const MSG& m) {
  {
    std::lock_guard lock(q.mutex);
    if (q.closed) {
      SetLastError(ERROR_INVALID_THREAD_ID);
      return FALSE;
    }
    q.posted.push_back(m);
  }
  q.signal();
  return TRUE;
}

BOOL post_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (window == nullptr) return PostThreadMessageW(GetCurrentThreadId(), message, wparam, lparam);
  auto w = window_of(window);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  auto q = queue_of(w->thread_id);
  if (q == nullptr) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  return post_to(*q, make_msg(window, message, wparam, lparam));
}

BOOL post_thread_message(DWORD thread_id, UINT message, WPARAM wparam, LPARAM lparam) {
  if (thread_id == GetCurrentThreadId()) current_queue();
  if (post_thread_message_local(thread_id, message, wparam, lparam)) return TRUE;
  DWORD error = ERROR_INVALID_THREAD_ID;
  if (post_thread_message_remote(thread_id, message, wparam, lparam, error)) return TRUE;
  SetLastError(error);
  return FALSE;
}

// Hands a sent message to the receiver's queue and wakes it; null when the
// receiver's queue is already closed.
std::shared_ptr<sent_message> hand_over(const std::shared_ptr<thread_queue>& receiver, HWND window, UINT message,
                                        WPARAM wparam, LPARAM lparam, bool unicode,
                                        std::shared_ptr<thread_queue> sender, std::function<void()> work = {}) {
  auto m = std::make_shared<sent_message>();
  m->work = std::move(work);
  m->window = window;
  m->message = message;
  m->wparam = wparam;
  m->lparam = lparam;
  m->unicode = unicode;
  m->wants_reply = sender != nullptr;
  m->sender = std::move(sender);
  {
    std::lock_guard lock(receiver->mutex);
    if (receiver->closed) return nullptr;
    receiver->sent.push_back(m);
  }
  receiver->signal();
  return m;
}

// Sends to a window of another thread and waits, serving messages sent to
// this thread meanwhile (so two threads sending to each other go on) unless
// SMTO_BLOCK says not to. False when the time ran out, the receiver went
// away or (SMTO_ABORTIFHUNG) it is hung.
bool send_across(const std::shared_ptr<thread_queue>& receiver, HWND window, UINT message, WPARAM wparam,
                 LPARAM lparam, bool unicode, UINT flags, DWORD timeout, LRESULT& result,
                 std::function<void()> work = {}) {
  bool abort_if_hung = (flags & SMTO_ABORTIFHUNG) != 0;
  if (abort_if_hung && hung(*receiver)) return false;
  auto self = current_queue();
  auto m = hand_over(receiver, window, message, wparam, lparam, unicode, self, std::move(work));
  if (m == nullptr) return false;
  // Takes the message back unless it was answered meanwhile.
  auto withdraw = [&] {
    std::lock_guard lock(receiver->mutex);
    auto& pending = receiver->sent;
    pending.erase(std::remove(pending.begin(), pending.end(), m), pending.end());
    if (m->done) result = m->result;
    return m->done;
  };
  // A window gone before its thread took the message ends the wait; one
  // that goes while its thread handles the message does not, since the
  // handler may still use what the sender lent it.
  auto abandoned = [&] {
    if (IsWindow(window)) return false;
    std::lock_guard lock(receiver->mutex);
    if (m->started && !m->done) return false;
    auto& pending = receiver->sent;
    pending.erase(std::remove(pending.begin(), pending.end(), m), pending.end());
    return true;
  };
  bool serve = !(flags & SMTO_BLOCK);
  std::optional<serving_wait> serving;
  if (serve) serving.emplace(*self);
  DWORD start = GetTickCount();
  for (;;) {
    prepare_wait(*self);
    {
      std::lock_guard lock(receiver->mutex);
      if (m->done) {
        result = m->result;
        return true;
      }
    }
    if (serve && serve_one_sent(*self)) continue;
    if (abandoned()) return false;
    DWORD waited = GetTickCount() - start;
    if (timeout != INFINITE && waited >= timeout) return withdraw();
    if (abort_if_hung && hung(*receiver)) return withdraw();
    // Bounded slices: the receiver's window may die without an answer.
    DWORD slice = timeout == INFINITE ? 50 : std::min<DWORD>(50, timeout - waited);
    WaitForSingleObject(self->wake, slice);
  }
}

LRESULT send_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam, bool unicode, UINT flags,
                     DWORD timeout, bool& ok) {
  ok = false;
  auto w = window_of(window);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (w->thread_id == GetCurrentThreadId()) {
    ok = true;
    return call_window(window, unicode, message, wparam, lparam);
  }
  auto receiver = queue_of(w->thread_id);
  if (receiver == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  LRESULT result = 0;
  ok = send_across(receiver, window, message, wparam, lparam, unicode, flags, timeout, result);
  if (!ok) SetLastError(IsWindow(window) ? ERROR_TIMEOUT : ERROR_INVALID_WINDOW_HANDLE);
  return result;
}

}  // namespace

bool run_on_owner(HWND window, const std::function<void()>& work) {
  auto w = window_of(window);
  // The desktop belongs to no thread.
  if (w == nullptr || w->thread_id == 0 || w->thread_id == GetCurrentThreadId()) return false;
  auto receiver = queue_of(w->thread_id);
  if (receiver == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return true;
  }
  DWORD error = 0;
  bool ran = false;
  LRESULT ignored = 0;
  send_across(receiver, window, 0, 0, 0, true, SMTO_NORMAL, INFINITE, ignored, [&] {
    work();
    error = GetLastError();
    ran = true;
  });
  SetLastError(ran ? error : ERROR_INVALID_WINDOW_HANDLE);
  return true;
}

void ensure_queue() { current_queue(); }

void wake_thread(DWORD thread_id) {
  if (auto q = queue_of(thread_id)) q->signal();
}

void forget_window_messages(HWND window) {
  auto w = window_of(window);
  if (w == nullptr) return;
  auto q = queue_of(w->thread_id);
  if (q == nullptr) return;
  std::lock_guard lock(q->mutex);
  auto of_window = [window](const MSG& m) { return m.hwnd == window; };
  q->posted.erase(std::remove_if(q->posted.begin(), q->posted.end(), of_window), q->posted.end());
  q->input.erase(std::remove_if(q->input.begin(), q->input.end(),
                                [&](const thread_queue::input_entry& e) { return of_window(e.msg); }),
                 q->input.end());
  q->timers.erase(std::remove_if(q->timers.begin(), q->timers.end(), [window](const timer& t) { return t.window == window; }),
                  q->timers.end());
}

bool post_thread_message_local(DWORD thread_id, UINT message, WPARAM wparam, LPARAM lparam) {
  auto q = queue_of(thread_id);
  return q != nullptr && post_to(*q, make_msg(nullptr, message, wparam, lparam));
}

bool post_raw_input(HWND window, UINT message, WPARAM wparam, POINT screen, LPARAM lparam) {
  auto w = window_of(window);
  if (w == nullptr) return false;
  auto q = queue_of(w->thread_id);
  if (q == nullptr) return false;
  MSG m = make_msg(window, message, wparam, lparam);
  m.pt = screen;
  return queue_raw_input(*q, m);
}

}  // namespace orx::platform::user

using namespace orx::platform::user;

BOOL WINAPI GetMessageA(LPMSG msg, HWND window, UINT first, UINT last) { return get_message(msg, window, first, last); }
BOOL WINAPI GetMessageW(LPMSG msg, HWND window, UINT first, UINT last) { return get_message(msg, window, first, last); }
BOOL WINAPI PeekMessageA(LPMSG msg, HWND window, UINT first, UINT last, UINT remove) {
  return peek_message(msg, window, first, last, remove);
}
BOOL WINAPI PeekMessageW(LPMSG msg, HWND window, UINT first, UINT last, UINT remove) {
  return peek_message(msg, window, first, last, remove);
}
BOOL WINAPI PostMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return post_message(window, message, wparam, lparam);
}
BOOL WINAPI PostMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return post_message(window, message, wparam, lparam);
}
BOOL WINAPI PostThreadMessageA(DWORD thread_id, UINT message, WPARAM wparam, LPARAM lparam) {
  return post_thread_message(thread_id, message, wparam, lparam);
}
BOOL WINAPI PostThreadMessageW(DWORD thread_id, UINT message, WPARAM wparam, LPARAM lparam) {
  return post_thread_message(thread_id, message, wparam, lparam);
}

LRESULT WINAPI SendMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  bool ok;
  return send_message(window, message, wparam, lparam, false, SMTO_NORMAL, INFINITE, ok);
}
LRESULT WINAPI SendMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  bool ok;
  return send_message(window, message, wparam, lparam, true, SMTO_NORMAL, INFINITE, ok);
}

namespace {
LRESULT send_timeout(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT flags, UINT timeout,
                     PDWORD_PTR result, bool unicode) {
  bool ok;
  LRESULT r = send_message(window, message, wparam, lparam, unicode, flags, timeout, ok);
  if (ok && result) *result = static_cast<DWORD_PTR>(r);
  return ok ? TRUE : FALSE;
}
}  // namespace

LRESULT WINAPI SendMessageTimeoutA(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT flags,
                                   UINT timeout, PDWORD_PTR result) {
  return send_timeout(window, message, wparam, lparam, flags, timeout, result, false);
}
LRESULT WINAPI SendMessageTimeoutW(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT flags,
                                   UINT timeout, PDWORD_PTR result) {
  return send_timeout(window, message, wparam, lparam, flags, timeout, result, true);
}

namespace {
BOOL send_notify(HWND window, UINT message, WPARAM wparam, LPARAM lparam, bool unicode) {
  auto w = window_of(window);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (w->thread_id == GetCurrentThreadId()) {
    call_window(window, unicode, message, wparam, lparam);
    return TRUE;
  }
  auto receiver = queue_of(w->thread_id);
  if (receiver == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return hand_over(receiver, window, message, wparam, lparam, unicode, nullptr) != nullptr ? TRUE : FALSE;
}
}  // namespace

BOOL WINAPI SendNotifyMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return send_notify(window, message, wparam, lparam, false);
}
BOOL WINAPI SendNotifyMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return send_notify(window, message, wparam, lparam, true);
}

BOOL WINAPI InSendMessage() {
  auto q = current_queue();
  return !q->handling.empty() && q->handling.back()->wants_reply;
}

BOOL WINAPI ReplyMessage(LRESULT result) {
  auto q = current_queue();
  if (q->handling.empty() || !q->handling.back()->wants_reply) return FALSE;
  finish(*q, *q->handling.back(), result);
  return TRUE;
}

VOID WINAPI PostQuitMessage(int exit_code) {
  auto q = current_queue();
  {
    std::lock_guard lock(q->mutex);
    q->quit = true;
    q->quit_code = exit_code;
  }
  q->signal();
}

namespace {
LRESULT dispatch(const MSG* msg, bool unicode) {
  if (msg == nullptr || msg->hwnd == nullptr) {
    if (msg && msg->message == WM_TIMER && msg->lParam)
      reinterpret_cast<TIMERPROC>(msg->lParam)(nullptr, WM_TIMER, msg->wParam, GetTickCount());
    return 0;
  }
  if (msg->message == WM_TIMER && msg->lParam) {
    reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
    return 0;
  }
  return call_window(msg->hwnd, unicode, msg->message, msg->wParam, msg->lParam);
}
}  // namespace

LRESULT WINAPI DispatchMessageA(const MSG* msg) { return dispatch(msg, false); }
LRESULT WINAPI DispatchMessageW(const MSG* msg) { return dispatch(msg, true); }

BOOL WINAPI TranslateMessage(const MSG* msg) {
  if (msg == nullptr || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return FALSE;
  // The key state is the one of this message: it moves with the stream.
  key_modifiers modifiers;
  modifiers.shift = GetKeyState(VK_SHIFT) < 0;
  modifiers.caps_lock = (GetKeyState(VK_CAPITAL) & 1) != 0;
  modifiers.ctrl = GetKeyState(VK_CONTROL) < 0;
  modifiers.alt = msg->message == WM_SYSKEYDOWN && (GetKeyState(VK_MENU) < 0 || (msg->lParam & (1 << 29)));
  auto c = character_of_key(static_cast<UINT>(msg->wParam), modifiers);
  if (!c) return FALSE;
  auto q = current_queue();
  {
    std::lock_guard lock(q->mutex);
    MSG m = *msg;
    m.message = msg->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR;
    m.wParam = *c;
    q->posted.push_front(m);
  }
  q->signal();
  return TRUE;
}

BOOL WINAPI WaitMessage() {
  auto q = current_queue();
  for (;;) {
    prepare_wait(*q);
    serve_sent(*q);
    if (has_anything(*q)) return TRUE;
    wait_for_arrival(*q, INFINITE);
  }
}

// Returns for the queue only when a message of a kind in the wake mask is
// there; other arrivals leave it waiting.
DWORD WINAPI MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds,
                                       DWORD wake_mask) {
  if (count >= 64 || (count > 0 && handles == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  auto q = current_queue();
  std::vector<HANDLE> all(handles, handles + count);
  all.push_back(q->wake);
  // A sender waits for a thread that returns for its message.
  std::optional<serving_wait> serving;
  if (wake_mask & QS_SENDMESSAGE) serving.emplace(*q);
  DWORD start = GetTickCount();
  for (;;) {
    prepare_wait(*q);
    if (queue_status(*q) & wake_mask) {
      // An object that is already signalled wins over the queue.
      if (count > 0) {
        DWORD r = WaitForMultipleObjects(count, handles, wait_all, 0);
        if (r != WAIT_TIMEOUT) return r;
      }
      return WAIT_OBJECT_0 + count;
    }
    DWORD waited = GetTickCount() - start;
    if (milliseconds != INFINITE && waited >= milliseconds) return WAIT_TIMEOUT;
    DWORD slice = std::min(milliseconds == INFINITE ? INFINITE : milliseconds - waited, timer_wait(*q));
    DWORD r = wait_all ? WaitForMultipleObjects(count, handles, TRUE, std::min<DWORD>(slice, 10))
                       : WaitForMultipleObjects(count + 1, all.data(), FALSE, slice);
    if (r == WAIT_FAILED) return r;
    if (r < WAIT_OBJECT_0 + count) return r;
    if (wait_all && r == WAIT_OBJECT_0) return r;
  }
}

DWORD WINAPI GetQueueStatus(UINT flags) {
  DWORD status = queue_status(*current_queue()) & flags;
  return (status << 16) | status;
}

LONG WINAPI GetMessageTime() { return current_queue()->last_time; }
DWORD WINAPI GetMessagePos() { return current_queue()->last_pos; }

namespace {
std::mutex& message_name_mutex() {
  static std::mutex m;
  return m;
}
std::vector<std::u16string>& message_names() {
  static std::vector<std::u16string> names;
  return names;
}
UINT register_message(std::u16string name) {
  if (name.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  name = fold_upper(std::move(name));
  std::lock_guard lock(message_name_mutex());
  auto& names = message_names();
  auto it = std::find(names.begin(), names.end(), name);
  if (it != names.end()) return static_cast<UINT>(0xC000 + (it - names.begin()));
  if (names.size() >= 0x3FFF) return 0;
  names.push_back(std::move(name));
  return static_cast<UINT>(0xC000 + names.size() - 1);
}
}  // namespace

UINT WINAPI RegisterWindowMessageA(LPCSTR name) { return name ? register_message(widen(name)) : 0; }
UINT WINAPI RegisterWindowMessageW(LPCWSTR name) { return name ? register_message(name) : 0; }

namespace {
// A window's timers live in its thread's queue, whichever thread sets them.
std::shared_ptr<thread_queue> timer_queue(HWND window) {
  if (window == nullptr) return current_queue();
  auto w = window_of(window);
  auto q = w ? queue_of(w->thread_id) : nullptr;
  if (q == nullptr) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return q;
}
}  // namespace

UINT_PTR WINAPI SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC callback) {
  auto q = timer_queue(window);
  if (q == nullptr) return 0;
  elapse = std::clamp<UINT>(elapse, 10, 0x7FFFFFFF);
  std::lock_guard lock(q->mutex);
  if (window == nullptr) {
    // Thread timers get a fresh id unless they replace one of their own.
    bool known = std::any_of(q->timers.begin(), q->timers.end(),
                             [&](const timer& t) { return t.window == nullptr && t.id == id && id != 0; });
    if (!known) {
      id = 1;
      while (std::any_of(q->timers.begin(), q->timers.end(), [&](const timer& t) { return t.window == nullptr && t.id == id; }))
        ++id;
    }
  }
  DWORD due = GetTickCount() + elapse;
  for (auto& t : q->timers)
    if (t.window == window && t.id == id) {
      t = timer{window, id, elapse, callback, due};
      return window ? (id ? id : 1) : id;
    }
  q->timers.push_back(timer{window, id, elapse, callback, due});
  if (q != current_owner.queue) q->signal();
  return window ? (id ? id : 1) : id;
}

BOOL WINAPI KillTimer(HWND window, UINT_PTR id) {
  auto q = timer_queue(window);
  if (q == nullptr) return FALSE;
  std::lock_guard lock(q->mutex);
  auto it = std::find_if(q->timers.begin(), q->timers.end(), [&](const timer& t) { return t.window == window && t.id == id; });
  if (it == q->timers.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  q->timers.erase(it);
  // WM_TIMER messages are made when taken, so none is left behind.
  return TRUE;
}

// Queues back-end input for the right thread.
#include "platform/user/input_routing.h"

#include "platform/user/window_internal.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <unordered_map>

namespace orx::platform::user::input_routing {

namespace {

HWND keyboard_target() {
  HWND foreground = GetForegroundWindow();
  if (foreground == nullptr || !IsWindow(foreground)) return nullptr;
  return focus_of_thread(GetWindowThreadProcessId(foreground, nullptr), foreground);
}

// Requests travel as raw events with numbers no window message has.
constexpr UINT place_request = 0x7FFF0001;
constexpr UINT activate_request = 0x7FFF0002;
constexpr UINT focus_request = 0x7FFF0003;
constexpr UINT deactivate_request = 0x7FFF0004;
constexpr UINT minimize_request = 0x7FFF0005;
constexpr UINT restore_request = 0x7FFF0006;
constexpr UINT run_request = 0x7FFF0007;

// Work for a window's thread; the raw event carries only its number, so an
// event dropped with its queue leaves nothing behind.
struct window_job {
  std::function<void()> work;
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
};

class window_jobs {
 public:
  WPARAM add(std::shared_ptr<window_job> job) {
    std::lock_guard lock(mutex_);
    WPARAM id = ++last_id_;
    jobs_.emplace(id, std::move(job));
    return id;
  }
  // The job, taken out: whoever takes it first (its runner or its waiter
  // giving up) decides whether it runs.
  std::shared_ptr<window_job> take(WPARAM id) {
    std::lock_guard lock(mutex_);
    auto it = jobs_.find(id);
    if (it == jobs_.end()) return nullptr;
    auto job = std::move(it->second);
    jobs_.erase(it);
    return job;
  }

 private:
  std::mutex mutex_;
  WPARAM last_id_ = 0;
  std::unordered_map<WPARAM, std::shared_ptr<window_job>> jobs_;
};

window_jobs& pending_jobs() {
  static window_jobs jobs;
  return jobs;
}

}  // namespace

bool mouse(POINT screen, UINT message, WPARAM buttons) {
  SetCursorPos(screen.x, screen.y);
  HWND capture = GetCapture();
  HWND target = capture ? capture : window_at(screen);
  if (target == nullptr || !IsWindowEnabled(target)) return false;
  return post_raw_input(target, message, buttons, screen, capture ? raw_mouse_for_capture : 0);
}

bool key(UINT virtual_key, bool down) {
  // Alt as the back-end holds it now: the key state of the stream lags
  // behind until the window's thread takes the messages queued so far.
  static std::atomic<bool> alt_held{false};
  if (virtual_key == VK_MENU) alt_held = down;
  HWND target = keyboard_target();
  if (target == nullptr) return false;
  bool alt = alt_held || virtual_key == VK_MENU || virtual_key == VK_F10;
  UINT message = down ? (alt ? WM_SYSKEYDOWN : WM_KEYDOWN) : (alt ? WM_SYSKEYUP : WM_KEYUP);
  LPARAM flags = down ? 1 : static_cast<LPARAM>(0xC0000001u);
  // The context bit: Alt is held with this key.
  if (alt && virtual_key != VK_F10) flags |= 0x20000000;
  return post_raw_input(target, message, virtual_key, POINT{0, 0}, flags);
}

bool character(char16_t c) {
  HWND target = keyboard_target();
  if (target == nullptr) return false;
  return post_raw_input(target, WM_CHAR, c, POINT{0, 0}, 1);
}

bool wheel(POINT screen, int delta, WPARAM buttons) {
  SetCursorPos(screen.x, screen.y);
  HWND target = keyboard_target();
  if (target == nullptr || !IsWindowEnabled(target)) return false;
  WPARAM wparam = MAKEWPARAM(static_cast<WORD>(buttons), static_cast<WORD>(static_cast<SHORT>(delta)));
  return PostMessageW(target, WM_MOUSEWHEEL, wparam, MAKELPARAM(screen.x, screen.y)) != FALSE;
}

bool placed_from_outside(HWND top_level, const RECT& screen) {
  LONG width = screen.right - screen.left, height = screen.bottom - screen.top;
  if (width < 0 || height < 0 || width > 0xFFFF || height > 0xFFFF) return false;
  return post_raw_input(top_level, place_request, 0, POINT{screen.left, screen.top}, MAKELPARAM(width, height));
}

bool activated_from_outside(HWND top_level) {
  return post_raw_input(top_level, activate_request, 0, POINT{0, 0});
}

bool deactivated_from_outside(HWND top_level) {
  return post_raw_input(top_level, deactivate_request, 0, POINT{0, 0});
}

bool minimized_from_outside(HWND top_level) {
  return post_raw_input(top_level, minimize_request, 0, POINT{0, 0});
}

bool restored_from_outside(HWND top_level) {
  return post_raw_input(top_level, restore_request, 0, POINT{0, 0});
}

bool focused_from_outside(HWND window) {
  SetForegroundWindow(window);
  return post_raw_input(window, focus_request, 0, POINT{0, 0});
}

bool run_on_window_thread(HWND window, std::function<void()> work, DWORD timeout_ms) {
  DWORD owner = GetWindowThreadProcessId(window, nullptr);
  if (owner == 0) return false;
  if (owner == GetCurrentThreadId()) {
    work();
    return true;
  }
  auto job = std::make_shared<window_job>();
  job->work = std::move(work);
  WPARAM id = pending_jobs().add(job);
  if (!post_raw_input(window, run_request, id, POINT{0, 0})) {
    pending_jobs().take(id);
    return false;
  }
  // Real time, in short slices so that a window destroyed meanwhile ends the wait early.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::unique_lock lock(job->mutex);
  while (!job->done && std::chrono::steady_clock::now() < deadline && IsWindow(window))
    job->finished.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
  if (job->done) return true;
  lock.unlock();
  pending_jobs().take(id);
  return false;
}

bool perform_request(const MSG& raw) {
  switch (raw.message) {
    case run_request:
      if (auto job = pending_jobs().take(raw.wParam)) {
        job->work();
        std::lock_guard lock(job->mutex);
        job->done = true;
        job->finished.notify_all();
      }
      return true;
    case place_request:
      if (!IsIconic(raw.hwnd))
        SetWindowPos(raw.hwnd, nullptr, raw.pt.x, raw.pt.y, LOWORD(raw.lParam), HIWORD(raw.lParam),
                     SWP_NOZORDER | SWP_NOACTIVATE);
      return true;
    case activate_request:
      // A disabled window (the owner of a modal dialog) stays inactive.
      if (IsWindowEnabled(raw.hwnd) && GetActiveWindow() != raw.hwnd) SetActiveWindow(raw.hwnd);
      return true;
    case focus_request:
      if (IsWindowEnabled(raw.hwnd) && IsWindowEnabled(GetAncestor(raw.hwnd, GA_ROOT)) && GetFocus() != raw.hwnd)
        SetFocus(raw.hwnd);
      return true;
    case deactivate_request:
      if (GetActiveWindow() == raw.hwnd) SetActiveWindow(nullptr);
      return true;
    case minimize_request:
      // Only a shown window; one hidden since stays hidden.
      if (IsWindowVisible(raw.hwnd) && !IsIconic(raw.hwnd)) ShowWindow(raw.hwnd, SW_MINIMIZE);
      return true;
    case restore_request:
      if (IsWindowVisible(raw.hwnd) && IsIconic(raw.hwnd)) ShowWindow(raw.hwnd, SW_RESTORE);
      return true;
    default:
      return false;
  }
}

}  // namespace orx::platform::user::input_routing

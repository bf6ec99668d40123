/*
 * Runs closures on the thread that built the object, through a message-only window whose messages
 * carry a job's id. post and call put the job into the table and send the id; the window procedure
 * takes it out and runs it. Whoever takes an id first owns the job, so a sender that gave up and
 * the procedure can never both have it.
 */
#include "client/plugins/plugin-gui-thread.h"

namespace orx::plugins {
namespace {

constexpr UINT run_job = WM_USER + 1;
constexpr const char16_t* class_name = u"orx_plugin_gui_calls";

}  // namespace

gui_thread_calls::gui_thread_calls() : thread_(GetCurrentThreadId()) {
  static const bool registered = [] {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = &gui_thread_calls::procedure;
    window_class.lpszClassName = class_name;
    return RegisterClassW(&window_class) != 0;
  }();
  (void)registered;
  window_ = CreateWindowExW(0, class_name, u"", 0, 0, 0, 0,
                            0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (window_ == nullptr) return;
  // Without a window this is skipped, and post and call from other threads report failure.
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

gui_thread_calls::~gui_thread_calls() {
  if (window_ == nullptr) return;
  // Cleared before the window goes, so a job message arriving during destruction finds no object
  // and returns 0.
  SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  DestroyWindow(window_);
}

LRESULT CALLBACK gui_thread_calls::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != run_job) return DefWindowProcW(window, message, wparam, lparam);
  auto* self = reinterpret_cast<gui_thread_calls*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return 0;
  std::shared_ptr<job> entry = self->take(wparam);
  if (!entry) return 0;
  try {
    return entry->work();
  } catch (...) {
    // An exception must not unwind into the system code that called the window procedure.
    return 0;
  }
}

WPARAM gui_thread_calls::add(std::shared_ptr<job> entry) {
  std::lock_guard hold(mutex_);
  const WPARAM id = next_id_++;
  jobs_.emplace(id, std::move(entry));
  return id;
}

std::shared_ptr<gui_thread_calls::job> gui_thread_calls::take(WPARAM id) {
  std::lock_guard hold(mutex_);
  auto found = jobs_.find(id);
  if (found == jobs_.end()) return nullptr;
  std::shared_ptr<job> entry = std::move(found->second);
  jobs_.erase(found);
  return entry;
}

bool gui_thread_calls::post(std::function<void()> work) {
  if (on_gui_thread()) {
    try {
      work();
    } catch (...) {
    }
    return true;
  }
  if (window_ == nullptr) return false;
  const WPARAM id = add(std::make_shared<job>(job{[work = std::move(work)] {
    work();
    return 0;
  }}));
  if (PostMessageW(window_, run_job, id, 0)) return true;
  // No message will fetch this job, so it would stay in the table until destruction.
  take(id);
  return false;
}

int gui_thread_calls::call(std::function<int()> work, DWORD timeout_ms, int fallback) {
  if (on_gui_thread()) {
    try {
      return work();
    } catch (...) {
      return fallback;
    }
  }
  if (window_ == nullptr) return fallback;
  const WPARAM id = add(std::make_shared<job>(job{std::move(work)}));
  DWORD_PTR result = 0;
  const bool answered = SendMessageTimeoutW(window_, run_job, id, 0, SMTO_NORMAL, timeout_ms, &result) != 0;
  // Not taken in time: it never runs.
  const bool dropped = take(id) != nullptr;
  // Work taken in time but still running at the limit also yields the fallback: with a limit of
  // 5000 ms and 6000 ms of work, answered and dropped are both false.
  return answered && !dropped ? static_cast<int>(result) : fallback;
}

}  // namespace orx::plugins

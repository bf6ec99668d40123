// Work of plugin threads (and of the poller) on the GUI thread's state. A
// hidden window of the GUI thread runs it: called from that thread the work
// runs at once; from another it is posted, or sent with a bounded wait when
// its result is needed. Jobs travel as ids into a table, never as
// addresses, so a job whose caller gave up is still owned when it runs.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace orx::plugins {

class gui_thread_calls {
 public:
  // On the GUI thread: its window belongs to the calling thread.
  gui_thread_calls();
  ~gui_thread_calls();
  gui_thread_calls(const gui_thread_calls&) = delete;
  gui_thread_calls& operator=(const gui_thread_calls&) = delete;

  bool on_gui_thread() const { return GetCurrentThreadId() == thread_; }
  // Runs work on the GUI thread; false when it could not be handed over.
  bool post(std::function<void()> work);
  // work's result, run on the GUI thread; fallback when the GUI thread did
  // not take it within timeout_ms (it is then dropped, or its late result is).
  int call(std::function<int()> work, DWORD timeout_ms, int fallback);

 private:
  struct job {
    std::function<int()> work;
  };
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  WPARAM add(std::shared_ptr<job> entry);
  std::shared_ptr<job> take(WPARAM id);

  DWORD thread_;
  HWND window_ = nullptr;
  std::mutex mutex_;
  std::map<WPARAM, std::shared_ptr<job>> jobs_;
  WPARAM next_id_ = 1;
};

}  // namespace orx::plugins

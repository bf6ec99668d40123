// GetTickCount and Sleep. The tick count is milliseconds of the monotonic
// clock since the layer first read it, plus an offset that tests can move.

#include "platform/kernel/clock.h"

#include <windows.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace orx::platform {
namespace {

using steady = std::chrono::steady_clock;

class tick_source {
 public:
  static tick_source& instance() {
    // Never destroyed: statics of other files may read the clock at exit.
    static tick_source* source = new tick_source;
    return *source;
  }

  DWORD now() {
    std::lock_guard guard(mutex_);
    return current();
  }
  void set(DWORD value) {
    std::lock_guard guard(mutex_);
    base_ = value;
    since_ = steady::now();
  }
  void stop() {
    std::lock_guard guard(mutex_);
    base_ = current();
    stopped_ = true;
  }
  void advance(DWORD milliseconds) {
    std::lock_guard guard(mutex_);
    base_ = current() + milliseconds;
    since_ = steady::now();
  }
  void resume() {
    std::lock_guard guard(mutex_);
    base_ = current();
    since_ = steady::now();
    stopped_ = false;
  }

 private:
  tick_source() : since_(steady::now()) {}

  DWORD current() const {
    if (stopped_) return base_;
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - since_);
    // The 32-bit count wraps, as the system's does.
    return base_ + static_cast<DWORD>(static_cast<uint64_t>(elapsed.count()));
  }

  std::mutex mutex_;
  DWORD base_ = 0;
  steady::time_point since_;
  bool stopped_ = false;
};

}  // namespace

namespace test_clock {
void set_tick_count(DWORD value) { tick_source::instance().set(value); }
void stop() { tick_source::instance().stop(); }
void advance(DWORD milliseconds) { tick_source::instance().advance(milliseconds); }
void resume() { tick_source::instance().resume(); }
}  // namespace test_clock

}  // namespace orx::platform

DWORD WINAPI GetTickCount() { return orx::platform::tick_source::instance().now(); }

void WINAPI Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  if (milliseconds == INFINITE) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// GetTickCount and Sleep. The tick count is milliseconds of the monotonic
// clock since the layer first read it, plus an offset that tests can move.
// Sleep measures how far the clock has moved, not the tick value, so a test
// that sets the count near the wrap ends no Sleep by it.

#include "platform/kernel/clock.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <set>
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
    return static_cast<DWORD>(base_ + elapsed());
  }
  void set(DWORD value) {
    std::lock_guard guard(mutex_);
    fold();
    base_ = value;
  }
  void stop() {
    std::lock_guard guard(mutex_);
    fold();
    stopped_ = true;
  }
  void advance(DWORD milliseconds) {
    {
      std::lock_guard guard(mutex_);
      fold();
      base_ += milliseconds;
      moved_ += milliseconds;
    }
    moved_on_.notify_all();
  }
  void resume() {
    {
      std::lock_guard guard(mutex_);
      fold();
      stopped_ = false;
      since_ = steady::now();
    }
    moved_on_.notify_all();
  }

  void sleep(DWORD milliseconds) {
    std::unique_lock guard(mutex_);
    const uint64_t until = moved() + milliseconds;
    const auto entry = sleepers_.insert(until);
    for (uint64_t now = moved(); now < until; now = moved()) {
      if (stopped_) {
        moved_on_.wait(guard);
      } else {
        moved_on_.wait_for(guard, std::chrono::milliseconds(until - now));
      }
    }
    sleepers_.erase(entry);
  }

  size_t sleeping() {
    std::lock_guard guard(mutex_);
    return static_cast<size_t>(std::distance(sleepers_.upper_bound(moved()), sleepers_.end()));
  }

 private:
  tick_source() : since_(steady::now()) {}

  // Whole milliseconds the running clock has counted since since_.
  uint64_t elapsed() const {
    if (stopped_) return 0;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - since_).count());
  }
  // How far the clock has moved in all, by running and by advance().
  uint64_t moved() const { return moved_ + elapsed(); }
  // Takes the time counted so far into the stored values before a change.
  void fold() {
    const uint64_t counted = elapsed();
    base_ += counted;
    moved_ += counted;
    since_ += std::chrono::milliseconds(counted);
  }

  std::mutex mutex_;
  std::condition_variable moved_on_;
  // The tick value and the distance moved, as they were at since_; the
  // 32-bit value wraps as the system's does.
  uint64_t base_ = 0;
  uint64_t moved_ = 0;
  steady::time_point since_;
  bool stopped_ = false;
  // The moved() value at which each sleeping thread wakes.
  std::multiset<uint64_t> sleepers_;
};

}  // namespace

namespace test_clock {
void set_tick_count(DWORD value) { tick_source::instance().set(value); }
void stop() { tick_source::instance().stop(); }
void advance(DWORD milliseconds) { tick_source::instance().advance(milliseconds); }
void resume() { tick_source::instance().resume(); }
size_t sleeping_threads() { return tick_source::instance().sleeping(); }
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
  orx::platform::tick_source::instance().sleep(milliseconds);
}

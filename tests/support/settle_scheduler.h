// Waits for the scheduler thread to catch up with the tick clock. The
// scheduler waits in real time even when a test drives the clock, so after
// moving the clock a test schedules a task due now: it runs after everything
// due before it, and once it is gone the scheduler has seen the new time.
// Header only: the tests that use it link the library's core.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "vora-rpt/core/vora-stask.h"
#include "vora-rpt/core/vora-tick.h"

namespace orx_test {

// False when the scheduler did not get there within the patience.
inline bool settle_scheduler(std::chrono::milliseconds patience = std::chrono::seconds(30)) {
  struct gone_flag {
    std::mutex mutex;
    std::condition_variable changed;
    bool gone = false;
  };
  class probe : public vora::runnable {
   public:
    explicit probe(std::shared_ptr<gone_flag> flag) : flag_(std::move(flag)) {}
    ~probe() override {
      std::lock_guard hold(flag_->mutex);
      flag_->gone = true;
      flag_->changed.notify_all();
    }
    void run() override {}

   private:
    std::shared_ptr<gone_flag> flag_;
  };
  auto flag = std::make_shared<gone_flag>();
  vora::stask_schedule(vora::get_tick_count64(), vora::stask_once, false, std::make_unique<probe>(flag));
  std::unique_lock hold(flag->mutex);
  return flag->changed.wait_for(hold, patience, [&] { return flag->gone; });
}

}  // namespace orx_test

// Scheduled tasks: a runnable handed to stask_schedule runs once at a tick or
// periodically, on the scheduler thread or each time on a fresh thread.
#pragma once

#include <cstdint>
#include <memory>

namespace vora {

class runnable {
 public:
  virtual ~runnable() = default;
  virtual void run() = 0;
};

enum stask_kind : int {
  stask_once = 0,            // time is the absolute tick (get_tick_count64) of the run
  stask_periodic = 1,        // time is the interval; first run one interval from now
  stask_periodic_at_once = 2 // time is the interval; first run at once
};

// Schedules the task and returns its id; the scheduler owns the runnable and
// deletes it when the task ends (kind 0 after its run, or when cancelled).
// Ids are never given twice in a run of the program. Takes the global lock.
// An unknown kind raises 20003.
int64_t stask_schedule(int64_t time, int kind, bool own_thread, std::unique_ptr<runnable> task);

// Ends the task: at once when no run of it is under way, otherwise after that
// run (the task does not run again). An unknown or ended id changes nothing.
// Takes the global lock.
void stask_cancel(int64_t id);

// Runs a scheduled task once at once on the calling thread, outside its
// schedule (its next scheduled run stays as it was). A cancel during this run
// takes effect when it returns, as for a scheduled run. False, without a run,
// for an unknown or cancelled id. Exceptions of the run reach the caller.
bool stask_run_now(int64_t id);

}  // namespace vora

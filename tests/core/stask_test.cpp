/*
 * Tests the task scheduler on a stopped clock: a test schedules tasks, moves the clock by hand,
 * waits for the scheduler to catch up and then checks what ran. The scheduler owns the task
 * objects, so a test watches them through a shared task_log that the task updates from its run and
 * its destructor. Checks that a task has not run again come after settle, because until then the
 * scheduler may not have seen the new time. The fixture cancels the ids it recorded before the
 * clock resumes, so periodic tasks do not reach into the next test.
 */
#include <gtest/gtest.h>

#include "platform/kernel/clock.h"
#include "vora-rpt/core/vora-exception.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/core/vora-stask.h"
#include "vora-rpt/core/vora-tick.h"
#include "tests/support/settle_scheduler.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace test_clock = orx::platform::test_clock;
using namespace std::chrono_literals;

namespace {

// This bounds the waits but does not slow a passing test, since a wait ends as soon as its
// condition holds.
constexpr auto kPatience = 30s;  // generous: the machine may be busy

// What a test task did, shared between the test and the task (which the
// scheduler owns and deletes).
struct task_log {
  // Guards the fields below. A test may set them without it only before the task is scheduled,
  // while no other thread can reach the log.
  std::mutex mutex;
  std::condition_variable changed;
  int runs = 0;
  bool destroyed = false;
  bool running = false;
  bool hold_runs = false;  // a run waits until released
  bool throw_in_run = false;
  std::set<uint32_t> threads;
  // Negative means none.
  int64_t cancel_self = -1;  // a run cancels this id

  // The condition is called with the mutex held, so it must read the fields directly; calling
  // run_count or is_destroyed in it would lock the same mutex twice. The result is false if the
  // time runs out first.
  template <class Condition>
  bool wait_until(Condition condition) {
    std::unique_lock guard(mutex);
    return changed.wait_for(guard, kPatience, [&] { return condition(); });
  }
  bool wait_runs(int count) {
    // At least this many runs are asked for, so an extra run does not make the wait fail.
    return wait_until([&] { return runs >= count; });
  }
  int run_count() {
    std::lock_guard guard(mutex);
    return runs;
  }
  bool is_destroyed() {
    std::lock_guard guard(mutex);
    return destroyed;
  }
  void release() {
    std::lock_guard guard(mutex);
    hold_runs = false;
    changed.notify_all();
  }
};

class logged_task : public vora::runnable {
 public:
  explicit logged_task(std::shared_ptr<task_log> log) : log_(std::move(log)) {}
  // Takes the log's mutex, so a test must not hold that mutex while it makes a call that can
  // delete the task.
  ~logged_task() override {
    std::lock_guard guard(log_->mutex);
    log_->destroyed = true;
    log_->changed.notify_all();
  }
  void run() override {
    int64_t cancel = -1;
    bool fail = false;
    {
      std::unique_lock guard(log_->mutex);
      // Set before the hold below, so a test can wait for this flag and know that the run has
      // begun and not yet ended.
      log_->running = true;
      log_->threads.insert(vora::current_thread_id());
      log_->changed.notify_all();
      // Waiting gives up the mutex, which lets the test change the log in the meantime. After the
      // patience runs out the run goes on even if nobody released it.
      log_->changed.wait_for(guard, kPatience, [&] { return !log_->hold_runs; });
      // Read after the hold, so a test can still fill in these fields while the run is waiting.
      cancel = log_->cancel_self;
      fail = log_->throw_in_run;
    }
    // Called without the mutex: a cancel can delete a task, and the destructor of a logged_task
    // needs its log's mutex.
    if (cancel >= 0) vora::stask_cancel(cancel);
    std::lock_guard guard(log_->mutex);
    // Counted before the throw below, so a failing run counts as well.
    ++log_->runs;
    log_->running = false;
    log_->changed.notify_all();
    if (fail) throw std::runtime_error("task failed");
  }

 private:
  std::shared_ptr<task_log> log_;
};

// The task holds its own reference to the log, so the log outlives whichever of test and task ends
// first.
std::unique_ptr<vora::runnable> task_for(const std::shared_ptr<task_log>& log) {
  return std::make_unique<logged_task>(log);
}

class Scheduler : public ::testing::Test {
 protected:
  void SetUp() override { test_clock::stop(); }
  void TearDown() override {
    // Cancelling comes before the clock resumes, so leftover periodic tasks cannot fall due in
    // real time. Ids of tasks that have already ended do no harm here.
    for (int64_t id : scheduled_) vora::stask_cancel(id);
    test_clock::resume();
  }

  // For stask_once, time is the tick at which to run; for the periodic kinds it is the interval in
  // milliseconds.
  int64_t schedule(int64_t time, int kind, bool own_thread, const std::shared_ptr<task_log>& log) {
    int64_t id = vora::stask_schedule(time, kind, own_thread, task_for(log));
    scheduled_.push_back(id);
    return id;
  }

  // Waits until the scheduler has looked at the clock as it is now: a task
  // due now runs on the scheduler thread after everything due before it.
  void settle() { ASSERT_TRUE(orx_test::settle_scheduler(kPatience)); }

  // Waits for the task's run and for the scheduler to have put it back into
  // the schedule (for tasks that run on the scheduler thread).
  void wait_runs(task_log& log, int count) {
    // The count rises inside the run, before the scheduler has worked out the next one. Moving the
    // clock at that moment could make the next run due later than the test expects.
    ASSERT_TRUE(log.wait_runs(count));
    settle();
  }

  // Moves the test clock and lets the scheduler see it.
  void advance(DWORD milliseconds) {
    test_clock::advance(milliseconds);
    settle();
  }

  std::vector<int64_t> scheduled_;
};

}  // namespace

TEST_F(Scheduler, IdsCountUpAndAreNeverGivenTwice) {
  auto log = std::make_shared<task_log>();
  // An hour ahead on a stopped clock, so none of these tasks runs during the test.
  const int64_t far = vora::get_tick_count64() + 3600000;
  int64_t first = schedule(far, vora::stask_once, false, log);
  int64_t second = schedule(far, vora::stask_once, false, log);
  EXPECT_EQ(second, first + 1);
  vora::stask_cancel(first);
  int64_t third = schedule(far, vora::stask_once, false, log);
  // Cancelling the first task did not free its id: the third gets first + 2.
  EXPECT_EQ(third, first + 2);
  vora::stask_cancel(second);
  vora::stask_cancel(third);
  // The table is empty now; an id is still not given again.
  int64_t fourth = schedule(far, vora::stask_once, false, log);
  EXPECT_GT(fourth, third);
}

TEST_F(Scheduler, OnceAtATickInThePastRunsOnceAtOnce) {
  auto log = std::make_shared<task_log>();
  schedule(vora::get_tick_count64() - 5000, vora::stask_once, false, log);
  ASSERT_TRUE(log->wait_runs(1));
  ASSERT_TRUE(log->wait_until([&] { return log->destroyed; })) << "deleted after its run";
  // The clock moves on so that a task wrongly kept in the schedule would get the chance to run
  // again.
  advance(10000);
  EXPECT_EQ(log->run_count(), 1);
}

TEST_F(Scheduler, OnceRunsWhenItsTickComes) {
  auto log = std::make_shared<task_log>();
  schedule(vora::get_tick_count64() + 500, vora::stask_once, false, log);
  // One millisecond short of the due tick; the next step reaches it exactly.
  advance(499);
  EXPECT_EQ(log->run_count(), 0);
  test_clock::advance(1);
  EXPECT_TRUE(log->wait_runs(1));
}

TEST_F(Scheduler, PeriodicAtOnceRunsNowAndThenEachInterval) {
  auto log = std::make_shared<task_log>();
  // With the first run at tick T the second is due at T + 1000, so 999 milliseconds later the
  // count is still 1.
  schedule(1000, vora::stask_periodic_at_once, false, log);
  wait_runs(*log, 1);
  advance(999);
  EXPECT_EQ(log->run_count(), 1);
  test_clock::advance(1);
  wait_runs(*log, 2);
  test_clock::advance(1000);
  wait_runs(*log, 3);
  EXPECT_FALSE(log->is_destroyed());
}

TEST_F(Scheduler, PeriodicRunsFirstAfterOneInterval) {
  auto log = std::make_shared<task_log>();
  schedule(1000, vora::stask_periodic, false, log);
  // Nothing may run at the starting tick; settling first makes the zero count below meaningful.
  settle();
  EXPECT_EQ(log->run_count(), 0);
  advance(999);
  EXPECT_EQ(log->run_count(), 0);
  test_clock::advance(1);
  wait_runs(*log, 1);
  test_clock::advance(1000);
  wait_runs(*log, 2);
}

TEST_F(Scheduler, OwnThreadTaskKeepsItsIntervalWhileTheSchedulerGoesOn) {
  auto log = std::make_shared<task_log>();
  log->hold_runs = true;
  schedule(1000, vora::stask_periodic_at_once, true, log);
  ASSERT_TRUE(log->wait_until([&] { return log->running; }));
  // The first run is blocked on its own thread; the scheduler still serves others.
  advance(5000);
  // Five intervals have passed, but the held run has not been counted and no second one was
  // started beside it. The advance itself needs the scheduler thread, so it would have failed had
  // the run been blocking that thread.
  EXPECT_EQ(log->run_count(), 0);
  log->release();
  ASSERT_TRUE(log->wait_runs(1));
  // The next run comes one interval after the end of the first (which ends on
  // its own thread, so step the clock until it is due).
  for (int step = 0; step < 100 && log->run_count() < 2; ++step) {
    advance(1000);
    // The short real wait gives the task's thread time to finish or start a run between clock
    // steps, and ends early once the second run is counted.
    std::unique_lock guard(log->mutex);
    log->changed.wait_for(guard, 50ms, [&] { return log->runs >= 2; });
  }
  EXPECT_GE(log->run_count(), 2);
  std::lock_guard guard(log->mutex);
  EXPECT_EQ(log->threads.count(vora::current_thread_id()), 0u);
}

TEST_F(Scheduler, CancelDuringARunTakesEffectAfterIt) {
  auto log = std::make_shared<task_log>();
  log->hold_runs = true;
  int64_t id = schedule(1000, vora::stask_periodic_at_once, false, log);
  ASSERT_TRUE(log->wait_until([&] { return log->running; }));
  // The run is released only further down, so the cancel has to return without waiting for it.
  vora::stask_cancel(id);
  EXPECT_FALSE(log->is_destroyed()) << "the running task is not deleted under its run";
  log->release();
  ASSERT_TRUE(log->wait_until([&] { return log->destroyed; }));
  EXPECT_EQ(log->run_count(), 1);
  advance(5000);
  EXPECT_EQ(log->run_count(), 1) << "a cancelled task does not run again";
}

TEST_F(Scheduler, ATaskMayCancelItselfInItsRun) {
  auto log = std::make_shared<task_log>();
  // The run may start before schedule has returned the id. Holding it leaves time to store the id
  // in the log before the run reads it.
  log->hold_runs = true;
  int64_t id = schedule(1000, vora::stask_periodic_at_once, false, log);
  {
    std::lock_guard guard(log->mutex);
    log->cancel_self = id;
  }
  log->release();
  // The run still uses the log after its own cancel call, so the task may be deleted only once run
  // has returned.
  ASSERT_TRUE(log->wait_until([&] { return log->destroyed; }));
  advance(5000);
  EXPECT_EQ(log->run_count(), 1);
}

TEST_F(Scheduler, AStaleCancelLeavesALaterTaskAlone) {
  auto old_log = std::make_shared<task_log>();
  int64_t old_id = schedule(vora::get_tick_count64() + 3600000, vora::stask_once, false, old_log);
  vora::stask_cancel(old_id);
  // No wait is needed: cancelling a task that is not running deletes it before the call returns.
  ASSERT_TRUE(old_log->is_destroyed());
  // The table is empty again; the next task must not inherit the old id.
  auto log = std::make_shared<task_log>();
  int64_t id = schedule(1000, vora::stask_periodic_at_once, false, log);
  EXPECT_NE(id, old_id);
  wait_runs(*log, 1);
  // The old id must match nothing now. The run one interval later shows that the newer task is
  // still in the schedule.
  vora::stask_cancel(old_id);
  test_clock::advance(1000);
  wait_runs(*log, 2);
  EXPECT_FALSE(log->is_destroyed());
}

TEST_F(Scheduler, FailingRunsAreSwallowed) {
  auto periodic = std::make_shared<task_log>();
  periodic->throw_in_run = true;
  schedule(1000, vora::stask_periodic_at_once, false, periodic);
  wait_runs(*periodic, 1);
  test_clock::advance(1000);
  ASSERT_TRUE(periodic->wait_runs(2)) << "a periodic task goes on after a failed run";

  auto once = std::make_shared<task_log>();
  once->throw_in_run = true;
  // Tick 0 is never in the future, so the task runs at once. It must be deleted even though its
  // run throws.
  schedule(0, vora::stask_once, false, once);
  EXPECT_TRUE(once->wait_until([&] { return once->destroyed; }));
}

TEST_F(Scheduler, RunNowDefersACancelUntilItReturns) {
  auto log = std::make_shared<task_log>();
  // Due in an hour on a stopped clock, so the one run counted below can only come from
  // stask_run_now.
  int64_t id = schedule(vora::get_tick_count64() + 3600000, vora::stask_once, false, log);
  {
    std::lock_guard guard(log->mutex);
    log->cancel_self = id;
  }
  EXPECT_TRUE(vora::stask_run_now(id));
  // The count is right without waiting, because stask_run_now returns after the run has finished.
  EXPECT_EQ(log->run_count(), 1);
  EXPECT_TRUE(log->is_destroyed()) << "the cancel made during the run ended the task after it";
  // The id no longer names a task, which is reported as false and not as an exception.
  EXPECT_FALSE(vora::stask_run_now(id));
}

TEST_F(Scheduler, RunNowKeepsTheSchedule) {
  auto log = std::make_shared<task_log>();
  int64_t id = schedule(1000, vora::stask_periodic, false, log);
  // The extra run does not use up the planned one: a single interval later the count reaches 2.
  EXPECT_TRUE(vora::stask_run_now(id));
  EXPECT_EQ(log->run_count(), 1);
  test_clock::advance(1000);
  ASSERT_TRUE(log->wait_runs(2));
}

TEST(SchedulerErrors, AnUnknownKindIsRefused) {
  auto log = std::make_shared<task_log>();
  try {
    // The task is handed over before the kind is refused, so the check after the catch makes sure
    // that it was deleted all the same.
    vora::stask_schedule(0, 3, false, task_for(log));
    FAIL() << "kind 3 was accepted";
  } catch (const vora::exception& failure) {
    EXPECT_EQ(failure.code(), 20003);
  }
  EXPECT_TRUE(log->is_destroyed());
  vora::stask_cancel(-1);  // an unknown id is no failure
}

namespace {
class counted_task : public vora::runnable {
 public:
  // Keeps a reference, so the counter must outlive the task, whose destructor still writes to it.
  explicit counted_task(std::atomic<int>& deleted) : deleted_(deleted) {}
  ~counted_task() override { ++deleted_; }
  void run() override {}

 private:
  std::atomic<int>& deleted_;
};
}  // namespace

TEST_F(Scheduler, ManyThreadsScheduleAndCancelAtOnce) {
  // 8 threads with 40 rounds of two tasks each give 640 tasks. They are scheduled directly, since
  // the fixture's schedule appends to a vector that has no lock.
  constexpr int kThreads = 8, kPerThread = 40;
  std::atomic<int> deleted{0};
  std::mutex ids_mutex;
  std::set<int64_t> ids;
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < kPerThread; ++i) {
        // One task runs once at once, one runs periodically until cancelled.
        int64_t once = vora::stask_schedule(0, vora::stask_once, i % 2 == 0,
                                            std::make_unique<counted_task>(deleted));
        // The two remainders mix the thread choices: round 0 gives both tasks their own thread,
        // round 1 neither, round 2 only the single run and round 3 only the periodic one.
        int64_t periodic = vora::stask_schedule(1, vora::stask_periodic_at_once, i % 3 == 0,
                                                std::make_unique<counted_task>(deleted));
        test_clock::advance(1);
        // Depending on timing, the cancel comes before, during or after a run; the task must be
        // deleted once in each case.
        vora::stask_cancel(periodic);
        std::lock_guard guard(ids_mutex);
        ids.insert(once);
        ids.insert(periodic);
      }
    });
  }
  for (auto& worker : workers) worker.join();
  // The set drops duplicates, so a repeated id would leave fewer than 640 entries.
  EXPECT_EQ(ids.size(), static_cast<size_t>(2 * kThreads * kPerThread)) << "ids are unique";
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  // Tasks may still be ending after the workers are joined. The deadline uses the steady clock,
  // because the test clock stands still unless a test moves it.
  while (deleted.load() < 2 * kThreads * kPerThread && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(deleted.load(), 2 * kThreads * kPerThread) << "every task ended exactly once";
}

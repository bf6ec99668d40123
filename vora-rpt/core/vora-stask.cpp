#include "vora-rpt/core/vora-stask.h"

#include "vora-rpt/core/vora-exception.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/core/vora-thread.h"
#include "vora-rpt/core/vora-tick.h"

#include <exception>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace vora {
namespace {

struct task_record {
  int64_t time = 0;  // absolute tick (kind 0) or interval
  int kind = 0;
  bool own_thread = false;
  std::unique_ptr<runnable> task;
  int runs = 0;                 // runs under way, scheduled or direct
  bool scheduled_run = false;   // a scheduled run is under way: not in the schedule
  bool cancelled = false;       // ended; deleted when the last run returns
  int64_t next = 0;             // due tick while in the schedule
};

// Everything here is guarded by the global lock.
struct scheduler {
  std::map<int64_t, task_record> tasks;
  std::map<int64_t, std::set<int64_t>> schedule;  // due tick -> ids
  int64_t next_id = 0;                             // ids are never reused
  semaphore* wake = nullptr;
  bool thread_alive = false;

  static scheduler& instance() {
    // Never destroyed: the scheduler thread may outlive the statics at exit.
    static scheduler* state = new scheduler;
    return *state;
  }

  void unschedule(int64_t id, int64_t due) {
    auto slot = schedule.find(due);
    if (slot == schedule.end()) return;
    slot->second.erase(id);
    if (slot->second.empty()) schedule.erase(slot);
  }

  // Removes the record, then deletes its runnable, so that a destructor that
  // schedules or cancels tasks finds the tables consistent.
  void remove(std::map<int64_t, task_record>::iterator record) {
    std::unique_ptr<runnable> task = std::move(record->second.task);
    tasks.erase(record);
    task.reset();
  }

  // The end of one run, under the global lock.
  void end_run(int64_t id, bool scheduled) {
    auto record = tasks.find(id);
    if (record == tasks.end()) return;
    task_record& task = record->second;
    --task.runs;
    if (scheduled) {
      task.scheduled_run = false;
      if (task.kind == stask_once) task.cancelled = true;
    }
    if (task.cancelled) {
      if (task.runs == 0) remove(record);
    } else if (scheduled) {
      task.next = get_tick_count64() + task.time;
      schedule[task.next].insert(id);
    }
  }
};

// Runs the task without any lock held; its exceptions are swallowed.
void run_one(int64_t id, runnable* task) {
  try {
    task->run();
  } catch (...) {
    if (!std::current_exception()) throw;  // _endthread's unwinding goes on
  }
  global_guard hold;
  scheduler::instance().end_run(id, true);
}

class stask_run_thread : public thread {
 public:
  stask_run_thread(int64_t id, runnable* task) : thread(true), id_(id), task_(task) {}
  void run() override {
    run_one(id_, task_);
    scheduler::instance().wake->post();
  }

 private:
  int64_t id_;
  runnable* task_;
};

class stask_thread : public thread {
 public:
  stask_thread() : thread(true) {}
  void run() override;
};

struct due_task {
  int64_t id;
  runnable* task;
  bool own_thread;
};

void start_run(const due_task& due) {
  if (!due.own_thread) {
    run_one(due.id, due.task);
    return;
  }
  auto* runner = new stask_run_thread(due.id, due.task);
  try {
    runner->detach();
  } catch (const exception&) {
    delete runner;  // never started: still ours; run it here instead of losing it
    run_one(due.id, due.task);
  }
}

void stask_thread::run() {
  scheduler& state = scheduler::instance();
  global_guard hold;
  while (!state.tasks.empty()) {
    const int64_t now = get_tick_count64();
    std::vector<due_task> due;
    std::optional<int64_t> wait;
    if (!state.schedule.empty() && state.schedule.begin()->first <= now) {
      for (int64_t id : state.schedule.begin()->second) {
        task_record& task = state.tasks.at(id);
        ++task.runs;
        task.scheduled_run = true;
        due.push_back({id, task.task.get(), task.own_thread});
      }
      state.schedule.erase(state.schedule.begin());
    } else if (!state.schedule.empty()) {
      wait = state.schedule.begin()->first - now;
    }
    global_unlocked running_or_waiting;
    if (!due.empty()) {
      for (const due_task& task : due) start_run(task);
    } else if (wait) {
      state.wake->wait_ms(*wait);
    } else {
      state.wake->wait();
    }
  }
  state.thread_alive = false;
}

}  // namespace

int64_t stask_schedule(int64_t time, int kind, bool own_thread, std::unique_ptr<runnable> task) {
  if (kind != stask_once && kind != stask_periodic && kind != stask_periodic_at_once) {
    throw exception("vora::stask_schedule", 20003, nullptr, "task kind is 0, 1 or 2");
  }
  global_guard hold;
  scheduler& state = scheduler::instance();
  if (state.wake == nullptr) state.wake = new semaphore(0x7fffffff, 0);
  const int64_t id = state.next_id++;
  task_record record;
  record.time = time;
  record.kind = kind;
  record.own_thread = own_thread;
  record.task = std::move(task);
  record.next = kind == stask_once ? time : kind == stask_periodic ? get_tick_count64() + time : 0;
  const int64_t due = record.next;
  state.tasks.emplace(id, std::move(record));
  state.schedule[due].insert(id);
  if (!state.thread_alive) {
    auto* runner = new stask_thread;
    try {
      runner->detach();
    } catch (const exception&) {
      delete runner;
      state.unschedule(id, due);
      state.remove(state.tasks.find(id));
      throw;
    }
    state.thread_alive = true;
  }
  state.wake->post();
  return id;
}

void stask_cancel(int64_t id) {
  global_guard hold;
  scheduler& state = scheduler::instance();
  auto record = state.tasks.find(id);
  if (record == state.tasks.end() || record->second.cancelled) return;
  task_record& task = record->second;
  if (!task.scheduled_run) state.unschedule(id, task.next);
  if (task.runs > 0) {
    task.cancelled = true;  // the end of the run removes it
    return;
  }
  state.remove(record);
  state.wake->post();
}

bool stask_run_now(int64_t id) {
  runnable* task;
  {
    global_guard hold;
    scheduler& state = scheduler::instance();
    auto record = state.tasks.find(id);
    if (record == state.tasks.end() || record->second.cancelled) return false;
    ++record->second.runs;
    task = record->second.task.get();
  }
  struct end_of_run {
    int64_t id;
    ~end_of_run() {
      global_guard hold;
      scheduler::instance().end_run(id, false);
    }
  } finish{id};
  task->run();
  return true;
}

}  // namespace vora

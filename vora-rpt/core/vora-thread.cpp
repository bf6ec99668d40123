#include "vora-rpt/core/vora-thread.h"

#include "vora-rpt/core/vora-crash.h"
#include "vora-rpt/core/vora-exception.h"
#include "vora-rpt/core/vora-log.h"
#include "vora-rpt/core/vora-tick.h"

#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <map>
#include <optional>
#include <vector>

namespace vora {
namespace {

// Started threads by id and their number, under the registry semaphore (a
// leaf lock).
struct thread_registry {
  semaphore guard{1, 1};
  std::map<uint32_t, thread*> threads;
  int live = 0;

  static thread_registry& instance() {
    // Never destroyed: threads may still end while the process exits.
    static thread_registry* registry = new thread_registry;
    return *registry;
  }
};

struct thread_records {
  std::optional<int64_t> deadline;
  std::vector<std::string> context;
};
thread_local thread_records this_thread_records;

void seed_random_from_time() { crt_srand(static_cast<unsigned>(std::time(nullptr))); }

[[noreturn]] void report_uncaught(uint32_t id, const char* kind, const std::string* text) {
  if (text != nullptr) {
    std::fprintf(stderr, "[%u] Uncaught exception: %s\n", id, text->c_str());
    log_channel("Uncaught exception", true).log(std::string(kind) + ": %1%", *text);
  } else {
    std::fprintf(stderr, "[%u] Uncaught exception\n", id);
    log_channel("Uncaught exception", true).log("unknown");
  }
  std::fflush(stderr);
  std::abort();
}

// Inside a catch-all handler: whether the stack is being unwound by
// _endthread (a forced unwind, which is no C++ exception and must go on)
// rather than by a thrown exception.
bool leaving_through_endthread() { return !std::current_exception(); }

std::atomic<void (*)()> exit_callback{nullptr};

}  // namespace

thread::thread(bool auto_delete, const std::string& name, int number)
    : name_(name.empty() ? std::string() : name + ":" + std::to_string(number)),
      auto_delete_(auto_delete) {}

thread::~thread() {
  try {
    lock wait_for_body(done_);
  } catch (...) {
  }
  try {
    lock wait_for_detach(state_);
  } catch (...) {
  }
}

void thread::detach() {
  try {
    lock starting(state_);
    if (started_) throw exception("vora::thread::detach", 24004, nullptr);
    errno = 0;
    if (_beginthread(&thread::entry, 0, this) == static_cast<uintptr_t>(-1)) {
      throw exception("vora::thread::detach", 20001, nullptr, "_beginthread", errno);
    }
    done_.wait();
    {
      thread_registry& registry = thread_registry::instance();
      lock counting(registry.guard);
      ++registry.live;
    }
    started_ = true;
  } catch (const exception& failure) {
    throw exception("vora::thread::detach", 24709, &failure);
  }
}

void thread::synchronize() {
  try {
    lock wait_for_body(done_);
  } catch (const exception& failure) {
    throw exception("vora::thread::synchronize", 24710, &failure);
  }
}

void thread::entry(void* argument) {
  auto* self = static_cast<thread*>(argument);
  const uint32_t id = current_thread_id();
  install_crash_handler();
  seed_random_from_time();
  try {
    bool started;
    {
      lock after_detach(self->state_);
      started = self->started_;
    }
    // A failed detach keeps the object with its creator: leave it alone.
    if (!started) return;
    if (!self->name_.empty()) log_channel("thread", true).log("[%1%] %2%", id, self->name_);
    {
      thread_registry& registry = thread_registry::instance();
      lock registering(registry.guard);
      registry.threads[id] = self;
    }
    try {
      self->run();
    } catch (...) {
      if (leaving_through_endthread()) self->finish_body();
      throw;
    }
    self->finish_body();
  } catch (const exception& failure) {
    const std::string text = failure.description();
    report_uncaught(id, "desc", &text);
  } catch (const std::exception& failure) {
    const std::string text = failure.what();
    report_uncaught(id, "str", &text);
  } catch (...) {
    if (leaving_through_endthread()) throw;
    report_uncaught(id, nullptr, nullptr);
  }
}

// After the body: frees the waiters, deletes a self-deleting object and takes
// the thread out of the registry. Never throws (it runs while unwinding too).
void thread::finish_body() {
  const uint32_t id = current_thread_id();
  const bool auto_delete = auto_delete_;
  try {
    done_.post();
  } catch (...) {
  }
  // From here on a creator that waited may already have destroyed the object.
  if (auto_delete) delete this;
  try {
    thread_registry& registry = thread_registry::instance();
    lock unregistering(registry.guard);
    registry.threads.erase(id);
    --registry.live;
  } catch (...) {
  }
  this_thread_records = thread_records{};
}

void init_thread_registry() {
  seed_random_from_time();
  thread_registry::instance();
}

void set_thread_deadline(int64_t seconds_from_now) {
  this_thread_records.deadline = get_tick_seconds() + seconds_from_now;
}

void clear_thread_deadline() { this_thread_records.deadline.reset(); }

void push_thread_context(const char* operation) {
  this_thread_records.context.emplace_back(operation != nullptr ? operation : "");
}

void pop_thread_context() {
  if (!this_thread_records.context.empty()) this_thread_records.context.pop_back();
}

terminate_thread::terminate_thread() : thread(true) { detach(); }

void terminate_thread::run() {
  std::string name = "VORAEXIT_" + std::to_string(GetCurrentProcessId());
  const DWORD version = GetVersion();
  if ((version & 0x80000000u) == 0 && LOWORD(version) >= 5) name = "Global\\" + name;
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, name.c_str());
  if (event == nullptr) return;
  WaitForSingleObject(event, INFINITE);
  CloseHandle(event);
  if (void (*callback)() = exit_callback.load()) {
    try {
      callback();
    } catch (...) {
      if (leaving_through_endthread()) throw;
    }
  }
}

void start_exit_watch(void (*callback)()) {
  exit_callback.store(callback);
  new terminate_thread();  // deletes itself when done
}

}  // namespace vora

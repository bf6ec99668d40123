// Worker threads: a subclass implements run(), detach() starts it. An
// exception escaping run() is reported and ends the process. Also the exit
// watcher, which calls the application's exit callback when another program
// of the same user sets the event "VORAEXIT_" + process id.
#pragma once

#include "vora-rpt/core/vora-lock.h"

#include <cstdint>
#include <string>

namespace vora {

class thread {
 public:
  // The name is empty, or name + ":" + number when a name is given. A
  // self-deleting (auto_delete) thread deletes itself after its body; its
  // creator must not touch it once detach() has returned.
  explicit thread(bool auto_delete, const std::string& name = std::string(), int number = 0);
  // Waits for a running body and for a detach in progress. A subclass whose
  // body uses the subclass's own members should synchronize() in its own
  // destructor, since those members are gone by the time this one runs.
  virtual ~thread();
  thread(const thread&) = delete;
  thread& operator=(const thread&) = delete;

  virtual void run() = 0;

  // Starts the body on a thread of its own, once: a second call, or a
  // failure to start, raises 24709 (cause 24004 or 20001).
  void detach();
  // Waits until the body has finished (24710 when the wait fails).
  void synchronize();

  const std::string& name() const { return name_; }

 private:
  static void entry(void* self);
  void finish_body();

  std::string name_;
  semaphore state_{1, 1};  // held by detach while it starts the thread
  semaphore done_{1, 1};   // held from a successful start until the body ends
  bool auto_delete_;
  bool started_ = false;
};

// Seeds the caller's random generator and makes sure the thread registry
// exists (it also comes into being on first use; a second call changes
// nothing, so threads already counted stay counted).
void init_thread_registry();

// Per-thread diagnostic records (kept for the calling thread only, dropped
// when it ends): a deadline in tick seconds and a stack of operation names.
void set_thread_deadline(int64_t seconds_from_now);
void clear_thread_deadline();
void push_thread_context(const char* operation);
void pop_thread_context();

// The exit watcher: waits on the named event "Global\VORAEXIT_" + process id
// (without "Global\" before NT 5) and then calls the exit callback once (its
// exceptions are swallowed); it deletes itself afterwards.
class terminate_thread : public thread {
 public:
  terminate_thread();  // starts at once
  void run() override;
};

// Stores the exit callback and starts the exit watcher.
void start_exit_watch(void (*callback)());

}  // namespace vora

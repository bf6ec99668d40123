// Inside the layer: the objects that WaitForSingleObject and
// WaitForMultipleObjects wait on (events, semaphores, threads, ...), and the
// hooks through which named events reach other processes.
#pragma once

#include "platform/kernel/handle_table.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace orx::platform {

// Something a thread can wait for. Every wait in the layer and every change
// of a waitable's state happen under one lock (the wait lock); a change made
// through change_waitables wakes all waiting threads to look again.
class waitable : public kernel_object {
 public:
  // Both are called with the wait lock held. wait_epoch is the pulse epoch
  // when the wait began (see pulse_epoch()).
  // True when a wait that began at wait_epoch would be satisfied now.
  virtual bool signaled(uint64_t wait_epoch) const = 0;
  // Takes what the satisfied wait receives (an auto-reset event resets, a
  // semaphore's count goes down); nothing for threads and manual events.
  virtual void consume(uint64_t wait_epoch) { (void)wait_epoch; }
  // A thread starts or stops waiting on this object.
  virtual void begin_wait() {}
  virtual void end_wait() {}
};

// Runs change under the wait lock, then wakes every waiting thread. Threads
// objects call it when their thread ends, events and semaphores when set.
void change_waitables(const std::function<void()>& change);

// Called with the wait lock held (inside change_waitables): a fresh pulse
// epoch, later than that of every wait that has already begun.
uint64_t next_pulse_epoch();

// The event interface behind an event handle. SetEvent, ResetEvent and
// PulseEvent call these, so an event served by another process can stand
// behind a handle of this one.
class event_object : public waitable {
 public:
  virtual bool set() = 0;
  virtual bool reset() = 0;
  virtual bool pulse() = 0;

  // Kept alive exactly as long as the event (e.g. what serves it to other
  // processes); it must not hold a strong reference back to the event.
  std::shared_ptr<void> attachment;
};

// Cross-process delivery of named events. Both hooks may be null.
struct named_event_hooks {
  // A name unknown in this process: an event that another process serves
  // under that name, or null when there is none.
  std::shared_ptr<event_object> (*open_foreign)(const std::string& name) = nullptr;
  // A named event has just been created in this process; the returned
  // object (may be null) becomes its attachment. Holds the event weakly.
  std::shared_ptr<void> (*created)(const std::string& name,
                                   const std::weak_ptr<event_object>& event) = nullptr;
};

// Installs the hooks (once, before named events are used across processes;
// call it from code that is linked into the program anyway).
void set_named_event_hooks(const named_event_hooks& hooks);

}  // namespace orx::platform

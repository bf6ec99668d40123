// Inside the layer: the objects that WaitForSingleObject and
// WaitForMultipleObjects wait on (events, semaphores, threads, ...), and the
// hooks through which named events reach other processes.
#pragma once

#include "platform/kernel/handle_table.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace orx::platform {

// One thread's wait in progress (defined in sync.cpp).
class waiter;

// The waits a change wakes once it has released its queue's lock, so that
// they do not wake only to find the lock taken; holding them keeps them alive
// until then. Its destructor wakes them.
class wake_list {
 public:
  wake_list() = default;
  ~wake_list();
  wake_list(const wake_list&) = delete;
  wake_list& operator=(const wake_list&) = delete;

  // False when the list is full.
  bool add(const std::shared_ptr<waiter>& entry);

 private:
  // Most objects have one wait at a time; those beyond this room are woken
  // while the lock is still held.
  std::array<std::shared_ptr<waiter>, 4> waiters_;
  size_t count_ = 0;
};

// The lock of one waitable's state (or of several whose state is one, as a
// child process's and its first thread's) and the waits in progress on it.
// A change wakes only these waits; each looks again under the lock.
class wait_queue {
 public:
  // Runs change under the lock, then wakes the waits registered here.
  template <class Change>
  void change(Change&& change) {
    wake_list woken;  // destroyed, waking them, after the lock is released
    std::lock_guard<std::mutex> hold(mutex_);
    change();
    take_waiters(woken);
  }

  // The rest is for the waits in sync.cpp; all but mutex() need the lock held.
  std::mutex& mutex() { return mutex_; }
  void add(const std::shared_ptr<waiter>& entry) { waiters_.push_back(entry); }
  void remove(const std::shared_ptr<waiter>& entry);
  bool has_waiters() const { return !waiters_.empty(); }

 private:
  // Puts the registered waits in the list, or wakes them when it is full.
  void take_waiters(wake_list& woken);

  std::mutex mutex_;
  std::vector<std::shared_ptr<waiter>> waiters_;
};

// Something a thread can wait for. Its state is read and changed under its
// queue's lock; a change made through change_state wakes the waits on it.
class waitable : public kernel_object {
 public:
  // Both are called with the queue's lock held. wait_epoch orders the wait
  // against pulses of events: it is the count of pulses that had begun when
  // the wait began.
  // True when a wait that began at wait_epoch would be satisfied now.
  virtual bool signaled(uint64_t wait_epoch) const = 0;
  // Takes what the satisfied wait receives (an auto-reset event resets, a
  // semaphore's count goes down); nothing for threads and manual events.
  virtual void consume(uint64_t wait_epoch) { (void)wait_epoch; }

  wait_queue& queue() const { return *queue_; }

 protected:
  waitable() : queue_(std::make_shared<wait_queue>()) {}
  // For objects whose state is one: they share the queue.
  explicit waitable(std::shared_ptr<wait_queue> shared) : queue_(std::move(shared)) {}

  template <class Change>
  void change_state(Change&& change) {
    queue_->change(std::forward<Change>(change));
  }

 private:
  const std::shared_ptr<wait_queue> queue_;
};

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

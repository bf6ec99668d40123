// Critical sections with a scoped holder, counting semaphores with timed
// waits, the semaphore-based scoped lock, and the process-wide global lock.
#pragma once

#include <windows.h>

#include <cstdint>

namespace vora {

void cs_init(CRITICAL_SECTION* section);
void cs_delete(CRITICAL_SECTION* section);

// Enters the section for the holder's lifetime.
class cs_guard {
 public:
  explicit cs_guard(CRITICAL_SECTION* section);
  ~cs_guard();
  cs_guard(const cs_guard&) = delete;
  cs_guard& operator=(const cs_guard&) = delete;

 private:
  CRITICAL_SECTION* section_;
};

// The caller's system thread id.
uint32_t current_thread_id();

// A counting semaphore. Failures of the system calls are vora::exception
// 24701/24704/24705/24706, each with the 24003 system error as its cause.
class semaphore {
 public:
  semaphore(int32_t maximum_count, int32_t initial_count);
  virtual ~semaphore();
  semaphore(const semaphore&) = delete;
  semaphore& operator=(const semaphore&) = delete;

  // Waits at most that many seconds; false on time-out.
  virtual bool wait_s(int64_t seconds);
  // Waits without limit.
  virtual void wait();
  // Adds one to the count; a semaphore at its maximum fails (24706).
  virtual void post();
  // Waits at most that many milliseconds (0xFFFFFFFE at most: longer waits
  // are cut to that, never wrapped); false on time-out.
  virtual bool wait_ms(int64_t milliseconds);

 private:
  HANDLE handle_;
};

// Holds a semaphore of count one as a mutex (not recursive): waits on
// construction (a failure becomes 24707), posts on destruction.
class lock {
 public:
  explicit lock(semaphore& guarded);
  explicit lock(semaphore* guarded) : lock(*guarded) {}
  virtual ~lock();
  lock(const lock&) = delete;
  lock& operator=(const lock&) = delete;

 private:
  semaphore* semaphore_;
};

// Creates the global lock and installs its lock and unlock callbacks, once;
// later calls change nothing.
void global_lock();
// The installed callbacks: enter and leave the global critical section.
void global_lock_enter();
void global_lock_leave();
// Take and release the global lock through its callbacks. The lock is
// recursive. Taking it before global_lock() ran creates it first, so it also
// works from static initialisers.
void global_lock_take();
void global_unlock();
// True when the calling thread holds the global lock (at any depth): such a
// thread must not wait for another thread that may want the lock.
bool global_lock_held_here();

// Holds the global lock for a scope.
class global_guard {
 public:
  global_guard() { global_lock_take(); }
  ~global_guard() { global_unlock(); }
  global_guard(const global_guard&) = delete;
  global_guard& operator=(const global_guard&) = delete;
};

// Lets the global lock go for a scope (a wait that others must be able to
// end meanwhile) and takes it back when the scope ends, also by an exception.
class global_unlocked {
 public:
  global_unlocked() { global_unlock(); }
  ~global_unlocked() { global_lock_take(); }
  global_unlocked(const global_unlocked&) = delete;
  global_unlocked& operator=(const global_unlocked&) = delete;
};

}  // namespace vora

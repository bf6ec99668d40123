/*
 * Wraps Win32 critical sections and semaphores in classes and runs one process-wide lock. A failed
 * semaphore call is captured by system_failure and thrown as the cause of a more specific
 * exception. The global lock is created on first use by global_lock, which publishes the section
 * and two callbacks; global_lock_take and global_unlock go through those callbacks to
 * global_lock_enter and global_lock_leave, which also keep a per-thread depth. Each take needs one
 * unlock on the same thread.
 */
#include "vora-rpt/core/vora-lock.h"

#include "vora-rpt/core/vora-exception.h"

#include <atomic>
#include <mutex>

namespace vora {
namespace {

// 24003 for the failed system call, with the thread's last error.
exception system_failure(const char* where, const char* call) {
  const DWORD error = GetLastError();
  const std::string text = system_error_text();
  return exception(where, 24003, nullptr, text, call, static_cast<int>(error));
}

// Longest finite wait: INFINITE itself would mean no limit.
constexpr int64_t longest_wait_ms = 0xFFFFFFFE;

DWORD wait_milliseconds(int64_t milliseconds) {
  if (milliseconds <= 0) return 0;
  // Without this cut the cast would wrap: 5000000000 would become 705032704 instead of 4294967294.
  if (milliseconds > longest_wait_ms) return static_cast<DWORD>(longest_wait_ms);
  return static_cast<DWORD>(milliseconds);
}

}  // namespace

void cs_init(CRITICAL_SECTION* section) { InitializeCriticalSection(section); }

void cs_delete(CRITICAL_SECTION* section) { DeleteCriticalSection(section); }

cs_guard::cs_guard(CRITICAL_SECTION* section) : section_(section) {
  EnterCriticalSection(section_);
}

cs_guard::~cs_guard() {
  try {
    LeaveCriticalSection(section_);
  } catch (...) {
  }
}

uint32_t current_thread_id() { return GetCurrentThreadId(); }

// CreateSemaphoreA takes the initial count first, the reverse of this constructor.
semaphore::semaphore(int32_t maximum_count, int32_t initial_count)
    : handle_(CreateSemaphoreA(nullptr, initial_count, maximum_count, nullptr)) {
  if (handle_ == nullptr) {
    const exception cause = system_failure("semaphore::semaphore", "CreateSempahore");
    throw exception("semaphore::semaphore", 24701, &cause);
  }
}

semaphore::~semaphore() { CloseHandle(handle_); }

bool semaphore::wait_s(int64_t seconds) {
  // Saturate instead of overflowing; wait_ms cuts the value further.
  const int64_t limit = INT64_MAX / 1000;
  return wait_ms(seconds > limit ? INT64_MAX : seconds * 1000);
}

void semaphore::wait() {
  if (WaitForSingleObject(handle_, INFINITE) == WAIT_FAILED) {
    const exception cause = system_failure("vora::semaphore::wait", "WaitForSingleObject");
    throw exception("vora::semaphore::wait", 24705, &cause);
  }
}

void semaphore::post() {
  // Fails when the count is already at its maximum, so a post without a matching wait can raise.
  if (!ReleaseSemaphore(handle_, 1, nullptr)) {
    const exception cause = system_failure("semaphore::post", "ReleaseSemaphore");
    throw exception("semaphore::post", 24706, &cause);
  }
}

bool semaphore::wait_ms(int64_t milliseconds) {
  const DWORD timeout = wait_milliseconds(milliseconds);
  const DWORD result = WaitForSingleObject(handle_, timeout);
  if (result == WAIT_FAILED) {
    const exception cause =
        system_failure("vora::semaphore::wait(uint,uint)", "WaitForSingleObject");
    // The timeout is reported as seconds and microseconds: 1500 ms gives 1 and 500000.
    throw exception("vora::semaphore::wait_ms(uint,uint)", 24704, &cause,
                    static_cast<int>(timeout / 1000), static_cast<int>(timeout % 1000 * 1000));
  }
  return result != WAIT_TIMEOUT;
}

lock::lock(semaphore& guarded) : semaphore_(&guarded) {
  // If the wait fails the constructor throws and the destructor does not run, so no count is
  // posted that was not taken.
  try {
    semaphore_->wait();
  } catch (const exception& failure) {
    throw exception("vora::lock::lock", 24707, &failure);
  }
}

lock::~lock() {
  try {
    semaphore_->post();
  } catch (...) {
  }
}

namespace {

// The global lock's cells. Constant-initialised, never destroyed: usable from
// any static initialiser and during exit.
std::atomic<CRITICAL_SECTION*> global_section{nullptr};
std::atomic<void (*)()> lock_callback{nullptr};
std::atomic<void (*)()> unlock_callback{nullptr};
std::mutex global_setup;

CRITICAL_SECTION* section_or_create() {
  CRITICAL_SECTION* section = global_section.load(std::memory_order_acquire);
  if (section != nullptr) return section;
  global_lock();
  return global_section.load(std::memory_order_acquire);
}

}  // namespace

void global_lock() {
  std::lock_guard<std::mutex> hold(global_setup);
  // Makes repeated and concurrent calls harmless: under the mutex, only the first finds all three
  // cells empty.
  if (global_section.load() != nullptr || lock_callback.load() != nullptr ||
      unlock_callback.load() != nullptr) {
    return;
  }
  auto* section = new CRITICAL_SECTION;
  InitializeCriticalSection(section);
  // The section is initialised before it is published, and published before the callbacks, so a
  // thread that loads a callback with acquire also sees a usable section.
  global_section.store(section, std::memory_order_release);
  lock_callback.store(&global_lock_enter, std::memory_order_release);
  unlock_callback.store(&global_lock_leave, std::memory_order_release);
}

namespace {
// How deep the calling thread holds the global lock.
thread_local int global_depth = 0;
}  // namespace

void global_lock_enter() {
  EnterCriticalSection(section_or_create());
  // Counted only after entering. The section is re-entrant, so a nested take makes the depth 2 and
  // needs two leaves.
  ++global_depth;
}

void global_lock_leave() {
  --global_depth;
  LeaveCriticalSection(section_or_create());
}

bool global_lock_held_here() { return global_depth > 0; }

void global_lock_take() {
  void (*callback)() = lock_callback.load(std::memory_order_acquire);
  if (callback == nullptr) {
    global_lock();
    callback = lock_callback.load(std::memory_order_acquire);
  }
  callback();
}

void global_unlock() {
  void (*callback)() = unlock_callback.load(std::memory_order_acquire);
  // The callback is null until global_lock has run, and an unlock before that does nothing.
  if (callback != nullptr) callback();
}

}  // namespace vora

// Handles, critical sections, semaphores, events, waits and interlocked
// operations of KERNEL32.
#include <windows.h>

#include "platform/kernel/handle_table.h"
#include "platform/kernel/sync_internal.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace orx::platform {

// One thread's wait, registered with the queue of each object it waits on
// while it sleeps. A change of one of them wakes it to look again.
class waiter {
 public:
  void wake() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      woken_ = true;
    }
    woken_changed_.notify_one();
  }

  // Until woken (true) or past the deadline (false); takes the wake. Called
  // without any queue's lock.
  bool sleep(const std::optional<std::chrono::steady_clock::time_point>& deadline) {
    std::unique_lock<std::mutex> hold(mutex_);
    bool woken = true;
    if (deadline) {
      woken = woken_changed_.wait_until(hold, *deadline, [this] { return woken_; });
    } else {
      woken_changed_.wait(hold, [this] { return woken_; });
    }
    woken_ = false;
    return woken;
  }

 private:
  std::mutex mutex_;
  std::condition_variable woken_changed_;
  bool woken_ = false;
};

wake_list::~wake_list() {
  for (size_t i = 0; i < count_; ++i) waiters_[i]->wake();
}

bool wake_list::add(const std::shared_ptr<waiter>& entry) {
  if (count_ == waiters_.size()) return false;
  waiters_[count_++] = entry;
  return true;
}

void wait_queue::remove(const std::shared_ptr<waiter>& entry) { std::erase(waiters_, entry); }

void wait_queue::take_waiters(wake_list& woken) {
  for (const auto& entry : waiters_) {
    if (!woken.add(entry)) entry->wake();
  }
}

namespace {

// Pulses of events so far. A wait reads it when it begins, with its
// objects' locks held, and a pulse takes the next value under its event's
// lock: a pulse reaches exactly the waits on its event that began before it.
std::atomic<uint64_t> pulses{0};

class local_event final : public event_object {
 public:
  local_event(bool manual_reset, bool initial_state)
      : manual_reset_(manual_reset), state_(initial_state) {}

  bool signaled(uint64_t wait_epoch) const override {
    if (state_) return true;
    // A pulse reaches the waits that had begun before it.
    return pulse_epoch_ > wait_epoch && (manual_reset_ || pulse_releases_ > 0);
  }
  void consume(uint64_t wait_epoch) override {
    if (manual_reset_) return;
    if (state_) {
      state_ = false;
    } else if (pulse_epoch_ > wait_epoch && pulse_releases_ > 0) {
      --pulse_releases_;
    }
  }
  bool set() override {
    change_state([this] { state_ = true; });
    return true;
  }
  bool reset() override {
    // Nothing becomes signalled: no wait needs to look again.
    std::lock_guard<std::mutex> hold(queue().mutex());
    state_ = false;
    return true;
  }
  bool pulse() override {
    change_state([this] {
      pulse_epoch_ = pulses.fetch_add(1) + 1;
      // Auto reset: one of the threads waiting now; manual: all of them.
      pulse_releases_ = queue().has_waiters() ? 1 : 0;
      state_ = false;
    });
    return true;
  }

 private:
  const bool manual_reset_;
  bool state_;
  uint64_t pulse_epoch_ = 0;
  int pulse_releases_ = 0;
};

class semaphore_object final : public waitable {
 public:
  semaphore_object(LONG initial, LONG maximum) : count_(initial), maximum_(maximum) {}

  bool signaled(uint64_t) const override { return count_ > 0; }
  void consume(uint64_t) override { --count_; }

  // False (count unchanged) when the count would pass the maximum.
  bool release(LONG release_count, LONG* previous) {
    bool released = false;
    change_state([&] {
      if (static_cast<int64_t>(count_) + release_count > maximum_) return;
      if (previous != nullptr) *previous = count_;
      count_ += release_count;
      released = true;
    });
    return released;
  }

 private:
  LONG count_;
  const LONG maximum_;
};

// Named events and semaphores of this process, by name.
class name_space {
 public:
  static name_space& instance() {
    static name_space* names = new name_space;
    return *names;
  }

  std::shared_ptr<kernel_object> find(const std::string& name) {
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = objects_.find(name);
    return it == objects_.end() ? nullptr : it->second.lock();
  }

  // Registers object under name unless a live object holds it already; then
  // returns that one instead.
  std::shared_ptr<kernel_object> insert(const std::string& name,
                                        const std::shared_ptr<kernel_object>& object) {
    std::shared_ptr<kernel_object> existing;
    std::lock_guard<std::mutex> hold(mutex_);
    std::erase_if(objects_, [](const auto& entry) { return entry.second.expired(); });
    auto [it, inserted] = objects_.emplace(name, object);
    if (!inserted) existing = it->second.lock();
    return existing;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::weak_ptr<kernel_object>> objects_;
};

std::mutex hooks_mutex;
named_event_hooks installed_hooks;

named_event_hooks current_hooks() {
  std::lock_guard<std::mutex> hold(hooks_mutex);
  return installed_hooks;
}

std::shared_ptr<waitable> waitable_of(HANDLE handle) { return object_of<waitable>(handle); }

std::shared_ptr<event_object> event_of(HANDLE handle) { return object_of<event_object>(handle); }

// The queues of a wait's objects, each once, locked in address order so that
// waits sharing objects never take their locks in opposite orders.
class queue_locks {
 public:
  explicit queue_locks(std::span<const std::shared_ptr<waitable>> objects) {
    for (const auto& object : objects) queues_[count_++] = &object->queue();
    std::sort(queues_.begin(), queues_.begin() + count_, std::less<>());
    count_ = static_cast<size_t>(std::unique(queues_.begin(), queues_.begin() + count_) - queues_.begin());
  }

  void lock() {
    for (size_t i = 0; i < count_; ++i) queues_[i]->mutex().lock();
  }
  void unlock() {
    for (size_t i = count_; i-- > 0;) queues_[i]->mutex().unlock();
  }
  // With the locks held.
  void add(const std::shared_ptr<waiter>& entry) {
    for (size_t i = 0; i < count_; ++i) queues_[i]->add(entry);
  }
  void remove(const std::shared_ptr<waiter>& entry) {
    for (size_t i = 0; i < count_; ++i) queues_[i]->remove(entry);
  }

 private:
  std::array<wait_queue*, MAXIMUM_WAIT_OBJECTS> queues_{};
  size_t count_ = 0;
};

// With the objects' locks held: takes what satisfies the wait, if anything
// does; the index of the object taken (all: 0).
std::optional<DWORD> take(std::span<const std::shared_ptr<waitable>> objects, bool wait_all,
                          uint64_t epoch) {
  if (wait_all) {
    for (const auto& object : objects) {
      if (!object->signaled(epoch)) return std::nullopt;
    }
    for (const auto& object : objects) object->consume(epoch);
    return WAIT_OBJECT_0;
  }
  for (size_t i = 0; i < objects.size(); ++i) {
    if (objects[i]->signaled(epoch)) {
      objects[i]->consume(epoch);
      return WAIT_OBJECT_0 + static_cast<DWORD>(i);
    }
  }
  return std::nullopt;
}

// Waits on the objects; the index of the one taken (all: 0), WAIT_TIMEOUT.
DWORD wait_for(std::span<const std::shared_ptr<waitable>> objects, bool wait_all,
               DWORD milliseconds) {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (milliseconds != INFINITE) {
    deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  }
  queue_locks queues(objects);
  std::unique_lock<queue_locks> hold(queues);
  const uint64_t epoch = pulses.load();
  std::optional<DWORD> result = take(objects, wait_all, epoch);
  if (result || milliseconds == 0) return result.value_or(WAIT_TIMEOUT);
  // From here on every change of one of the objects wakes this wait. Shared:
  // a change may still hold it to wake it when the wait has ended.
  const auto self = std::make_shared<waiter>();
  queues.add(self);
  bool timed_out = false;
  while (!result && !timed_out) {
    hold.unlock();
    timed_out = !self->sleep(deadline);
    hold.lock();
    result = take(objects, wait_all, epoch);  // after a time-out: one last look
  }
  queues.remove(self);
  return result.value_or(WAIT_TIMEOUT);
}

std::string name_of(LPCSTR name) { return name != nullptr ? std::string(name) : std::string(); }

}  // namespace

void set_named_event_hooks(const named_event_hooks& hooks) {
  std::lock_guard<std::mutex> hold(hooks_mutex);
  installed_hooks = hooks;
}

}  // namespace orx::platform

using namespace orx::platform;

BOOL WINAPI CloseHandle(HANDLE object) {
  // The object itself goes when its last user lets go, outside the table.
  std::shared_ptr<kernel_object> removed = handle_table::instance().remove(handle_number(object));
  if (!removed) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

// --- critical sections ----------------------------------------------------------

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION section) {
  section->implementation = new std::recursive_mutex;
}

static std::recursive_mutex& mutex_of(LPCRITICAL_SECTION section) {
  return *static_cast<std::recursive_mutex*>(section->implementation);
}

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION section) { mutex_of(section).lock(); }

BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION section) {
  return mutex_of(section).try_lock() ? TRUE : FALSE;
}

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION section) { mutex_of(section).unlock(); }

void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION section) {
  delete static_cast<std::recursive_mutex*>(section->implementation);
  section->implementation = nullptr;
}

// --- waits ------------------------------------------------------------------------

DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  std::shared_ptr<waitable> target = waitable_of(object);
  if (!target) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return wait_for(std::span(&target, 1), false, milliseconds);
}

DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL wait_all,
                                    DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || objects == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<waitable>> targets;
  for (DWORD i = 0; i < count; ++i) {
    std::shared_ptr<waitable> target = waitable_of(objects[i]);
    if (!target) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    if (wait_all) {
      // Waiting for all of a list that names one object twice is refused.
      for (const auto& earlier : targets) {
        if (earlier == target) {
          SetLastError(ERROR_INVALID_PARAMETER);
          return WAIT_FAILED;
        }
      }
    }
    targets.push_back(std::move(target));
  }
  return wait_for(targets, wait_all != FALSE, milliseconds);
}

// --- semaphores -------------------------------------------------------------------

HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG initial_count, LONG maximum_count,
                               LPCSTR name) {
  if (maximum_count <= 0 || initial_count < 0 || initial_count > maximum_count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto semaphore = std::make_shared<semaphore_object>(initial_count, maximum_count);
  const std::string key = name_of(name);
  if (!key.empty()) {
    std::shared_ptr<kernel_object> existing = name_space::instance().insert(key, semaphore);
    if (existing) {
      if (!std::dynamic_pointer_cast<semaphore_object>(existing)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
      }
      HANDLE handle = add_handle<HANDLE>(existing);
      SetLastError(ERROR_ALREADY_EXISTS);
      return handle;
    }
  }
  HANDLE handle = add_handle<HANDLE>(semaphore);
  SetLastError(ERROR_SUCCESS);
  return handle;
}

BOOL WINAPI ReleaseSemaphore(HANDLE semaphore, LONG release_count, LPLONG previous_count) {
  std::shared_ptr<semaphore_object> target = object_of<semaphore_object>(semaphore);
  if (!target) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (release_count <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!target->release(release_count, previous_count)) {
    SetLastError(ERROR_TOO_MANY_POSTS);
    return FALSE;
  }
  return TRUE;
}

// --- events -----------------------------------------------------------------------

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state,
                           LPCSTR name) {
  const std::string key = name_of(name);
  auto open_existing = [](const std::shared_ptr<kernel_object>& existing) -> HANDLE {
    if (!std::dynamic_pointer_cast<event_object>(existing)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    HANDLE handle = add_handle<HANDLE>(existing);
    SetLastError(ERROR_ALREADY_EXISTS);
    return handle;
  };
  const named_event_hooks hooks = current_hooks();
  if (!key.empty()) {
    if (std::shared_ptr<kernel_object> existing = name_space::instance().find(key)) {
      return open_existing(existing);
    }
    if (hooks.open_foreign != nullptr) {
      if (std::shared_ptr<event_object> foreign = hooks.open_foreign(key)) {
        return open_existing(foreign);
      }
    }
  }
  auto event = std::make_shared<local_event>(manual_reset != FALSE, initial_state != FALSE);
  if (!key.empty()) {
    if (std::shared_ptr<kernel_object> existing = name_space::instance().insert(key, event)) {
      return open_existing(existing);
    }
    if (hooks.created != nullptr) {
      event->attachment = hooks.created(key, std::weak_ptr<event_object>(event));
    }
  }
  HANDLE handle = add_handle<HANDLE>(event);
  SetLastError(ERROR_SUCCESS);
  return handle;
}

HANDLE WINAPI OpenEventA(DWORD, BOOL, LPCSTR name) {
  const std::string key = name_of(name);
  if (key.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::shared_ptr<kernel_object> existing = name_space::instance().find(key);
  if (!existing) {
    const named_event_hooks hooks = current_hooks();
    if (hooks.open_foreign != nullptr) existing = hooks.open_foreign(key);
  }
  if (!existing) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  if (!std::dynamic_pointer_cast<event_object>(existing)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return add_handle<HANDLE>(existing);
}

template <class Operation>
static BOOL with_event(HANDLE handle, Operation operation) {
  std::shared_ptr<event_object> event = event_of(handle);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return operation(*event) ? TRUE : FALSE;
}

BOOL WINAPI SetEvent(HANDLE event) {
  return with_event(event, [](event_object& e) { return e.set(); });
}

BOOL WINAPI ResetEvent(HANDLE event) {
  return with_event(event, [](event_object& e) { return e.reset(); });
}

BOOL WINAPI PulseEvent(HANDLE event) {
  return with_event(event, [](event_object& e) { return e.pulse(); });
}

// --- interlocked operations -------------------------------------------------------

LONG WINAPI InterlockedIncrement(LONG volatile* value) {
  return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST);
}

LONG WINAPI InterlockedDecrement(LONG volatile* value) {
  return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST);
}

LONG WINAPI InterlockedExchange(LONG volatile* target, LONG value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

LONG WINAPI InterlockedCompareExchange(LONG volatile* destination, LONG exchange, LONG comparand) {
  __atomic_compare_exchange_n(destination, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
  return comparand;  // the value found
}

LONG WINAPI InterlockedExchangeAdd(LONG volatile* addend, LONG value) {
  return __atomic_fetch_add(addend, value, __ATOMIC_SEQ_CST);
}

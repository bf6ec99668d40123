// Handles, critical sections, semaphores, events, waits and interlocked
// operations of KERNEL32.
#include <windows.h>

#include "platform/kernel/handle_table.h"
#include "platform/kernel/sync_internal.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace orx::platform {
namespace {

// The one lock of all waits and waitable state changes, and its wake-up.
// Constructed on first use and never destroyed: threads may still wait or
// signal while static objects are being torn down.
struct wait_hub {
  std::mutex mutex;
  std::condition_variable changed;
  uint64_t epoch = 0;

  static wait_hub& instance() {
    static wait_hub* hub = new wait_hub;
    return *hub;
  }
};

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
  void begin_wait() override { ++waiting_; }
  void end_wait() override { --waiting_; }

  bool set() override {
    change_waitables([this] { state_ = true; });
    return true;
  }
  bool reset() override {
    change_waitables([this] { state_ = false; });
    return true;
  }
  bool pulse() override {
    change_waitables([this] {
      pulse_epoch_ = next_pulse_epoch();
      // Auto reset: one of the threads waiting now; manual: all of them.
      pulse_releases_ = waiting_ > 0 ? 1 : 0;
      state_ = false;
    });
    return true;
  }

 private:
  const bool manual_reset_;
  bool state_;
  int waiting_ = 0;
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
    change_waitables([&] {
      if (static_cast<int64_t>(count_) + release_count <= maximum_) {
        if (previous != nullptr) *previous = count_;
        count_ += release_count;
        released = true;
      }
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

// Waits on the objects; the index of the one taken (all: 0), WAIT_TIMEOUT.
DWORD wait_for(const std::vector<std::shared_ptr<waitable>>& objects, bool wait_all,
               DWORD milliseconds) {
  wait_hub& hub = wait_hub::instance();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  std::unique_lock<std::mutex> hold(hub.mutex);
  const uint64_t epoch = hub.epoch;
  for (const auto& object : objects) object->begin_wait();
  std::optional<DWORD> result;
  bool timed_out = false;
  while (!result) {
    if (wait_all) {
      bool all = true;
      for (const auto& object : objects) all = all && object->signaled(epoch);
      if (all) {
        for (const auto& object : objects) object->consume(epoch);
        result = WAIT_OBJECT_0;
      }
    } else {
      for (size_t i = 0; i < objects.size(); ++i) {
        if (objects[i]->signaled(epoch)) {
          objects[i]->consume(epoch);
          result = WAIT_OBJECT_0 + static_cast<DWORD>(i);
          break;
        }
      }
    }
    if (result) break;
    if (timed_out || milliseconds == 0) {
      result = WAIT_TIMEOUT;
    } else if (milliseconds == INFINITE) {
      hub.changed.wait(hold);
    } else if (hub.changed.wait_until(hold, deadline) == std::cv_status::timeout) {
      timed_out = true;  // one last look before giving up
    }
  }
  for (const auto& object : objects) object->end_wait();
  return *result;
}

std::string name_of(LPCSTR name) { return name != nullptr ? std::string(name) : std::string(); }

}  // namespace

void change_waitables(const std::function<void()>& change) {
  wait_hub& hub = wait_hub::instance();
  {
    std::lock_guard<std::mutex> hold(hub.mutex);
    change();
  }
  hub.changed.notify_all();
}

uint64_t next_pulse_epoch() { return ++wait_hub::instance().epoch; }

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
  return wait_for({target}, false, milliseconds);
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

// Threads on POSIX threads. Every thread the layer starts has a thread object
// in the handle table that becomes signalled when the thread has ended;
// _beginthread's handle is closed by the layer at that point, CreateThread's
// belongs to the caller.

#include "platform/kernel/handle_table.h"
#include "platform/kernel/named_event.h"
#include "platform/kernel/thread_internal.h"

#include <windows.h>

#include <cerrno>
#include <functional>
#include <memory>

#include <pthread.h>
#include <unistd.h>

namespace orx::platform {
namespace {

// Named events reach other processes wherever the layer's threads are linked,
// that is in every program and test of the layer that uses threads or ids.
const bool named_events_installed = install_named_event_hooks();

struct start_record {
  std::function<void()> body;
  std::shared_ptr<thread_object> object;
  uintptr_t handle_to_close = 0;  // _beginthread's handle, closed at the end
};

// Marks the thread ended however it leaves (return or _endthread's unwinding).
class end_of_thread {
 public:
  explicit end_of_thread(start_record& record) : record_(record) {}
  ~end_of_thread() {
    record_.object->finish();
    if (record_.handle_to_close != 0) handle_table::instance().remove(record_.handle_to_close);
  }
 private:
  start_record& record_;
};

void* thread_start(void* argument) {
  std::unique_ptr<start_record> record(static_cast<start_record*>(argument));
  record->object->set_id(GetCurrentThreadId());
  end_of_thread end(*record);
  record->body();
  return nullptr;
}

// Starts the thread; 0 or an errno value.
int start_thread(std::unique_ptr<start_record> record, size_t stack_size) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return EAGAIN;
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  if (stack_size != 0) {
    size_t minimum = static_cast<size_t>(PTHREAD_STACK_MIN);
    size_t size = stack_size < minimum ? minimum : stack_size;
    if (pthread_attr_setstacksize(&attributes, size) != 0) {
      pthread_attr_destroy(&attributes);
      return EINVAL;
    }
  }
  pthread_t thread;
  int failure = pthread_create(&thread, &attributes, thread_start, record.get());
  pthread_attr_destroy(&attributes);
  if (failure == 0) record.release();  // the thread owns it now
  return failure;
}

}  // namespace

void thread_object::set_id(DWORD id) {
  {
    std::lock_guard guard(mutex_);
    id_ = id;
  }
  changed_.notify_all();
}

DWORD thread_object::wait_for_id() {
  std::unique_lock guard(mutex_);
  changed_.wait(guard, [this] { return id_ != 0; });
  return id_;
}

bool thread_object::signaled(uint64_t) const { return ended_; }

void thread_object::finish() {
  change_state([this] { ended_ = true; });
}

}  // namespace orx::platform

using orx::platform::handle_table;
using orx::platform::start_record;
using orx::platform::thread_object;

uintptr_t __cdecl _beginthread(void(__cdecl* start)(void*), unsigned stack_size, void* argument) {
  if (start == nullptr) {
    errno = EINVAL;
    return static_cast<uintptr_t>(-1);
  }
  auto record = std::make_unique<start_record>();
  record->object = std::make_shared<thread_object>();
  record->body = [start, argument] { start(argument); };
  uintptr_t handle = handle_table::instance().add(record->object);
  record->handle_to_close = handle;
  int failure = orx::platform::start_thread(std::move(record), stack_size);
  if (failure != 0) {
    handle_table::instance().remove(handle);
    errno = failure;
    return static_cast<uintptr_t>(-1);
  }
  return handle;
}

void __cdecl _endthread() { pthread_exit(nullptr); }

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stack_size, LPTHREAD_START_ROUTINE start,
                           LPVOID parameter, DWORD flags, LPDWORD thread_id) {
  if (start == nullptr || flags != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto record = std::make_unique<start_record>();
  auto object = std::make_shared<thread_object>();
  record->object = object;
  record->body = [start, parameter] { start(parameter); };
  HANDLE handle = orx::platform::add_handle<HANDLE>(object);
  int failure = orx::platform::start_thread(std::move(record), stack_size);
  if (failure != 0) {
    handle_table::instance().remove(orx::platform::handle_number(handle));
    SetLastError(failure == EINVAL ? ERROR_INVALID_PARAMETER : ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (thread_id != nullptr) *thread_id = object->wait_for_id();
  return handle;
}

// Not cached per thread: a forked child's thread has an id of its own.
DWORD WINAPI GetCurrentThreadId() { return static_cast<DWORD>(gettid()); }

DWORD WINAPI GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

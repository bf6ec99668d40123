// SetConsoleCtrlHandler over POSIX signals, and the process error mode.
// The signal handler only writes the signal's number into a pipe; a thread
// of the layer reads it and runs the handlers, so they may take locks and
// post messages like any other code.
#include <windows.h>

#include "platform/kernel/unique_fd.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace orx::platform {
namespace {

struct console_control {
  std::mutex mutex;
  std::vector<PHANDLER_ROUTINE> handlers;  // in the order added
  bool ignore_ctrl_c = false;
  unique_fd read_end, write_end;
  bool started = false;
};

// Never destroyed: a signal may come while the process ends.
console_control& control() {
  static console_control* instance = new console_control;
  return *instance;
}

std::atomic<int> signal_pipe{-1};

void on_signal(int number) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(number);
  if (int fd = signal_pipe.load(std::memory_order_relaxed); fd >= 0) (void)!::write(fd, &byte, 1);
  errno = saved;
}

DWORD event_of(int number) {
  switch (number) {
    case SIGINT:
      return CTRL_C_EVENT;
    case SIGHUP:
      return CTRL_LOGOFF_EVENT;
    default:
      return CTRL_SHUTDOWN_EVENT;
  }
}

void deliver(int number) {
  const DWORD event = event_of(number);
  std::vector<PHANDLER_ROUTINE> handlers;
  bool ignore = false;
  {
    console_control& c = control();
    std::lock_guard guard(c.mutex);
    handlers = c.handlers;
    ignore = c.ignore_ctrl_c;
  }
  if (event == CTRL_C_EVENT && ignore) return;
  for (auto it = handlers.rbegin(); it != handlers.rend(); ++it)
    if ((*it)(event)) return;
  if (event == CTRL_C_EVENT) {
    ::signal(SIGINT, SIG_DFL);
    ::raise(SIGINT);
  }
}

void dispatch(int read_fd) {
  for (;;) {
    unsigned char byte = 0;
    ssize_t got = ::read(read_fd, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    deliver(byte);
  }
}

// The pipe, the thread and the signal handlers, on the first handler added.
bool start_locked(console_control& c) {
  if (c.started) return true;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  c.read_end.reset(ends[0]);
  c.write_end.reset(ends[1]);
  // A burst of signals must never block the signal handler.
  ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
  signal_pipe.store(ends[1]);
  std::thread(dispatch, ends[0]).detach();
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int number : {SIGINT, SIGHUP, SIGTERM}) ::sigaction(number, &action, nullptr);
  c.started = true;
  return true;
}

std::atomic<UINT> error_mode{0};

}  // namespace
}  // namespace orx::platform

using namespace orx::platform;

BOOL WINAPI SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
  console_control& c = control();
  std::lock_guard guard(c.mutex);
  if (!handler) {
    c.ignore_ctrl_c = add != FALSE;
    return start_locked(c) ? TRUE : FALSE;
  }
  if (add) {
    if (!start_locked(c)) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return FALSE;
    }
    c.handlers.push_back(handler);
    return TRUE;
  }
  for (auto it = c.handlers.rbegin(); it != c.handlers.rend(); ++it) {
    if (*it == handler) {
      c.handlers.erase(std::next(it).base());
      return TRUE;
    }
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

UINT WINAPI SetErrorMode(UINT mode) { return error_mode.exchange(mode); }

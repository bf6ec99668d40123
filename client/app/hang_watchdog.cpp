/*
 * Runs a thread that compares the GUI thread's last heartbeat with the tick counter every 5 s,
 * posts WM_CLOSE to that thread once the age reaches 20 s and ends the process at 25 s. The
 * heartbeat is the only changing state the two threads share, and it is atomic, so neither waits
 * for the other.
 */
#include "client/app/hang_watchdog.h"

#include <windows.h>

#include "client/app/start_up.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

// The end limit is tested first, since an age past it also passes the close limit. A beat at
// 0xFFFFFF00 judged at 0x100 is 512 ms old, so a wrap reads as wait.
hang_watchdog::verdict hang_watchdog::judge(uint32_t now, uint32_t last_beat) {
  const uint32_t age = now - last_beat;
  if (age >= end_after_ms) return verdict::end;
  if (age >= close_after_ms) return verdict::close;
  return verdict::wait;
}

hang_watchdog* hang_watchdog::start() {
  auto* watchdog = new hang_watchdog;
  watchdog->detach();
  return watchdog;
}

hang_watchdog::hang_watchdog() : vora::thread(true), gui_thread_(GetCurrentThreadId()), heartbeat_(GetTickCount()) {}

void hang_watchdog::heartbeat() { heartbeat_.store(GetTickCount()); }

void hang_watchdog::run() {
  for (;;) {
    const uint32_t now = GetTickCount();
    const uint32_t beat = heartbeat_.load();
    switch (judge(now, beat)) {
      case verdict::end:
        end_process(now - beat);
      case verdict::close:
        PostThreadMessageA(gui_thread_, WM_CLOSE, 0, 0);
        break;
      case verdict::wait:
        break;
    }
    Sleep(check_every_ms);
  }
}

void hang_watchdog::end_process(uint32_t age) {
  char line[96];
  const int length =
      std::snprintf(line, sizeof line, "hang watchdog: no heartbeat for %u ms, ending the process\n", age);
  // A description of our own, so a full pipe cannot block the write and
  // the shared one's flags stay as they are.
  const int error_output = ::open("/proc/self/fd/2", O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
  if (error_output >= 0) {
    (void)!::write(error_output, line, static_cast<size_t>(length));
    ::close(error_output);
  }
  exit_files::remove_all();
  TerminateProcess(GetCurrentProcess(), 0);
  _exit(0);
}

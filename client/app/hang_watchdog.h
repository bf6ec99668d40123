// Watches the GUI thread through a heartbeat its 250 ms timer refreshes:
// after 20 s of silence it asks the thread to close (a silent close), after
// 25 s it ends the process. It never takes a lock: the hung thread may hold
// any of them, the log's included.
#pragma once

#include "vora-rpt/core/vora-thread.h"

#include <atomic>
#include <cstdint>

class hang_watchdog : public vora::thread {
 public:
  static constexpr uint32_t close_after_ms = 20000;
  static constexpr uint32_t end_after_ms = 25000;
  static constexpr uint32_t check_every_ms = 5000;

  enum class verdict { wait, close, end };
  // What a heartbeat that old calls for; the age is the unsigned 32-bit
  // difference of two tick counts, so the counter's wrap does no harm.
  static verdict judge(uint32_t now, uint32_t last_beat);

  // Made on the GUI thread (whose id it keeps) and started; runs for the
  // rest of the process.
  static hang_watchdog* start();

  // The timer's tick: the heartbeat is now.
  void heartbeat();
  uint32_t last_heartbeat() const { return heartbeat_.load(); }

  void run() override;

 private:
  hang_watchdog();
  // One line on standard error with a write that cannot block, the
  // temporary files removed, then TerminateProcess.
  [[noreturn]] static void end_process(uint32_t age);

  const uint32_t gui_thread_;
  std::atomic<uint32_t> heartbeat_;
};

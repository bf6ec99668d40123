// The scheduled parts of reliable UDP: the outgoing connection attempt (one
// SYN a second, each with a fresh random id, until one is answered or the
// time is up) and the task that drives the engine's timers.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/core/vora-object.h"
#include "vora-rpt/core/vora-stask.h"
#include "vora-rpt/net/vora-rudp.h"

namespace vora {

// Owned by the scheduler from its scheduling on; deleted when its task ends.
// Its destructor revokes the ids still pending (RST) and posts the caller's
// semaphore, so the caller wakes however the attempt ends.
class rudp_connect : public runnable, public rudp_attempt {
 public:
  // SYN+RST answers that are followed by an immediate new SYN.
  static constexpr int32_t max_quick_retries = 10;
  static constexpr int64_t interval_ms = 1000;

  rudp_connect(object<rudp> engine, int64_t deadline, const iaddr& target, semaphore* done);
  ~rudp_connect() override;

  // One SYN with a new id; cancels the task once the deadline has passed.
  // Takes the global lock.
  void run() override;

  iaddr target() const override { return target_; }
  void on_refused(int64_t id) override;
  void on_accepted(int64_t id) override;
  void end() override;

  // Drops the id from this attempt and from the engine.
  void forget(int64_t id);

  void set_task(int64_t task) { task_ = task; }

 private:
  int64_t fresh_id();

  object<rudp> engine_;
  int64_t task_ = -1;
  std::set<int64_t> tried_;
  int64_t deadline_;
  iaddr target_;
  int32_t retries_ = 0;
  semaphore* done_;
  // Random ids drawn on the connecting thread, used up by the runs.
  std::vector<int64_t> spare_ids_;
};

// Calls the engine's on_timer with the tick clock.
class rudp_timer : public runnable {
 public:
  static constexpr int64_t interval_ms = 50;

  explicit rudp_timer(object<rudp> engine) : engine_(std::move(engine)) {}
  void run() override;

 private:
  object<rudp> engine_;
};

}  // namespace vora

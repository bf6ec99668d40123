#include "vora-rpt/net/vora-rudp-connect.h"

#include <openssl/rand.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "vora-rpt/core/vora-exception.h"
#include "vora-rpt/core/vora-log.h"
#include "vora-rpt/core/vora-tick.h"
#include "vora-rpt/net/vora-udp-handler.h"

namespace vora {

namespace {

const log_channel connect_log("RUDP", true);

// Ids drawn in advance for an attempt: beyond these the scheduler's thread
// draws its own.
constexpr int64_t most_spare_ids = 64;

// Random, so that an id cannot be guessed by anyone who wants to answer in
// the relay's place.
int64_t random_id() {
  int64_t id = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&id), sizeof id) != 1)
    throw exception("vora::rudp_connect::run", 20005, nullptr, "RAND_bytes failed");
  return id;
}

}  // namespace

rudp_connect::rudp_connect(object<rudp> engine, int64_t deadline, const iaddr& target, semaphore* done)
    : engine_(std::move(engine)), deadline_(deadline), target_(target), done_(done) {
  // Drawn here, on the connecting thread, for every run the attempt can
  // make (one a second up to the deadline and past it, the quick retries):
  // OpenSSL keeps a generator per drawing thread, and the scheduler's thread
  // outlives the library's exit-time clean-up, which leaves its generator
  // behind as a leak.
  const int64_t runs = (deadline_ - get_tick_count64()) / interval_ms + 3 + max_quick_retries;
  for (int64_t i = 0; i < std::clamp<int64_t>(runs, 0, most_spare_ids); ++i) spare_ids_.push_back(random_id());
}

rudp_connect::~rudp_connect() {
  global_guard guard;
  for (int64_t id : tried_) {
    try {
      engine_->forget_attempt(id);
      engine_->send_datagram(target_, rudp_wire::rst(id));
    } catch (...) {
      // The endpoint is closed already: nothing to revoke on the wire.
    }
  }
  tried_.clear();
  if (done_ != nullptr) {
    try {
      done_->post();
    } catch (...) {
    }
  }
}

int64_t rudp_connect::fresh_id() {
  for (;;) {
    int64_t id = 0;
    if (spare_ids_.empty()) {
      id = random_id();
    } else {
      id = spare_ids_.back();
      spare_ids_.pop_back();
    }
    if (!engine_->id_in_use(id)) return id;
  }
}

void rudp_connect::run() {
  global_guard guard;
  // Cancelling inside a run ends the attempt once the run returns; this run
  // still sends its SYN.
  if (get_tick_count64() > deadline_) stask_cancel(task_);
  const int64_t id = fresh_id();
  try {
    engine_->send_datagram(target_, rudp_wire::syn(id, target_));
    tried_.insert(id);
    engine_->add_attempt(id, this);
  } catch (...) {
    // The endpoint is gone (the engine shuts down); the next run tries again.
  }
}

void rudp_connect::forget(int64_t id) {
  global_guard guard;
  tried_.erase(id);
  engine_->forget_attempt(id);
}

void rudp_connect::on_refused(int64_t id) {
  forget(id);
  retries_ += 1;
  if (retries_ <= max_quick_retries) {
    connect_log.log("... id refused, trying again at once (%1% of %2%)", retries_, max_quick_retries);
    stask_run_now(task_);
  }
}

void rudp_connect::on_accepted(int64_t id) {
  forget(id);
  // May delete this attempt at once: nothing of it is touched afterwards.
  stask_cancel(task_);
}

void rudp_connect::end() {
  for (int64_t id : tried_) engine_->forget_attempt(id);
  stask_cancel(task_);
}

void rudp_timer::run() {
  global_guard guard;
  engine_->on_timer(get_tick_count64());
}

void rudp::connect(int64_t timeout_seconds, uint32_t address, uint16_t port, semaphore* done) {
  global_guard guard;
  auto attempt = std::make_unique<rudp_connect>(object<rudp>(this), get_tick_count64() + timeout_seconds * 1000,
                                                iaddr(address, port), done);
  rudp_connect* pending = attempt.get();
  // The lock is held until the id is stored, so no run sees it unset.
  pending->set_task(stask_schedule(rudp_connect::interval_ms, stask_periodic_at_once, false, std::move(attempt)));
}

object<rudp> rudp::open(const iaddr& local, object<rudp_sink> sink) {
  global_guard guard;
  object<udp_handler> endpoint(new udp_handler(local));
  object<rudp> engine(new rudp(endpoint, std::move(sink)));
  try {
    endpoint->set_sink(engine);
    endpoint->start();
    engine->set_timer_task(stask_schedule(rudp_timer::interval_ms, stask_periodic, false,
                                          std::make_unique<rudp_timer>(engine)));
  } catch (...) {
    engine->shutdown();
    throw;
  }
  return engine;
}

}  // namespace vora

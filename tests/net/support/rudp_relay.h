// Reliable UDP against the test relay's UDP front: one side of a relay
// session over any transport, the lossy forwarder, and the call log's
// control datagrams.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/program.h"
#include "vora-rpt/net/rpttransport.h"

namespace rudptest {

// One multiplexer connection through the relay: the handshake, one session
// request on sub-channel 1, then the session's bytes. Every report arrives
// under the global lock; the accessors may be called from any thread.
class session_side : public rptTransportSink {
 public:
  void received(const std::string& data) override;
  void broken() override;
  void writable() override;

  // The multiplexer request, then (after the relay's reply) the session
  // request; call under the global lock or from one thread.
  static std::string handshake();
  static std::string session_request(const std::string& session_id);
  static std::string session_frame(const std::string& payload);

  bool handshake_done() const;
  bool session_open() const;
  size_t session_size() const;
  std::string session_bytes() const;
  int broken_count() const;
  int writable_count() const;

  // Called with each piece of session bytes as it arrives (set it before
  // the session opens; called under the global lock, not under the side's).
  std::function<void(const std::string&)> on_session;

 private:
  mutable std::mutex mutex_;
  std::string raw_;
  bool handshake_done_ = false;
  std::string session_head_;
  bool session_open_ = false;
  std::string session_;
  int broken_ = 0;
  int writable_ = 0;
};

// python3 -m tests.relay.lossy_udp in front of a port: loss, duplication
// and reordering probabilities, seeded.
class lossy_forwarder {
 public:
  lossy_forwarder(uint16_t target, double loss, double duplicate, double reorder, int seed);
  uint16_t port() const { return port_; }

 private:
  std::unique_ptr<orx::test::program> process_;
  uint16_t port_ = 0;
};

// The ids of the relay's logged control datagrams of that kind ("udp_in",
// "udp_out") and flags ("SYN", "RST", ...), in the order they came.
std::vector<int64_t> logged_ids(const std::string& log, const std::string& kind, const std::string& flags);
// The relay's times (seconds) of those entries.
std::vector<double> logged_times(const std::string& log, const std::string& kind, const std::string& flags);

}  // namespace rudptest

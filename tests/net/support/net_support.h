// Helpers shared by the network tests: the one library start of the test
// process, a recording sink, loopback socket pairs, digests and bounded waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "vora-rpt/core/kstd-exception.h"
#include "vora-rpt/core/vora-object.h"
#include "vora-rpt/net/rpttransport.h"
#include "vora-rpt/net/vora-socket.h"

namespace nettest {

// Starts the library once for the whole test process.
void start_library();

// Waits (bounded) until the condition holds; true when it did.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::milliseconds(20000));

// Waits (bounded) until the socket poller has gone through that many more
// select cycles, so that anything it was going to report by now has been
// reported: the bound for "and nothing else came".
bool wait_for_poller_rounds(int rounds = 2);

// Records everything a transport reports, in order.
class recording_sink : public rptTransportSink {
 public:
  enum class kind { received, broken, writable };

  void received(const std::string& data) override;
  void broken() override;
  void writable() override;

  std::string data() const;
  size_t data_size() const;
  int broken_count() const;
  int writable_count() const;
  // True when something arrived after the first broken.
  bool anything_after_broken() const;
  std::vector<kind> events() const;

  // Called (outside the sink's own lock) on each received piece.
  std::function<void(const std::string&)> on_received;
  // Called on each writable.
  std::function<void()> on_writable;
  // From now on only the count is kept, not the bytes: a benchmark's sink
  // then costs no more than the raw copy's reader.
  void count_only();

 private:
  mutable std::mutex mutex_;
  std::string data_;
  size_t data_size_ = 0;
  bool keep_data_ = true;
  std::vector<kind> events_;
};

// The local port a socket is bound to.
uint16_t bound_port(const vora::socket& s);

// A TCP socket listening on a free loopback port.
vora::object<vora::socket> listening_socket(uint16_t& port);
// Accepts one connection of the listener into a vora::socket of its own.
vora::object<vora::socket> accept_socket(vora::socket& listener);

struct socket_pair {
  vora::object<vora::socket> client, server;
};
// A connected TCP pair on loopback (both blocking).
socket_pair connected_pair();

std::string sha256_hex(const std::string& data);
// Deterministic pseudo-random bytes.
std::string pattern_bytes(size_t size, uint32_t seed);

// The code of the vora::exception the action raises; 0 when it raises none.
int code_of(const std::function<void()>& action);
// The one frame of the kstd::exception the call raises (a test failure when
// it raises none, or one with more frames).
kstd::error_frame frame_of(const std::function<void()>& call);

bool is_nonblocking(SOCKET s);
void set_receive_buffer(SOCKET s, int bytes);

}  // namespace nettest

// A minimal relay for the benchmarks: it answers the multiplexer handshake
// and the session request as the relay does, pairs each two connections in
// the order they came, then moves their bytes unchanged (splice(2), no copy
// through user space). When one side ends, both connections are closed.
// Loopback only; it stops with its destructor. Built on the POSIX socket
// calls, so it never includes the layer's <winsock.h> (the two clash).
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace bench {

class splice_relay {
 public:
  splice_relay();
  ~splice_relay();
  splice_relay(const splice_relay&) = delete;
  splice_relay& operator=(const splice_relay&) = delete;

  uint16_t port() const { return port_; }

 private:
  struct side {
    int fd = -1;
    std::string early;  // bytes to hand the peer before the spliced stream
  };
  struct pair;

  void accept_loop();
  // A handshaken side, or fd -1 when the connection failed or the relay stops.
  side handshake(int fd);
  void start_pair(side first, side second);

  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex pairs_mutex_;
  std::list<std::unique_ptr<pair>> pairs_;
  std::thread acceptor_;
};

}  // namespace bench

// The UDP endpoint of reliable UDP: one non-blocking UDP socket registered
// with the socket poller. Datagrams that cannot go out at once wait in a
// first-in first-out queue until the socket is writable again; datagrams that
// arrive go to the sink. Everything runs under the global lock.
//
// The system's per-datagram cost is most of a datagram's cost on a fast
// path, so runs of equal datagrams go out in one call that the system cuts
// apart (UDP segmentation), and datagrams of one sender may arrive joined and
// are cut apart here by the size the system reports. On the wire every
// datagram stays a datagram of its own.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "vora-rpt/core/vora-object.h"
#include "vora-rpt/net/rptmodule.h"
#include "vora-rpt/net/vora-ipv4.h"
#include "vora-rpt/net/vora-rudp.h"
#include "vora-rpt/net/vora-socket.h"

namespace vora {

class udp_handler : public rptModuleSink, public udp_endpoint {
 public:
  // Largest datagram received.
  static constexpr int max_datagram = 65536;
  // Receive buffer asked for, so a burst is not dropped by the system before
  // the poller gets to it (the system caps it).
  static constexpr int receive_buffer = 4 * 1024 * 1024;

  // Creates, binds and switches the socket to non-blocking; the socket
  // layer's error when that fails. Not yet registered with the poller.
  explicit udp_handler(const iaddr& local);
  ~udp_handler() override;

  // The sink receives datagrams from the next event on.
  void set_sink(object<udp_handler_sink> sink);
  // Registers the socket with the poller, this endpoint as its owner.
  void start();

  // True when the datagram (and everything queued before it) went out now.
  // 20005 without a socket.
  bool sendto(const iaddr& to, const std::string& datagram) override;
  // Runs of equal datagrams go in one call each, cut apart by the system,
  // while it can; true when all of them went out now.
  bool send_datagrams(const iaddr& to, const std::vector<const std::string*>& datagrams) override;
  // Sends what is queued; true when the queue is empty. 20005 without a socket.
  bool flush();
  // Drops the queue, leaves the poller, drops the socket and the sink.
  void close() override;

  void event(SOCKET descriptor) override;

  // Where the socket is bound (the port the system chose for port 0).
  iaddr local_address() const override;
  size_t queued() const override { return queue_.size(); }

 private:
  struct queued_datagram {
    iaddr to;
    std::string bytes;
  };

  bool send_one(const iaddr& to, const std::string& bytes);
  // Sends datagrams[from..] as far as the socket takes them; the number sent.
  size_t send_now(const iaddr& to, const std::vector<const std::string*>& datagrams, size_t from);

  object<socket> socket_;
  object<udp_handler_sink> sink_;
  std::deque<queued_datagram> queue_;
  // Off for good once the system or the path refused a segmented send.
  bool segmenting_ = true;
};

}  // namespace vora

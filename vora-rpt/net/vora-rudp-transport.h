// The reliable-UDP transport: one engine on its own UDP socket with at most
// one outgoing connection, offered to the layers above as an rptTransport.
// The engine holds the transport as its sink and the transport holds the
// engine; close (and a failed connect) shuts the engine down, which breaks
// the cycle and leaves no socket or poller slot behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "vora-rpt/core/vora-object.h"
#include "vora-rpt/net/rpttransport.h"
#include "vora-rpt/net/vora-rudp.h"

namespace vora {

class rptRUDP : public rptTransport, public rudp_sink {
 public:
  // Datagrams (payload and trailer) are at most min(max_send_size, this),
  // and never below min_datagram_limit whatever the TCP send limit says.
  static constexpr size_t path_datagram = 1200;
  // Datagrams sent and not yet acknowledged at most; more waits here.
  static constexpr size_t window = 256;

  // The transport with its engine bound to 0.0.0.0, a port the system
  // chooses. The socket layer's or the poller's error when that fails.
  static object<rptRUDP> make(object<rptTransportSink> sink);
  ~rptRUDP() override;

  // Blocks until the attempt ends (about the time-out, plus at most a
  // second); 20005 naming "vora::rptRUDP::connect" without a connection, and
  // the engine is shut down then. Call it once, right after make.
  void connect(int64_t timeout_seconds, uint32_t address, uint16_t port);

  // Splits the bytes into datagrams that fit the path; writable follows
  // once everything has gone out (at once, or when the queue drains).
  void send(const std::string& data) override;
  // Shuts the engine down and reports broken to the sink (once).
  void close() override;
  // Always 20005: the sink is given to make.
  void set_sink(object<rptTransportSink> sink) override;

  void on_accept(const object<rudp_client>& connection) override;
  void on_connect(const object<rudp_client>& connection) override;
  void on_data(const object<rudp_client>& connection, const std::string& payload) override;
  void on_close(const object<rudp_client>& connection) override;
  void on_writable(const object<rudp_client>& connection) override;

  // Payload bytes per datagram, for the current max_send_size.
  static size_t payload_limit();
  // The engine's local address (tests); 20005 once closed.
  iaddr local_address() const;
  // Pieces waiting for room in the window.
  size_t waiting() const;

 private:
  explicit rptRUDP(object<rptTransportSink> sink);
  bool is_ours(const object<rudp_client>& connection) const;
  // Sends waiting pieces while the window has room; writable when all went.
  void pump();

  object<rudp> engine_;
  object<rudp_client> client_;
  object<rptTransportSink> sink_;
  std::deque<std::string> waiting_;
  // A piece went into the endpoint's queue or waited here: writable is owed.
  bool writable_owed_ = false;
};

}  // namespace vora

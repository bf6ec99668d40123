// The reliable-UDP protocol engine: bytes in, callbacks out. Datagrams come in
// through on_packet, go out through a udp_endpoint (the UDP socket in
// production, a capturing endpoint in tests), and events go to a rudp_sink.
// The engine reads no clock and does no I/O of its own.
//
// Ownership: the engine holds its connections' state, each state holds its
// rudp_client, and each rudp_client holds the engine until it is closed, so
// the engine lives until shutdown (or the last close) breaks the cycle.
// Every public call takes the global lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "vora-rpt/core/vora-object.h"
#include "vora-rpt/net/vora-ipv4.h"
#include "vora-rpt/net/vora-rudp-wire.h"

namespace vora {

class rudp;

// Where the engine's datagrams go.
class udp_endpoint {
 public:
  virtual ~udp_endpoint() = default;
  // True when the datagram (and everything queued before it) went out now.
  virtual bool sendto(const iaddr& to, const std::string& datagram) = 0;
  virtual void close() = 0;
};

// Receives the datagrams that arrive at an endpoint.
class udp_handler_sink {
 public:
  virtual ~udp_handler_sink() = default;
  virtual void on_packet(const iaddr& sender, std::string datagram) = 0;
};

// One connection as the layer above sees it.
class rudp_client {
 public:
  rudp_client(int64_t id, object<rudp> engine) : id(id), engine(std::move(engine)) {}

  // Sends one data datagram; true when it went out at once. 20005 when the
  // connection or its engine's endpoint is gone.
  bool send(std::string payload);
  // Ends the connection from this side (once; later calls do nothing).
  void close();

  const int64_t id;
  object<rudp> engine;  // emptied by close
};

// The engine's event receiver. Called with the global lock held; a handler
// may close the connection or shut the engine down.
class rudp_sink {
 public:
  virtual ~rudp_sink() = default;
  virtual void on_accept(const object<rudp_client>& connection) = 0;
  virtual void on_connect(const object<rudp_client>& connection) = 0;
  virtual void on_data(const object<rudp_client>& connection, const std::string& payload) = 0;
  virtual void on_close(const object<rudp_client>& connection) = 0;
};

// A pending outgoing connection attempt, as the engine needs it: the engine
// matches SYN+ACK and SYN+RST answers to it by id and sender.
class rudp_attempt {
 public:
  virtual ~rudp_attempt() = default;
  virtual iaddr target() const = 0;
  // The peer refused this id; the attempt forgets it and may try again.
  virtual void on_refused(int64_t id) = 0;
  // The peer accepted this id; the attempt forgets it and ends. The engine
  // creates the connection afterwards.
  virtual void on_accepted(int64_t id) = 0;
  // The engine shuts down: the attempt ends and all its ids leave the engine.
  virtual void end() = 0;
};

class rudp : public udp_handler_sink {
 public:
  // Out-of-order data held per connection at most: numbers further ahead
  // than this and bytes beyond this are dropped (the peer resends on NACK).
  static constexpr int64_t max_ahead = 65536;
  static constexpr size_t max_out_of_order_bytes = 16 * 1024 * 1024;
  // Missing numbers marked per arrival.
  static constexpr int64_t max_gap_marked = 20;
  // Entries resent per received datagram, so a forged NACK range cannot make
  // us send the whole unacknowledged list every time.
  static constexpr size_t max_resent_per_datagram = 64;

  // Per-peer state.
  struct client {
    object<rudp_client> handle;
    iaddr peer;   // datagrams are accepted only from it and sent to it
    iaddr outer;  // our address as the peer sees it
    int64_t next_seq = 0;
    std::map<int64_t, std::string> unacked;
    int64_t expected = 0;
    std::map<int64_t, std::string> out_of_order;
    size_t out_of_order_bytes = 0;
    rudp_wire::range_set ack_ranges;
    rudp_wire::range_set nack_ranges;
  };

  // The engine sends through the endpoint; the sink may be empty.
  rudp(object<udp_endpoint> endpoint, object<rudp_sink> sink);

  void on_packet(const iaddr& sender, std::string datagram) override;

  // 20005 when the id is already a connection.
  object<rudp_client> make_client(int64_t id, const iaddr& peer, const iaddr& outer);
  // Appends a data datagram's trailer for that connection, taking its ACK and
  // NACK sets. 20005 for an unknown id.
  void stream_data(std::string& payload, int64_t id, int64_t seq);
  // Closes that connection. 20005 for an unknown id.
  void remove_client(int64_t id);
  // Closes every connection, ends every pending attempt, closes the endpoint.
  void shutdown();

  // Attempts register each id they send a SYN with and forget it when it is
  // answered or abandoned.
  void add_attempt(int64_t id, rudp_attempt* attempt);
  void forget_attempt(int64_t id);
  bool id_in_use(int64_t id) const;

  bool has_endpoint() const { return !endpoint_.empty(); }
  // The connection's state, or null.
  client* find(int64_t id) const;

  // Timers (acknowledgement-only datagrams, resends with back-off, closing a
  // connection that stays unanswered) belong here once they are built: the
  // engine keeps no clock, so they will be driven from outside.

 private:
  friend class rudp_client;

  void on_syn(int64_t id, const iaddr& sender, std::string& datagram);
  void on_syn_rst(int64_t id, const iaddr& sender);
  void on_syn_ack(int64_t id, const iaddr& sender, std::string& datagram);
  void on_rst(int64_t id, const iaddr& sender);
  void on_data(int64_t id, const iaddr& sender, std::string& datagram);
  void handle_data(int64_t id, std::string& datagram);
  void apply_acks(client& state, const std::vector<rudp_wire::range>& acks);
  void resend_nacked(client& state, const std::vector<rudp_wire::range>& nacks);
  void accept_in_order(int64_t id, std::string payload);
  void store_out_of_order(client& state, int64_t seq, std::string payload);
  // Reports an event; a handler that throws closes only that connection.
  template <class Report>
  void report(int64_t id, const client* state, Report report_event);
  // Sends, logging and swallowing a failure (replies and resends).
  void send_quietly(const iaddr& to, const std::string& datagram);
  rudp_attempt* matching_attempt(int64_t id, const iaddr& sender) const;

  std::map<int64_t, object<client>> clients_;
  std::map<int64_t, rudp_attempt*> attempts_;
  object<udp_endpoint> endpoint_;
  object<rudp_sink> sink_;
};

}  // namespace vora

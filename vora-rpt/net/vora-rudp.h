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
#include <optional>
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
  // Sends the datagrams in order, in as few system calls as the endpoint
  // can; true when all of them went out now. Read during the call only.
  virtual bool send_datagrams(const iaddr& to, const std::vector<const std::string*>& datagrams) {
    bool all_sent = true;
    for (const std::string* datagram : datagrams) all_sent = sendto(to, *datagram) && all_sent;
    return all_sent;
  }
  virtual void close() = 0;
  // Datagrams waiting for the socket.
  virtual size_t queued() const { return 0; }
  // Where datagrams come from; unknown (0.0.0.0:0) unless the endpoint says.
  virtual iaddr local_address() const { return {}; }
};

// Receives the datagrams that arrive at an endpoint.
class udp_handler_sink {
 public:
  virtual ~udp_handler_sink() = default;
  virtual void on_packet(const iaddr& sender, std::string datagram) = 0;
  // Datagrams that had to wait for the socket have all gone out.
  virtual void on_drained() {}
};

// One connection as the layer above sees it.
class rudp_client {
 public:
  rudp_client(int64_t id, object<rudp> engine) : id(id), engine(std::move(engine)) {}

  // Sends one data datagram; true when it went out at once. 20005 when the
  // connection or its engine's endpoint is gone.
  bool send(std::string payload);
  // Sends each payload as a data datagram of its own, in order, handed to the
  // endpoint together; true when all went out at once. Errors as send. The
  // trailer is appended in each payload's own buffer: room reserved for it
  // (rudp_wire::max_trailer_size) saves a copy.
  bool send_batch(std::vector<std::string> payloads);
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
  // The connection can take more: acknowledgements freed room, or the
  // endpoint's waiting datagrams went out.
  virtual void on_writable(const object<rudp_client>&) {}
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
  // Runs per ACK or NACK list of one datagram, so the trailer has a bound
  // (NACK runs left over go with the next datagram).
  static constexpr size_t max_ranges_per_list = 4;
  // Timers, in milliseconds of the clock that drives on_timer. Acknowledgements
  // waiting this long go in a datagram of their own (seq -1).
  static constexpr int64_t ack_delay = 200;
  // Or at once, when this many datagrams arrived since the last report.
  static constexpr int ack_every = 16;
  // The oldest unacknowledged datagrams are resent after first_resend, then
  // after twice the previous wait (at most max_resend_wait), a few at a time.
  static constexpr int64_t first_resend = 1000;
  static constexpr int64_t max_resend_wait = 8000;
  static constexpr size_t max_resent_per_timer = 16;
  // A connection whose acknowledgements stay away this long is broken.
  static constexpr int64_t give_up = 30000;

  // A datagram whose own copy of the peer's report is still absent counts
  // as lost once the peer has acknowledged one sent this many after it last
  // went out (fewer could be reordering).
  static constexpr int64_t overtaken_by = 3;

  // A payload sent and not yet acknowledged, kept as the datagram it last
  // went out in: the payload, then that sending's trailer (replaced in place
  // for a resend).
  struct sent_payload {
    std::string datagram;
    size_t payload_size = 0;
    // next_seq once it last went out.
    int64_t sent_before = 0;
  };

  // Per-peer state.
  struct client {
    object<rudp_client> handle;
    iaddr peer;   // datagrams are accepted only from it and sent to it
    std::string peer_text;  // peer as the log writes it, made once
    iaddr outer;  // our address as the peer sees it
    int64_t next_seq = 0;
    std::map<int64_t, sent_payload> unacked;
    int64_t expected = 0;
    std::map<int64_t, std::string> out_of_order;
    size_t out_of_order_bytes = 0;
    rudp_wire::range_set ack_ranges;
    rudp_wire::range_set nack_ranges;
    // The numbers held in out_of_order, acknowledged again with every
    // datagram (with everything below expected) so a lost report is repaired
    // by the next one.
    rudp_wire::range_set held;
    // The highest number an arrival showed missing so far (-1: none yet).
    int64_t highest_seen_missing = -1;
    // Something arrived that the peer has not heard of from us yet.
    bool report_owed = false;
    int arrivals_unreported = 0;
    // Timer state, stamped by the first on_timer that sees the condition.
    std::optional<int64_t> report_owed_since;
    std::optional<int64_t> unanswered_since;  // unacked not empty, no progress
    int64_t resend_at = 0;
    int64_t resend_wait = first_resend;
  };

  // The engine sends through the endpoint; the sink may be empty.
  rudp(object<udp_endpoint> endpoint, object<rudp_sink> sink);
  // The engine on a UDP socket bound to the local address, registered with
  // the poller, its timers driven by a scheduled task. The socket layer's or
  // the poller's error when that fails (nothing is left open then).
  static object<rudp> open(const iaddr& local, object<rudp_sink> sink);

  void set_sink(object<rudp_sink> sink);
  // Starts an outgoing attempt to the address and returns at once; the
  // semaphore (may be null) is posted when the attempt ends.
  void connect(int64_t timeout_seconds, uint32_t address, uint16_t port, class semaphore* done);
  // Sends a control datagram; 20005 when the endpoint is closed.
  bool send_datagram(const iaddr& to, const std::string& datagram);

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
  // The endpoint's waiting datagrams (0 once closed) and its address (20005
  // once closed).
  size_t queued() const;
  iaddr local_address() const;
  // The connection's state, or null.
  client* find(int64_t id) const;

  // Datagrams sent to this connection and not yet acknowledged; 0 for an
  // unknown id.
  size_t in_flight(int64_t id) const;

  // Drives the timers with the current time: acknowledgement-only datagrams,
  // resends of the oldest unacknowledged datagrams, closing a connection
  // whose peer stays silent. The engine reads no clock itself.
  void on_timer(int64_t now);
  void on_drained() override;
  // The scheduled task that calls on_timer; cancelled by shutdown.
  void set_timer_task(int64_t task) { timer_task_ = task; }

 private:
  friend class rudp_client;

  void on_syn(int64_t id, const iaddr& sender, std::string& datagram);
  void on_syn_rst(int64_t id, const iaddr& sender);
  void on_syn_ack(int64_t id, const iaddr& sender, std::string& datagram);
  void on_rst(int64_t id, const iaddr& sender);
  void on_data(int64_t id, const iaddr& sender, std::string& datagram);
  void handle_data(int64_t id, std::string& datagram);
  // True when the list acknowledged something still unacknowledged.
  bool apply_acks(client& state, const std::vector<rudp_wire::range>& acks);
  void send_report(client& state);
  void timers_of(int64_t id, int64_t now);
  void resend_oldest(client& state, int64_t now);
  // Resends what the peer reports missing and what it has overtaken.
  void resend_missing(client& state, const std::vector<rudp_wire::range>& acks,
                      const std::vector<rudp_wire::range>& nacks);
  void resend(client& state, std::map<int64_t, sent_payload>::iterator entry);
  // True when data held out of order was delivered with it (a gap closed).
  bool accept_in_order(int64_t id, std::string payload);
  // True when the arrival shows a number missing that none showed before.
  bool store_out_of_order(client& state, int64_t seq, std::string payload);
  // Marks missing the numbers from expected up to just below first_held, at
  // most max_gap_marked of them; returns the last one marked.
  static int64_t mark_gap(client& state, int64_t first_held);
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
  std::optional<int64_t> timer_task_;
};

}  // namespace vora

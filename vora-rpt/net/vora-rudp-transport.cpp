#include "vora-rpt/net/vora-rudp-transport.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "vora-rpt/core/vora-exception.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/net/vora-rudp-wire.h"
#include "vora-rpt/net/vora-socket.h"
#include "vora-rpt/net/vora-udp-handler.h"

namespace vora {

rptRUDP::rptRUDP(object<rptTransportSink> sink) : sink_(std::move(sink)) {}

rptRUDP::~rptRUDP() = default;

object<rptRUDP> rptRUDP::make(object<rptTransportSink> sink) {
  global_guard guard;
  object<rptRUDP> transport(new rptRUDP(std::move(sink)));
  transport->engine_ = rudp::open(iaddr(0, 0), transport);
  return transport;
}

size_t rptRUDP::payload_limit() {
  size_t datagram = path_datagram;
  if (max_send_size > 0) datagram = std::min(datagram, static_cast<size_t>(max_send_size));
  datagram = std::max(datagram, min_datagram_limit);
  return datagram - rudp_wire::max_trailer_size(rudp::max_ranges_per_list, rudp::max_ranges_per_list);
}

iaddr rptRUDP::local_address() const {
  global_guard guard;
  if (engine_.empty()) throw error_20005("vora::rptRUDP::local_address");
  return engine_->local_address();
}

size_t rptRUDP::waiting() const {
  global_guard guard;
  return waiting_.size();
}

void rptRUDP::connect(int64_t timeout_seconds, uint32_t address, uint16_t port) {
  semaphore done(0x7fffffff, 0);
  {
    global_guard guard;
    engine_->connect(timeout_seconds, address, port, &done);
  }
  done.wait();
  global_guard guard;
  if (!client_.empty()) return;
  // Nobody closes a transport whose connect failed: let go of the socket now.
  if (!engine_.empty()) {
    const object<rudp> engine = std::move(engine_);
    engine->shutdown();
  }
  sink_.reset();
  throw error_20005("vora::rptRUDP::connect");
}

void rptRUDP::send(const std::string& data) {
  global_guard guard;
  if (client_.empty()) throw error_20005("vora::rptRUDP::send");
  const size_t limit = payload_limit();
  if (data.empty()) waiting_.emplace_back();
  size_t start = 0;
  // A piece still waiting is filled up first: a stream of sends that are not
  // multiples of the limit would otherwise go out with a short datagram each.
  if (!waiting_.empty() && waiting_.back().size() < limit) {
    start = std::min(data.size(), limit - waiting_.back().size());
    waiting_.back().append(data, 0, start);
  }
  // Each piece has room for its trailer: the engine appends it in place.
  const size_t trailer = rudp_wire::max_trailer_size(rudp::max_ranges_per_list, rudp::max_ranges_per_list);
  for (; start < data.size(); start += limit) {
    std::string& piece = waiting_.emplace_back();
    piece.reserve(limit + trailer);
    piece.append(data, start, limit);
  }
  pump();
}

void rptRUDP::pump() {
  // The connection (and this transport) may close during a send.
  const object<rptRUDP> self(this);
  bool sent = false;
  while (!waiting_.empty() && !client_.empty() && !engine_.empty()) {
    const size_t in_flight = engine_->in_flight(client_->id);
    if (in_flight >= window) break;
    // All the window has room for goes down together, so the endpoint can
    // send it in few system calls.
    std::vector<std::string> batch;
    const size_t room = std::min(window - in_flight, waiting_.size());
    batch.reserve(room);
    for (size_t i = 0; i < room; ++i) {
      batch.push_back(std::move(waiting_.front()));
      waiting_.pop_front();
    }
    const object<rudp_client> connection = client_;
    connection->send_batch(std::move(batch));
    sent = true;
  }
  if (!sent && !writable_owed_) return;
  // Everything must be on the wire before the layer above may send more.
  writable_owed_ = !waiting_.empty() || (!engine_.empty() && engine_->queued() != 0);
  if (writable_owed_ || sink_.empty()) return;
  const object<rptTransportSink> sink = sink_;
  sink->writable();
}

void rptRUDP::close() {
  global_guard guard;
  const object<rptTransportSink> sink = std::move(sink_);
  sink_.reset();
  const object<rudp> engine = std::move(engine_);
  engine_.reset();
  waiting_.clear();
  if (!engine.empty()) engine->shutdown();
  if (!sink.empty()) sink->broken();
}

void rptRUDP::set_sink(object<rptTransportSink>) { throw error_20005("vora::rptRUDP::set_sink"); }

bool rptRUDP::is_ours(const object<rudp_client>& connection) const {
  return !client_.empty() && client_->id == connection->id;
}

void rptRUDP::on_accept(const object<rudp_client>& connection) {
  global_guard guard;
  // Only outgoing connections are ours.
  connection->close();
}

void rptRUDP::on_connect(const object<rudp_client>& connection) {
  global_guard guard;
  if (client_.empty()) {
    client_ = connection;
    return;
  }
  connection->close();
}

void rptRUDP::on_data(const object<rudp_client>& connection, const std::string& payload) {
  global_guard guard;
  if (!is_ours(connection) || sink_.empty()) return;
  const object<rptTransportSink> sink = sink_;
  sink->received(payload);
}

void rptRUDP::on_close(const object<rudp_client>& connection) {
  global_guard guard;
  if (!is_ours(connection)) return;
  client_.reset();
  close();
}

void rptRUDP::on_writable(const object<rudp_client>& connection) {
  global_guard guard;
  if (is_ours(connection)) pump();
}

}  // namespace vora

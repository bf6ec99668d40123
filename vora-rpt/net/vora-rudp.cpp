#include "vora-rpt/net/vora-rudp.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <optional>
#include <utility>

#include "vora-rpt/core/vora-exception.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/core/vora-log.h"
#include "vora-rpt/core/vora-stask.h"

namespace vora {

namespace {

const log_channel rudp_log("RUDP", true);

// The text of the exception being handled, for the log.
std::string current_error_text() {
  try {
    throw;
  } catch (const exception& error) {
    return error.message();
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

bool rudp_client::send(std::string payload) {
  std::vector<std::string> one;
  one.push_back(std::move(payload));
  return send_batch(std::move(one));
}

bool rudp_client::send_batch(std::vector<std::string> payloads) {
  global_guard guard;
  rudp* owner = engine.empty() ? nullptr : engine.get();
  rudp::client* state = owner == nullptr || !owner->has_endpoint() ? nullptr : owner->find(id);
  if (state == nullptr) throw error_20005("vora::rudp_client::send");
  std::vector<const std::string*> datagrams;
  datagrams.reserve(payloads.size());
  for (std::string& payload : payloads) {
    const int64_t seq = state->next_seq;
    const size_t payload_size = payload.size();
    owner->stream_data(payload, id, seq);
    const auto stored = state->unacked.emplace(seq, rudp::sent_payload{std::move(payload), payload_size, seq + 1});
    datagrams.push_back(&stored.first->second.datagram);
    state->next_seq += 1;
  }
  const object<udp_endpoint> endpoint = owner->endpoint_;
  return endpoint->send_datagrams(state->peer, datagrams);
}

void rudp_client::close() {
  global_guard guard;
  if (engine.empty()) return;
  const object<rudp> held = std::move(engine);
  rudp* owner = held.get();
  rudp::client* state = owner->find(id);
  if (state == nullptr) return;
  // The state holds this object's only other handle; keep it through the erase.
  const object<rudp_client> self = state->handle;
  if (owner->has_endpoint()) owner->send_quietly(state->peer, rudp_wire::rst(id));
  owner->clients_.erase(id);
  if (!owner->sink_.empty()) {
    const object<rudp_sink> sink = owner->sink_;
    sink.get()->on_close(self);
  }
}

rudp::rudp(object<udp_endpoint> endpoint, object<rudp_sink> sink)
    : endpoint_(std::move(endpoint)), sink_(std::move(sink)) {}

rudp::client* rudp::find(int64_t id) const {
  const auto found = clients_.find(id);
  return found == clients_.end() ? nullptr : found->second.get();
}

bool rudp::id_in_use(int64_t id) const {
  global_guard guard;
  return clients_.count(id) != 0 || attempts_.count(id) != 0;
}

void rudp::add_attempt(int64_t id, rudp_attempt* attempt) {
  global_guard guard;
  attempts_[id] = attempt;
}

void rudp::forget_attempt(int64_t id) {
  global_guard guard;
  attempts_.erase(id);
}

rudp_attempt* rudp::matching_attempt(int64_t id, const iaddr& sender) const {
  const auto found = attempts_.find(id);
  return found != attempts_.end() && found->second->target() == sender ? found->second : nullptr;
}

object<rudp_client> rudp::make_client(int64_t id, const iaddr& peer, const iaddr& outer) {
  global_guard guard;
  if (clients_.count(id) != 0) throw error_20005("vora::rudp::make_client");
  // The engine is always held by handles, so this joins its block.
  object<rudp_client> handle(new rudp_client(id, object<rudp>(this)));
  object<client> state(new client);
  state.get()->handle = handle;
  state.get()->peer = peer;
  state.get()->peer_text = iaddr_to_string(peer);
  state.get()->outer = outer;
  clients_.emplace(id, std::move(state));
  return handle;
}

void rudp::stream_data(std::string& payload, int64_t id, int64_t seq) {
  global_guard guard;
  client* state = find(id);
  if (state == nullptr) throw error_20005("vora::rudp::stream_data");
  // Everything we hold is acknowledged every time (all below expected, then
  // the lowest out-of-order runs), so a lost report is repeated by the next.
  std::vector<rudp_wire::range> acks;
  if (state->expected > 0) acks.emplace_back(0, state->expected - 1);
  for (const rudp_wire::range& run : state->held.first_runs(max_ranges_per_list - acks.size())) acks.push_back(run);
  state->ack_ranges.clear();
  const std::vector<rudp_wire::range> nacks = state->nack_ranges.take_first(max_ranges_per_list);
  state->report_owed = false;
  state->arrivals_unreported = 0;
  state->report_owed_since.reset();
  rudp_wire::append_data_trailer(payload, id, seq, acks, nacks);
}

size_t rudp::in_flight(int64_t id) const {
  global_guard guard;
  const client* state = find(id);
  return state == nullptr ? 0 : state->unacked.size();
}

size_t rudp::queued() const {
  global_guard guard;
  return endpoint_.empty() ? 0 : endpoint_.get()->queued();
}

iaddr rudp::local_address() const {
  global_guard guard;
  if (endpoint_.empty()) throw error_20005("vora::rudp::local_address");
  return endpoint_.get()->local_address();
}

void rudp::set_sink(object<rudp_sink> sink) {
  global_guard guard;
  sink_ = std::move(sink);
}

bool rudp::send_datagram(const iaddr& to, const std::string& datagram) {
  global_guard guard;
  if (endpoint_.empty()) throw error_20005("vora::rudp::send_datagram");
  const object<udp_endpoint> endpoint = endpoint_;
  return endpoint->sendto(to, datagram);
}

void rudp::send_report(client& state) {
  // Not logged: the receiving side logs it, and a line here per report was
  // a noticeable part of a datagram's cost.
  std::string report;
  stream_data(report, state.handle.get()->id, -1);
  send_quietly(state.peer, report);
}

void rudp::on_timer(int64_t now) {
  global_guard guard;
  if (endpoint_.empty()) return;
  const object<rudp> self(this);
  std::vector<int64_t> ids;
  for (const auto& entry : clients_) ids.push_back(entry.first);
  for (int64_t id : ids) {
    try {
      timers_of(id, now);
    } catch (...) {
      rudp_log.log("timer of connection %1% failed: %2%", id, current_error_text());
    }
    if (endpoint_.empty()) return;
  }
}

void rudp::timers_of(int64_t id, int64_t now) {
  client* state = find(id);
  if (state == nullptr) return;
  // While a gap stays open the report repeats, naming the gap missing again:
  // when the report or the resend was lost, or the gap is the tail of a burst,
  // the sender may have nothing left to send that would draw the next one.
  if (state->report_owed || !state->out_of_order.empty()) {
    if (!state->report_owed_since) {
      state->report_owed_since = now;
    } else if (now - *state->report_owed_since >= ack_delay) {
      if (!state->out_of_order.empty()) {
        mark_gap(*state, state->out_of_order.begin()->first);
      }
      send_report(*state);
    }
  }
  if (state->unacked.empty()) {
    state->unanswered_since.reset();
    state->resend_wait = first_resend;
    return;
  }
  if (!state->unanswered_since) {
    state->unanswered_since = now;
    state->resend_at = now + state->resend_wait;
    return;
  }
  if (now - *state->unanswered_since >= give_up) {
    rudp_log.log("connection %1%: nothing acknowledged for %2% ms, connection is broken", id,
                 now - *state->unanswered_since);
    const object<rudp_client> connection = state->handle;
    connection.get()->close();
    return;
  }
  if (now >= state->resend_at) resend_oldest(*state, now);
}

void rudp::resend_oldest(client& state, int64_t now) {
  const int64_t id = state.handle.get()->id;
  size_t resent = 0;
  for (auto entry = state.unacked.begin(); entry != state.unacked.end() && resent < max_resent_per_timer;
       ++entry, ++resent) {
    rudp_log.log("... connection %1%: no acknowledgement in time, resending %2%", id, entry->first);
    resend(state, entry);
  }
  state.resend_wait = std::min(state.resend_wait * 2, max_resend_wait);
  state.resend_at = now + state.resend_wait;
}

void rudp::on_drained() {
  global_guard guard;
  std::vector<int64_t> ids;
  for (const auto& entry : clients_) ids.push_back(entry.first);
  for (int64_t id : ids) {
    const client* state = find(id);
    if (state != nullptr) {
      report(id, state, [](rudp_sink& sink, const object<rudp_client>& connection) { sink.on_writable(connection); });
    }
  }
}

void rudp::remove_client(int64_t id) {
  global_guard guard;
  client* state = find(id);
  if (state == nullptr) throw error_20005("vora::rudp::remove_client");
  const object<rudp_client> connection = state->handle;
  connection.get()->close();
}

void rudp::shutdown() {
  global_guard guard;
  const object<rudp> self(this);
  if (timer_task_) {
    const int64_t task = *timer_task_;
    timer_task_.reset();
    stask_cancel(task);
  }
  while (!clients_.empty()) {
    const int64_t id = clients_.begin()->first;
    try {
      remove_client(id);
    } catch (...) {
      // The connection left clients before its sink was told; go on with the rest.
      rudp_log.log("closing connection %1% on shutdown failed: %2%", id, current_error_text());
    }
  }
  while (!attempts_.empty()) {
    rudp_attempt* attempt = attempts_.begin()->second;
    attempt->end();
    std::erase_if(attempts_, [attempt](const auto& entry) { return entry.second == attempt; });
  }
  if (endpoint_.empty()) return;
  const object<udp_endpoint> endpoint = std::move(endpoint_);
  endpoint.get()->close();
}

void rudp::send_quietly(const iaddr& to, const std::string& datagram) {
  try {
    endpoint_.get()->sendto(to, datagram);
  } catch (...) {
    rudp_log.log("... sending to %1% failed: %2%", iaddr_to_string(to), current_error_text());
  }
}

template <class Report>
void rudp::report(int64_t id, const client* state, Report report_event) {
  if (sink_.empty()) return;
  const object<rudp_sink> sink = sink_;
  const object<rudp_client> connection = state->handle;
  try {
    report_event(*sink.get(), connection);
  } catch (...) {
    // The layer above failed on this connection: end it, and only it.
    rudp_log.log("... handler failed on connection %1%, closing it: %2%", id, current_error_text());
    connection.get()->close();
  }
}

void rudp::on_packet(const iaddr& sender, std::string datagram) {
  global_guard guard;
  if (endpoint_.empty()) return;
  // A handler may shut the engine down, which lets the endpoint drop it.
  const object<rudp> self(this);
  // Whatever a datagram holds, it must not fail the poller: it is dropped.
  try {
    const std::optional<rudp_wire::header> head = rudp_wire::pop_header(datagram);
    if (!head) return;
    switch (head->flags) {
      case rudp_wire::flag_syn:
        on_syn(head->id, sender, datagram);
        break;
      case rudp_wire::flags_syn_rst:
        on_syn_rst(head->id, sender);
        break;
      case rudp_wire::flags_syn_ack:
        on_syn_ack(head->id, sender, datagram);
        break;
      case rudp_wire::flag_rst:
        on_rst(head->id, sender);
        break;
      case rudp_wire::flags_data:
        on_data(head->id, sender, datagram);
        break;
      default:
        rudp_log.log("stray packet %1% with flags %2% from %3%...", head->id, head->flags, iaddr_to_string(sender));
        if ((head->flags & rudp_wire::flag_rst) != 0) {
          rudp_log.log("... RST flag is set, ignoring");
        } else {
          rudp_log.log("... replying with RST");
          send_quietly(sender, rudp_wire::rst(head->id));
        }
    }
  } catch (...) {
    rudp_log.log("datagram from %1% dropped: %2%", iaddr_to_string(sender), current_error_text());
  }
}

void rudp::on_syn(int64_t id, const iaddr& sender, std::string& datagram) {
  rudp_log.log("SYN received %1% from %2%...", id, iaddr_to_string(sender));
  if (id_in_use(id)) {
    rudp_log.log("... ID clash, replying with SYN+RST");
    send_quietly(sender, rudp_wire::syn_rst(id));
    return;
  }
  const iaddr outer = rudp_wire::pop_address(datagram);
  rudp_log.log("... accepted new client, outer address: %1%", iaddr_to_string(outer));
  send_quietly(sender, rudp_wire::syn_ack(id, sender));
  make_client(id, sender, outer);
  report(id, find(id), [](rudp_sink& sink, const object<rudp_client>& connection) { sink.on_accept(connection); });
}

void rudp::on_syn_rst(int64_t id, const iaddr& sender) {
  rudp_log.log("SYN+RST received %1% from %2%...", id, iaddr_to_string(sender));
  rudp_attempt* attempt = matching_attempt(id, sender);
  if (attempt == nullptr) {
    rudp_log.log("... no such connection attempt, ignoring");
    return;
  }
  rudp_log.log("... ok, resetting connection attempt");
  attempts_.erase(id);
  attempt->on_refused(id);
}

void rudp::on_syn_ack(int64_t id, const iaddr& sender, std::string& datagram) {
  rudp_log.log("SYN+ACK received %1% from %2%...", id, iaddr_to_string(sender));
  rudp_attempt* attempt = matching_attempt(id, sender);
  if (attempt == nullptr || clients_.count(id) != 0) {
    rudp_log.log("... no such connection attempt, replying with RST");
    send_quietly(sender, rudp_wire::rst(id));
    return;
  }
  const iaddr outer = rudp_wire::pop_address(datagram);
  rudp_log.log("... ok, connection success, outer address: %1%", iaddr_to_string(outer));
  attempts_.erase(id);
  attempt->on_accepted(id);
  make_client(id, sender, outer);
  report(id, find(id), [](rudp_sink& sink, const object<rudp_client>& connection) { sink.on_connect(connection); });
}

void rudp::on_rst(int64_t id, const iaddr& sender) {
  rudp_log.log("RST received %1% from %2%...", id, iaddr_to_string(sender));
  const client* state = find(id);
  if (state == nullptr || !(state->peer == sender)) {
    rudp_log.log("... no such connection, ignoring");
    return;
  }
  rudp_log.log("... ok, connection is broken");
  remove_client(id);
}

void rudp::on_data(int64_t id, const iaddr& sender, std::string& datagram) {
  const client* state = find(id);
  if (state == nullptr || !(state->peer == sender)) {
    const std::string sender_text = iaddr_to_string(sender);
    rudp_log.log("data packet %1% from %2%...", id, sender_text);
    rudp_log.log("... stray data packet %1% from %2%, replying with RST", id, sender_text);
    send_quietly(sender, rudp_wire::rst(id));
    return;
  }
  rudp_log.log("data packet %1% from %2%...", id, state->peer_text);
  rudp_log.log("... ok, accepted");
  handle_data(id, datagram);
}

void rudp::handle_data(int64_t id, std::string& datagram) {
  // Parsed whole before anything changes, so a bad datagram changes nothing.
  const rudp_wire::data_fields fields = rudp_wire::pop_data_fields(datagram);
  client& state = *find(id);
  const bool room_freed = apply_acks(state, fields.acks);
  if (has_endpoint()) resend_missing(state, fields.acks, fields.nacks);
  const int64_t seq = fields.seq;
  bool gap_closed = false;
  bool gap_opened = false;
  if (seq < 0) {
    rudp_log.log("... no data packet");
  } else {
    // Even a replay is answered: our report of it may have been lost.
    state.report_owed = true;
    ++state.arrivals_unreported;
    if (seq < state.expected) {
      rudp_log.log("... replay packet (old seq), dropping");
    } else if (seq > state.expected) {
      gap_opened = store_out_of_order(state, seq, std::move(datagram));
    } else {
      gap_closed = accept_in_order(id, std::move(datagram));
    }
  }
  // The sink may have closed the connection meanwhile.
  client* still = find(id);
  if (still == nullptr || !has_endpoint()) return;
  // A closed gap is reported at once: the sender waits on it with a full
  // window, and learns of the next gap from the same report. So is a newly
  // seen loss, which the sender would otherwise learn of only with the next
  // regular report (ack_every arrivals later, long for a slow stream).
  if (still->arrivals_unreported >= ack_every || gap_closed || gap_opened) send_report(*still);
  if (room_freed) {
    report(id, still, [](rudp_sink& sink, const object<rudp_client>& connection) { sink.on_writable(connection); });
  }
}

bool rudp::apply_acks(client& state, const std::vector<rudp_wire::range>& acks) {
  const size_t before = state.unacked.size();
  for (const auto& [first, last] : acks) {
    const auto from = state.unacked.lower_bound(first);
    const auto to = state.unacked.upper_bound(last);
    // Our peer repeats what it holds in every datagram; only a range that
    // acknowledges something is news worth a line.
    if (from == to) continue;
    rudp_log.log("... ACK %1%-%2%", first, last);
    state.unacked.erase(from, to);
  }
  if (state.unacked.size() == before) return false;
  // The peer is alive: the resend timer starts over.
  state.unanswered_since.reset();
  state.resend_wait = first_resend;
  return true;
}

void rudp::resend(client& state, std::map<int64_t, sent_payload>::iterator entry) {
  sent_payload& sent = entry->second;
  sent.datagram.resize(sent.payload_size);
  stream_data(sent.datagram, state.handle.get()->id, entry->first);
  sent.sent_before = state.next_seq;
  send_quietly(state.peer, sent.datagram);
}

void rudp::resend_missing(client& state, const std::vector<rudp_wire::range>& acks,
                          const std::vector<rudp_wire::range>& nacks) {
  // Joined first, so an entry named by several ranges is resent once.
  rudp_wire::range_set missing;
  for (const auto& [first, last] : nacks) {
    rudp_log.log("... NACK %1%-%2%", first, last);
    missing.add(first, last);
  }
  // The peer reports missing only the first numbers of a gap and only the
  // lowest runs it holds, so a datagram it has overtaken is lost as well.
  int64_t highest_acked = INT64_MIN;
  for (const auto& run : acks) highest_acked = std::max(highest_acked, run.second);
  const auto overtaken = [&](const std::pair<const int64_t, sent_payload>& entry) {
    return entry.first < highest_acked && entry.second.sent_before + overtaken_by - 1 <= highest_acked;
  };
  int64_t last_named = highest_acked;
  for (const auto& run : nacks) last_named = std::max(last_named, run.second);
  size_t resent = 0;
  for (auto entry = state.unacked.begin(); entry != state.unacked.end() && entry->first <= last_named; ++entry) {
    if (!missing.contains(entry->first) && !overtaken(*entry)) continue;
    if (resent == max_resent_per_datagram) {
      rudp_log.log("... resend limit reached, the rest waits for the next report");
      return;
    }
    rudp_log.log("... resending %1%", entry->first);
    resend(state, entry);
    ++resent;
  }
}

int64_t rudp::mark_gap(client& state, int64_t first_held) {
  const int64_t last = std::min(first_held - 1, state.expected + max_gap_marked - 1);
  state.nack_ranges.add(state.expected, last);
  return last;
}

bool rudp::store_out_of_order(client& state, int64_t seq, std::string payload) {
  if (state.out_of_order.count(seq) != 0) {
    rudp_log.log("... replay out-of-order packet, dropping");
    return false;
  }
  // Not acknowledged when dropped here, so the peer sends it again later.
  if (seq - state.expected > max_ahead) {
    rudp_log.log("... packet too far ahead of %1%, dropping", state.expected);
    return false;
  }
  if (payload.size() > max_out_of_order_bytes - state.out_of_order_bytes) {
    rudp_log.log("... out-of-order buffer full, dropping");
    return false;
  }
  rudp_log.log("... storing out of order packet and marking ACK");
  state.out_of_order_bytes += payload.size();
  state.out_of_order.emplace(seq, std::move(payload));
  state.held.add(seq);
  state.ack_ranges.add(seq);
  state.nack_ranges.remove(seq);
  const int64_t last = mark_gap(state, seq);
  rudp_log.log("... marking NACK for %1%-%2%", state.expected, last);
  // The number just below this arrival has not come: lost, or overtaken. It
  // is news once; the arrivals after it behind the same gap tell nothing new.
  const int64_t below = seq - 1;
  if (below <= state.highest_seen_missing || state.out_of_order.count(below) != 0) return false;
  state.highest_seen_missing = below;
  return true;
}

bool rudp::accept_in_order(int64_t id, std::string payload) {
  // Held so the state outlives a handler that closes the connection.
  const object<client> held = clients_.at(id);
  client* state = held.get();
  rudp_log.log("... accepting packet, marking ACK");
  state->ack_ranges.add(state->expected);
  state->nack_ranges.remove(state->expected);
  bool gap_closed = false;
  for (;;) {
    state->expected += 1;
    if (!payload.empty()) {
      report(id, state, [&payload](rudp_sink& sink, const object<rudp_client>& connection) {
        sink.on_data(connection, payload);
      });
    }
    if (find(id) != state) return gap_closed;
    const auto next = state->out_of_order.begin();
    if (next == state->out_of_order.end() || next->first != state->expected) return gap_closed;
    gap_closed = true;
    rudp_log.log("... accepting packet %1% from out-of-order buffer", next->first);
    payload = std::move(next->second);
    state->out_of_order_bytes -= payload.size();
    state->out_of_order.erase(next);
    state->held.remove(state->expected);
  }
}

}  // namespace vora

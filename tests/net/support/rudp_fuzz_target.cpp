/*
 * Runs one input twice, through the packet parser alone and then through an engine with a prepared
 * connection, and aborts the process when a bound or an ordering rule fails. The parser goes first
 * because the id it reads decides which connection the engine gets, so that the datagram can reach
 * existing state. What the engine sent and what it holds back are checked afterwards.
 */
#include "tests/net/support/rudp_fuzz_target.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "tests/net/support/rudp_support.h"
#include "vora-rpt/core/vora-exception.h"
#include "vora-rpt/net/vora-rudp-wire.h"
#include "vora-rpt/net/vora-rudp.h"

namespace rudptest {

namespace {

// Aborts instead of throwing, so the catch (...) blocks here can't swallow a failed check.
void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "rudp fuzz: %s\n", what);
  std::abort();
}

const iaddr fuzz_peer(0x7F000001, 4000);
const iaddr fuzz_outer(0x0A000001, 5000);

// The parser alone: only the packet layer's errors may come out of it.
std::optional<header> parse(std::string datagram, data_fields& fields) {
  try {
    // The pop functions take their fields off the string, so they must run in this order; the
    // by-value parameter keeps the caller's datagram whole for the engine.
    std::optional<header> head = pop_header(datagram);
    if (!head) return head;
    if (head->flags == flag_syn || head->flags == flags_syn_ack) pop_address(datagram);
    if (head->flags != flags_data) return head;
    const size_t before = datagram.size();
    fields = pop_data_fields(datagram);
    // Measured against the bytes left after the header, so a forged count can't make the parser
    // build more ranges than the input could hold.
    require(fields.acks.size() + fields.nacks.size() <= before, "more ranges than bytes");
    for (const auto& [first, last] : fields.acks) require(first <= last, "inverted ACK range");
    for (const auto& [first, last] : fields.nacks) require(first <= last, "inverted NACK range");
    return head;
  } catch (const vora::exception&) {
    return std::nullopt;
  } catch (...) {
    require(false, "the parser threw something other than a packet error");
  }
  return std::nullopt;
}

}  // namespace

void fuzz_datagram(const uint8_t* data, size_t size) {
  const std::string datagram(reinterpret_cast<const char*>(data), size);
  data_fields fields;
  const std::optional<header> head = parse(datagram, fields);

  vora::object<capturing_endpoint> endpoint(new capturing_endpoint);
  vora::object<vora::rudp> engine(new vora::rudp(endpoint, vora::object<vora::rudp_sink>()));
  // Falls back to 1 when parse() gave nothing, which includes a readable header followed by a
  // malformed body.
  const int64_t id = head ? head->id : 1;
  vora::object<vora::rudp_client> connection = engine.get()->make_client(id, fuzz_peer, fuzz_outer);
  for (int i = 0; i < 100; ++i) connection.get()->send("unacknowledged " + std::to_string(i));
  // Drops the hundred sends from the count, leaving what the datagram and the timer call cause.
  endpoint.get()->sent.clear();
  try {
    engine.get()->on_packet(fuzz_peer, datagram);
    engine.get()->on_timer(0);
  } catch (...) {
    require(false, "a datagram got out of on_packet");
  }
  require(endpoint.get()->sent.size() <= vora::rudp::max_resent_per_datagram + 2, "too many datagrams sent");
  // A null result means the engine no longer has the connection, and there is no buffer to check.
  if (const vora::rudp::client* state = engine.get()->find(id)) {
    require(state->out_of_order_bytes <= vora::rudp::max_out_of_order_bytes, "out-of-order bytes unbounded");
    for (const auto& held : state->out_of_order) {
      // With expected at 5, a held 6 is waiting for 5, while a held 5 should have been delivered
      // already.
      require(held.first > state->expected, "held data at or below the expected number");
      require(held.first - state->expected <= vora::rudp::max_ahead, "held data too far ahead");
    }
  }
  engine.get()->shutdown();
}

}  // namespace rudptest

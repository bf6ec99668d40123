// The baseline of the session benchmarks: two plain blocking sockets that
// open a session through a relay (multiplexer handshake, session request)
// and copy (or echo) bytes in multiplexer frames of the session sub-channel, with no
// library in between. POSIX calls only, like splice_relay.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace bench {

// Bytes per second of session payload from one side to the other through
// the relay on the loopback port; session_id pairs the two sides there.
// Throws std::runtime_error when the relay refuses or stalls (10 s). With
// a proxy port, both sides reach the relay through a CONNECT there.
double raw_session_copy_rate(uint16_t relay_port, const std::string& session_id, size_t total_bytes,
                             size_t frame_payload, uint16_t proxy_port = 0);

// Seconds of one round trip of a small session frame between two raw peers
// through the relay (one asks, the other echoes), averaged over the rounds.
double raw_session_round_trip_seconds(uint16_t relay_port, const std::string& session_id, int rounds,
                                      size_t payload_size);

}  // namespace bench

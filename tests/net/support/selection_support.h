// Transport selection against the test relay's fronts: the relay with every
// front, attempts packed as the program stores them (so that a front on a
// free port can be the first attempt), and a relay session carried both
// ways over the transport an attempt gives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/relay/relay_process.h"
#include "vora-rpt/conn/vora-autotransport.h"

namespace nettest {

// The test relay with its plain multiplexer port and every front; the TLS
// fronts show the certificate given. TLS and WinINet trust the test CA
// while it lives.
class all_fronts_relay : public orx_test::relay_process {
 public:
  all_fronts_relay();
  all_fronts_relay(const std::string& certificate, const std::string& key);
  ~all_fronts_relay();
};

// A descriptor in its stored form.
std::string stored_attempt(const char* method, std::vector<std::string> arguments, std::vector<vora::iaddr> addresses,
                           std::vector<uint16_t> ports);

// The hooks of a test on loopback: the system resolver, and proxies only
// from the "http_proxy" option (never the machine's settings).
vora::autotransport_hooks configured_proxies_only();

// Takes the next attempt (single attempt, time-out 10 s), pairs a relay
// session over its transport and moves bytes both ways. Empty when all of
// it worked; otherwise what failed.
std::string carry_session(vora::AutoTransport& selection, uint16_t relay_mux_port, const std::string& session_id);

}  // namespace nettest

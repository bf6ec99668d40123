// The WinINet tests' ground: script texts for the scripted proxy, and the
// road through the test relay that pairs a WinINet tunnel's client with a
// desk on a plain connection.
#pragma once

#include <cstdint>
#include <string>

#include "tests/net/support/tunnel_support.h"

namespace nettest {

// A JSON string of the text (a script step's reply bytes).
std::string quoted(const std::string& text);
// The head report of the proxy's n-th request (from 1), waiting for it.
std::string request_head(scripted_proxy& proxy, size_t n);

}  // namespace nettest

#include "vora-rpt/net/vora-wininet.h"

namespace nettest {

// Where a WinINet tunnel goes: the relay's tunnel front (plain or TLS) by
// host and port; the proxy comes from the system's settings.
struct wininet_route {
  std::string host = "127.0.0.1";
  uint16_t port = 0;
  bool secure = false;
  std::string configured_host = "127.0.0.1";
  int64_t timeout_s = 15;
  HWND parent_window = nullptr;
};

// One WinINet tunnel carrying a multiplexer connection to the relay, its
// session stream paired through the relay with a desk connected directly.
class wininet_session {
 public:
  // Throws what the tunnel's connect throws.
  wininet_session(uint16_t relay_mux_port, const wininet_route& route, const std::string& session_id);
  ~wininet_session();

  vora::object<vora::wininet> tunnel;
  vora::object<recording_sink> client_received, desk_received;

  // Sends `size` pattern bytes each way in pieces of random sizes up to
  // max_piece; true when both arrived whole and matched.
  bool exchange_both_ways(size_t size, size_t max_piece, uint32_t seed, std::string& why);

 private:
  vora::object<vora::rptSRMux> client_mux_, desk_mux_;
  vora::object<vora::rptSession> client_session_, desk_session_;
  vora::object<vora::rptSocket> desk_transport_;
};

}  // namespace nettest

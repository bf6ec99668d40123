// Relay sessions for the reliable-UDP tests: a transport through the
// handshake and the session request, and session payload made and checked.
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "tests/net/support/net_support.h"
#include "tests/net/support/rudp_relay.h"
#include "vora-rpt/core/vora-object.h"
#include "vora-rpt/net/rpttransport.h"
#include "vora-rpt/net/vora-rptsocket.h"

namespace rudptest {

// Sends the multiplexer handshake and the session request through the
// transport and waits (bounded) for both answers.
inline bool open_session(rptTransport& transport, const session_side& side, const std::string& session_id) {
  transport.send(session_side::handshake());
  if (!nettest::wait_until([&] { return side.handshake_done(); })) return false;
  transport.send(session_side::session_request(session_id));
  return nettest::wait_until([&] { return side.session_open(); });
}

// A plain TCP transport to the port on loopback, reporting to the sink.
inline vora::object<vora::rptSocket> tcp_transport(uint16_t port, const vora::object<rptTransportSink>& sink) {
  vora::object<vora::socket> socket(new vora::socket(vora::socket::tcp, vora::iaddr(0x7F000001, port), true));
  socket->connect_with_timeout(5);
  vora::object<vora::rptSocket> tcp(new vora::rptSocket);
  tcp->start(sink, socket);
  return tcp;
}

// Bytes that differ everywhere, so a lost, doubled or misplaced piece shows.
inline std::string pattern(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// Sends the bytes as session frames of at most piece bytes each.
inline void send_session(rptTransport& transport, const std::string& bytes, size_t piece = 64 * 1024) {
  for (size_t start = 0; start < bytes.size(); start += piece)
    transport.send(session_side::session_frame(bytes.substr(start, piece)));
}

}  // namespace rudptest

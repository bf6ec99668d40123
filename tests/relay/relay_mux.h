// A multiplexer connected to the test relay over plain TCP, for tests that
// talk to the relay without going through transport selection.
#pragma once

#include <cstdint>

#include "vora-rpt/conn/vora-srmux.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/core/vora-object.h"
#include "vora-rpt/net/vora-rptsocket.h"
#include "vora-rpt/net/vora-socket.h"

namespace orx_test {

// Throws when the relay does not answer the multiplexer handshake in 10 s.
inline vora::object<vora::rptSRMux> connect_relay_mux(
    std::uint16_t mux_port, vora::object<vora::rpcWrapperSink> calls = vora::object<vora::rpcWrapperSink>()) {
  vora::object<vora::socket> connection(
      new vora::socket(vora::socket::tcp, vora::iaddr(0x7f000001u, mux_port), true));
  connection->connect_with_timeout(10);
  vora::object<vora::rptSRMux> mux(new vora::rptSRMux(calls));
  vora::object<vora::rptSocket> tcp(new vora::rptSocket);
  {
    vora::global_guard guard;
    tcp->start(mux, connection);
  }
  mux->start(tcp);
  mux->wait_for_connection(10);
  return mux;
}

}  // namespace orx_test

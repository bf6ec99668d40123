// The road the application builds for each new reliable-channel connection:
// a TCP connection to the relay on loopback, the multiplexer on it, the
// session request on sub-channel 1 and the numbered channel on the session
// stream. Header-only and free of GoogleTest, so that the benchmarks use it
// too: #include "tests/conn/support/relay_road.h".
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "vora-rpt/conn/vora-channel.h"
#include "vora-rpt/conn/vora-safechannel.h"
#include "vora-rpt/conn/vora-session.h"
#include "vora-rpt/conn/vora-srmux.h"
#include "vora-rpt/core/vora-exception.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/net/vora-rptsocket.h"
#include "vora-rpt/net/vora-socket.h"

namespace conntest {

class relay_road_factory : public vora::rptChannelFactory {
 public:
  relay_road_factory(uint16_t relay_port, std::string session_id, std::string session_key)
      : relay_port_(relay_port), session_id_(std::move(session_id)), session_key_(std::move(session_key)) {}

  vora::object<vora::rptChannel> create(vora::object<vora::rptChannelSink> sink) override {
    vora::object<vora::socket> connection(
        new vora::socket(vora::socket::tcp, vora::iaddr(0x7f000001u, relay_port_), true));
    connection->connect_with_timeout(10);
    vora::object<vora::rptSRMux> mux(new vora::rptSRMux(vora::object<vora::rpcWrapperSink>()));
    vora::object<vora::rptSocket> tcp(new vora::rptSocket);
    {
      vora::global_guard guard;
      tcp->start(mux, connection);
    }
    mux->start(tcp);
    mux->wait_for_connection(10);
    vora::object<vora::rptChannel> channel(new vora::rptChannel(sink));
    vora::object<vora::rptSession> session(new vora::rptSession(channel, false));
    session->send_request(20003, session_id_, session_key_, mux->get_session_channel(session));
    if (session->wait_for_response(10).status_code() != 200) {
      session->close();
      throw vora::exception("relay_road_factory::create", 20005, nullptr, __FILE__, __LINE__, "session refused");
    }
    channel->set_transport(session);
    return channel;
  }

 private:
  uint16_t relay_port_;
  std::string session_id_;
  std::string session_key_;
};

}  // namespace conntest

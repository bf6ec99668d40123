#include "tests/net/support/wininet_support.h"

#include <cstdio>

namespace nettest {

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string request_head(scripted_proxy& proxy, size_t n) {
  if (!proxy.wait_for_requests(n)) return "no request " + std::to_string(n);
  return proxy.requests().at(n - 1);
}

}  // namespace nettest

#include <random>
#include <stdexcept>

#include "vora-rpt/core/vora-lock.h"

namespace nettest {
namespace {

constexpr int64_t road_timeout_s = 15;
constexpr int32_t session_port = 20003;

}  // namespace

wininet_session::wininet_session(uint16_t relay_mux_port, const wininet_route& route, const std::string& session_id) {
  start_library();
  client_received = vora::object<recording_sink>(new recording_sink);
  desk_received = vora::object<recording_sink>(new recording_sink);

  client_mux_ = vora::object<vora::rptSRMux>(new vora::rptSRMux(vora::object<vora::rpcWrapperSink>()));
  tunnel = vora::object<vora::wininet>(new vora::wininet(client_mux_));
  tunnel->connect(route.timeout_s, route.host, route.port, relay_mux_port, route.secure, route.configured_host,
                  route.parent_window);
  client_mux_->start(tunnel);
  client_mux_->wait_for_connection(road_timeout_s);
  client_session_ = vora::object<vora::rptSession>(new vora::rptSession(client_received, false));
  client_session_->send_request(session_port, session_id, "tunnel-key", client_mux_->get_session_channel(client_session_));

  vora::object<vora::socket> desk_socket(
      new vora::socket(vora::socket::tcp, vora::iaddr(0x7f000001u, relay_mux_port), true));
  desk_socket->connect_with_timeout(10);
  desk_mux_ = vora::object<vora::rptSRMux>(new vora::rptSRMux(vora::object<vora::rpcWrapperSink>()));
  desk_transport_ = vora::object<vora::rptSocket>(new vora::rptSocket);
  {
    vora::global_guard hold;
    desk_transport_->start(desk_mux_, desk_socket);
  }
  desk_mux_->start(desk_transport_);
  desk_mux_->wait_for_connection(road_timeout_s);
  desk_session_ = vora::object<vora::rptSession>(new vora::rptSession(desk_received, false));
  desk_session_->send_request(session_port, session_id, "tunnel-key", desk_mux_->get_session_channel(desk_session_));

  if (client_session_->wait_for_response(road_timeout_s).status_code() != 200 ||
      desk_session_->wait_for_response(road_timeout_s).status_code() != 200)
    throw std::runtime_error("the relay refused the session");
}

wininet_session::~wininet_session() {
  vora::global_guard hold;
  for (auto* mux : {&client_mux_, &desk_mux_})
    if (!mux->empty()) (*mux)->close();
  if (!tunnel.empty()) tunnel->close();
  if (!desk_transport_.empty()) desk_transport_->close();
}

bool wininet_session::exchange_both_ways(size_t size, size_t max_piece, uint32_t seed, std::string& why) {
  const std::string up = pattern_bytes(size, seed);
  const std::string down = pattern_bytes(size, seed + 1);
  std::mt19937 pieces(seed);
  std::uniform_int_distribution<size_t> piece(1, max_piece);
  const size_t client_had = client_received->data_size(), desk_had = desk_received->data_size();
  for (size_t at = 0; at < size;) {
    const size_t n = std::min(piece(pieces), size - at);
    {
      vora::global_guard hold;
      client_session_->send(up.substr(at, n));
      desk_session_->send(down.substr(at, n));
    }
    at += n;
  }
  const bool arrived = wait_until(
      [&] {
        return client_received->data_size() >= client_had + size && desk_received->data_size() >= desk_had + size;
      },
      std::chrono::seconds(120));
  if (!arrived) {
    why = "only " + std::to_string(desk_received->data_size() - desk_had) + " bytes up and " +
          std::to_string(client_received->data_size() - client_had) + " down of " + std::to_string(size);
    return false;
  }
  if (desk_received->data().substr(desk_had) != up) why = "the bytes up differ";
  else if (client_received->data().substr(client_had) != down) why = "the bytes down differ";
  return why.empty();
}

}  // namespace nettest

// The HTTP tunnel's test ground: a credential supplier that records what it
// was asked, a capture of the library log, and the road through the test
// relay that pairs a tunnelled client with a desk on a plain connection, so
// that bytes can be moved both ways and compared.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/net/support/net_support.h"
#include "tests/support/program.h"
#include "tests/support/temp_folder.h"
#include "vora-rpt/conn/vora-session.h"
#include "vora-rpt/conn/vora-srmux.h"
#include "vora-rpt/net/vora-httpt.h"
#include "vora-rpt/net/vora-rptsocket.h"

namespace nettest {

class recording_supplier : public vora::httpt_password {
 public:
  struct request {
    bool ask_user;
    std::string prompt;
    vora::iaddr proxy;
  };

  recording_supplier(std::string user, std::string password) : user_(std::move(user)), password_(std::move(password)) {}

  void httpt_password_event(bool ask_user, std::string prompt, const vora::iaddr& proxy, std::string& user,
                            std::string& password) override;

  // When set, a request that asks the user is refused (as a user who
  // cancels the prompt would).
  bool refuse_when_asked = false;
  // The request with this index (0 first) takes that long, as a user
  // thinking it over.
  int slow_request = -1;
  std::chrono::milliseconds slow_for{0};

  std::vector<request> requests() const;

 private:
  mutable std::mutex mutex_;
  std::string user_, password_;
  std::vector<request> requests_;
};

// Every log line written while it lives.
class log_capture {
 public:
  log_capture();
  ~log_capture();
  log_capture(const log_capture&) = delete;
  log_capture& operator=(const log_capture&) = delete;
  std::string text() const;
};

// The scripted web proxy (tests/relay/scripted_proxy.py) running a named
// case, or a script of steps given as JSON text; ended with the object.
class scripted_proxy {
 public:
  static scripted_proxy with_case(const std::string& name);
  static scripted_proxy with_script(const std::string& json);
  scripted_proxy(scripted_proxy&&) = default;
  ~scripted_proxy();

  uint16_t port() const { return port_; }
  vora::iaddr endpoint() const { return vora::iaddr(0x7f000001u, port_); }
  // The request lines it reported so far (one JSON object each).
  std::vector<std::string> requests();
  // Waits (bounded) until it reported that many requests.
  bool wait_for_requests(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20));

 private:
  explicit scripted_proxy(std::vector<std::string> arguments);

  std::unique_ptr<orx::test::temp_folder> folder_;
  std::unique_ptr<orx::test::program> process_;
  uint16_t port_ = 0;
  std::vector<std::string> lines_;
};

// Occurrences of the text in the haystack.
size_t count_of(const std::string& haystack, const std::string& needle);

// Where a tunnel goes and how.
struct tunnel_route {
  vora::iaddr endpoint;            // the relay's tunnel front, or the proxy
  std::string proxied_host;        // "127.0.0.1:port" of the relay front behind the proxy
  std::string configured_host = "127.0.0.1";
  bool per_request_tls = false;
  bool stream_mode = false;        // connect_https to proxied_host
  int64_t timeout_s = 10;
  int32_t post_base = 0, post_spread = 0;  // 0: the tunnel's own lengths
};

// The road the tunnel tests send over: a multiplexer over the client's
// tunnel, a desk connected to the relay directly, and their session streams
// paired by the relay.
class relay_session_road {
 public:
  relay_session_road();

  // The tunnel's sink: the tunnel is made on it before pair().
  vora::object<vora::rptSRMux> client_mux;
  vora::object<recording_sink> client_received, desk_received;

  // Starts the client multiplexer on its connected tunnel, connects the desk
  // and pairs both sessions; throws when the relay refuses them.
  void pair(vora::object<rptTransport> client_transport, uint16_t relay_mux_port, const std::string& session_id);
  // The multiplexers and the desk's transport (under the global lock).
  void close();

  void client_send(const std::string& bytes);
  void desk_send(const std::string& bytes);
  // Sends `size` pattern bytes each way in pieces of random sizes up to
  // max_piece and waits until both arrived whole; true when they did and
  // matched.
  bool exchange_both_ways(size_t size, size_t max_piece, uint32_t seed, std::string& why);

 private:
  vora::object<vora::rptSRMux> desk_mux_;
  vora::object<vora::rptSession> client_session_, desk_session_;
  vora::object<vora::rptSocket> desk_transport_;
};

// One tunnel carrying a multiplexer connection to the relay, with its
// session stream paired through the relay with a desk connected directly.
class tunnel_session {
 public:
  // Throws what the tunnel's connect throws.
  tunnel_session(uint16_t relay_mux_port, const tunnel_route& route, vora::object<vora::httpt_password> supplier,
                 const std::string& session_id);
  ~tunnel_session();

  vora::object<vora::httpt> tunnel;
  vora::object<recording_sink> client_received, desk_received;

  void client_send(const std::string& bytes) { road_.client_send(bytes); }
  void desk_send(const std::string& bytes) { road_.desk_send(bytes); }
  bool exchange_both_ways(size_t size, size_t max_piece, uint32_t seed, std::string& why) {
    return road_.exchange_both_ways(size, max_piece, seed, why);
  }

 private:
  relay_session_road road_;
};

}  // namespace nettest

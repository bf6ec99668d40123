// The relay's numbered control methods over the multiplexer's control layer:
// each call is one request packet (arguments, then the method number) and one
// reply packet that ends with its reply kind.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "vora-rpt/conn/rpcwrapper.h"
#include "vora-rpt/conn/vora-srmux.h"
#include "vora-rpt/core/vora-object.h"

namespace orx {

class control_rpc {
 public:
  // A failed call: the relay's error code, or 1 for a reply of the wrong kind.
  struct exception {
    int32_t code;
  };

  // The values of a created session, from the nested packet the relay sends.
  struct created_session {
    uint16_t last_port = 0;
    uint16_t first_port = 0;
    std::string session_id;
    std::string session_key;
  };

  // Time-out in seconds for a call; negative waits until the reply or the break.
  static constexpr int64_t no_timeout = -1;

  explicit control_rpc(vora::object<vora::rpcWrapper> rpc);
  // Closes the control layer's transport; never throws.
  ~control_rpc();
  control_rpc(const control_rpc&) = delete;
  control_rpc& operator=(const control_rpc&) = delete;

  // Reply kind 2 (done) returns; 1 throws the relay's code; anything else code 1.
  static void check_result(std::string& reply);
  // The same with kind 3 (done with values); the caller pops the values.
  static void check_result_with_values(std::string& reply);

  void ping();

  std::string get_login_challenge(int64_t timeout_s = no_timeout);
  // The digest is login_digest(password, challenge).
  void login(const std::string& user_name, const std::string& password_digest,
             int64_t timeout_s = no_timeout);
  bool is_login_required(int64_t timeout_s = no_timeout);
  created_session create_session(int64_t timeout_s = no_timeout);
  void send_proxy_log(const std::string& line, int64_t timeout_s = no_timeout);
  void report_peer_version(const std::string& version, int64_t timeout_s = no_timeout);
  void set_language(const std::string& code, int64_t timeout_s = no_timeout);
  void rejoin_session(const std::string& session_id, int64_t timeout_s = no_timeout);
  void end_session(int64_t timeout_s = no_timeout);
  void start_session(int64_t timeout_s = no_timeout);
  // "CODE=" + session code + "&" + notification text.
  void send_proxy_notification(const std::string& session_code, const std::string& notification,
                               int64_t timeout_s = no_timeout);
  void announce_http_tunnel(uint16_t tunnel_port, bool use_http, bool use_https,
                            int64_t timeout_s = no_timeout);
  std::vector<std::string> get_additional_servers(int64_t timeout_s = no_timeout);
  std::vector<std::map<std::string, std::string>> get_server_plugins(int64_t timeout_s = no_timeout);
  // With both id and key known they are sent; otherwise the session number.
  void client_join(int32_t session_number, const std::string& session_id, const std::string& session_key,
                   int64_t timeout_s = no_timeout);
  void set_session_code(const std::string& code, int64_t timeout_s = no_timeout);

 private:
  // Sends the request (arguments already pushed) with its method number and
  // returns the reply packet.
  std::string call(std::string request, int32_t method, int64_t timeout_s);
  void call_without_values(std::string request, int32_t method, int64_t timeout_s);

  vora::object<vora::rpcWrapper> rpc_;
};

// The 16 raw bytes of MD5(password followed by the challenge), not their hex text.
std::string login_digest(const std::string& password, const std::string& challenge);

// The user's text for a relay error code: the "ERROR_E_RUNNING" text with
// every "@server@" made the server's name, then the code's own text.
std::string format_server_error(const std::string& server_name, int32_t code);

// A control client over the multiplexer's own control layer.
vora::object<control_rpc> make_control_rpc(vora::object<vora::rptSRMux> mux);

}  // namespace orx

VORA_OBJECT_TYPE_NAME(orx::control_rpc, "class orx::control_rpc");

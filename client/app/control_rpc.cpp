/*
 * Turns relay operations into request and reply packets over one rpcWrapper. Apart from ping, each
 * operation pushes its arguments, call() adds the method number and returns the reply, and a kind
 * check takes the kind off the end of that reply so that the values can be popped next. A refused
 * call leaves as control_rpc::exception, whose code format_server_error makes into text for the
 * user. A login needs get_login_challenge first: its result goes through login_digest, and the
 * digest goes to login.
 */
#include "client/app/control_rpc.h"

#include "client/gui/lang-store.h"
#include "client/gui/gui-text.h"
#include "vora-rpt/core/vora-file.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/core/vora-packetize.h"

namespace orx {

namespace {

// Reply kinds the relay pushes last.
constexpr int32_t reply_failed = 1;
constexpr int32_t reply_done = 2;
constexpr int32_t reply_done_with_values = 3;

// The code of a reply whose kind is not the one expected.
constexpr int32_t unexpected_reply_code = 1;

// Works on the caller's string: the pop removes the kind, so on success the reply holds just the
// values. The match is exact. A reply of kind 3 where 2 is expected throws code 1, although kind 3
// is a success for the methods that return values.
void check_reply_kind(std::string& reply, int32_t success_kind) {
  int32_t kind = 0;
  vora::packet_pop(reply, kind);
  if (kind == success_kind) return;
  if (kind == reply_failed) {
    int32_t code = 0;
    // The relay's code lies under the kind, so it can be read only after the kind has been popped.
    vora::packet_pop(reply, code);
    throw control_rpc::exception{code};
  }
  throw control_rpc::exception{unexpected_reply_code};
}

}  // namespace

control_rpc::control_rpc(vora::object<vora::rpcWrapper> rpc) : rpc_(std::move(rpc)) {}

control_rpc::~control_rpc() {
  // A destructor is noexcept by default, so an exception leaving this body would terminate the
  // process.
  try {
    if (rpc_) {
      vora::object<rptTransport> transport = rpc_->get_transport();
      if (transport) {
        vora::global_guard guard;
        transport->close();
      }
    }
  } catch (...) {
    // The connection may already be gone; nothing is left to close.
  }
}

void control_rpc::check_result(std::string& reply) { check_reply_kind(reply, reply_done); }

void control_rpc::check_result_with_values(std::string& reply) {
  check_reply_kind(reply, reply_done_with_values);
}

void control_rpc::ping() { rpc_->ping(); }

std::string control_rpc::call(std::string request, int32_t method, int64_t timeout_s) {
  // The number goes on last and so lies on top of the arguments, where the receiver can pop it
  // before it knows which arguments follow. A method without arguments passes {} and sends the
  // number alone.
  vora::packet_push(request, method);
  return rpc_->call(request, nullptr, timeout_s);
}

void control_rpc::call_without_values(std::string request, int32_t method, int64_t timeout_s) {
  std::string reply = call(std::move(request), method, timeout_s);
  // Expects kind 2, so a method whose reply carries values must not go through here: its kind 3
  // would be thrown as code 1.
  check_result(reply);
}

std::string control_rpc::get_login_challenge(int64_t timeout_s) {
  std::string reply = call({}, 8, timeout_s);
  check_result_with_values(reply);
  std::string challenge;
  vora::packet_pop(reply, challenge);
  return challenge;
}

void control_rpc::login(const std::string& user_name, const std::string& password_digest,
                        int64_t timeout_s) {
  std::string request;
  vora::packet_push(request, user_name, password_digest);
  call_without_values(std::move(request), 9, timeout_s);
}

bool control_rpc::is_login_required(int64_t timeout_s) {
  std::string reply = call({}, 10, timeout_s);
  check_result_with_values(reply);
  bool required = false;
  vora::packet_pop(reply, required);
  return required;
}

control_rpc::created_session control_rpc::create_session(int64_t timeout_s) {
  std::string reply = call({}, 11, timeout_s);
  check_result_with_values(reply);
  std::string nested;
  vora::packet_pop(reply, nested);
  created_session session;
  // The four values travel as a packet inside the reply, hence the two pops. The argument order is
  // part of the protocol, with last_port before first_port; both are uint16_t, so swapping them
  // would still compile and exchange the ports.
  vora::packet_pop(nested, session.last_port, session.first_port, session.session_id, session.session_key);
  return session;
}

void control_rpc::send_proxy_log(const std::string& line, int64_t timeout_s) {
  std::string request;
  vora::packet_push(request, line);
  call_without_values(std::move(request), 13, timeout_s);
}

void control_rpc::report_peer_version(const std::string& version, int64_t timeout_s) {
  std::string request;
  vora::packet_push(request, version);
  call_without_values(std::move(request), 16, timeout_s);
}

void control_rpc::set_language(const std::string& code, int64_t timeout_s) {
  std::string request;
  vora::packet_push(request, code);
  call_without_values(std::move(request), 18, timeout_s);
}

void control_rpc::rejoin_session(const std::string& session_id, int64_t timeout_s) {
  std::string request;
  vora::packet_push(request, session_id);
  call_without_values(std::move(request), 21, timeout_s);
}

void control_rpc::end_session(int64_t timeout_s) { call_without_values({}, 22, timeout_s); }

void control_rpc::start_session(int64_t timeout_s) { call_without_values({}, 23, timeout_s); }

void control_rpc::send_proxy_notification(const std::string& session_code, const std::string& notification,
                                          int64_t timeout_s) {
  std::string request;
  vora::packet_push(request, "CODE=" + session_code + "&" + notification);
  call_without_values(std::move(request), 24, timeout_s);
}

void control_rpc::announce_http_tunnel(uint16_t tunnel_port, bool use_http, bool use_https,
                                       int64_t timeout_s) {
  std::string request;
  // The type is spelled out because a plain 0 is an int, while this field is 16 bits wide like the
  // port after it.
  vora::packet_push(request, uint16_t{0}, tunnel_port, use_http, use_https);
  call_without_values(std::move(request), 25, timeout_s);
}

std::vector<std::string> control_rpc::get_additional_servers(int64_t timeout_s) {
  std::string reply = call({}, 27, timeout_s);
  check_result_with_values(reply);
  std::vector<std::string> servers;
  vora::packet_pop(reply, servers);
  return servers;
}

std::vector<std::map<std::string, std::string>> control_rpc::get_server_plugins(int64_t timeout_s) {
  std::string reply = call({}, 29, timeout_s);
  check_result_with_values(reply);
  std::vector<std::map<std::string, std::string>> plugins;
  vora::packet_pop(reply, plugins);
  return plugins;
}

void control_rpc::client_join(int32_t session_number, const std::string& session_id,
                              const std::string& session_key, int64_t timeout_s) {
  std::string request;
  // Both forms send three strings, with empty ones holding the unused places so that the layout
  // stays the same. With session_number 1234 and an id but no key, the request carries "1234", ""
  // and "": an id alone is not enough to be sent.
  if (!session_id.empty() && !session_key.empty()) {
    vora::packet_push(request, std::string(), session_id, session_key);
  } else {
    vora::packet_push(request, std::to_string(session_number), std::string(), std::string());
  }
  call_without_values(std::move(request), 30, timeout_s);
}

void control_rpc::set_session_code(const std::string& code, int64_t timeout_s) {
  std::string request;
  vora::packet_push(request, code);
  call_without_values(std::move(request), 31, timeout_s);
}

std::string login_digest(const std::string& password, const std::string& challenge) {
  // The order matters, since hashing the challenge before the password gives a different digest.
  // No separator is put between the two.
  return vora::md5_digest(password + challenge);
}

std::string format_server_error(const std::string& server_name, int32_t code) {
  static const std::map<int32_t, const char*> keys = {
      {1, "ERROR_E_PROTOCOL"},     {2, "ERROR_E_ERROR"},       {4, "ERROR_E_NOT_EXISTING"},
      {5, "ERROR_E_RESOLVE"},      {6, "ERROR_E_NOT_ALLOWED"}, {7, "ERROR_E_ALREADY"},
      {8, "ERROR_E_PASSWORD"},     {9, "ERROR_E_WANT_TUNNEL"}, {10, "ERROR_E_CONCURRENT"},
      {11, "ERROR_E_NO_H225"},     {12, "ERROR_E_UNAVAILABLE"}, {13, "ERROR_E_NO_ADMIN"},
      {14, "ERROR_E_MUST_LOGIN"},  {15, "ERROR_E_DISABLED"},   {16, "ERROR_E_NO_SESSION"},
  };
  // A code without an entry, such as 0, 3 or 17, gets the same "ERROR_E_ERROR" text as code 2, so
  // an unknown code still yields a full sentence.
  const auto key = keys.find(code);
  std::string text = lang_text("ERROR_E_RUNNING");
  replace_all(text, "@server@", server_name);
  return text + lang_text(key == keys.end() ? "ERROR_E_ERROR" : key->second);
}

vora::object<control_rpc> make_control_rpc(vora::object<vora::rptSRMux> mux) {
  // The client works on the multiplexer's own rpc object and closes that object's transport when
  // it is destroyed, so its lifetime also bounds the use of the control layer through the
  // multiplexer.
  return vora::object<control_rpc>(new control_rpc(mux->get_rpc()));
}

}  // namespace orx

// The session itself, once the road to the relay is up: the desk's login,
// session creation (its code shown, written and published) or rejoin; the
// customer's join; the reliable channel to the peer with the version
// greeting; and the session's properties and messages for the relay.
#include <windows.h>

#include <cstdio>

#include "client/app/control_rpc.h"
#include "client/app/credential_prompt.h"
#include "client/app/dialog_streams.h"
#include "client/app/main_dialog.h"
#include "client/app/session_code.h"
#include "client/app/start_up.h"
#include "client/gui/gui-log.h"
#include "client/gui/gui-text.h"
#include "client/gui/lang-store.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/core/vora-packetize.h"

namespace {

// The program's own version, sent to the peer first.
constexpr const char* program_version = "3.0.4";
// The reliable channel's own control channel (the two sides' texts use -1).
constexpr int32_t safe_channel_control = -2;

vora::object<orx::control_rpc> current_control_rpc(CORXDialog& dialog) {
  vora::global_guard guard;
  return dialog.control_rpc;
}

vora::object<vora::rptMsg> current_message_channel(CORXDialog& dialog) {
  vora::global_guard guard;
  return dialog.message_channel;
}

bool has_blank(const std::string& text) { return text.find(' ') != std::string::npos; }

// The desk's login when the relay asks for one; false when the user cancelled.
bool log_in(CORXDialog& dialog, orx::control_rpc& rpc) {
  bool logged_in = false;
  try {
    const std::string challenge = rpc.get_login_challenge();
    if (!(dialog.relay_user_name.empty() && dialog.relay_password.empty() && dialog.session_id.empty())) {
      rpc.login(dialog.relay_user_name, orx::login_digest(dialog.relay_password, challenge));
      logged_in = true;
    }
  } catch (...) {
    logged_in = false;  // the prompt follows
  }
  if (logged_in) return true;

  const std::string challenge = rpc.get_login_challenge();
  std::string user_name = dialog.relay_user_name, password = dialog.relay_password;
  if (!orx::credentials::ask_relay_login(dialog, user_name, password)) return false;
  dialog.relay_user_name = std::move(user_name);
  dialog.relay_password = std::move(password);
  try {
    rpc.login(dialog.relay_user_name, orx::login_digest(dialog.relay_password, challenge));
  } catch (const orx::control_rpc::exception& failure) {
    std::string text = orx::format_server_error(dialog.config.relay_display_name, failure.code);
    if (has_blank(dialog.relay_password) || has_blank(dialog.relay_user_name)) text += lang_text("ERROR_E_PASSWORD_SPACE");
    throw text;
  }
  return true;
}

// The code for the customer: shown, written to the code file once, and told
// to the host.
void publish_session_code(CORXDialog& dialog, orx::control_rpc& rpc, const orx::control_rpc::created_session& made) {
  const std::string code = std::to_string(orx::encode_session_code(made.last_port));
  SetDlgItemTextA(dialog.window, main_ids::code_field, code.c_str());
  char line[512];
  std::snprintf(line, sizeof line, "proxy will relay ports: %d-%d (%s) in session %s\n", made.first_port,
                made.last_port, code.c_str(), dialog.session_id.c_str());
  log_gui(line);
  try {
    rpc.set_session_code(code);
  } catch (...) {
  }
  if (dialog.get_code) {
    dialog.get_code = false;
    if (!dialog.code_file_name.empty()) {
      // Removed at exit along with the program's other files.
      exit_files::set(exit_files::output_file, dialog.code_file_name);
      if (std::FILE* file = std::fopen(dialog.code_file_name.c_str(), "w")) {
        std::fprintf(file, "%s", code.c_str());
        if (!dialog.session_id.empty()) std::fprintf(file, " %s", dialog.session_id.c_str());
        std::fclose(file);
      }
    }
  }
  int first = 0, second = 0;
  if (std::sscanf(dialog.session_id.c_str(), "%d:%d", &first, &second) == 2) {
    dialog.notify_host(0x10, first);
    dialog.notify_host(0x20, second);
  }
  dialog.send_proxy_notification(code);
  dialog.send_session_message();
}

}  // namespace

bool CORXDialog::join_relay_session() {
  const vora::object<orx::control_rpc> rpc_handle = current_control_rpc(*this).checked_copy();
  orx::control_rpc& rpc = *rpc_handle.get();
  bool login_required = false;
  try {
    login_required = rpc.is_login_required();
  } catch (...) {
    login_required = false;  // a relay without logins
  }
  if (login_required && !log_in(*this, rpc)) return false;

  if (!tunnel_announced) {
    try {
      rpc.announce_http_tunnel(static_cast<uint16_t>(std::atoi(config.httpt_port.c_str())), config.use_http,
                               config.use_https);
      tunnel_announced = true;
    } catch (...) {
      // The next join tries again.
    }
  }

  if (!session_id.empty()) {
    try {
      rpc.rejoin_session(session_id);
    } catch (...) {
    }
    try {
      rpc.start_session();
    } catch (...) {
    }
    return true;
  }

  orx::control_rpc::created_session made;
  try {
    made = rpc.create_session();
  } catch (const orx::control_rpc::exception& failure) {
    throw orx::format_server_error(config.relay_display_name, failure.code);
  }
  session_id = made.session_id;
  session_key = made.session_key;
  try {
    rpc.start_session();
  } catch (...) {
  }
  publish_session_code(*this, rpc, made);
  return true;
}

void CORXDialog::client_join() {
  // Whether the session exists is the session request's to say.
  try {
    vora::object<orx::control_rpc> rpc = current_control_rpc(*this);
    if (rpc) rpc->client_join(session_number, session_id, session_key);
  } catch (...) {
  }
}

void CORXDialog::start_session_channel() {
  vora::object<vora::rptSafeChannel> existing;
  {
    vora::global_guard guard;
    existing = session_channel;
  }
  if (existing) {
    existing->reconnect();
    return;
  }
  queue_command("connection_status 4");
  const std::string code = get_window_text(GetDlgItem(window, main_ids::code_field)).substr(0, 255);
  notify_host(1, std::atoi(code.c_str()));

  vora::object<vora::rptSafeChannelSink> sink(new DialogChannelSink(this));
  vora::object<vora::rptSafeChannel> channel(new vora::rptSafeChannel(safe_channel_control, sink));
  vora::object<vora::rptChannelFactory> factory;
  {
    // Stored before anything can fail, so the channel always has its owner:
    // a failed language call below leaves it for the session's end to stop.
    vora::global_guard guard;
    session_channel = channel;
    factory = channel_factory;
  }
  channel->start(factory, is_client, -1, std::string("version ") + program_version);
  vora::object<orx::control_rpc> rpc = current_control_rpc(*this);
  rpc.checked_copy()->set_language(language_code(current_language()));
}

void CORXDialog::send_session_properties() {
  vora::object<vora::rptMsg> channel = current_message_channel(*this);
  if (!channel) return;
  std::string id;
  vora::packet_push(id, session_id, session_key);
  channel->send("id", id);
  std::string type;
  vora::packet_push(type, std::string(is_client ? "client" : "desk"));
  channel->send("software_type", type);
}

void CORXDialog::send_session_message() {
  vora::object<vora::rptMsg> channel = current_message_channel(*this);
  if (!channel || session_message.empty()) return;
  log_gui("Sending session message");
  std::map<std::string, std::string> message = session_message;
  message["actionType"] = "cmd";
  send_session_properties();
  std::string data;
  vora::packet_push(data, std::string("session_message"), message);
  channel->send("message", data);
  session_message.clear();
}

void CORXDialog::send_proxy_notification(const std::string& session_code) {
  if (proxy_notification.empty()) return;
  log_gui("making proxy notification");
  try {
    vora::object<orx::control_rpc> rpc = current_control_rpc(*this);
    rpc.checked_copy()->send_proxy_notification(session_code, proxy_notification);
  } catch (...) {
    log_gui("notsupported");
  }
}

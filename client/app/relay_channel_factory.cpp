#include "client/app/relay_channel_factory.h"

#include <windows.h>

#include <string>

#include "client/app/control_rpc.h"
#include "client/app/dialog_streams.h"
#include "client/app/main_dialog.h"
#include "client/app/message_box.h"
#include "client/app/relay_target.h"
#include "client/gui/dialog-skin-hook.h"
#include "client/gui/gui-log.h"
#include "client/gui/lang-store.h"
#include "vora-rpt/conn/vora-session.h"
#include "vora-rpt/core/vora-exception.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/net/vora-ssl.h"

namespace {

// TLS between the two sides: the desk serves its certificate, the client
// checks that it chains to the configured CA (and nothing else: there is no
// name to check, so the system store must not vouch for it).
vora::object<vora::rptSSL> end_to_end_tls(const CORXDialog& dialog, vora::object<vora::rptChannel> channel) {
  log_gui("Trying SSL connection...\n");
  const bool server = !dialog.is_client;
  vora::object<vora::ssl_ctx> context(new vora::ssl_ctx(server));
  if (server) {
    context->set_cert(dialog.config.cert_path, dialog.config.key_path, dialog.config.key_pass);
    context->set_verify(false);
  } else {
    if (dialog.config.ca_cert_path.empty()) {
      throw vora::exception("open_relay_session", 20005, nullptr, __FILE__, __LINE__,
                            "open_relay_session: UseSSL needs the CA file (CACert) that signed the desk's certificate");
    }
    context->set_trusted_ca(dialog.config.ca_cert_path);
  }
  context->set_dh(dialog.config.dh_path);
  if (server) return vora::object<vora::rptSSL>(new vora::rptSSL(channel, context, true));
  return vora::object<vora::rptSSL>(new vora::rptSSL(channel, context, vora::rptSSL::chain_only));
}

}  // namespace

vora::object<vora::rptChannel> open_relay_session(CORXDialog& dialog, vora::object<vora::rptChannelSink> sink) {
  const std::string& server = dialog.config.relay_display_name;
  vora::object<vora::rptChannel> channel(new vora::rptChannel(sink));
  vora::object<vora::rptSSL> tls;
  vora::object<vora::rptSession> session;
  if (dialog.config.use_ssl) {
    tls = end_to_end_tls(dialog, channel);
    session = vora::object<vora::rptSession>(new vora::rptSession(tls, false));
  } else {
    session = vora::object<vora::rptSession>(new vora::rptSession(channel, false));
  }
  // On a failure below the session is only dropped, never closed: closing
  // sub-channel 1 would end the whole multiplexer under the control calls
  // still running on it.

  vora::object<vora::rptSRMux> mux;
  {
    vora::global_guard guard;
    mux = dialog.mux;
  }
  session->send_request(dialog.session_number, dialog.session_id, dialog.session_key,
                        mux.checked_copy()->get_session_channel(session));

  vora::http_resp response;
  try {
    response = session->wait_for_response(session_response_timeout_s);
  } catch (const vora::exception& failure) {
    log_gui_string(failure.message());
    throw orx::relay::server_text("ERROR_E_RUNNING", server) + lang_text("ERROR_E_NORESPONSE");
  }
  std::string head;
  response.to_string(head, true);
  log_gui_string("--- Response [" + head + "]");

  if (auto location = response.headers.find("Location"); location != response.headers.end()) {
    if (!orx::relay::is_host_port(location->second)) {
      log_gui_string("refused redirect to [" + location->second + "]");
      throw orx::format_server_error(server, 1);
    }
    dialog.relay_target.set_last_success("");
    dialog.update_target(location->second);
    throw vora::cancel_connect();
  }
  if (response.status_class != 2) throw orx::relay::server_text("ERROR_E_RUNNING", server) + response.reason;

  if (tls) {
    tls->set_transport(session);
    channel->set_transport(tls);
  } else {
    channel->set_transport(session);
  }
  return channel;
}

vora::object<vora::rptChannel> relay_channel_factory::create(vora::object<vora::rptChannelSink> sink) {
  CORXDialog& dialog = *dialog_;
  std::string text;
  try {
    return open_relay_session(dialog, sink);
  } catch (const orx::control_rpc::exception& failure) {
    text = orx::format_server_error(dialog.config.relay_display_name, failure.code);
  } catch (const vora::exception& failure) {
    text = orx::relay::server_text("ERROR_E_RUNNING", dialog.config.relay_display_name) + failure.message();
  } catch (const std::string& thrown) {
    text = thrown;
  }
  log_gui_string(text);
  dialog.in_connection = false;
  if (dialog.connection_state != 7) {
    dialog_skin_hook hook(GetCurrentThreadId());
    show_message(text.c_str(), nullptr, nullptr, 0x50030);
  }
  throw text;
}

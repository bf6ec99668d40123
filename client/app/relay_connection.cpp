// The road to the relay: the target options the Action (or a redirect)
// sets, and on a worker the transport, the multiplexer on it and the
// channels that ride on it, every failure turned into one user text.
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "client/app/connection_state.h"
#include "client/app/control_rpc.h"
#include "client/app/dialog_streams.h"
#include "client/app/httpt_proxy_password.h"
#include "client/app/main_dialog.h"
#include "client/app/relay_target.h"
#include "client/app/start_up.h"
#include "client/gui/gui-log.h"
#include "client/plugins/plugin-downloads.h"
#include "client/plugins/plugin-host.h"
#include "vora-rpt/conn/vora-autotransport.h"
#include "vora-rpt/core/vora-exception.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/core/vora-registry.h"

namespace {

// Seconds each transport attempt may take to connect, and the multiplexer's
// handshake after it.
constexpr int64_t transport_timeout_s = 7;
constexpr int64_t mux_handshake_timeout_s = 5;
// The menu command that switches the GUI log to debug mode.
constexpr WPARAM enable_debug_log_command = 200;

std::string additional_servers_setting(const std::string& relay_address) { return "additional_srv_" + relay_address; }

void log_attempt(void* transport_log, const std::string& description) {
  transport_log_callback(static_cast<std::string*>(transport_log), description.c_str());
}

// The user's text of a failure on the road (relay, thrown text, library,
// anything else).
template <class Step>
std::string failure_text(const CORXDialog& dialog, Step step) {
  const std::string& server = dialog.config.relay_display_name;
  try {
    step();
    return {};
  } catch (const orx::control_rpc::exception& failure) {
    return orx::format_server_error(server, failure.code);
  } catch (const std::string& thrown) {
    return thrown;
  } catch (const vora::exception& failure) {
    return orx::relay::server_text("ERROR_E_START", server) + failure.message();
  } catch (...) {
    return "unknown error";
  }
}

// The relay's further servers, kept for the transport selection; only
// addresses of host[:port] form get through.
void fetch_additional_servers(CORXDialog& dialog, orx::control_rpc& rpc) {
  std::string joined;
  for (const std::string& server : rpc.get_additional_servers()) {
    if (!orx::relay::is_host_port(server)) {
      log_gui_string("ignored further server [" + server + "]");
      continue;
    }
    if (!joined.empty()) joined += ",";
    joined += server;
  }
  // An empty list deletes the setting.
  registry_set_string("", additional_servers_setting(dialog.config.relay_address), joined);
}

class mux_channels {
 public:
  mux_channels(CORXDialog& dialog, bool results_only) : dialog_(dialog), results_only_(results_only) {}

  // The user's text when the relay cannot be reached; empty when it can.
  std::string establish(bool may_switch_to_debug);

 private:
  void connect_transport();
  void open_channels();

  CORXDialog& dialog_;
  bool results_only_;
  std::string transport_log_;
  vora::object<vora::rpcWrapperSink> rpc_sink_;
  vora::object<vora::rptSRMux> mux_;
};

void mux_channels::connect_transport() {
  vora::object<vora::httpt_password> password(new HTTPTProxyPassword(&dialog_));
  std::string last_success = dialog_.relay_target.last_success();
  vora::AutoTransport selection(dialog_.relay_target.options(), &last_success);
  selection.set_progress_callback(log_attempt, &transport_log_);
  selection.set_password(password);
  for (;;) {
    vora::object<vora::rptSRMux> mux(new vora::rptSRMux(rpc_sink_));
    {
      vora::global_guard guard;
      dialog_.mux = mux;
    }
    vora::object<rptTransport> transport = selection.get_next(mux, false, transport_timeout_s);
    dialog_.relay_target.set_last_success(last_success);
    try {
      mux->start(transport);
      mux->wait_for_connection(mux_handshake_timeout_s);
      mux_ = mux;
      return;
    } catch (...) {
      // This transport carries no multiplexer: the next one is tried.
      try {
        mux->close();
      } catch (...) {
      }
    }
  }
}

void mux_channels::open_channels() {
  dialog_.last_control_tick = GetTickCount();
  if (!results_only_) {
    vora::object<orx::control_rpc> rpc = orx::make_control_rpc(mux_);
    {
      vora::global_guard guard;
      dialog_.control_rpc = rpc;
    }
    if (!dialog_.additional_servers_fetched) {
      const std::string text = failure_text(dialog_, [&] { fetch_additional_servers(dialog_, *rpc.get()); });
      if (text.empty()) {
        dialog_.additional_servers_fetched = true;
      } else {
        log_gui_string(text);
      }
    }
  }
  if (results_only_ || !dialog_.session_message.empty()) {
    vora::object<vora::rptMsgSink> post_sink(new PostDataSink(&dialog_));
    vora::object<vora::rptMsg> channel(new vora::rptMsg(true, post_sink));
    {
      vora::global_guard guard;
      dialog_.message_channel = channel;
    }
    channel->set_transport(mux_->get_message_channel(channel));
  }
  if (!results_only_) {
    // The transfers are the plugin host's; without one nobody asked for any.
    auto transfers = dialog_.plugins ? dialog_.plugins->download_map_handle()
                                     : std::make_shared<orx::plugins::download_map>();
    vora::object<vora::SRDownloaderSink> download_sink(new orx::plugins::download_sink(std::move(transfers)));
    vora::object<vora::SRDownloader> downloader = mux_->get_downloader(download_sink);
    vora::global_guard guard;
    dialog_.downloader = downloader;
  }
}

std::string mux_channels::establish(bool may_switch_to_debug) {
  log_gui("establish_mux_channels");
  rpc_sink_ = vora::object<vora::rpcWrapperSink>(new orx::session::DialogRpcSink(dialog_));
  bool every_transport_failed = false;
  std::string text = failure_text(dialog_, [&] {
    try {
      connect_transport();
    } catch (const vora::find_transport_e&) {
      every_transport_failed = true;
      throw;
    }
    open_channels();
  });
  if (every_transport_failed && may_switch_to_debug && current_gui_log_mode() != gui_log_mode::debug) {
    text += "\r\nConnecting through:\r\n" + transport_log_;
    log_gui_string("switching to debug mode due to error\r\n" + text);
    // Bounded: the GUI thread may be waiting for this worker. Not taken in
    // time, the switch still comes, after this attempt.
    if (!orx::relay::send_to_gui_thread(dialog_.window, WM_COMMAND, enable_debug_log_command, 0)) {
      PostMessageA(dialog_.window, WM_COMMAND, enable_debug_log_command, 0);
    }
    mux_channels again(dialog_, results_only_);
    return again.establish(false);
  }
  if (!text.empty() && !transport_log_.empty()) text += "\r\nConnecting through:\r\n" + transport_log_;
  return text;
}

}  // namespace

void CORXDialog::update_target(const std::string& connect_address) {
  log_gui("update_target");
  orx::relay::target_settings settings;
  settings.relay_address = config.relay_address;
  settings.httpt_port = config.httpt_port;
  settings.use_http = config.use_http;
  settings.use_https = config.use_https;
  settings.window = static_cast<long long>(reinterpret_cast<intptr_t>(window));
  log_gui("get config str");
  try {
    settings.additional_servers = registry_get_string("", additional_servers_setting(config.relay_address));
  } catch (...) {
    settings.additional_servers.clear();
  }
  relay_target.set_options(orx::relay::make_target_options(settings, connect_address));
  log_gui("update_target done");
}

void CORXDialog::establish_mux_channels(bool results_only) {
  mux_channels road(*this, results_only);
  const std::string text = road.establish(true);
  if (!text.empty()) throw text;
}

/*
 * Runs the dialog's slow network work on worker threads and passes incoming channel data on to the
 * dialog and its plugins. ConnectionThreadClass opens the multiplexer channels, joins the relay
 * session and then starts the session channel; PostResultsThread opens the channels, sends up to
 * two texts and may close the window. Both report their end by clearing their worker pointer under
 * the global lock. The sinks stamp the silence clocks and hand state changes over as queued
 * commands, which keeps the state machine out of the receiving code.
 */
#include "client/app/dialog_streams.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "client/app/connection_state.h"
#include "client/app/control_rpc.h"
#include "client/app/main_dialog.h"
#include "client/app/message_box.h"
#include "client/gui/dialog-skin-hook.h"
#include "client/gui/gui-log.h"
#include "client/gui/gui-text.h"
#include "client/gui/lang-store.h"
#include "client/plugins/plugin-host.h"
#include "client/plugins/plugin.h"
#include "vora-rpt/core/vora-exception.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/core/vora-packetize.h"

namespace {

// Warning icon, foreground, topmost.
constexpr UINT warning_box = 0x50030;
// The library's code for a connection that broke under a call.
constexpr int broken_connection_code = 22015;
// Plugins whose protocol flags hold this bit hear when the channel drained.
constexpr int writable_flag = 1;

// Channel numbers that on_message handles itself; every other number goes to the plugins.
constexpr int32_t control_texts_channel = -1;
constexpr int32_t chat_channel = 2;

}  // namespace

namespace orx::relay {

bool send_to_gui_thread(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (window == nullptr) return false;
  DWORD_PTR result = 0;
  // The time limit keeps a worker from waiting forever on a GUI thread that is itself busy. False
  // means the message was not processed in time or the window was hung; the window's own answer in
  // result is dropped.
  return SendMessageTimeoutW(window, message, wparam, lparam, SMTO_ABORTIFHUNG, gui_send_timeout_ms, &result) != 0;
}

std::string server_text(const char* key, const std::string& server_name) {
  std::string text = lang_text(key);
  replace_all(text, "@server@", server_name);
  return text;
}

std::string chat_line_from_peer(const std::string& bytes) {
  return wide_to_utf8_bom(text_to_wide(bytes.data(), bytes.size()), true);
}

vora::thread* start_connection_worker(CORXDialog& dialog) {
  auto* worker = new ConnectionThreadClass(&dialog);
  // No one joins the worker. Its run() clears dialog.connection_worker on the way out, so the
  // returned pointer should not be kept beyond that.
  worker->detach();
  return worker;
}

vora::thread* start_results_worker(CORXDialog& dialog, const std::string& first_text, const std::string& second_text,
                                   bool auto_close) {
  auto* worker = new PostResultsThread(&dialog, first_text, second_text, auto_close);
  worker->detach();
  return worker;
}

}  // namespace orx::relay

// --- the connection worker -------------------------------------------------------------

ConnectionThreadClass::ConnectionThreadClass(CORXDialog* dialog) : vora::thread(true), dialog_(dialog) {}

void ConnectionThreadClass::run() {
  CORXDialog& dialog = *dialog_;
  log_gui("ConnectionThreadClass::run");
  // The session may have ended before this thread got to run. The pointer is cleared here as well,
  // or a later start would take this worker for a running one; a pending start is dropped with it.
  if (!dialog.in_connection) {
    log_gui("ignore - not in connection");
    vora::global_guard guard;
    dialog.connection_worker = nullptr;
    dialog.connection_start_pending = false;
    return;
  }
  bool reconnection = false;
  vora::object<vora::rptSafeChannel> kept_channel;  // alive for the attempt
  {
    vora::global_guard guard;
    // A session id left from an earlier attempt marks this one as a reconnection, whose failures
    // go to the retry policy instead of a message box.
    reconnection = !dialog.session_id.empty();
    if (reconnection) kept_channel = dialog.session_channel;
  }
  if (!reconnection) {
    const std::u16string description = lang_text_w("CONNECTING_DESCRIPTION", false);
    orx::relay::send_to_gui_thread(GetDlgItem(dialog.window, main_ids::description), WM_SETTEXT, 0,
                                   reinterpret_cast<LPARAM>(description.c_str()));
  }
  std::string error_text;
  {
    // The hook is tied to this thread and must outlive the message box below, which is why the
    // block reaches past the error handling.
    dialog_skin_hook hook(GetCurrentThreadId());
    try {
      dialog.establish_mux_channels(false);
      if (!dialog.is_client) {
        if (!dialog.join_relay_session()) {
          dialog.disconnect();
          // The empty string leaves error_text empty, so a join that returned false ends without a
          // message box and without a retry.
          throw std::string();
        }
      } else {
        dialog.client_join();
      }
      dialog.start_session_channel();
      log_gui("success");
    } catch (const orx::control_rpc::exception& failure) {
      error_text = orx::format_server_error(dialog.config.relay_display_name, failure.code);
    } catch (const vora::exception& failure) {
      error_text = failure.description();
      // A first attempt that broke in the middle of a call is treated as a reconnection while the
      // session is still wanted, so it is retried quietly instead of ending with a box.
      if (failure.code() == broken_connection_code) reconnection = dialog.in_connection;
    } catch (const std::string& thrown) {
      error_text = thrown;
    } catch (...) {
      error_text = "Network error";
    }
    if (!error_text.empty()) {
      log_gui_string(error_text);
      // A failed first attempt is torn down here and shown to the user. A failed reconnection
      // keeps its session, because the command queued below decides what follows.
      if (!reconnection) {
        dialog.disconnect();
        show_message(error_text.c_str(), nullptr, nullptr, warning_box);
      }
    }
  }
  bool start_again = false;
  {
    // The pointer and the pending flag change under one lock, so no thread holding it can see the
    // worker gone while its request is still marked pending.
    vora::global_guard guard;
    dialog.connection_worker = nullptr;
    start_again = std::exchange(dialog.connection_start_pending, false);
  }
  // Queued after the pointer is cleared, so the handler of either command does not find this
  // worker still registered and refuse to start another.
  if (reconnection && !error_text.empty()) dialog.queue_command("channel_status_connect_failed");
  if (start_again) dialog.queue_command("channel_start_all");
}

// --- the results worker ----------------------------------------------------------------

PostResultsThread::PostResultsThread(CORXDialog* dialog, std::string first_text, std::string second_text,
                                     bool auto_close)
    : vora::thread(true),
      dialog_(dialog),
      first_text_(std::move(first_text)),
      second_text_(std::move(second_text)),
      auto_close_(auto_close ? 1 : 0) {}

void PostResultsThread::run() {
  CORXDialog& dialog = *dialog_;
  log_gui("posting results");
  std::string error_text;
  try {
    dialog.establish_mux_channels(true);
    dialog.send_session_properties();
    vora::object<vora::rptMsg> channel;
    {
      // The lock covers just the copy of the handle; the sends below run without it and do not
      // hold up other threads.
      vora::global_guard guard;
      channel = dialog.message_channel;
    }
    // Sent in this order, and an empty text is skipped, so either one may be left out by the
    // caller.
    for (std::string* text : {&first_text_, &second_text_}) {
      if (!text->empty()) channel.checked_copy()->send("message", *text);
    }
    if (auto_close_) {
      ShowWindow(dialog.window, SW_HIDE);
      Sleep(100);
    }
  } catch (const orx::control_rpc::exception& failure) {
    error_text = orx::format_server_error(dialog.config.relay_display_name, failure.code);
  } catch (const vora::exception& failure) {
    error_text = orx::relay::server_text("ERROR_E_START", dialog.config.relay_display_name) + failure.message();
  } catch (const std::string& thrown) {
    error_text = thrown;
  } catch (...) {
    error_text = "unknown error";
  }
  if (!error_text.empty()) {
    log_gui_string(error_text);
    dialog_skin_hook hook(GetCurrentThreadId());
    show_message(error_text.c_str(), nullptr, nullptr, warning_box);
  } else {
    log_gui("done posting results");
  }
  {
    // Cleared before the close is posted, so the closing window does not find this worker still
    // registered.
    vora::global_guard guard;
    dialog.results_worker = nullptr;
  }
  // Also reached after a failure, so auto close ends the window whether or not the texts were
  // sent.
  if (auto_close_) {
    log_gui("auto close");
    Sleep(500);
    PostMessageA(dialog.window, WM_CLOSE, 0, 0);
  }
}

// --- the relay's named messages --------------------------------------------------------

void PostDataSink::broken() { log_gui("Post data connection closed."); }

// Takes the packet by value because popping consumes it, and message() must leave its caller's
// data whole. Texts "a" and "b" pushed under the name "x" come off as "b", "a" and are logged as
// "Post message function [x]: [a] [b]".
std::string PostDataSink::log_line(const std::string& name, std::string data) {
  std::vector<std::string> texts;
  try {
    while (!data.empty()) {
      std::string text;
      vora::packet_pop(data, text);
      texts.push_back(std::move(text));
    }
  } catch (...) {
    // What did not parse is left out.
  }
  std::reverse(texts.begin(), texts.end());  // popped last-pushed first
  std::string line = "Post message function [" + name + "]:";
  for (const std::string& text : texts) line += " [" + text + "]";
  return line;
}

void PostDataSink::message(vora::object<vora::rptMsg>, std::string name, std::string& data) {
  log_gui_string(log_line(name, data));
}

// --- the reliable channel to the peer --------------------------------------------------

void DialogChannelSink::on_raw_received(const std::string&) {
  CORXDialog& dialog = *dialog_;
  dialog.last_peer_data_tick = GetTickCount();
  // Data from the peer also counts as a sign of life for the relay, so a busy session is not taken
  // for a lost relay when control traffic is quiet.
  dialog.last_control_tick = dialog.last_peer_data_tick;
  // States up to 5 lie below peer_connected_state, so raw bytes arriving now show that the peer is
  // there before the state says so. The pause holds this receiving thread back while the queued
  // command waits to run.
  if (dialog.connection_state <= 5) {
    dialog.queue_command("my_intern_connected_old");
    Sleep(200);
  }
}

void DialogChannelSink::on_message(int32_t channel, const std::string& data) {
  CORXDialog& dialog = *dialog_;
  dialog.last_peer_data_tick = GetTickCount();
  dialog.last_control_tick = dialog.last_peer_data_tick;
  switch (channel) {
    case control_texts_channel:
      // The origin travels with the text so that the command processor can tell the peer's
      // commands from local ones.
      dialog.queue_command(data, command_origin::peer);
      return;
    case chat_channel:
      // The label names the sender, which is the side opposite to this one.
      dialog.add_chat_line(orx::relay::chat_line_from_peer(data), false, dialog.is_client ? "desk" : "client");
      return;
    default:
      try {
        // A plugin's exception is stopped here so that it cannot unwind into the channel code that
        // delivered the data.
        if (dialog.plugins) dialog.plugins->channel_data(channel, data);
      } catch (...) {
      }
  }
}

// The word "stopped", for example, becomes "channel_status_stopped", the command that ends the
// session.
void DialogChannelSink::on_status(const std::string& word) { dialog_->queue_command("channel_status_" + word); }

void DialogChannelSink::on_writable() {
  CORXDialog& dialog = *dialog_;
  if (!dialog.plugins) return;
  for (const std::string& name : dialog.plugins->loaded_names()) {
    // The try block sits inside the loop so that one failing plugin does not keep the others from
    // hearing the notice.
    try {
      vora::object<orx::plugins::plugin> pin = dialog.plugins->loaded_plugin(name);
      // A plugin may be unloaded after the names were listed, hence the empty check. The handle is
      // held for as long as its table is in use.
      if (pin.empty()) continue;
      if (const plugin_api_table* table = pin->get_if_flags(writable_flag); table && table->writable) table->writable();
    } catch (...) {
    }
  }
}

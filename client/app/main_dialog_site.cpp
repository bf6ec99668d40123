/*
 * Gives plugin code its access to the main dialog: requests are passed on to dialog_ or answered
 * from its fields. Calls that need a session object first copy its handle under the global lock
 * and use the copy after the lock is released, so a slow relay call does not block the thread that
 * swaps the handles. With no handle, listing the server's plugins and starting a download throw,
 * sending returns false and cancelling does nothing.
 */
#include "client/app/main_dialog_site.h"

#include "client/app/main_dialog.h"
#include "client/app/message_box.h"
#include "client/app/plugin_windows.h"
#include "client/app/start_up.h"
#include "client/gui/gui-log.h"
#include "client/gui/lang-store.h"
#include "client/gui/skin-button.h"
#include "client/plugins/plugin-manager.h"
#include "vora-rpt/core/vora-lock.h"

// The origin stays at its default, command_origin::local, so the command is not held to the
// limited set open to peer and relay texts.
void main_dialog_site::queue_command(const std::string& command) { dialog_.queue_command(command); }

void main_dialog_site::add_chat_line(const std::string& text, bool side_labelled) {
  dialog_.add_message_line(text, side_labelled);
}

int main_dialog_site::show_message_box(HWND owner, const std::string& text_key, const std::string& caption_key,
                                       uint32_t flags) {
  return show_message(text_key.c_str(), owner, caption_key.empty() ? nullptr : caption_key.c_str(), flags);
}

void main_dialog_site::gui_log(const std::string& line) { log_gui_string(line); }

std::vector<std::map<std::string, std::string>> main_dialog_site::server_plugins() {
  vora::object<orx::control_rpc> rpc;
  {
    vora::global_guard guard;
    rpc = dialog_.control_rpc;
  }
  if (!rpc) throw orx::control_rpc::exception{1};
  return rpc->get_server_plugins(gui_relay_call_timeout_s);
}

std::string main_dialog_site::generic_lang_text(const std::string& key) { return lang_text(key); }

std::vector<std::string> main_dialog_site::program_arguments() {
  std::vector<std::string> arguments = public_program_arguments();
  // The first element is left out of the result; the test is needed because erasing begin() of an
  // empty vector is undefined.
  if (!arguments.empty()) arguments.erase(arguments.begin());
  return arguments;
}

// The marker is written in pieces because "a" and "b" are hex digits, which an unbroken literal
// would read into the \x01 escape. A key that is present but empty returns an empty string, not
// nullopt.
std::optional<std::string> main_dialog_site::config_value(const std::string& key) {
  // A default no file holds tells "absent" from an empty value.
  static const std::string absent = "\x01" "absent" "\x01";
  std::string value = dialog_.config_value(key, absent);
  if (value == absent) return std::nullopt;
  return value;
}

// With actions holding "chat" -> "start" -> {"size": "2"}, asking for "chat" and "start" returns a
// copy of that one-pair map; an event word not in the table gives nullopt. The lookups use find,
// since operator[] would add empty entries to the table.
std::optional<std::map<std::string, std::string>> main_dialog_site::plugin_options(const std::string& plugin_name,
                                                                                   const std::string& event_word) {
  auto module = dialog_.actions.find(plugin_name);
  if (module == dialog_.actions.end()) return std::nullopt;
  auto keys = module->second.find(event_word);
  if (keys == module->second.end()) return std::nullopt;
  return keys->second;
}

bool main_dialog_site::is_client_side() { return dialog_.is_client; }
HWND main_dialog_site::main_window() { return dialog_.window; }
bool main_dialog_site::debug_logging() { return current_gui_log_mode() == gui_log_mode::debug; }
std::string main_dialog_site::window_status() { return dialog_.window_state; }
std::string main_dialog_site::peer_version() { return dialog_.peer_version; }
int main_dialog_site::connection_state() { return dialog_.connection_state; }

uint32_t main_dialog_site::gui_status() {
  // Both values share one word: state 2 with bits 0x10 gives 0x12. They can be told apart only
  // while status_bits avoids the bits connection_state uses.
  return static_cast<uint32_t>(dialog_.connection_state) | static_cast<uint32_t>(dialog_.status_bits);
}

bool main_dialog_site::send_session_data(int32_t channel, const std::string& bytes) {
  // Plugin threads call this; the GUI thread swaps the handle under the lock.
  vora::object<vora::rptSafeChannel> channel_handle;
  {
    vora::global_guard guard;
    channel_handle = dialog_.session_channel;
  }
  if (!channel_handle) return false;
  // Returning true afterwards says only that the bytes were handed to the channel, not that the
  // peer got them.
  channel_handle->send(channel, bytes);
  return true;
}

namespace {

// The return value is copied before the guard is destroyed, so the lock covers the whole read.
vora::object<vora::SRDownloader> current_downloader(CORXDialog& dialog) {
  vora::global_guard guard;
  return dialog.downloader;
}

}  // namespace

void main_dialog_site::start_download(HWND, uint32_t, const std::string& ticket, uint64_t size) {
  vora::object<vora::SRDownloader> downloader = current_downloader(dialog_);
  if (!downloader) throw orx::control_rpc::exception{1};
  downloader->download(ticket, size);
}

void main_dialog_site::cancel_download(const std::string& ticket) {
  if (vora::object<vora::SRDownloader> downloader = current_downloader(dialog_)) downloader->cancel(ticket);
}

void main_dialog_site::request_downloads() {
  if (dialog_.plugin_mgr) orx::commands::wake_plugin_manager(dialog_.plugin_mgr->window());
}

bool main_dialog_site::peer_speaks_old_protocol() { return dialog_.old_peer; }

std::string main_dialog_site::client_flavor() {
  auto flavor = dialog_.config.client_info.find("flavor");
  return flavor == dialog_.config.client_info.end() ? std::string() : flavor->second;
}

std::vector<std::string> main_dialog_site::plugin_button_names() {
  std::vector<std::string> names;
  for (const auto& [name, button] : dialog_.plugin_buttons) names.push_back(name);
  return names;
}

// Takes off the picture and sets the tip key from the name, "TIP_chat" for "chat". The button
// stays in plugin_buttons, so plugin_button_names still lists it.
void main_dialog_site::clear_plugin_button(const std::string& plugin_name) {
  auto button = dialog_.plugin_buttons.find(plugin_name);
  if (button == dialog_.plugin_buttons.end()) return;
  SendMessageA(button->second, BM_SETIMAGE, IMAGE_BITMAP, 0);
  skin_button::set_tip(button->second, "TIP_" + plugin_name);
}

void main_dialog_site::disable_plugin_button(const std::string& plugin_name) {
  dialog_.disable_plugin_button(plugin_name);
}

void main_dialog_site::plugin_left(const std::string&) { dialog_.layout_bottom_dock(); }

void main_dialog_site::layout_docks() { dialog_.layout_bottom_dock(); }

void main_dialog_site::peer_download_progress(const std::string& payload) {
  if (dialog_.plugin_mgr) dialog_.plugin_mgr->on_peer_progress(payload);
}

int main_dialog_site::gui_command(const std::string& caller, const std::string& word, std::string& arguments) {
  // `arguments` goes on as a non-const reference, so whatever the command writes there reaches the
  // caller.
  return run_plugin_gui_command(dialog_, caller, word, arguments);
}

// What the plugin host needs of the program around it. The main dialog
// implements this; the plugin host never reaches into the application
// otherwise, so it can be built and tested on its own.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orx::plugins {

class host_site {
 public:
  virtual ~host_site() = default;

  // Queues a command of local origin for the GUI thread's command processor.
  virtual void queue_command(const std::string& command) = 0;
  // Adds a local message line to the chat pane (side-labelled when asked).
  virtual void add_chat_line(const std::string& text, bool side_labelled) = 0;
  // Shows the skinned message box with the texts of the keys; the answer.
  virtual int show_message_box(HWND owner, const std::string& text_key, const std::string& caption_key,
                               uint32_t flags) = 0;
  // Writes one line through the GUI log writer.
  virtual void gui_log(const std::string& line) = 0;
  // The relay's plugin list (one string map per plugin); throws on failure.
  virtual std::vector<std::map<std::string, std::string>> server_plugins() = 0;

  // The language text of "generic_" + key in the current language (with
  // fallback), as UTF-8.
  virtual std::string generic_lang_text(const std::string& key) = 0;
  // The program's arguments after its name, with secrets already scrubbed.
  virtual std::vector<std::string> program_arguments() = 0;
  // The configuration file's value of key in the edition's section; nothing
  // when it has none.
  virtual std::optional<std::string> config_value(const std::string& key) = 0;
  // The options configured for a plugin and an event word ("load",
  // "connect", "disconnect"); nothing when there are none.
  virtual std::optional<std::map<std::string, std::string>> plugin_options(const std::string& plugin_name,
                                                                           const std::string& event_word) = 0;

  // Session facts the host hands to plugins.
  virtual bool is_client_side() = 0;
  virtual HWND main_window() = 0;
  virtual bool debug_logging() = 0;
  // "minimized", "iconized" or "normal".
  virtual std::string window_status() = 0;
  // The peer's program version text (empty before the peer spoke).
  virtual std::string peer_version() = 0;
  // The connection state (low four bits: 6 and above is connected to the peer).
  virtual int connection_state() = 0;
  // The connection state ORed with the main dialog's status bits.
  virtual uint32_t gui_status() = 0;

  // Sends bytes on a channel of the session channel; false when there is no
  // session channel. Called under the global lock.
  virtual bool send_session_data(int32_t channel, const std::string& bytes) = 0;
  // Starts the relay downloader's transfer of the ticket, size bytes (the
  // host has registered {window, message id} in its download map); throws
  // when there is no downloader. cancel stops it.
  virtual void start_download(HWND window, uint32_t message_id, const std::string& ticket, uint64_t size) = 0;
  virtual void cancel_download(const std::string& ticket) = 0;
  // Asks the download window to fetch the packages selected for fetching.
  virtual void request_downloads() = 0;
  // The peer speaks the old unframed protocol (it gets no plugin texts).
  virtual bool peer_speaks_old_protocol() = 0;
  // This machine's Windows family as the relay's "flavor" values name it.
  virtual std::string client_flavor() = 0;
  // The plugin buttons: their plugin names; one loses its image and gets
  // the tip "TIP_" + name; one is disabled (its plugin cannot run).
  virtual std::vector<std::string> plugin_button_names() = 0;
  virtual void clear_plugin_button(const std::string& plugin_name) = 0;
  virtual void disable_plugin_button(const std::string& plugin_name) = 0;
  // A plugin left the session: its button loses its image and the bottom
  // docks are laid out again.
  virtual void plugin_left(const std::string& plugin_name) = 0;

  // Negotiation's calls into the main window: the bottom docks laid out
  // again; the peer's download progress ("module_plugin_download "'s
  // payload) for the download window.
  virtual void layout_docks() = 0;
  virtual void peer_download_progress(const std::string& payload) = 0;
  // A GUI command word of a plugin that works on the main window (menus,
  // docks, buttons, skins, languages, status), on the GUI thread, with the
  // command's arguments still packed; its result.
  virtual int gui_command(const std::string& caller, const std::string& word, std::string& arguments) = 0;
};

}  // namespace orx::plugins

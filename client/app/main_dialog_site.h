// The plugin host's view of the main dialog: what the plugins' host
// functions may ask of the program and the session.
#pragma once

#include "client/plugins/plugin-host-site.h"

class CORXDialog;

// Plugin code works against the orx::plugins::host_site interface, and this class answers it for
// one CORXDialog. Apart from the constructor, every public method is marked override, so a
// signature that changes in the base fails to compile here instead of quietly becoming a separate
// method.
class main_dialog_site : public orx::plugins::host_site {
 public:
  // Stores a reference and takes no ownership, so the dialog must outlive this object.
  explicit main_dialog_site(CORXDialog& dialog) : dialog_(dialog) {}

  void queue_command(const std::string& command) override;
  void add_chat_line(const std::string& text, bool side_labelled) override;
  int show_message_box(HWND owner, const std::string& text_key, const std::string& caption_key,
                       uint32_t flags) override;
  void gui_log(const std::string& line) override;
  std::vector<std::map<std::string, std::string>> server_plugins() override;
  std::string generic_lang_text(const std::string& key) override;
  std::vector<std::string> program_arguments() override;
  // The optional keeps "no value" apart from a value that is an empty string; callers have to test
  // it before use.
  std::optional<std::string> config_value(const std::string& key) override;
  std::optional<std::map<std::string, std::string>> plugin_options(const std::string& plugin_name,
                                                                   const std::string& event_word) override;
  bool is_client_side() override;
  HWND main_window() override;
  bool debug_logging() override;
  std::string window_status() override;
  std::string peer_version() override;
  int connection_state() override;
  uint32_t gui_status() override;
  bool send_session_data(int32_t channel, const std::string& bytes) override;
  void start_download(HWND window, uint32_t message_id, const std::string& ticket, uint64_t size) override;
  void cancel_download(const std::string& ticket) override;
  void request_downloads() override;
  bool peer_speaks_old_protocol() override;
  std::string client_flavor() override;
  std::vector<std::string> plugin_button_names() override;
  void clear_plugin_button(const std::string& plugin_name) override;
  void disable_plugin_button(const std::string& plugin_name) override;
  void plugin_left(const std::string& plugin_name) override;
  void layout_docks() override;
  void peer_download_progress(const std::string& payload) override;
  // The arguments string is a non-const reference, so the call can change the caller's text
  // besides returning a number.
  int gui_command(const std::string& caller, const std::string& word, std::string& arguments) override;

 private:
  // Bound once in the constructor; the reference member also rules out assigning one site to
  // another.
  CORXDialog& dialog_;
};

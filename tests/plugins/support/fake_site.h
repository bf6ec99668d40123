// A host site for the plugin host's tests: answers from fields, records
// what the host asked of it.
#pragma once

#include "client/plugins/plugin-host-site.h"
#include "vora-rpt/conn/vora-srdownloader.h"

#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace orx::test {

// Calls that ask for something to be done leave a line in the notes, or an entry in the sent data,
// both under one mutex because plugins may call from threads of their own. The answer fields are
// read without that mutex, so set them while no other thread is using the host.
class fake_site : public plugins::host_site {
 public:
  void queue_command(const std::string& command) override { note("command " + command); }
  void add_chat_line(const std::string& text, bool side_labelled) override {
    note("chat " + text + (side_labelled ? " (side)" : ""));
  }
  // Answers IDOK at once, so no test waits for a user; only the text key is recorded.
  int show_message_box(HWND, const std::string& text_key, const std::string&, uint32_t) override {
    note("box " + text_key);
    return IDOK;
  }
  void gui_log(const std::string& line) override { note("log " + line); }
  // With server_list_fails set this throws, standing in for a relay that cannot be reached;
  // otherwise the offered list is returned as it is.
  std::vector<std::map<std::string, std::string>> server_plugins() override {
    if (server_list_fails) throw std::runtime_error("no relay");
    return offered;
  }
  // Entries in lang carry the prefix: asking for "ok" looks up "generic_ok". A missing text gives
  // an empty string, not an error.
  std::string generic_lang_text(const std::string& key) override {
    auto found = lang.find("generic_" + key);
    return found == lang.end() ? std::string() : found->second;
  }
  std::vector<std::string> program_arguments() override { return arguments; }
  // A key that is absent gives nullopt, while a key set to an empty string still counts as
  // present.
  std::optional<std::string> config_value(const std::string& key) override {
    auto found = config.find(key);
    if (found == config.end()) return std::nullopt;
    return found->second;
  }
  // Name and event must both match an entry; options for the same plugin under another event are
  // not found.
  std::optional<std::map<std::string, std::string>> plugin_options(const std::string& name,
                                                                   const std::string& event) override {
    auto found = options.find({name, event});
    if (found == options.end()) return std::nullopt;
    return found->second;
  }
  bool is_client_side() override { return client; }
  // A made-up handle with no window behind it, good for comparing and passing on but not for real
  // window calls.
  HWND main_window() override { return reinterpret_cast<HWND>(intptr_t{42}); }
  bool debug_logging() override { return false; }
  std::string window_status() override { return "normal"; }
  std::string peer_version() override { return peer; }
  int connection_state() override { return state; }
  uint32_t gui_status() override { return static_cast<uint32_t>(state); }
  // Keeps the bytes in sending order for sent_data() instead of the notes, and reports success for
  // whatever channel is named.
  bool send_session_data(int32_t channel, const std::string& bytes) override {
    std::lock_guard hold(mutex_);
    sent.emplace_back(channel, bytes);
    return true;
  }
  // The note is written first, so a refused transfer is recorded too. The ticket "broken" then
  // throws before the downloader is reached, and without a downloader the call ends as a note:
  // ticket "a", message 5 and size 10 give "download a 5 10".
  void start_download(HWND, uint32_t message_id, const std::string& ticket, uint64_t size) override {
    note("download " + ticket + " " + std::to_string(message_id) + " " + std::to_string(size));
    if (ticket == "broken") throw std::runtime_error("no downloader");
    if (downloader) downloader->download(ticket, size);
  }
  void cancel_download(const std::string& ticket) override {
    note("cancel " + ticket);
    if (downloader) downloader->cancel(ticket);
  }
  void request_downloads() override { note("downloads"); }
  bool peer_speaks_old_protocol() override { return old_peer; }
  std::string client_flavor() override { return flavor; }
  std::vector<std::string> plugin_button_names() override { return buttons; }
  void clear_plugin_button(const std::string& name) override { note("clear button " + name); }
  void disable_plugin_button(const std::string& name) override { note("disable button " + name); }
  void plugin_left(const std::string& name) override { note("left " + name); }
  void layout_docks() override { note("layout"); }
  void peer_download_progress(const std::string& payload) override {
    note("progress of " + std::to_string(payload.size()) + " bytes");
  }
  // Records the size of the arguments rather than their content, and the calling thread's id, so a
  // test can tell which thread ran the word. The arguments are left unchanged although they could
  // be written to.
  int gui_command(const std::string& caller, const std::string& word, std::string& arguments) override {
    note("gui " + caller + " " + word + " " + std::to_string(arguments.size()) + " thread " +
         std::to_string(GetCurrentThreadId()));
    return gui_result;
  }

  // Returns a copy taken under the lock, so a test can walk through it while plugins go on
  // sending.
  std::vector<std::pair<int32_t, std::string>> sent_data() {
    std::lock_guard hold(mutex_);
    return sent;
  }
  std::vector<std::string> notes() {
    std::lock_guard hold(mutex_);
    return notes_;
  }

  std::map<std::string, std::string> lang;
  std::map<std::string, std::string> config;
  std::vector<std::string> arguments;
  std::map<std::pair<std::string, std::string>, std::map<std::string, std::string>> options;
  std::string peer = "3.0.4";
  // Feeds both connection_state() and gui_status(), so the two cannot disagree in a test.
  int state = 6;
  bool old_peer = false;
  bool client = true;
  std::vector<std::map<std::string, std::string>> offered;
  // Transfers go to this downloader when there is one.
  vora::object<vora::SRDownloader> downloader;
  bool server_list_fails = false;
  std::string flavor = "NT";
  std::vector<std::string> buttons;
  int gui_result = 0;

 private:
  void note(const std::string& line) {
    std::lock_guard hold(mutex_);
    notes_.push_back(line);
  }
  std::mutex mutex_;
  std::vector<std::pair<int32_t, std::string>> sent;
  std::vector<std::string> notes_;
};

}  // namespace orx::test

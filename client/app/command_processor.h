// The rules of the command chain that need no window: which commands the
// peer and the relay may send, how a command is written to the log, the
// send tuning of "adsl_fix ", and the table of pending credential prompts.
// The CORXDialog members (queue_command, process_command and the handlers of
// the chain) live in command_processor.cpp.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>


// Declared with the main dialog.
enum class command_origin;

namespace orx::commands {

// Whether a command from the network may enter the chain. The peer may send
// the texts the two sides exchange on channel -1 and a map holding only the
// session's id and key; the relay only its notices (a packet of one string
// map). Everything else (connection states, channel reports, the internal
// "my_intern_" words, plugin loading, prompts) is local only.
bool network_may_send(command_origin origin, const std::string& command);

// The words forwarded to a plugin (to "desktop" unless "fwd_cmd " names one).
bool is_forwarded_word(const std::string& command);

// The string map of a packet that holds one; nothing for any other command.
std::optional<std::map<std::string, std::string>> notice_map(const std::string& command);

// A command as the log shows it: a plain text as it is; a packet (a notice,
// a prompt, anything not plain text) only by its tag and size, since notices
// carry the session key and prompts credentials.
std::string command_log_text(const std::string& command);

// The socket tuning of "adsl_fix N" (n <= 0, also "normal": no limit).
struct send_tuning {
  int32_t max_send_size;
  int32_t send_buffer_size;
  bool tcp_nodelay;
  int saved_value;  // "mtu_fix_v": 0 none, 1 above 150, 2 up to 150
};
send_tuning send_tuning_for(const std::string& argument);
// Sets the library's tuning values and re-applies them to every open socket.
void apply_send_tuning(const send_tuning& tuning);

// Credential prompts waiting for the GUI thread. A worker registers what to
// ask and an event, puts only the small id into its prompt command and waits
// on the event; the GUI thread runs the prompt by id and sets the event on
// every path, asked or not. An unknown id is ignored.
class prompt_table {
 public:
  using prompt = std::function<void(bool show_dialog)>;

  // The prompt's id; 0 once the table is closed (nobody would answer).
  int32_t add(prompt ask, HANDLE event);
  // Runs the prompt of that id once (a failure of it is swallowed) and sets
  // its event; false when no prompt has that id.
  bool run(int32_t id, bool show_dialog);
  // Drops a prompt that will never be asked (its worker gave up); its event
  // is set so nobody waits for it.
  void forget(int32_t id);
  // The main window is going: every waiting prompt's event is set unasked
  // and later prompts are refused.
  void close();
  size_t size() const;

 private:
  struct entry {
    prompt ask;
    HANDLE event;
  };
  std::optional<entry> take(int32_t id);

  mutable std::mutex lock_;
  std::map<int32_t, entry> pending_;
  int32_t next_id_ = 1;
  bool closed_ = false;
};

// The prompt commands' tags.
inline constexpr const char* proxy_prompt_tag = "get_httpt_proxy_code";
inline constexpr const char* relay_prompt_tag = "get_vantelo_code";
// The packet of a prompt command: for the tunnel's proxy prompt a text (not
// read) and the "show the dialog" flag, then the id, then the tag.
std::string make_proxy_prompt_command(const std::string& text, bool show_dialog, int32_t prompt_id);
std::string make_relay_prompt_command(int32_t prompt_id);

// Asks the plugin manager's window to look at its downloads again.
void wake_plugin_manager(HWND plugin_manager_window);

}  // namespace orx::commands

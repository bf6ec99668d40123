// The command queue and its processor: any thread queues a command with its
// origin, the GUI thread takes one per message and runs it through one
// ordered chain; several handlers rewrite the command and let it go on, so
// the order of the chain is part of the behaviour.
#include "client/app/command_processor.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <set>
#include <sstream>
#include <string_view>

#include "client/app/connection_state.h"
#include "client/app/main_dialog.h"
#include "client/app/message_box.h"
#include "client/gui/gui-log.h"
#include "client/gui/gui-text.h"
#include "client/gui/lang-store.h"
#include "client/plugins/plugin-host.h"
#include "client/plugins/plugin.h"
#include "vora-rpt/core/kstd-string.h"
#include "vora-rpt/core/vora-file.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/core/vora-packetize.h"
#include "vora-rpt/core/vora-registry.h"
#include "vora-rpt/net/vora-socket.h"

namespace orx::commands {

namespace {

bool is_one_of(const std::string& text, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), text) != words.end();
}

// The plain texts the peer sends on channel -1 (besides the forwarded words).
bool peer_may_send_text(const std::string& command) {
  // This prefix settles the answer for all plugin messages: "module_plugin_check" passes, while
  // the load commands are refused from the peer because this program queues "module_plugin_load"
  // itself.
  if (kstd::starts_with(command, "module_plugin_")) {
    return command != "module_plugin_load" && !kstd::starts_with(command, "module_plugin_load-plugin");
  }
  // The blank at the end of a prefix is part of the test; process_command later cuts the same
  // number of characters to reach the argument.
  return kstd::starts_with(command, "version ") || kstd::starts_with(command, "open_at_end ") ||
         kstd::starts_with(command, "send_chat_transcript") || is_forwarded_word(command) ||
         is_one_of(command, {"close_connection", "ping_call", "module_file_transfer", "adsl_fix normal",
                             "adsl_fix 450", "adsl_fix 150"});
}

// The desk hands the customer the session's id and key; nothing more.
bool is_session_fields_map(const std::map<std::string, std::string>& map) {
  // An empty map is refused explicitly, because all_of is true for an empty range.
  return !map.empty() && std::all_of(map.begin(), map.end(), [](const auto& field) {
    return field.first == "m_sid_string" || field.first == "m_key_string";
  });
}

bool is_plain_text(const std::string& command) {
  return std::none_of(command.begin(), command.end(), [](char c) {
    // Without the cast, a UTF-8 byte such as 0xC3 could be negative where char is signed and would
    // count as a control character. Bytes from 0x80 up are plain text.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 && byte != '\t' && byte != '\r' && byte != '\n';
  });
}

}  // namespace

// This list serves twice: peer_may_send_text admits these words from the peer, and process_command
// hands them to a plugin. A word added here therefore gains both.
bool is_forwarded_word(const std::string& command) {
  return is_one_of(command, {"req_disable_whiteboard", "req_control", "req_enable_whiteboard", "show_desktop",
                             "display_desktop", "desk_connection_closed_1", "desk_connection_closed_0",
                             "remote_control_enable", "remote_control_disable", "remote_stream_pause",
                             "remote_stream_play", "local_user_active", "local_user_pasive", "module_whiteboard",
                             "module_whiteboard_new", "module_whiteboard_new_2"}) ||
         kstd::starts_with(command, "view_colors ") || kstd::starts_with(command, "WhiteboardTimeout=") ||
         kstd::starts_with(command, "disable_background_streaming ") || kstd::starts_with(command, "fwd_cmd ");
}

// A command is a notice only if one string map uses up the whole packet; left-over bytes or a
// failed pop give nullopt. The pop works on a copy because it consumes its input.
std::optional<std::map<std::string, std::string>> notice_map(const std::string& command) {
  try {
    std::string packet = command;
    std::map<std::string, std::string> map;
    vora::packet_pop(packet, map);
    if (!packet.empty()) return std::nullopt;
    return map;
  } catch (...) {
    return std::nullopt;
  }
}

// Decides by origin before the chain runs. Local commands all pass, the relay may send only string
// maps, and the peer may send listed texts, plugin packets or the map with the session id and key.
bool network_may_send(command_origin origin, const std::string& command) {
  switch (origin) {
    case command_origin::local:
      return true;
    case command_origin::relay:
      return notice_map(command).has_value();
    case command_origin::peer:
      if (is_plain_text(command)) return peer_may_send_text(command);
      // These two carry packed data after a readable prefix, so is_plain_text can be false for
      // them and they are judged by the prefix.
      if (kstd::starts_with(command, "fwd_cmd ") || kstd::starts_with(command, "module_plugin_")) {
        return peer_may_send_text(command);
      }
      if (auto map = notice_map(command)) return is_session_fields_map(*map);
      return false;
  }
  return false;
}

// A packet is logged by its tag and size and not by its contents, which keeps values such as the
// session key out of this line.
std::string command_log_text(const std::string& command) {
  if (is_plain_text(command)) return command;
  std::string tag;
  try {
    std::string packet = command;
    vora::packet_pop(packet, tag);
  } catch (...) {
    tag.clear();
  }
  const std::string size = std::to_string(command.size()) + " bytes";
  // What comes off first need not be a tag, so a long or unprintable one is left out and only the
  // size is given.
  if (tag.empty() || tag.size() > 64 || !is_plain_text(tag)) return "packet of " + size;
  return "packet \"" + tag + "\" of " + size;
}

// "450" gives a limit of 450, a buffer of 300 and the saved value 1; "150" gives 150, 100 and 2.
// "normal" is no number, so atoi returns 0 and the tuning is switched off. The product is computed
// in 64 bits to avoid overflow.
send_tuning send_tuning_for(const std::string& argument) {
  const int n = std::atoi(argument.c_str());
  if (n <= 0) return {2147483647, 0, false, 0};
  return {n, static_cast<int32_t>(2LL * n / 3), true, n <= 150 ? 2 : 1};
}

void apply_send_tuning(const send_tuning& tuning) {
  {
    // The shared values are set as one step under the lock, before the two calls below go over the
    // sockets, since those callbacks are given no tuning argument.
    vora::global_guard guard;
    vora::max_send_size = tuning.max_send_size;
    vora::send_buffer_size = tuning.send_buffer_size;
    vora::tcp_nodelay = tuning.tcp_nodelay;
  }
  vora::for_each_socket(vora::set_sndbuf);
  vora::for_each_socket(vora::set_nodelay);
}

int32_t prompt_table::add(prompt ask, HANDLE event) {
  std::lock_guard<std::mutex> hold(lock_);
  // A result of 0 means the table is closed and the prompt was not stored, so nothing here will
  // set the event and the caller must not wait for it.
  if (closed_) return 0;
  const int32_t id = next_id_++;
  pending_.emplace(id, entry{std::move(ask), event});
  return id;
}

// Finding and removing happen under one lock, so of several threads calling run, forget or close
// for an id just one gets the entry and sets its event.
std::optional<prompt_table::entry> prompt_table::take(int32_t id) {
  std::lock_guard<std::mutex> hold(lock_);
  auto found = pending_.find(id);
  if (found == pending_.end()) return std::nullopt;
  entry taken = std::move(found->second);
  pending_.erase(found);
  return taken;
}

bool prompt_table::run(int32_t id, bool show_dialog) {
  std::optional<entry> taken = take(id);
  if (!taken) return false;
  // The prompt runs with the lock released, so a dialog that stays open does not block add or
  // forget. An exception is swallowed because SetEvent must still follow, or the waiting thread
  // would hang.
  try {
    if (taken->ask) taken->ask(show_dialog);
  } catch (...) {
  }
  SetEvent(taken->event);
  return true;
}

// Wakes the waiter without asking anything. An id that was already taken is ignored.
void prompt_table::forget(int32_t id) {
  if (std::optional<entry> taken = take(id)) SetEvent(taken->event);
}

void prompt_table::close() {
  std::map<int32_t, entry> left;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Closing and emptying share one lock, so no prompt can be added between them and miss its
    // wake-up. The events are set after the lock is left.
    closed_ = true;
    left.swap(pending_);
  }
  for (auto& [id, waiting] : left) SetEvent(waiting.event);
}

size_t prompt_table::size() const {
  std::lock_guard<std::mutex> hold(lock_);
  return pending_.size();
}

std::string make_proxy_prompt_command(const std::string& text, bool show_dialog, int32_t prompt_id) {
  std::string packet;
  // handle_prompt_command pops in reverse order: the tag, the id, then the flag. The text stays in
  // the packet unread.
  vora::packet_push(packet, text, show_dialog, prompt_id, std::string(proxy_prompt_tag));
  return packet;
}

std::string make_relay_prompt_command(int32_t prompt_id) {
  std::string packet;
  vora::packet_push(packet, prompt_id, std::string(relay_prompt_tag));
  return packet;
}

}  // namespace orx::commands

// --- the command queue and the chain -------------------------------------------------

namespace {

using orx::session::send_to_peer;
using orx::session::with_control_rpc;

const char* origin_name(command_origin origin) {
  switch (origin) {
    case command_origin::peer:
      return "peer";
    case command_origin::relay:
      return "relay";
    case command_origin::local:
      break;
  }
  return "program";
}

// Control channel of the reliable channel: the texts the two sides exchange.
constexpr int32_t control_channel = -1;

// Forwards a word (or a "fwd_cmd " packet) to its plugin, or keeps it for the
// plugin until it joins the session.
void forward_to_plugin(CORXDialog& dialog, const std::string& command) {
  // A plain word has no target of its own and goes to "desktop"; a "fwd_cmd " packet names its
  // target as the topmost value. A packet whose target cannot be read is dropped.
  std::string target = "desktop";
  std::string packet;
  if (kstd::starts_with(command, "fwd_cmd ")) {
    packet = command.substr(8);
    try {
      vora::packet_pop(packet, target);
    } catch (...) {
      return;
    }
  } else {
    vora::packet_push(packet, command);
  }
  // Pushed last so that the plugin reads it first and can tell what kind of packet it has.
  vora::packet_push(packet, std::string("compatibility-cmd"));
  if (target.empty() || !dialog.plugins) return;
  vora::object<orx::plugins::plugin> pin = dialog.plugins->loaded_plugin(target);
  if (!pin.empty()) {
    orx::plugins::call_packet(pin->table(), packet);
    return;
  }
  vora::global_guard guard;
  // Kept under the target's name, in order of arrival, while that plugin is not loaded.
  dialog.plugins->pending_packets()[target].push_back(std::move(packet));
}

void apply_send_tuning_command(const std::string& argument) {
  const orx::commands::send_tuning tuning = orx::commands::send_tuning_for(argument);
  orx::commands::apply_send_tuning(tuning);
  // handle_peer_connected reads this value back on the desk at the next connection. "0" is saved
  // too, so switching the tuning off is remembered.
  registry_set_string("", "mtu_fix_v", std::to_string(tuning.saved_value));
}

// The names of every entry of the relay's plugin list, for the peer.
std::string plugin_check_text(CORXDialog& dialog) {
  // A set merges entries of the same name. Without a plugin host the peer still gets a packet,
  // holding an empty set.
  std::set<std::string> names;
  if (dialog.plugins) {
    vora::global_guard guard;
    for (const orx::plugins::plugin_module& entry : dialog.plugins->plugin_list()) names.insert(entry.name());
  }
  std::string packet;
  vora::packet_push(packet, names);
  return "module_plugin_check " + packet;
}

void want_plugin(CORXDialog& dialog, const std::string& name, bool wanted) {
  if (!dialog.plugins) return;
  vora::global_guard guard;
  // A later call for the same name wins; handle_peer_connected depends on this when a version
  // check overrules what the actions asked for.
  dialog.plugins->wanted_plugins()[name] = wanted;
}

// The peer said who it is. Returns false when the command ends here (the
// peer was connected already).
bool handle_peer_connected(CORXDialog& dialog, std::string& command) {
  // A repeated announcement must not reset the counters or send the session fields again.
  if (orx::session::peer_connected(dialog.connection_state)) return false;
  dialog.connection_state = 6;
  dialog.peer_up = true;
  dialog.failure_count = 0;
  dialog.status_bits = 0;
  dialog.send_gui_status("");
  if (!dialog.peer_notice.empty()) {
    // handle_relay_notice kept this packet until a peer was there to receive it; clearing it makes
    // it go out once.
    send_to_peer(dialog, control_channel, dialog.peer_notice);
    dialog.peer_notice.clear();
  }
  // Remembered now because command may be rewritten further down.
  const bool old_form = command == "my_intern_connected_old";
  if (!old_form) {
    dialog.old_peer = false;
    if (!dialog.is_client) {
      const std::string version = dialog.peer_version;
      with_control_rpc(dialog, [&](orx::control_rpc& rpc) { rpc.report_peer_version(version, gui_relay_call_timeout_s); });
      std::string fields;
      // The receiving side accepts a map from its peer only if these two are its sole fields, so a
      // third field here would get the whole map refused.
      vora::packet_push(fields, std::map<std::string, std::string>{{"m_sid_string", dialog.session_id},
                                                                   {"m_key_string", dialog.session_key}});
      send_to_peer(dialog, control_channel, fields);
    }
    if (dialog.peer_version < "2.3") send_to_peer(dialog, control_channel, "module_file_transfer");
    // Queued and not run in place, so it gets its own turn after the present command has finished.
    dialog.queue_command("module_plugin_load");
  } else {
    dialog.old_peer = true;
    dialog.peer_version.clear();
    if (!dialog.is_client) {
      with_control_rpc(dialog, [](orx::control_rpc& rpc) { rpc.report_peer_version("", gui_relay_call_timeout_s); });
    }
  }
  // A description already set by a "dialog" notice is kept.
  if (dialog.eos_description.empty()) dialog.eos_description = dialog_description("eos_dialog");
  dialog.clock_stamp = static_cast<int64_t>(std::time(nullptr));
  dialog.layout_changed = 1;
  dialog.on_timer(dialog.timer_id);
  dialog.run_main_actions("connect");
  if (old_form) {
    // process_command goes on with this text, which is a forwarded word and so reaches the
    // "desktop" plugin.
    command = "display_desktop";
  } else if (!dialog.is_client) {
    const std::string saved = registry_get_string("", "mtu_fix_v");
    // The saved value selects a menu command: "2" runs command 120.
    if (!saved.empty()) dialog.on_command(static_cast<WPARAM>(118 + std::atoi(saved.c_str())));
  }
  for (const auto& [module, events] : dialog.actions) {
    // Modules named by any action are wanted, whatever the event. This comes before the version
    // checks so that they can overrule it.
    if (module != "main") want_plugin(dialog, module, true);
  }
  // The texts are compared as strings, and "2.3" itself takes the other branch. So does the empty
  // version of an old peer, which is also below "2.1" and loses file transfer.
  if (dialog.peer_version > "2.3") {
    if (dialog.is_client) send_to_peer(dialog, control_channel, plugin_check_text(dialog));
    want_plugin(dialog, "file_transfer", true);
  } else {
    if (!dialog.is_client) {
      dialog.disable_plugin_button("video");
      dialog.disable_plugin_button("audio");
    }
    want_plugin(dialog, "desktop", true);
    if (dialog.peer_version < "2.1") {
      dialog.disable_plugin_button("file_transfer");
      want_plugin(dialog, "file_transfer", false);
    } else {
      want_plugin(dialog, "file_transfer", true);
    }
  }
  dialog.queue_command("module_plugin_load");
  SetDlgItemTextW(dialog.window, main_ids::chat_input, u"");
  return true;
}

void replace_line_breaks(std::string& text) {
  // The pair goes first; replacing "\n" first would leave a stray "\r" before each break.
  replace_all(text, "\r\n", "<br>");
  replace_all(text, "\n", "<br>");
}

// A packet of one string map from the relay (or the desk's id and key).
void handle_relay_notice(CORXDialog& dialog, const std::string& command) {
  // The fields are tried in a fixed order, and a session, dialog or description field ends the
  // handling before any message is shown. process_command also passes local commands that are no
  // map; popping one throws and it is ignored.
  try {
    std::string packet = command;
    std::map<std::string, std::string> notice;
    vora::packet_pop(packet, notice);
    auto has = [&](const char* key) { return notice.count(key) != 0; };
    int disconnect = -1;
    if (has("disconnect")) {
      std::istringstream seconds(notice["disconnect"]);
      disconnect = 0;
      // -1 stands for no such field, while unreadable seconds count as 0. "30" therefore adds "
      // 30s." to the text, and "0" or "x" closes the connection now.
      if (!(seconds >> disconnect)) disconnect = 0;
    }
    if (has("m_sid_string") && has("m_key_string")) {
      log_gui("got sid string");
      dialog.session_id = notice["m_sid_string"];
      dialog.session_key = notice["m_key_string"];
      dialog.session_number = -1;
      dialog.send_session_message();
      return;
    }
    if (has("desk_dialog") || has("client_dialog")) {
      // Only the desk keeps it, as the unopened packet, for handle_peer_connected to pass on.
      if (has("client_dialog") && !dialog.is_client) dialog.peer_notice = command;
      return;
    }
    if (has("dialog")) {
      dialog.eos_description = notice["dialog"];
      return;
    }
    if (!has("message") && disconnect == -1) return;
    std::string text = has("message") ? notice["message"] : lang_text("WILL_DISCONECT");
    if (disconnect != -1) text += " " + notice["disconnect"] + "s.";
    if (disconnect == 0) {
      text = lang_text("CONNECTION_WAS_CLOSED");
      // With this flag cleared, a cancelled connection attempt ends the session in process_command
      // instead of scheduling a retry. The notice's own message is replaced by the closing text.
      dialog.in_connection = false;
      dialog.disconnect();
    }
    replace_line_breaks(text);
    // A disconnect notice goes to both the chat and the message box even when it asks for neither.
    if (has("chat") || disconnect != -1) {
      const std::string label = has("cp_label") ? notice["cp_label"] : "<font color=e0137c><b>Vantelo:</b><font color=000000> ";
      dialog.add_chat_line(label + text, false, "vantelo");
    }
    if (has("msgbox") || disconnect != -1) {
      show_message(text.c_str(), dialog.window, "MSG_FROM_VNTL", MB_OK | MB_TOPMOST | MB_SETFOREGROUND);
    }
  } catch (...) {
  }
}

// Prompt commands: the id of a pending prompt; its event is set on every path.
void handle_prompt_command(CORXDialog& dialog, const std::string& command) {
  try {
    std::string packet = command;
    std::string tag;
    vora::packet_pop(packet, tag);
    // All local commands that reach the end of the chain come through here, so an unknown tag is
    // normal and ignored.
    if (tag != orx::commands::proxy_prompt_tag && tag != orx::commands::relay_prompt_tag) return;
    int32_t id = 0;
    vora::packet_pop(packet, id);
    bool show_dialog = true;
    if (tag == orx::commands::proxy_prompt_tag) {
      // A proxy prompt without a readable flag runs with its dialog suppressed; a relay prompt
      // carries no flag and keeps the default of true.
      try {
        vora::packet_pop(packet, show_dialog);
      } catch (...) {
        show_dialog = false;
      }
    }
    // The id is unknown when the prompt was forgotten or the table closed before this command's
    // turn came.
    if (!dialog.prompts.run(id, show_dialog)) log_gui_string("no pending prompt " + std::to_string(id));
  } catch (...) {
  }
}

}  // namespace

// The command is stored before the message is posted, so the GUI thread finds it there. The result
// is that of the post: on failure the command stays queued until another message takes it.
BOOL CORXDialog::queue_command(const std::string& command, command_origin origin) {
  {
    vora::cs_guard guard(&request_lock);
    request_queue.push_back(queued_command{command, origin});
  }
  return PostMessageA(window, msg_process_command, 0, 0);
}

void CORXDialog::process_command() {
  queued_command taken;
  {
    vora::cs_guard guard(&request_lock);
    if (request_queue.empty()) return;
    taken = std::move(request_queue.front());
    request_queue.pop_front();
  }
  // Logged only once the lock is left: the log observer takes the global lock.
  log_gui_string("new request :" + orx::commands::command_log_text(taken.text));
  // The check sees the text as it arrived. Texts that handlers put in its place further down are
  // not checked again.
  if (!orx::commands::network_may_send(taken.origin, taken.text)) {
    log_gui_string(std::string("refused from the ") + origin_name(taken.origin) + ": " +
                   orx::commands::command_log_text(taken.text));
    return;
  }
  std::string command = std::move(taken.text);
  // Relay commands end here and cannot reach the connection or plugin steps.
  if (taken.origin == command_origin::relay) {
    handle_relay_notice(*this, command);
    return;
  }

  // 1-8: the connection states (connection_state.cpp).
  if (kstd::starts_with(command, "connection_status ")) {
    // 18 is the length of "connection_status ". The command then goes on through the chain.
    connection_state = std::atoi(command.c_str() + 18);
    if (connection_state == 0) status_changed = 1;
  }
  bool skip_cancelled = true;
  if (command == "co_random_relay_connected") {
    log_gui("Old notification ...");
  } else if (command == "channel_status_connected") {
    orx::session::on_channel_connected(*this);
  } else if (command == "channel_status_connect_failed") {
    if (!orx::session::on_connect_failed(*this, command)) return;
  } else {
    // Cleared only when none of the three above matched, so a failed attempt that
    // on_connect_failed turned into a cancelled one is not handled a second time below.
    skip_cancelled = false;
  }
  if (!skip_cancelled && command == "channel_status_connect_cancelled") {
    if (!in_connection) {
      // Outside a connection a cancelled attempt becomes a stop and ends the session a few steps
      // down; inside one it starts the retry delay from the current tick.
      command = "channel_status_stopped";
    } else {
      retry.schedule(GetTickCount());
    }
  }
  // These are separate tests and not an else chain, so a command rewritten by one step can be
  // picked up by the next.
  if (command == "channel_status_broken") orx::session::on_channel_broken(*this, command);
  if (command == "channel_start_all") orx::session::start_connections(*this);
  if (command == "channel_status_stopped") {
    // A stop that arrives when the state is already 0 must not end the session twice.
    if (connection_state == 0) return;
    orx::session::end_session(*this);
  }
  // 9-11: the peer.
  if (command != "module_file_transfer" && kstd::starts_with(command, "module_plugin_")) on_plugin_message(command);
  if (kstd::starts_with(command, "version ")) {
    peer_version = command.substr(8);
    // The version has to be stored first, because the peer handling below chooses plugins and text
    // encoding by it.
    command = "my_intern_connected";
  }
  if (command == "my_intern_connected" || command == "my_intern_connected_old") {
    if (!handle_peer_connected(*this, command)) return;
  }
  // 12: words for a plugin.
  if (orx::commands::is_forwarded_word(command)) {
    forward_to_plugin(*this, command);
    return;
  }
  // 13-17, then the common tail.
  if (command == "close_connection") {
    disconnect();
    orx::session::stop_session_channel(*this, 3);
  } else if (command == "my_intern_disconnect") {
    // The peer's list lacks this word, so it comes from the program itself; unlike
    // "close_connection" it does not stop the session channel here.
    disconnect();
  } else if (kstd::starts_with(command, "adsl_fix ")) {
    apply_send_tuning_command(command.substr(9));
  } else if (kstd::starts_with(command, "open_at_end ")) {
    const std::string url = command.substr(12);
    // The peer can send this address, so it is kept only if it passes as a browser address.
    // Nothing is opened at this point.
    if (vora::is_browser_url(url)) {
      open_at_end_url = url;
    } else {
      log_gui_string("refused to open at the end: " + url);
    }
  } else if (kstd::starts_with(command, "send_chat_transcript")) {
    send_transcript = true;
  } else if (taken.origin == command_origin::local || orx::commands::notice_map(command)) {
    // From the peer only the map with the session id and key gets here; its other unmatched texts,
    // such as "ping_call", end without effect.
    handle_relay_notice(*this, command);
  }
  // Prompts are answered for local commands alone, so a prompt id arriving over the network cannot
  // run one.
  if (taken.origin == command_origin::local) handle_prompt_command(*this, command);
}

namespace orx::commands {

// Posts and returns without waiting; the message itself carries no data.
void wake_plugin_manager(HWND plugin_manager_window) { PostMessageA(plugin_manager_window, WM_USER + 2, 0, 0); }

}  // namespace orx::commands

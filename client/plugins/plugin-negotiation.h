// The agreement with the peer on which plugins run and on which channels:
// the "module_plugin_*" texts on control channel -1. A plugin gets its data
// channel only when both sides run it. The side that answers an accept
// hands out the channel ids: the desk even ones from 102, the client odd
// ones from 103, from one process-wide counter that is never reset.
// Everything here runs on the GUI thread.
#pragma once

#include <cstdint>
#include <set>
#include <string>

namespace orx::plugins {

class plugin_host;

// Channel ids a plugin may never have: the control channel, the relay's
// sub-channels 0 and 1, and the chat.
bool is_reserved_channel(int32_t id);

class channel_id_counter {
 public:
  // The next id of this side: 102, 104, ... for the desk, 103, 105, ... for
  // the client (the client's first id moves the counter off its even start).
  int32_t next(bool client_side);

 private:
  int32_t value_ = 100;
};

// The process's one counter: later sessions continue its sequence.
channel_id_counter& channel_ids();

class plugin_negotiation {
 public:
  explicit plugin_negotiation(plugin_host& host, channel_id_counter& ids = channel_ids());

  // Offers the plugins of the session that were not offered yet and answers
  // what the peer asked for.
  void negotiate_plugins();
  // A control text beginning with "module_plugin_" (or the local
  // "module_plugin_load"); unknown words and payloads that do not unpack
  // are dropped.
  void on_plugin_message(const std::string& text);
  // "command-event" to the named plugin of the session, or to every plugin
  // of the session for an empty name.
  void send_command_event(const std::string& plugin_name, const std::string& event_text);
  // "gui-status" to the named plugin, or to every loaded library.
  void send_gui_status(const std::string& plugin_name);

 private:
  void on_check(std::string payload);
  void on_request(std::string payload);
  void on_accept(std::string payload);
  void on_channels(std::string payload, bool confirmation);
  void on_down(std::string payload);
  void on_download(std::string payload);
  // A channel id the peer chose for a plugin: not reserved, not another's.
  bool acceptable_channel(const std::string& plugin_name, int32_t id) const;
  // This side's next id that no plugin uses yet.
  int32_t fresh_channel_id();
  void send(const std::string& text);

  plugin_host& host_;
  channel_id_counter& ids_;
  // Plugins given a channel here whose "module_plugin_init_ok" is due.
  std::set<std::string> awaiting_confirmation_;
};

}  // namespace orx::plugins

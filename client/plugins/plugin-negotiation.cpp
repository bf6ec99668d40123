#include "client/plugins/plugin-negotiation.h"

#include "client/plugins/plugin-host.h"
#include "client/plugins/plugin-log.h"
#include "vora-rpt/core/kstd-string.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/core/vora-packetize.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <vector>

namespace orx::plugins {
namespace {

constexpr int connected_state = 6;

using plugin_request = std::tuple<std::string, int32_t>;
using plugin_accept = std::tuple<std::string, int32_t, bool>;
using channel_map = std::map<std::string, int32_t>;

// The whole payload as one value; anything left over is a malformed text.
template <class T>
T unpack(std::string payload) {
  T value;
  vora::packet_pop(payload, value);
  if (!payload.empty()) throw vora::exception("plugin_negotiation::unpack", 20005, "trailing bytes", nullptr);
  return value;
}

// Lists come off a packet in reverse; the peer's order is kept.
template <class T>
std::vector<T> unpack_list(std::string payload) {
  std::vector<T> list = unpack<std::vector<T>>(std::move(payload));
  std::reverse(list.begin(), list.end());
  return list;
}

template <class T>
std::string pack(const T& value) {
  std::string packed;
  vora::packet_push(packed, value);
  return packed;
}

template <class Call>
void guarded(Call&& call) {
  try {
    call();
  } catch (...) {
  }
}

}  // namespace

bool is_reserved_channel(int32_t id) { return id >= -1 && id <= 2; }

int32_t channel_id_counter::next(bool client_side) {
  if (client_side && value_ == 100) value_ = 101;
  value_ += 2;
  return value_;
}

channel_id_counter& channel_ids() {
  static channel_id_counter counter;
  return counter;
}

plugin_negotiation::plugin_negotiation(plugin_host& host, channel_id_counter& ids) : host_(host), ids_(ids) {}

void plugin_negotiation::negotiate_plugins() {
  host_site& site = host_.site();
  if ((site.connection_state() & 0xF) < connected_state) return;
  std::vector<plugin_request> requests;
  std::vector<plugin_accept> accepts;
  for (const std::string& name : host_.loaded_names()) {
    try {
      vora::object<plugin> pin = host_.loaded_plugin(name);
      if (pin.empty() || pin->list_index() == -1) continue;
      auto requested = host_.peer_requested().find(name);
      const bool asked = requested != host_.peer_requested().end();
      if (!pin->needs_negotiation() && !asked) continue;
      pin->set_needs_negotiation(false);
      if (asked) {
        accepts.emplace_back(name, pin->get_version(), pin->accepts(requested->second));
        host_.peer_requested().erase(requested);
      } else {
        requests.emplace_back(name, pin->get_version());
      }
    } catch (...) {
    }
  }
  if (!requests.empty()) {
    std::string packed = pack(requests);
    send("module_plugin_req " + packed);
    plugin_log.log("requesting %1%", packed);
  }
  if (!accepts.empty()) {
    std::string packed = pack(accepts);
    send("module_plugin_accept " + packed);
    plugin_log.log("accepting %1%", packed);
  }
}

void plugin_negotiation::on_plugin_message(const std::string& text) {
  struct word_handler {
    const char* word;
    void (plugin_negotiation::*handle)(std::string);
  };
  if (text == "module_plugin_load") {
    plugin_log.log("<== module_plugin_load");
    host_.update_plugins();
    negotiate_plugins();
    return;
  }
  // Further tables come only through the plugin's own host_gui_command.
  if (kstd::starts_with(text, "module_plugin_load-plugin")) {
    plugin_log.log("refused module_plugin_load-plugin as a text");
    return;
  }
  try {
    if (kstd::starts_with(text, "module_plugin_channels ") || kstd::starts_with(text, "module_plugin_init_ok ")) {
      plugin_log.log("==> %1%", text.substr(0, 22));
      const bool confirmation = kstd::starts_with(text, "module_plugin_init_ok ");
      on_channels(text.substr(text.find(' ') + 1), confirmation);
      return;
    }
    static const word_handler handlers[] = {{"module_plugin_check ", &plugin_negotiation::on_check},
                                            {"module_plugin_req ", &plugin_negotiation::on_request},
                                            {"module_plugin_accept ", &plugin_negotiation::on_accept},
                                            {"module_plugin_down ", &plugin_negotiation::on_down},
                                            {"module_plugin_download ", &plugin_negotiation::on_download}};
    for (const word_handler& handler : handlers) {
      const std::string word = handler.word;
      if (!kstd::starts_with(text, word)) continue;
      plugin_log.log("==> %1%", word.substr(0, word.size() - 1));
      (this->*handler.handle)(text.substr(word.size()));
      return;
    }
  } catch (const vora::exception& failure) {
    plugin_log.log("dropped %1%: %2%", text.substr(0, text.find(' ')), failure.description());
  } catch (...) {
    plugin_log.log("dropped %1%", text.substr(0, text.find(' ')));
  }
}

void plugin_negotiation::on_check(std::string payload) {
  const auto names = unpack<std::set<std::string>>(std::move(payload));
  for (plugin_module& entry : host_.plugin_list()) {
    if (names.count(entry.name())) continue;
    plugin_log.log("disabling plugin %1%", entry.full_name());
    guarded([&] { host_.site().disable_plugin_button(entry.name()); });
    entry.set_state(state_failed);
  }
}

void plugin_negotiation::on_request(std::string payload) {
  const bool desk_side = !host_.site().is_client_side();
  for (const auto& [name, version] : unpack_list<plugin_request>(std::move(payload))) {
    // The desk already wants it: it answers with its own request.
    if (desk_side) {
      auto wanted = host_.wanted_plugins().find(name);
      if (wanted != host_.wanted_plugins().end() && wanted->second) continue;
    }
    host_.peer_requested()[name] = version;
  }
  host_.update_plugins();
  negotiate_plugins();
}

void plugin_negotiation::on_accept(std::string payload) {
  channel_map reply;
  for (const auto& [name, version, peer_accepted] : unpack_list<plugin_accept>(std::move(payload))) {
    try {
      vora::object<plugin> pin = host_.loaded_plugin(name);
      if (pin.empty()) {
        plugin_log.log("plugin already unloaded %1%", name);
        continue;
      }
      plugin_log.log("acepted plugin %1%", name);
      const bool ok = pin->accepts(version) || peer_accepted;
      std::vector<std::string> names{name};
      names.insert(names.end(), pin->linked_names().begin(), pin->linked_names().end());
      for (const std::string& each : names) {
        vora::object<plugin> member = host_.loaded_plugin(each);
        if (member.empty() || member->started()) continue;
        if (!ok) {
          reply[each] = -1;
          continue;
        }
        const int32_t id = fresh_channel_id();
        member->set_started(true);
        host_.route_plugin(each, id, true);
        reply[each] = id;
        awaiting_confirmation_.insert(each);
      }
    } catch (...) {
    }
  }
  if (reply.empty()) return;
  plugin_log.log("<== module_plugin_channels");
  send("module_plugin_channels " + pack(reply));
}

void plugin_negotiation::on_channels(std::string payload, bool confirmation) {
  channel_map answered = unpack<channel_map>(std::move(payload));
  for (auto& [name, id] : answered) {
    try {
      vora::object<plugin> pin = host_.loaded_plugin(name);
      if (pin.empty()) continue;
      int state = 0;
      if (confirmation) {
        // Only the answer to channels this side handed out, once.
        if (!pin->started() || awaiting_confirmation_.erase(name) == 0) continue;
        state = id != -1 && id == host_.router().channel_of(name.c_str()) ? 1 : 0;
      } else {
        if (pin->started()) continue;
        if (id != -1 && !acceptable_channel(name, id)) {
          plugin_log.log("refused channel %1% for plugin %2%", id, name);
          id = -1;
        }
        if (id != -1) {
          pin->set_started(true);
          host_.route_plugin(name, id, true);
        }
        state = id != -1 ? 1 : 0;
      }
      guarded([&] { pin->table()->connect(state); });
      guarded([&] { host_.send_handle_options(name, "connect"); });
      auto pending = host_.pending_events().find(name);
      if (state == 1 && pin->list_index() >= 0 && pending != host_.pending_events().end()) {
        std::string event_text = pending->second;
        host_.pending_events().erase(pending);
        send_command_event(name, event_text);
      }
    } catch (...) {
    }
  }
  if (!confirmation) send("module_plugin_init_ok " + pack(answered));
  guarded([&] { host_.site().layout_docks(); });
}

void plugin_negotiation::on_down(std::string payload) {
  bool cleared = false;
  for (const auto& [name, id] : unpack<channel_map>(std::move(payload))) {
    auto wanted = host_.wanted_plugins().find(name);
    if (wanted == host_.wanted_plugins().end()) continue;
    wanted->second = false;
    cleared = true;
  }
  if (!cleared) return;
  host_.update_plugins();
  negotiate_plugins();
}

void plugin_negotiation::on_download(std::string payload) { host_.site().peer_download_progress(payload); }

bool plugin_negotiation::acceptable_channel(const std::string& plugin_name, int32_t id) const {
  if (is_reserved_channel(id)) return false;
  const std::string holder = host_.router().plugin_on(id);
  return holder.empty() || holder == plugin_name;
}

int32_t plugin_negotiation::fresh_channel_id() {
  // A peer may have put a plugin on an id of this side's sequence.
  for (;;) {
    const int32_t id = ids_.next(host_.site().is_client_side());
    if (host_.router().plugin_on(id).empty()) return id;
  }
}

void plugin_negotiation::send_command_event(const std::string& plugin_name, const std::string& event_text) {
  const std::string packet = host_packet("command-event", event_text);
  if (plugin_name.empty()) {
    host_.broadcast_to_loaded_plugins(packet, false);
    return;
  }
  if (vora::object<plugin> pin = host_.loaded_plugin(plugin_name); !pin.empty()) call_packet(pin->table(), packet);
}

void plugin_negotiation::send_gui_status(const std::string& plugin_name) {
  const std::string packet = host_packet("gui-status", host_.site().gui_status());
  if (plugin_name.empty()) {
    broadcast_to_plugins(packet);
  } else {
    send_to_plugin(packet, plugin_name);
  }
}

void plugin_negotiation::send(const std::string& text) {
  guarded([&] {
    vora::global_guard hold;
    host_.site().send_session_data(-1, text);
  });
}

}  // namespace orx::plugins

/*
 * Rebuilds the host's plugin list from the relay's offer. An offered header passes the flavor
 * filter, becomes an entry with its selected and wanted marks, and is inserted by its load order;
 * a second pass then marks the entries that are loaded already. Buttons are cleared first, and
 * those that no listed plugin claimed are disabled at the end. The manager, when there is one,
 * gets its rows after the states have settled.
 */
#include "client/plugins/server-plugin-list.h"

#include "client/plugins/plugin-host.h"
#include "client/plugins/plugin-log.h"
#include "client/plugins/plugin-manager.h"
#include "client/plugins/plugin.h"

#include <cstdlib>
#include <set>

namespace orx::plugins {

bool flavor_taken(const std::string& flavor, const std::string& family) {
  if (family.empty() || flavor.empty()) return true;
  // For the family "nt", "x,nt" is taken, while "!nt,nt" is refused: the search stops at the first
  // occurrence.
  const size_t at = flavor.find(family);
  return at != std::string::npos && (at == 0 || flavor[at - 1] != '!');
}

size_t load_order_position(const std::string& load_order, size_t list_size) {
  if (load_order.empty()) return list_size;
  // As atoi reads it, without its overflow: leading digits, out of range clamped.
  long long order = std::strtoll(load_order.c_str(), nullptr, 10);
  if (order < 0) order = 0;
  // With three entries, "1" goes before index 1, "7" gives 3 (the end), and "-2" or a text without
  // digits gives 0.
  return static_cast<unsigned long long>(order) < list_size ? static_cast<size_t>(order) : list_size;
}

void check_server_plugins(plugin_host& host, plugin_manager* manager) {
  host_site& site = host.site();
  plugin_log.log("check_server_plugins");
  host.peer_requested().clear();
  host.wanted_plugins().clear();
  host.pending_events().clear();
  std::vector<plugin_module>& entries = host.plugin_list();
  entries.clear();

  std::vector<std::map<std::string, std::string>> offered = site.server_plugins();
  if (offered.size() > download_window::max_list_entries) {
    plugin_log.log("the relay offers %1% plugins: only the first %2% are listed", offered.size(),
                   download_window::max_list_entries);
    offered.resize(download_window::max_list_entries);
  }

  std::set<std::string> unoffered_buttons;
  for (const std::string& name : site.plugin_button_names()) {
    site.clear_plugin_button(name);
    unoffered_buttons.insert(name);
  }

  const std::string family = site.client_flavor();
  for (auto& header : offered) {
    // The try is inside the loop, so one header that throws is logged and skipped and the rest are
    // still listed.
    try {
      auto flavor = header.find("flavor");
      if (!flavor_taken(flavor == header.end() ? std::string() : flavor->second, family)) continue;
      plugin_module entry = plugin_module::from_server_entry(std::move(header));
      plugin_log.log("got plugin %1%", entry.full_name());
      if (entry.auto_dl() && entry.state() == state_listed) entry.set_state(state_selected);
      // Entries that share a name share this mark: one with auto-start is enough, and a later one
      // without it does not take it back.
      bool& wanted = host.wanted_plugins()[entry.name()];
      wanted = wanted || entry.auto_start();
      unoffered_buttons.erase(entry.name());
      // The position counts the entries accepted so far, not the finished list: two offers with
      // load order 0 end up in reverse order.
      const size_t at = load_order_position(entry.value("load_order"), entries.size());
      entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
    } catch (...) {
      plugin_log.log("failed to add plugin to list");
    }
  }

  library_registry& registry = library_registry::instance();
  for (size_t index = 0; index < entries.size(); ++index) {
    const std::string full_name = entries[index].full_name();
    // The full names must match: a loaded plugin of the same name but another full name leaves the
    // entry's state alone.
    if (registry.full_name_of(entries[index].name()) != full_name) continue;
    entries[index].set_state(state_loaded);
    host.ignore_autodl(full_name);
  }
  for (const std::string& name : unoffered_buttons) site.disable_plugin_button(name);

  if (manager != nullptr) {
    manager->fill_list();
    // Posted, not sent: the downloads start from the message loop, after this function has
    // returned.
    PostMessageA(manager->window(), download_window::start_downloads, 0, 0);
  }
}

}  // namespace orx::plugins

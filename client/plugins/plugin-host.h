// The plugins of one main dialog: its plugin list, the plugins taking part
// in the session, their routing, loading and start, joining and leaving the
// session. Everything here runs on the GUI thread, except channel_data and
// send_data, which the session channel's receive thread and plugin threads
// call; the tables they read change only under the global lock.
#pragma once

#include "client/plugins/plugin-downloads.h"
#include "client/plugins/plugin-gui-thread.h"
#include "client/plugins/plugin-host-site.h"
#include "client/plugins/plugin-negotiation.h"
#include "client/plugins/plugin-package.h"
#include "client/plugins/plugin-routing.h"
#include "client/plugins/plugin.h"

#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace orx::plugins {

class plugin_host {
 public:
  // Becomes the host the plugins' host functions reach, until destroyed.
  explicit plugin_host(host_site& site, backlog_limits limits = {});
  ~plugin_host();
  plugin_host(const plugin_host&) = delete;
  plugin_host& operator=(const plugin_host&) = delete;

  host_site& site() { return site_; }
  std::vector<plugin_module>& plugin_list() { return plugin_list_; }
  channel_router& router() { return router_; }

  // Loads and starts the list entry's library once per plugin name; with
  // add, a new plugin on the library registered for the name.
  vora::object<plugin> load_pin(int index, bool add);
  // Joins a loaded plugin (and the further tables of its library) to the
  // session; 20005 when one of that name is already in it.
  void add_pin(vora::object<plugin> pin);
  // Brings the session in line with the plugin list and the wanted flags.
  void update_plugins();
  // Takes the named plugin (every plugin, for an empty name) out of the session.
  void unload_pin(const std::string& name);
  void send_handle_options(const std::string& name, const std::string& event_word);
  void ignore_autodl(const std::string& full_name);

  // A package transfer on the relay's downloader, recorded in the download
  // map; a transfer that cannot start ends at once with "DlError".
  void start_plugin_download(HWND window, uint32_t message_id, const std::string& ticket, uint64_t size);
  void cancel_plugin_download(const std::string& ticket);
  // The records of running transfers; the downloader's sink fills them.
  download_map& downloads() { return *downloads_; }
  std::shared_ptr<download_map> download_map_handle() { return downloads_; }

  bool route_plugin(const std::string& name, int32_t id, bool create);
  // Data that arrived on channel id (not -1 or 2).
  void channel_data(int32_t id, const std::string& data);
  void broadcast_to_loaded_plugins(const std::string& packet, bool started_only);

  // The host functions that need the session.
  void send_data(const char* plugin_name, const char* bytes, int length);
  // Any thread: the words that touch the main window run on the GUI thread
  // (posted, or waited for a bounded time when they have a result).
  int gui_command(const char* plugin_name, const char* packet, int length);
  // "load-plugin" of the plugin caller: registers a further table of the
  // caller's own library; rest holds the 64-bit table address, then the
  // caller's module handle (0: the caller's). Refused unless the whole
  // table lies inside that library.
  bool register_further_table(const std::string& caller, std::string rest);

  plugin_negotiation& negotiation() { return negotiation_; }

  // The plugin of that name in the session (empty when none).
  vora::object<plugin> loaded_plugin(const std::string& name) const;
  std::vector<std::string> loaded_names() const;

  // Session maps the command processor and negotiation fill.
  std::map<std::string, bool>& wanted_plugins() { return wanted_plugins_; }
  std::map<std::string, int32_t>& peer_requested() { return peer_requested_; }
  std::map<std::string, std::string>& pending_events() { return pending_events_; }
  std::map<std::string, std::list<std::string>>& pending_packets() { return pending_packets_; }

 private:
  bool connected();
  int run_gui_command(const std::string& caller, const std::string& word, std::string arguments);
  void set_channel(const std::string& caller, std::string arguments);

  host_site& site_;
  gui_thread_calls gui_calls_;
  plugin_negotiation negotiation_{*this};
  channel_router router_;
  std::vector<plugin_module> plugin_list_;
  std::shared_ptr<download_map> downloads_ = std::make_shared<download_map>();
  std::map<std::string, vora::object<plugin>> loaded_;
  std::map<std::string, bool> wanted_plugins_;
  std::map<std::string, int32_t> peer_requested_;
  std::map<std::string, std::string> pending_events_;
  std::map<std::string, std::list<std::string>> pending_packets_;
};

// The host whose plugins the host functions serve; null when none.
plugin_host* current_plugin_host();

}  // namespace orx::plugins

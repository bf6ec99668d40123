// One plugin library (`plugin_lib`), one plugin taking part in a session
// (`plugin`), the plugin semaphore, the process-wide registries of loaded
// libraries and the host packet delivery helpers.
#pragma once

#include "client/plugins/orxbeam-plugin.h"
#include "vora-rpt/core/kstd-platform.h"
#include "vora-rpt/core/vora-exception.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/core/vora-object.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace orx::plugins {

VORA_NAMED_EXCEPTION(plugin_e, "error during plugin initialization");

// Longest plugin name a table may carry.
constexpr size_t max_plugin_name_length = 255;

// Serialises every library load with its init, and every use of the
// registry of extracted packages.
vora::semaphore& plugin_semaphore();

// The host function table handed to every plugin's init.
const host_api_table& host_functions();

class plugin_lib {
 public:
  // Loads the library at the absolute path dll_path, checks its exported
  // table (every function slot set, a name of at most 255 bytes equal to the
  // header's "name" when the header has one) and calls init under the plugin
  // semaphore. Throws 20005 (load, missing export, refused table) or plugin_e
  // (init gave 0 or threw).
  plugin_lib(const std::map<std::string, std::string>& header, const std::string& dll_path);
  // A further table of a loaded library: no library of its own, never shut
  // down. The table is checked as above.
  plugin_lib(const plugin_api_table* table, vora::object<plugin_lib> parent);
  virtual ~plugin_lib();
  plugin_lib(const plugin_lib&) = delete;
  plugin_lib& operator=(const plugin_lib&) = delete;

  const plugin_api_table* table() const { return table_; }
  // The table's name, copied at load.
  const std::string& name() const { return name_; }
  const std::map<std::string, std::string>& header() const { return header_; }
  bool own_thread() const { return own_thread_; }
  bool owns_library() const { return library_ != nullptr; }
  // The library that registered this table (empty for a library's own).
  const vora::object<plugin_lib>& parent() const { return parent_; }
  // The module handle of the library this table lives in.
  HMODULE module() const;
  // True when address lies in the mapped image of this table's library.
  bool contains_address(const void* address) const;

 private:
  void adopt_table(const plugin_api_table* table);

  std::unique_ptr<kstd::auto_lib> library_;
  const plugin_api_table* table_ = nullptr;
  vora::object<plugin_lib> parent_;
  std::map<std::string, std::string> header_;
  std::string name_;
  bool own_thread_ = false;
};

class plugin {
 public:
  plugin(vora::object<plugin_lib> library, int list_index);
  virtual ~plugin();
  plugin(const plugin&) = delete;
  plugin& operator=(const plugin&) = delete;

  // The table when the started flag equals expected_started, else 20005
  // "plugin::get".
  const plugin_api_table* get(bool expected_started) const;
  // The table when every bit of mask is set in the protocol flags, else null.
  const plugin_api_table* get_if_flags(int mask) const;
  // Calls stop and clears the started flag when started.
  void stop();
  bool accepts(int peer_version) const;
  // The table whatever the started flag (for host packets).
  const plugin_api_table* table() const { return table_; }
  int get_version() const { return table_->version; }
  const std::string& get_name() const { return library_->name(); }

  const vora::object<plugin_lib>& library() const { return library_; }
  int list_index() const { return list_index_; }
  bool started() const { return started_; }
  void set_started(bool started) { started_ = started; }
  int protocol_flags() const { return protocol_flags_; }
  // Under the global lock: the poller thread reads the flags.
  void set_protocol_flags(int flags);
  bool needs_negotiation() const { return needs_negotiation_; }
  void set_needs_negotiation(bool needs) { needs_negotiation_ = needs; }
  std::set<std::string>& linked_names() { return linked_names_; }

 private:
  bool started_ = false;
  const plugin_api_table* table_;
  vora::object<plugin_lib> library_;
  std::set<std::string> linked_names_;
  int list_index_;
  int protocol_flags_ = 0;
  bool needs_negotiation_ = true;
};

// A plugin's `packet` with the packet's bytes; -1 when it throws.
int call_packet(const plugin_api_table* table, const std::string& packet);

// The process-wide registries: loaded libraries by full name (or table name
// for further tables) and plugin name -> full name. They outlive sessions.
class library_registry {
 public:
  static library_registry& instance();

  vora::object<plugin_lib> find(const std::string& key) const;
  void add(const std::string& key, vora::object<plugin_lib> library);
  // The full name registered for a plugin name, empty when none.
  std::string full_name_of(const std::string& plugin_name) const;
  void set_full_name(const std::string& plugin_name, const std::string& full_name);
  std::vector<std::pair<std::string, vora::object<plugin_lib>>> entries() const;
  // Takes a library out with the name registered for it and the further
  // tables registered from it (unloaded after the lock is left).
  void remove_library(const std::string& full_name, const std::string& plugin_name);
  // Unloads every library (each one after the registry's lock is left).
  void clear();

 private:
  mutable std::mutex mutex_;
  std::map<std::string, vora::object<plugin_lib>> libraries_;
  std::map<std::string, std::string> full_names_;
};

// Delivery of host packets; each swallows the failure of one delivery.
int send_to_plugin(const std::string& packet, const std::string& plugin_name);
void broadcast_to_plugins(const std::string& packet);
bool broadcast_to_plugins_once(const std::string& packet, std::set<std::string>& seen_names);

// Builds a host packet: the payload values in push order, then the tag.
template <class... Ts>
std::string host_packet(const char* tag, const Ts&... payload);

}  // namespace orx::plugins

#include "vora-rpt/core/vora-packetize.h"

template <class... Ts>
std::string orx::plugins::host_packet(const char* tag, const Ts&... payload) {
  std::string packet;
  vora::packet_push(packet, payload..., tag);
  return packet;
}

/*
 * Takes plugins from a listed package into the session and out again. update_plugins drives this:
 * load_pin puts a library into the process-wide registry and wraps it in a pin, add_pin joins the
 * pin to the session, and unload_pin removes it but leaves the library registered for later use.
 * Requests from plugins enter through send_data and gui_command. The global lock guards the map of
 * loaded pins; broadcasts copy the pins under it and call the plugins after releasing it.
 */
#include "client/plugins/plugin-host.h"

#include "client/plugins/plugin-log.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/core/vora-packetize.h"

#include <atomic>

namespace orx::plugins {
namespace {

// The host functions receive no host pointer, so they find their host here; it is atomic because
// plugins may call from threads of their own.
std::atomic<plugin_host*> current_host{nullptr};

constexpr int connected_state = 6;
// A plugin waits at most this long for a GUI command's result.
constexpr DWORD gui_result_timeout_ms = 5000;

// A call into a plugin: whatever it throws stays here.
template <class Call>
void guarded(Call&& call) {
  try {
    call();
  } catch (...) {
  }
}

// Handles travel in packets as 32-bit numbers. Windows keeps only 32 significant bits in a window
// handle, so the sign-extending cast back in MessageBox restores it.
int32_t handle_number(HWND window) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(window)); }

}  // namespace

plugin_host* current_plugin_host() { return current_host.load(); }

plugin_host::plugin_host(host_site& site, backlog_limits limits) : site_(site), router_(limits) {
  current_host.store(this);
}

plugin_host::~plugin_host() {
  plugin_host* self = this;
  // Clears the pointer only while it still names this host, so the end of one host does not unset
  // another that has since become current.
  current_host.compare_exchange_strong(self, nullptr);
}

// The mask drops the higher bits: 0x16 becomes 6 and counts as connected, 0x15 becomes 5 and does
// not.
bool plugin_host::connected() { return (site_.connection_state() & 0xF) >= connected_state; }

// Works in two stages: the library is loaded, started and registered if needed, then wrapped in a
// new pin when add is set. An empty result is not proof of failure, since add == false gives one
// after a good load too; the entry's state tells the difference.
vora::object<plugin> plugin_host::load_pin(int index, bool add) {
  if (index < 0 || index >= static_cast<int>(plugin_list_.size())) return {};
  plugin_module& entry = plugin_list_[static_cast<size_t>(index)];
  if (entry.state() == state_failed) return {};
  const std::string full_name = entry.full_name();
  const std::string name = entry.name();
  library_registry& registry = library_registry::instance();

  // A library already registered under this package or this plugin name is reused, so two packages
  // of one plugin are not loaded side by side.
  if (registry.find(full_name).empty() && registry.full_name_of(name).empty()) {
    const std::string dll_path = extracted_dll_path(full_name);
    plugin_log.log("Trying to load %1% (%2%) %3% lib %4%", name, entry.value("version"), entry.value("description"),
                   dll_path);
    vora::object<plugin_lib> library;
    try {
      library = vora::object<plugin_lib>(new plugin_lib(entry.header_copy(), dll_path));
    } catch (const vora::exception& failure) {
      DWORD error = GetLastError();
      plugin_log.log("Failed to load lib error:%1% %2%", error, failure.description());
      entry.set_state(state_failed);
      return {};
    } catch (...) {
      plugin_log.log("Failed to load lib error:%1%", GetLastError());
      entry.set_state(state_failed);
      return {};
    }
    try {
      const plugin_api_table* table = library->table();
      // These session facts go in before start, so the plugin already knows its side, main window,
      // logging mode and window status when it begins to work.
      for (const std::string& packet :
           {host_packet("client", site_.is_client_side()), host_packet("top_hwnd", handle_number(site_.main_window())),
            host_packet("debug-log", site_.debug_logging()), host_packet("window-status", site_.window_status())})
        table->packet(packet.data(), static_cast<int>(packet.size()));
      // Both registrations come before start because the plugin may call back from it:
      // "load-plugin" looks its caller up by these names and would be refused without them.
      registry.add(full_name, library);
      registry.set_full_name(name, full_name);
      table->start();
    } catch (...) {
      // Not kept for later sessions: unregistered, with what it registered.
      plugin_log.log("Failed to init lib");
      entry.set_state(state_failed);
      // This reference is dropped first, so the local variable does not keep the library alive
      // past its removal from the registry.
      library.reset();
      registry.remove_library(full_name, name);
      return {};
    }
    guarded([&] { send_handle_options(name, "load"); });
  }

  // Only the entry whose package is the registered one becomes loaded; another package of the same
  // plugin keeps its state.
  if (registry.full_name_of(name) == full_name) {
    entry.set_state(state_loaded);
    ignore_autodl(full_name);
  }
  if (!add) return {};
  // Looked up by plugin name, so the pin may rest on a registered library from a different package
  // than this entry's.
  const std::string registered = registry.full_name_of(name);
  vora::object<plugin_lib> library = registry.find(registered);
  if (library.empty()) return {};
  plugin_log.log("added pin %1%", registered);
  return vora::object<plugin>(new plugin(library, index));
}

// Joins a pin to the session: it becomes findable and routable first, then its linked plugins
// join, and only then does it hear about the peer and get the packets kept for it. A name already
// loaded throws and changes nothing.
void plugin_host::add_pin(vora::object<plugin> pin) {
  const std::string name = pin->get_name();
  plugin_log.log("... plugin name: %1%, version: %2%", name, pin->get_version());
  if (!loaded_plugin(name).empty()) {
    plugin_log.log("... plugin already loaded!");
    throw vora::exception("CORXDialog::add_pin", 20005, nullptr, "ORXDialogPlugins", 773, "CORXDialog::add_pin");
  }
  {
    // Entered before the calls into the plugin below, so that a request it makes from them, such
    // as "set-channel", finds its own pin.
    vora::global_guard hold;
    loaded_[name] = pin;
  }
  router_.add_dispatcher(name, vora::object<plugin_dispatcher>(new plugin_dispatcher(pin)));
  plugin_log.log("... success");

  // Further tables registered by this library join along with it, with index -1 because they have
  // no entry in the plugin list. A linked library has a parent itself, so the recursion stops
  // after one level.
  if (pin->library()->parent().empty()) {
    for (const auto& [key, library] : library_registry::instance().entries()) {
      if (!(library->parent() == pin->library())) continue;
      vora::object<plugin> linked(new plugin(library, -1));
      add_pin(linked);
      linked->set_needs_negotiation(false);
      pin->linked_names().insert(linked->get_name());
    }
  }
  guarded([&] { pin->get(false)->accepts(-1); });
  if (site_.peer_version() < "2.3") {
    // Such a peer does not negotiate, so the pin is started at once and connect gets -1, its state
    // for that case.
    pin->set_started(true);
    guarded([&] { pin->get(true)->connect(-1); });
    guarded([&] { send_handle_options(name, "connect"); });
  }
  call_packet(pin->table(), host_packet("remote-version", site_.peer_version()));
  if (auto pending = pending_packets_.find(name); pending != pending_packets_.end()) {
    // The list is moved out and its entry erased before delivery, so a packet call that changes
    // pending_packets_ cannot disturb the loop.
    std::list<std::string> packets = std::move(pending->second);
    pending_packets_.erase(pending);
    for (const std::string& packet : packets) call_packet(pin->table(), packet);
  }
  // Joining makes a plugin wanted even when only the peer asked for it; otherwise the last check
  // in update_plugins would unload it in the same pass.
  if (auto wanted = wanted_plugins_.find(name); wanted != wanted_plugins_.end()) wanted->second = true;
}

// One pass brings every listed plugin closer to what is wanted: unpacked ones are loaded, wanted
// ones join or are selected for download, and loaded ones nobody wants leave. Repeated passes move
// an entry on as its state changes.
void plugin_host::update_plugins() {
  bool download_due = false;
  bool added = false;
  for (size_t index = 0; index < plugin_list_.size(); ++index) {
    const std::string name = plugin_list_[index].name();
    if (plugin_list_[index].state() == state_unpacked) load_pin(static_cast<int>(index), false);
    // The lookup also creates a false entry for a new name. add_pin relies on it, because it sets
    // the flag only where an entry exists.
    bool wanted = wanted_plugins_[name];
    // Read after load_pin, which may just have turned unpacked into loaded or failed; a loaded
    // plugin can then join in this same pass.
    int state = plugin_list_[index].state();
    if (wanted || peer_requested_.count(name)) {
      if (state == state_loaded && connected() && loaded_plugin(name).empty()) {
        vora::object<plugin> pin = load_pin(static_cast<int>(index), true);
        if (!pin.empty()) {
          add_pin(pin);
          added = true;
        }
      } else if (state == state_listed) {
        // Leaving the listed state keeps the next pass from selecting the package again; one
        // request after the loop covers all that were selected.
        plugin_list_[index].set_state(state_selected);
        download_due = true;
      }
    }
    // Read again: joining the session sets the flag of a plugin the peer asked for.
    if (!wanted_plugins_[name] && state == state_loaded && !loaded_plugin(name).empty()) unload_pin(name);
  }
  if (download_due) site_.request_downloads();
  // Sent after the loop, so plugins that joined late in the pass get the status as well.
  if (added) {
    broadcast_to_plugins(host_packet("gui-status", site_.gui_status()));
  }
}

void plugin_host::unload_pin(const std::string& name) {
  if (name.empty()) {
    // An empty name unloads everything. The names are read afresh after each round, since
    // unloading one plugin can change what else is loaded.
    for (std::vector<std::string> names = loaded_names(); !names.empty(); names = loaded_names())
      unload_pin(names.front());
    return;
  }
  // This reference keeps the pin alive after its removal from the map below.
  vora::object<plugin> pin = loaded_plugin(name);
  if (pin.empty()) return;
  plugin_log.log("Unloading pin %1%", name);
  // Stopped while still loaded and routed, so the plugin can send its last data and be found by
  // name.
  guarded([&] { pin->stop(); });

  std::map<std::string, int32_t> down;
  vora::object<plugin_dispatcher> dispatcher;
  // The router hands the dispatcher over instead of destroying it, so joining its thread can wait
  // until the lock is free.
  if (std::optional<int32_t> id = router_.remove(name, dispatcher)) down[name] = *id;
  {
    vora::global_guard hold;
    loaded_.erase(name);
  }
  // Joins the plugin's queue thread, outside the global lock.
  guarded([&] { dispatcher.reset(); });
  guarded([&] { site_.plugin_left(name); });
  if (connected()) {
    std::string packed;
    vora::packet_push(packed, down);
    guarded([&] {
      vora::global_guard hold;
      // Channel -1 is the control channel; the site expects the global lock to be held for this
      // call.
      site_.send_session_data(-1, "module_plugin_down " + packed);
    });
  }
  pending_packets_.erase(name);
  // Together with the wanted flag cleared below, this keeps the next update_plugins from joining
  // the plugin again.
  peer_requested_.erase(name);
  pending_events_.erase(name);
  if (auto wanted = wanted_plugins_.find(name); wanted != wanted_plugins_.end()) wanted->second = false;
  guarded([&] { send_handle_options(name, "disconnect"); });
}

void plugin_host::send_handle_options(const std::string& name, const std::string& event_word) {
  try {
    std::optional<std::map<std::string, std::string>> options = site_.plugin_options(name, event_word);
    if (!options) return;
    send_to_plugin(host_packet("handle_options", *options, event_word), name);
  } catch (...) {
  }
}

void plugin_host::ignore_autodl(const std::string& full_name) {
  size_t index = 0;
  while (index < plugin_list_.size() && plugin_list_[index].full_name() != full_name) ++index;
  if (index == plugin_list_.size()) return;
  const std::string name = plugin_list_[index].name();
  // Only entries after the loaded one are touched. If it is at index 2, a package of the same
  // plugin at index 4 that is selected or being checked is marked failed and no longer fetched;
  // one at index 0 stays as it is.
  for (++index; index < plugin_list_.size(); ++index) {
    plugin_module& entry = plugin_list_[index];
    if (entry.name() != name || (entry.state() != state_selected && entry.state() != state_checking_stored)) continue;
    entry.set_state(state_failed);
    plugin_log.log("ignore autodl %1%", entry.full_name());
  }
}

void plugin_host::start_plugin_download(HWND window, uint32_t message_id, const std::string& ticket,
                                        uint64_t size) {
  // Registered before the transfer starts, because events for an unknown ticket are ignored and
  // the first piece would be lost.
  downloads_->add(ticket, window, message_id);
  try {
    site_.start_download(window, message_id, ticket, size);
  } catch (...) {
    plugin_log.log("the transfer of %1% could not start", ticket);
    // A failed start is reported like a failed transfer, through the record and a message to the
    // window; the record stays until it is taken or removed.
    downloads_->ended(ticket, "DlError", "no downloader");
  }
}

void plugin_host::cancel_plugin_download(const std::string& ticket) {
  // Removed first, so remaining events of the transfer, "Cancelled" included, find no record and
  // post nothing.
  downloads_->remove(ticket);
  guarded([&] { site_.cancel_download(ticket); });
}

bool plugin_host::route_plugin(const std::string& name, int32_t id, bool create) {
  if (loaded_plugin(name).empty()) return false;
  return router_.route(name, id, create);
}

void plugin_host::channel_data(int32_t id, const std::string& data) { router_.incoming(id, data); }

void plugin_host::broadcast_to_loaded_plugins(const std::string& packet, bool started_only) {
  std::vector<vora::object<plugin>> pins;
  {
    vora::global_guard hold;
    // The copied references keep each pin alive during its call, even if it is unloaded meanwhile,
    // and a plugin that blocks does not hold up the lock.
    for (const auto& [name, pin] : loaded_) pins.push_back(pin);
  }
  for (const auto& pin : pins) {
    // Caught per plugin, so one that throws does not keep the packet from the rest.
    try {
      call_packet(started_only ? pin->get(true) : pin->table(), packet);
    } catch (...) {
    }
  }
}

void plugin_host::send_data(const char* plugin_name, const char* bytes, int length) {
  // A null pointer is accepted only with length 0, which sends an empty message.
  if (length < 0 || (bytes == nullptr && length > 0)) return;
  try {
    std::string data(bytes == nullptr ? "" : bytes, static_cast<size_t>(length));
    vora::global_guard hold;
    int32_t id = router_.channel_of(plugin_name);
    // The control channel only once the peer is there.
    if (id != -1 || connected()) site_.send_session_data(id, data);
  } catch (...) {
  }
}

int plugin_host::gui_command(const char* plugin_name, const char* packet, int length) {
  if (packet == nullptr || length <= 0) return 0;
  try {
    std::string arguments(packet, static_cast<size_t>(length));
    std::string word;
    // The word is the packet's last element; popping it leaves the arguments for the handler. A
    // malformed packet throws and is answered with 0.
    vora::packet_pop(arguments, word);
    return run_gui_command(plugin_name == nullptr ? "" : plugin_name, word, std::move(arguments));
  } catch (...) {
    return 0;
  }
}

int plugin_host::run_gui_command(const std::string& caller, const std::string& word, std::string arguments) {
  // Words that stay off the main window run on the calling thread.
  if (word == "load-plugin") {
    register_further_table(caller, std::move(arguments));
    return 0;
  }
  if (word == "set-channel") {
    set_channel(caller, std::move(arguments));
    return 0;
  }
  if (word == "beam-proto-flags") {
    int32_t flags = 0;
    vora::packet_pop(arguments, flags);
    if (vora::object<plugin> pin = loaded_plugin(caller); !pin.empty()) pin->set_protocol_flags(flags);
    return 0;
  }
  if (word == "plugin-command") {
    std::string target;
    vora::packet_pop(arguments, target);
    // The target's name has been popped and the caller's takes its place, so the receiver knows
    // who asked.
    vora::packet_push(arguments, caller, "plugin-command");
    return send_to_plugin(arguments, target);
  }
  if (word == "reflect-command") {
    bool started_only = false;
    vora::packet_pop(arguments, started_only);
    broadcast_to_loaded_plugins(arguments, started_only);
    return 0;
  }
  if (word == "MessageBox") {
    int32_t owner = 0;
    std::string text_key, caption_key;
    uint32_t flags = 0;
    vora::packet_pop(arguments, owner, text_key, caption_key, flags);
    // A box waits for the user; the network must not wait with it.
    if (vora::global_lock_held_here()) {
      plugin_log.log("MessageBox of %1% refused: the thread holds the global lock", caller);
      return 0;
    }
    return site_.show_message_box(reinterpret_cast<HWND>(static_cast<intptr_t>(owner)), text_key, caption_key, flags);
  }
  // Only these words wait for an answer; the rest are posted and return 0 before they have run.
  // When no answer comes, "append-menu" gives -1 and the other two 0.
  const bool has_result = word == "allocate-command" || word == "append-menu" || word == "skin-set-xform";
  const int fallback = word == "append-menu" ? -1 : 0;
  // Without a thread id the hook is for the calling thread, not the GUI thread.
  if (word == "skin-thread" && arguments.empty())
    vora::packet_push(arguments, static_cast<uint32_t>(GetCurrentThreadId()));
  if (!has_result) {
    // Everything is captured by copy, because the work may run after this function has returned.
    gui_calls_.post([this, caller, word, arguments]() mutable { site_.gui_command(caller, word, arguments); });
    return 0;
  }
  // Waiting with the global lock held could block the GUI thread on that same lock until the
  // timeout. On the GUI thread itself the work runs directly, so there is nothing to wait for.
  if (!gui_calls_.on_gui_thread() && vora::global_lock_held_here()) {
    plugin_log.log("%1% of %2% refused: the thread holds the global lock", word, caller);
    return fallback;
  }
  return gui_calls_.call([this, caller, word, arguments]() mutable { return site_.gui_command(caller, word, arguments); },
                         gui_result_timeout_ms, fallback);
}

void plugin_host::set_channel(const std::string& caller, std::string arguments) {
  int32_t id = 0;
  bool create = false;
  vora::packet_pop(arguments, id);
  try {
    // The flag is optional: a packet holding only the id makes this pop throw, which counts as
    // false.
    vora::packet_pop(arguments, create);
  } catch (...) {
    create = false;
  }
  vora::object<plugin> pin = loaded_plugin(caller);
  if (pin.empty()) return;
  const std::string holder = router_.plugin_on(id);
  // A plugin may claim again a channel it already holds; a reserved one or another plugin's is
  // answered with connect(0), the refused state.
  if (is_reserved_channel(id) || (!holder.empty() && holder != caller)) {
    plugin_log.log("refused channel %1% for plugin %2%", id, caller);
    guarded([&] { pin->table()->connect(0); });
    return;
  }
  route_plugin(caller, id, create);
}

// Registers a second plugin table that lies inside the caller's own library, as a child of that
// library. The address is a plain number from the plugin, so it is checked before anything is read
// through it.
bool plugin_host::register_further_table(const std::string& caller, std::string rest) {
  int64_t address = 0;
  int64_t module = 0;
  vora::packet_pop(rest, address, module);
  library_registry& registry = library_registry::instance();
  vora::object<plugin_lib> library = registry.find(registry.full_name_of(caller));
  const auto* table = reinterpret_cast<const plugin_api_table*>(static_cast<intptr_t>(address));
  // Both ends are tested, so a table that starts inside the library but runs past its end is
  // refused: with 88-byte tables the last byte lies at address + 87.
  const auto* last_byte = reinterpret_cast<const char*>(table) + sizeof(plugin_api_table) - 1;
  const bool own_module =
      !library.empty() && (module == 0 || reinterpret_cast<intptr_t>(library->module()) == module);
  if (!own_module || !library->owns_library() || address == 0 || address % alignof(plugin_api_table) != 0 ||
      !library->contains_address(table) || !library->contains_address(last_byte)) {
    plugin_log.log("load-plugin of %1% refused: the table is not inside its own library", caller);
    return false;
  }
  vora::object<plugin_lib> further(new plugin_lib(table, library));
  // The first table registered under a name stays; a repeat returns false and is released.
  if (!registry.find(further->name()).empty()) return false;
  registry.add(further->name(), further);
  return true;
}

vora::object<plugin> plugin_host::loaded_plugin(const std::string& name) const {
  vora::global_guard hold;
  auto found = loaded_.find(name);
  // The returned reference keeps the plugin alive for the caller after the lock is released.
  return found == loaded_.end() ? vora::object<plugin>() : found->second;
}

std::vector<std::string> plugin_host::loaded_names() const {
  vora::global_guard hold;
  // A copy, so unload_pin can erase from the map while it works through the names.
  std::vector<std::string> names;
  for (const auto& [name, pin] : loaded_) names.push_back(name);
  return names;
}

}  // namespace orx::plugins

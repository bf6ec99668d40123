/*
 * Loads plugin libraries, checks their function tables, guards calls into them and keeps the
 * process-wide registry of what is loaded. A plugin_lib goes through load, table check, name check
 * and init, and its destructor runs shutdown before the unload. Further tables and session plugins
 * hold a handle to their plugin_lib, so the code behind a table pointer stays mapped while they
 * exist. The registry moves handles out under its mutex and lets them go afterwards, since
 * dropping the last one runs plugin code.
 */
#include "client/plugins/plugin.h"

#include "client/plugins/plugin-log.h"

#include <dlfcn.h>

#include <cstring>
#include <mutex>

namespace orx::plugins {
namespace {

constexpr const char* load_where = "plugin_lib::plugin_lib";

[[noreturn]] void refuse_table(const std::string& why) {
  throw vora::exception(load_where, 20005, "plugin table refused: " + why, nullptr);
}

// The loader's own text for the load that just failed.
std::string loader_error_text() {
  const char* text = dlerror();
  return text ? text : "the library could not be loaded";
}

}  // namespace

vora::semaphore& plugin_semaphore() {
  static vora::semaphore semaphore(1, 1);
  return semaphore;
}

plugin_lib::plugin_lib(const std::map<std::string, std::string>& header, const std::string& dll_path)
    : header_(header) {
  // Held until the constructor ends, so the load, the checks and init form one step for other
  // users of the semaphore.
  vora::lock hold(plugin_semaphore());
  // A bare name would go through the loader's search order.
  if (dll_path.empty() || dll_path[0] != '/') refuse_table("not an absolute path: " + dll_path);
  try {
    library_ = std::make_unique<kstd::auto_lib>(dll_path);
  } catch (const vora::exception& failure) {
    // Building the wrapped exception may change the last error, so it is saved first and put back
    // for whoever catches the throw.
    DWORD error = GetLastError();
    vora::exception wrapped(load_where, 20005, loader_error_text(), &failure);
    SetLastError(error);
    throw wrapped;
  }
  const plugin_api_table* table = nullptr;
  kstd::get_proc(table, library_->handle(), "orxbeam_plugin");
  adopt_table(table);
  auto signed_name = header_.find("name");
  if (signed_name != header_.end() && signed_name->second != name_)
    refuse_table("the library's name \"" + name_ + "\" is not the package's \"" + signed_name->second + "\"");
  int result = 0;
  try {
    result = table_->init(&host_functions());
  } catch (...) {
    result = 0;
  }
  // Throwing from the constructor means the destructor does not run: shutdown is not called after
  // a failed init, and library_ alone releases the library.
  if (result == 0) VORA_THROW_NAMED(plugin_e, load_where);
  // Result 2 asks for a queue thread; another non-zero result, such as 1, means data comes on the
  // caller's thread.
  own_thread_ = result == 2;
}

// parent_ is declared before header_, so it is already filled when the header is copied from it.
plugin_lib::plugin_lib(const plugin_api_table* table, vora::object<plugin_lib> parent)
    : parent_(std::move(parent)), header_(parent_->header()) {
  adopt_table(table);
}

void plugin_lib::adopt_table(const plugin_api_table* table) {
  if (table == nullptr) refuse_table("no table");
  // Checked once here, because later calls go through these slots without a null test.
  const void* slots[] = {reinterpret_cast<const void*>(table->init),    reinterpret_cast<const void*>(table->start),
                         reinterpret_cast<const void*>(table->shutdown), reinterpret_cast<const void*>(table->accepts),
                         reinterpret_cast<const void*>(table->connect), reinterpret_cast<const void*>(table->stop),
                         reinterpret_cast<const void*>(table->data),    reinterpret_cast<const void*>(table->packet),
                         reinterpret_cast<const void*>(table->writable)};
  for (const void* slot : slots)
    if (slot == nullptr) refuse_table("a function slot is empty");
  if (table->name == nullptr) refuse_table("no name");
  // Reading stops after 256 bytes, so an unterminated name is not followed further: 255 bytes
  // pass, while 256 or more give 256 and are refused.
  size_t length = strnlen(table->name, max_plugin_name_length + 1);
  if (length == 0 || length > max_plugin_name_length) refuse_table("the name is empty or too long");
  table_ = table;
  // Copied now: the text lives in the library, which may go before we do.
  name_.assign(table->name, length);
}

plugin_lib::~plugin_lib() {
  if (library_) plugin_log.log("unloading lib %1%", name_);
  // A further table leaves shutdown to its parent. It must come before library_ is reset, while
  // the function is still mapped.
  if (parent_.empty() && table_ != nullptr && library_) {
    try {
      table_->shutdown();
    } catch (...) {
    }
  }
  if (library_) {
    Sleep(10);
    library_.reset();
    Sleep(10);
  }
}

HMODULE plugin_lib::module() const {
  if (library_) return library_->handle();
  return parent_.empty() ? nullptr : parent_->module();
}

bool plugin_lib::contains_address(const void* address) const {
  if (!library_) return !parent_.empty() && parent_->contains_address(address);
  Dl_info own{}, other{};
  // Both addresses are resolved to the base of the image holding them; equal bases mean the same
  // library.
  if (dladdr(table_, &own) == 0 || dladdr(address, &other) == 0) return false;
  return own.dli_fbase == other.dli_fbase;
}

// table_ is declared before library_, so the table is read before the handle is moved away.
plugin::plugin(vora::object<plugin_lib> library, int list_index)
    : table_(library->table()), library_(std::move(library)), list_index_(list_index) {}

plugin::~plugin() {
  try {
    stop();
  } catch (...) {
  }
}

const plugin_api_table* plugin::get(bool expected_started) const {
  if (started_ != expected_started)
    throw vora::exception("plugin::get", 20005, nullptr, "plugin", 393, "plugin::get");
  return table_;
}

const plugin_api_table* plugin::get_if_flags(int mask) const {
  // With flags 6, mask 2 gives the table and mask 3 gives null, as bit 1 is missing. Mask 0 gives
  // the table.
  return (protocol_flags_ & mask) == mask ? table_ : nullptr;
}

void plugin::set_protocol_flags(int flags) {
  vora::global_guard hold;
  protocol_flags_ = flags;
}

void plugin::stop() {
  if (!started_) return;
  // Cleared before the call, so if the plugin's stop throws, the destructor does not call it
  // again.
  started_ = false;
  table_->stop();
}

bool plugin::accepts(int peer_version) const { return table_->accepts(peer_version) != 0; }

int call_packet(const plugin_api_table* table, const std::string& packet) {
  try {
    return table->packet(packet.data(), static_cast<int>(packet.size()));
  } catch (...) {
    return -1;
  }
}

library_registry& library_registry::instance() {
  static library_registry registry;
  return registry;
}

vora::object<plugin_lib> library_registry::find(const std::string& key) const {
  std::lock_guard hold(mutex_);
  auto found = libraries_.find(key);
  return found == libraries_.end() ? vora::object<plugin_lib>() : found->second;
}

void library_registry::add(const std::string& key, vora::object<plugin_lib> library) {
  // Outlives the guard, so a replaced library is unloaded with the mutex free.
  vora::object<plugin_lib> replaced;
  std::lock_guard hold(mutex_);
  replaced = std::exchange(libraries_[key], std::move(library));
}

std::string library_registry::full_name_of(const std::string& plugin_name) const {
  std::lock_guard hold(mutex_);
  auto found = full_names_.find(plugin_name);
  return found == full_names_.end() ? std::string() : found->second;
}

void library_registry::set_full_name(const std::string& plugin_name, const std::string& full_name) {
  std::lock_guard hold(mutex_);
  full_names_[plugin_name] = full_name;
}

std::vector<std::pair<std::string, vora::object<plugin_lib>>> library_registry::entries() const {
  // The copied handles keep each library loaded while a broadcast walks the list without the
  // mutex.
  std::lock_guard hold(mutex_);
  return {libraries_.begin(), libraries_.end()};
}

void library_registry::remove_library(const std::string& full_name, const std::string& plugin_name) {
  std::vector<vora::object<plugin_lib>> removed;
  std::lock_guard hold(mutex_);
  auto found = libraries_.find(full_name);
  if (found == libraries_.end()) return;
  // A handle of its own, because the loop moves found->second away and still compares against it.
  vora::object<plugin_lib> library = found->second;
  for (auto it = libraries_.begin(); it != libraries_.end();) {
    if (it->second == library || it->second->parent() == library) {
      removed.push_back(std::move(it->second));
      it = libraries_.erase(it);
    } else {
      ++it;
    }
  }
  // The name may already point to another version: removing "a_1" leaves "a" -> "a_2" in place.
  if (auto name = full_names_.find(plugin_name); name != full_names_.end() && name->second == full_name)
    full_names_.erase(name);
  // The handles in `removed` go after the lock: declared before it.
  library.reset();
}

void library_registry::clear() {
  std::map<std::string, vora::object<plugin_lib>> libraries;
  {
    std::lock_guard hold(mutex_);
    libraries.swap(libraries_);
    full_names_.clear();
  }
  // Leaving scope unloads them; a further table holds its parent, so a
  // library goes only after every table registered from it.
}

int send_to_plugin(const std::string& packet, const std::string& plugin_name) {
  library_registry& registry = library_registry::instance();
  vora::object<plugin_lib> library = registry.find(registry.full_name_of(plugin_name));
  // Further tables are registered under their own name, which this second lookup finds.
  if (library.empty()) library = registry.find(plugin_name);
  if (library.empty()) return -1;
  return call_packet(library->table(), packet);
}

void broadcast_to_plugins(const std::string& packet) {
  for (const auto& [key, library] : library_registry::instance().entries()) call_packet(library->table(), packet);
}

bool broadcast_to_plugins_once(const std::string& packet, std::set<std::string>& seen_names) {
  for (const auto& [key, library] : library_registry::instance().entries()) {
    // Each call serves one library not seen before, so callers repeat until false: with two
    // libraries, true, true, false. The key is marked before delivery, so a failed one is not
    // retried.
    if (!seen_names.insert(key).second) continue;
    call_packet(library->table(), packet);
    return true;
  }
  return false;
}

}  // namespace orx::plugins

// ADVAPI32 registry functions over the file stores of registry_store.h.

#include "platform/kernel/handle_table.h"
#include "platform/registry/registry_store.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

using orx::platform::handle_number;
using orx::platform::kernel_object;
using namespace orx::platform::registry;

namespace {

enum class root_id { classes_root, current_user, local_machine };

const char* root_name(root_id root) {
  switch (root) {
    case root_id::classes_root:
      return "HKEY_CLASSES_ROOT";
    case root_id::current_user:
      return "HKEY_CURRENT_USER";
    case root_id::local_machine:
      return "HKEY_LOCAL_MACHINE";
  }
  return "";
}

// The rights that change a key. Asking for either one on a root other than HKEY_CURRENT_USER is
// refused when the key is opened or created.
constexpr REGSAM write_access = KEY_SET_VALUE | KEY_CREATE_SUB_KEY;

// What a key handle stands for: a root, a path below it and the access
// granted when it was opened.
struct key_location {
  root_id root;
  std::vector<std::string> path;
  REGSAM access;

  // Must agree with store_for, which opens only the current user's store as writable.
  bool writable_root() const { return root == root_id::current_user; }
  // The path in the store's tree, root name first.
  std::vector<std::string> tree_path() const {
    // For current_user with the path {Software, Orx} this gives {HKEY_CURRENT_USER, Software,
    // Orx}. The root names are thus the first level of children in a store's tree.
    std::vector<std::string> full{root_name(root)};
    full.insert(full.end(), path.begin(), path.end());
    return full;
  }
  // The child gets the desired access as it is; nothing is inherited from this key's own access. A
  // null or empty sub_key gives the same path again, which is how a second handle to one key is
  // opened.
  key_location below(const char* sub_key, REGSAM desired) const {
    key_location child{root, path, desired};
    for (std::string& part : split_key_path(sub_key ? sub_key : "")) {
      child.path.push_back(std::move(part));
    }
    return child;
  }
};

// Holds a path and not a pointer to a node, because a store replaces its whole tree when the file
// changes. Each call therefore looks the key up anew and may find that it has gone.
class registry_key : public kernel_object {
 public:
  explicit registry_key(key_location location) : location(std::move(location)) {}
  const key_location location;
};

// The three predefined roots are recognised by number and need no entry in the handle table; they
// carry fixed rights, full for the current user and read for the others. Any other handle must
// refer to a registry_key, or the result is empty and the callers report ERROR_INVALID_HANDLE.
std::optional<key_location> resolve(HKEY key) {
  switch (handle_number(key)) {
    case 0x80000000u:
      return key_location{root_id::classes_root, {}, KEY_READ};
    case 0x80000001u:
      return key_location{root_id::current_user, {}, KEY_ALL_ACCESS};
    case 0x80000002u:
      return key_location{root_id::local_machine, {}, KEY_READ};
    default:
      break;
  }
  auto object = orx::platform::object_of<registry_key>(key);
  if (!object) return std::nullopt;
  return object->location;
}

// The user's store and the read-only system store, re-opened when the
// environment names another file.
class registry_files {
 public:
  // Never destroyed: a detached thread (the proxy detection) may still read
  // the registry while the process runs its exit destructors.
  static registry_files& instance() {
    static registry_files* files = new registry_files;
    return *files;
  }

  // Held from store_for until the last use of a node: both the stores and the trees behind the
  // returned references can be replaced by the next call.
  std::mutex mutex;

  file_store& store_for(root_id root) {
    if (root == root_id::current_user) return current(user_, user_registry_path(), true);
    const char* system = std::getenv("ORX_REGISTRY_SYSTEM_FILE");
    return current(system_, system ? system : "", false);
  }

 private:
  static file_store& current(std::unique_ptr<file_store>& store, const std::string& path,
                             bool writable) {
    // A changed path drops the old store with its tree, so references into it end here. The
    // comparison runs on each call, which lets the environment variables take effect while the
    // process runs.
    if (!store || store->path() != path) store = std::make_unique<file_store>(path, writable);
    return *store;
  }
  std::unique_ptr<file_store> user_, system_;
};

// The node of a location in a tree; a root that holds nothing yet counts as an
// empty key.
const key_node* find_node(const key_node& top, const key_location& location) {
  // Stands in for a root that the file does not mention, so that opening or querying it works
  // before anything has been stored.
  static const key_node empty_root;
  const key_node* node = top.find(location.tree_path());
  if (!node && location.path.empty()) return &empty_root;
  return node;
}

// A key below a root was there when its handle was opened, so its absence means it was deleted
// since. A root cannot be deleted; there the thing that is missing is the value.
LONG missing_key_error(const key_location& location) {
  return location.path.empty() ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
}

LONG hand_out(key_location location, PHKEY result) {
  *result = orx::platform::add_handle<HKEY>(std::make_shared<registry_key>(std::move(location)));
  return ERROR_SUCCESS;
}

}  // namespace

LONG WINAPI RegOpenKeyExA(HKEY key, LPCSTR sub_key, DWORD, REGSAM desired, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  auto base = resolve(key);
  if (!base) return ERROR_INVALID_HANDLE;
  key_location location = base->below(sub_key, desired);
  // Refused before the lookup, so the answer is the same whether or not the key exists.
  if ((desired & write_access) && !location.writable_root()) return ERROR_ACCESS_DENIED;
  registry_files& files = registry_files::instance();
  std::lock_guard guard(files.mutex);
  if (!find_node(files.store_for(location.root).snapshot(), location)) {
    return ERROR_FILE_NOT_FOUND;
  }
  return hand_out(std::move(location), result);
}

LONG WINAPI RegCreateKeyExA(HKEY key, LPCSTR sub_key, DWORD, LPSTR, DWORD, REGSAM desired,
                            LPSECURITY_ATTRIBUTES, PHKEY result, LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  auto base = resolve(key);
  if (!base) return ERROR_INVALID_HANDLE;
  key_location location = base->below(sub_key, desired);
  registry_files& files = registry_files::instance();
  std::lock_guard guard(files.mutex);
  file_store& store = files.store_for(location.root);
  // Outside the user's root this call can still open an existing key for reading; creating one or
  // asking for write access is refused.
  bool exists = find_node(store.snapshot(), location) != nullptr;
  if (!location.writable_root() && (!exists || (desired & write_access))) {
    return ERROR_ACCESS_DENIED;
  }
  bool created = false;
  if (!exists) {
    // The parent handle's right matters only when a key has to be made. Opening an existing one
    // does not depend on it.
    if (!(base->access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    // Another process may have made the key between the snapshot and the lock taken in update.
    // Then created stays false, and the error code serves to skip the save; below, it counts as
    // success and the key is reported as opened.
    LONG saved = store.update([&](key_node& top) {
      top.create(location.tree_path(), &created);
      return created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS;  // nothing to save
    });
    if (saved != ERROR_SUCCESS && saved != ERROR_ALREADY_EXISTS) return saved;
  }
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return hand_out(std::move(location), result);
}

LONG WINAPI RegQueryValueExA(HKEY key, LPCSTR value_name, LPDWORD, LPDWORD type, LPBYTE data,
                             LPDWORD size) {
  if (data && !size) return ERROR_INVALID_PARAMETER;
  auto location = resolve(key);
  if (!location) return ERROR_INVALID_HANDLE;
  if (!(location->access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  registry_files& files = registry_files::instance();
  std::lock_guard guard(files.mutex);
  const key_node* node = find_node(files.store_for(location->root).snapshot(), *location);
  if (!node) return missing_key_error(*location);
  // A null name and an empty one both mean the key's default value.
  auto it = node->values.find(fold_case(value_name ? value_name : ""));
  if (it == node->values.end()) return ERROR_FILE_NOT_FOUND;
  const value_entry& value = it->second;
  if (type) *type = value.type;
  if (!size) return ERROR_SUCCESS;
  DWORD needed = static_cast<DWORD>(value.data.size());
  // The caller's room must be read before the size is overwritten. With 4 bytes of room and 8
  // needed, size becomes 8, data stays untouched and the result is ERROR_MORE_DATA. Without a data
  // pointer the same path reports the size with success.
  DWORD room = *size;
  *size = needed;
  if (!data) return ERROR_SUCCESS;
  if (room < needed) return ERROR_MORE_DATA;
  if (needed) std::memcpy(data, value.data.data(), needed);
  return ERROR_SUCCESS;
}

LONG WINAPI RegSetValueExA(HKEY key, LPCSTR value_name, DWORD, DWORD type, const BYTE* data,
                           DWORD size) {
  if (!data && size) return ERROR_INVALID_PARAMETER;
  auto location = resolve(key);
  if (!location) return ERROR_INVALID_HANDLE;
  if (!(location->access & KEY_SET_VALUE) || !location->writable_root()) {
    return ERROR_ACCESS_DENIED;
  }
  std::string name = value_name ? value_name : "";
  std::string bytes(reinterpret_cast<const char*>(data), size);
  registry_files& files = registry_files::instance();
  std::lock_guard guard(files.mutex);
  return files.store_for(location->root).update([&](key_node& top) -> LONG {
    // A root is created on its first write, since its handle exists without any stored node. A
    // deleted key below it is not brought back by writing through an old handle.
    key_node* node = location->path.empty() ? &top.create(location->tree_path(), nullptr)
                                            : top.find(location->tree_path());
    if (!node) return ERROR_KEY_DELETED;
    // Names match without regard to case, and the first spelling stays: setting "PATH" after
    // "Path" replaces the data but keeps the name "Path".
    auto [it, inserted] = node->values.try_emplace(fold_case(name));
    if (inserted) it->second.name = name;
    it->second.type = type;
    it->second.data = std::move(bytes);
    return ERROR_SUCCESS;
  });
}

LONG WINAPI RegDeleteValueA(HKEY key, LPCSTR value_name) {
  auto location = resolve(key);
  if (!location) return ERROR_INVALID_HANDLE;
  if (!(location->access & KEY_SET_VALUE) || !location->writable_root()) {
    return ERROR_ACCESS_DENIED;
  }
  std::string folded = fold_case(value_name ? value_name : "");
  registry_files& files = registry_files::instance();
  std::lock_guard guard(files.mutex);
  return files.store_for(location->root).update([&](key_node& top) -> LONG {
    key_node* node = top.find(location->tree_path());
    if (!node) return missing_key_error(*location);
    return node->values.erase(folded) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
}

LONG WINAPI RegDeleteKeyA(HKEY key, LPCSTR sub_key) {
  auto base = resolve(key);
  if (!base) return ERROR_INVALID_HANDLE;
  key_location location = base->below(sub_key, 0);
  // Without a real sub key, as with null, an empty string or lone backslashes, the path has not
  // grown, and the call would otherwise delete the key behind the handle itself.
  if (location.path.size() <= base->path.size()) return ERROR_INVALID_PARAMETER;
  if (!location.writable_root()) return ERROR_ACCESS_DENIED;
  registry_files& files = registry_files::instance();
  std::lock_guard guard(files.mutex);
  return files.store_for(location.root).update([&](key_node& top) -> LONG {
    std::vector<std::string> parent_path = location.tree_path();
    // The children are keyed by folded name, so the last part is folded here; find folds the
    // parent's parts by itself.
    std::string leaf = fold_case(parent_path.back());
    parent_path.pop_back();
    key_node* parent = top.find(parent_path);
    if (!parent) return ERROR_FILE_NOT_FOUND;
    auto it = parent->children.find(leaf);
    if (it == parent->children.end()) return ERROR_FILE_NOT_FOUND;
    // Only a key without sub keys can go; its values go with it.
    if (!it->second.children.empty()) return ERROR_ACCESS_DENIED;
    parent->children.erase(it);
    return ERROR_SUCCESS;
  });
}

LONG WINAPI RegCloseKey(HKEY key) {
  uintptr_t number = handle_number(key);
  if (number >= 0x80000000u && number <= 0x80000002u) return ERROR_SUCCESS;
  auto& table = orx::platform::handle_table::instance();
  // The type check keeps a handle of another kind from being closed through this call.
  if (!table.get_as<registry_key>(number)) return ERROR_INVALID_HANDLE;
  table.remove(number);
  return ERROR_SUCCESS;
}

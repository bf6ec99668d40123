/*
 * Reads and writes string settings under HKEY_CURRENT_USER, with an in-memory map consulted before
 * the registry. Reads and writes build the same full key path from the fixed base, the product
 * text and the caller's key, then derive the override name from it, so an override is found only
 * while the product text is the one it was stored under. The product text and the map each have
 * their own mutex, and the two are not held together.
 */
#include "vora-rpt/core/vora-registry.h"

#include <windows.h>

namespace {

const char base_key_text[] = "Software\\ZELK\\ZELK ORX ";

class product_key_text {
 public:
  static product_key_text& instance() {
    static product_key_text text;
    return text;
  }
  std::string get() const {
    std::lock_guard guard(mutex_);
    return text_;
  }
  void set(std::string text) {
    std::lock_guard guard(mutex_);
    text_ = std::move(text);
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

// The base has no trailing backslash, so what follows continues its last component: product "A"
// and key "B" give "Software\ZELK\ZELK ORX A\B", while absolute gives "Software\ZELK\ZELK ORX B".
std::string key_path(const std::string& key, bool absolute) {
  return base_key_text + (absolute ? std::string() : product_key_text::instance().get()) + key;
}

std::string override_name(const std::string& path, const std::string& value_name) {
  return path + "_" + value_name;
}

// An open registry key, closed when it goes.
class open_key {
 public:
  ~open_key() {
    if (key_) RegCloseKey(key_);
  }
  // Meant for one open per object: a second open through this pointer would overwrite the first
  // handle, which would then not be closed.
  PHKEY out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// The bytes of a value of any type up to the store's limit, or nothing.
std::optional<std::string> read_value(HKEY key, const std::string& value_name) {
  // A value that grows between the size query and the read is asked again.
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD size = 0;
    if (RegQueryValueExA(key, value_name.c_str(), nullptr, nullptr, nullptr, &size) !=
            ERROR_SUCCESS ||
        size > registry_value_limit) {
      return std::nullopt;
    }
    std::string bytes(size, '\0');
    LONG result = RegQueryValueExA(key, value_name.c_str(), nullptr, nullptr,
                                   reinterpret_cast<BYTE*>(bytes.data()), &size);
    if (result == ERROR_MORE_DATA) continue;
    if (result != ERROR_SUCCESS) return std::nullopt;
    // The value may have shrunk since the size query; the second call reports the bytes really
    // read, and the zero padding beyond them is cut.
    bytes.resize(size);
    return bytes;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> registry_override_map::find(const std::string& name) const {
  std::lock_guard guard(mutex_);
  auto it = entries_.find(name);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void registry_override_map::apply(const std::string& name, const std::string& value) {
  std::lock_guard guard(mutex_);
  if (!value.empty()) {
    // With no entry at first, writing "x", "", "" in turn stores "x", removes it, then stores an
    // empty entry.
    entries_[name] = value;
  } else if (!entries_.erase(name)) {
    entries_[name] = std::string();
  }
}

void registry_override_map::erase(const std::string& name) {
  std::lock_guard guard(mutex_);
  entries_.erase(name);
}

void registry_override_map::clear() {
  std::lock_guard guard(mutex_);
  entries_.clear();
}

registry_override_map& registry_overrides() {
  static registry_override_map overrides;
  return overrides;
}

void set_registry_product_key(const std::string& name) {
  product_key_text::instance().set(name + "\\");
}

std::string registry_get_string(const std::string& key, const std::string& value_name,
                                bool absolute) {
  std::string path = key_path(key, absolute);
  // An empty override is still a hit: it returns an empty string and the registry is not read.
  if (auto shadow = registry_overrides().find(override_name(path, value_name))) return *shadow;
  open_key opened;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_QUERY_VALUE, opened.out()) !=
      ERROR_SUCCESS) {
    return {};
  }
  return read_value(opened.get(), value_name).value_or(std::string());
}

void registry_set_string(const std::string& key, const std::string& value_name,
                         const std::string& value, bool override_only, bool absolute) {
  std::string path = key_path(key, absolute);
  std::string name = override_name(path, value_name);
  if (override_only) {
    registry_overrides().apply(name, value);
    return;
  }
  open_key opened;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_ALL_ACCESS, nullptr, opened.out(), nullptr) == ERROR_SUCCESS) {
    RegDeleteKeyA(opened.get(), value_name.c_str());
    if (!value.empty()) {
      RegSetValueExA(opened.get(), value_name.c_str(), 0, REG_BINARY,
                     reinterpret_cast<const BYTE*>(value.data()),
                     static_cast<DWORD>(value.size()));
    } else {
      RegDeleteValueA(opened.get(), value_name.c_str());
    }
  }
  // Without this, an earlier override would keep hiding the value just written.
  registry_overrides().erase(name);
}

// The settings store: values of the current user's registry under the product
// key, read and written as raw bytes, with an in-process override map that
// can shadow any value for the life of the process.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

// Shadow values by override name (key path, '_', value name). Its own lock
// makes it safe to use from every thread.
class registry_override_map {
 public:
  std::optional<std::string> find(const std::string& name) const;
  // The override-only write: a non-empty value is stored; an empty one
  // removes an existing entry, or else stores an empty entry that hides the
  // registry value.
  void apply(const std::string& name, const std::string& value);
  void erase(const std::string& name);
  void clear();

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> entries_;
};

registry_override_map& registry_overrides();

// Product sub-key text = name + "\".
void set_registry_product_key(const std::string& name);

// The value's bytes (an override first), empty when there is none or it
// cannot be read. Values up to registry_value_limit bytes are read whole.
std::string registry_get_string(const std::string& key, const std::string& value_name,
                                bool absolute = false);

// Stores the value as REG_BINARY (an empty value deletes it) and drops its
// override; with override_only, only the override map changes.
void registry_set_string(const std::string& key, const std::string& value_name,
                         const std::string& value, bool override_only = false,
                         bool absolute = false);

// Largest value the store reads; longer ones read as empty.
constexpr size_t registry_value_limit = 1024 * 1024;

// The registry's data: a tree of keys with typed values, kept in a text file.
// The user's file is $ORX_REGISTRY_FILE, else $XDG_CONFIG_HOME/orx/registry
// (~/.config when unset). It is written whole, atomically (temporary file and
// rename), mode 0600, under an exclusive flock on "<file>.lock", and re-read
// whenever another process has replaced it, so writers in several processes
// lose nothing.
//
// File format, one record per line after the header "orx-registry 1":
//   key :<path>                    a key, its path from the root name on
//   value :<name> <type> :<data>   a value of the key before it
// Fields after ':' escape every byte outside 0x21-0x7E and '%' as %XX, so
// names and data are binary-safe.
#pragma once

#include "platform/kernel/unique_fd.h"
#include "win/base.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orx::platform::registry {

// Names compare without regard to ASCII case; each entry keeps its own.
std::string fold_case(std::string_view name);

struct value_entry {
  std::string name;
  DWORD type = 0;
  std::string data;
};

struct key_node {
  std::string name;
  std::map<std::string, key_node> children;    // by folded name
  std::map<std::string, value_entry> values;   // by folded name

  // The node at a path below this one, or null.
  const key_node* find(const std::vector<std::string>& path) const;
  key_node* find(const std::vector<std::string>& path);
  // The node at the path, creating what is missing; created tells whether the
  // last one was new.
  key_node& create(const std::vector<std::string>& path, bool* created);
};

// Key path text split at '\'; empty components are dropped.
std::vector<std::string> split_key_path(std::string_view text);

std::string serialise(const key_node& top);
// Lines that cannot be read are skipped.
key_node parse(std::string_view text);

// Escaping of one field (without the leading ':').
std::string escape_field(std::string_view bytes);
std::optional<std::string> unescape_field(std::string_view text);

// One registry file. Not thread-safe by itself: registry.cpp serialises calls.
class file_store {
 public:
  file_store(std::string path, bool writable);
  file_store(const file_store&) = delete;
  file_store& operator=(const file_store&) = delete;

  const std::string& path() const { return path_; }

  // The current tree (re-read first when the file changed on disk).
  const key_node& snapshot();

  // Runs change on the current tree under the cross-process lock and saves
  // the result when it returns ERROR_SUCCESS. A failed save gives its error
  // and the tree is re-read on the next call.
  LONG update(const std::function<LONG(key_node&)>& change);

 private:
  struct identity {
    uint64_t device = 0, inode = 0, size = 0;
    int64_t mtime_sec = 0, mtime_nsec = 0;
    bool operator==(const identity&) const = default;
  };
  void refresh();
  LONG save();

  std::string path_;
  bool writable_;
  key_node top_;
  bool loaded_ = false;
  std::optional<identity> loaded_identity_;
  unique_fd pinned_fd_;  // the file last read, so its inode number is not reused
};

// The user's registry file name from the environment.
std::string user_registry_path();

}  // namespace orx::platform::registry

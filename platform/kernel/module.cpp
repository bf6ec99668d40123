// LoadLibraryA / GetProcAddress / FreeLibrary / GetModuleHandle over built-in
// modules and dlopen.
#include <windows.h>

#include "platform/kernel/handle_table.h"
#include "platform/kernel/module_internal.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace orx::platform {
namespace {

// The system libraries the program loads by name; each is a built-in module
// even before any export is registered for it.
constexpr std::string_view known_system_modules[] = {
    "kernel32", "netapi32", "wininet", "winhttp", "jsproxy", "urlmon", "ws2_32",
};

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string module_key(std::string_view name) {
  std::string key = lower(name);
  if (key.size() > 4 && key.ends_with(".dll")) key.resize(key.size() - 4);
  return key;
}

class module_object : public kernel_object {
 public:
  module_object(std::string builtin_key, void* shared_object, std::string path)
      : builtin_key_(std::move(builtin_key)), shared_object_(shared_object), path_(std::move(path)) {}
  ~module_object() override {
    if (shared_object_) dlclose(shared_object_);
  }
  module_object(const module_object&) = delete;
  module_object& operator=(const module_object&) = delete;

  const std::string& builtin_key() const { return builtin_key_; }
  void* shared_object() const { return shared_object_; }
  const std::string& path() const { return path_; }

 private:
  std::string builtin_key_;
  void* shared_object_;
  std::string path_;
};

// Loaded modules by identity (built-in key or dlopen handle), each with the
// handle number it has and how often it was loaded, so that loading a module
// twice gives the same handle and FreeLibrary counts down as on Windows.
class module_table {
 public:
  // Never destroyed: a detached thread (the proxy detection) may still look
  // up exports while the process runs its exit destructors.
  static module_table& instance() {
    static module_table* table = new module_table;
    return *table;
  }

  void add_export(std::string_view module, std::string_view name, builtin_function fn) {
    std::lock_guard guard(mutex_);
    exports_[module_key(module)][std::string(name)] = fn;
  }

  bool is_builtin(const std::string& key) {
    std::lock_guard guard(mutex_);
    return is_builtin_locked(key);
  }

  void set_absent(const std::string& key, const std::string& name, bool absent) {
    std::lock_guard guard(mutex_);
    if (absent)
      absent_.insert({key, name});
    else
      absent_.erase({key, name});
  }

  builtin_function find_export(const std::string& key, const std::string& name) {
    std::lock_guard guard(mutex_);
    if (absent_.count({key, name})) return nullptr;
    auto module = exports_.find(key);
    if (module == exports_.end()) return nullptr;
    auto fn = module->second.find(name);
    return fn == module->second.end() ? nullptr : fn->second;
  }

  HMODULE load_builtin(const std::string& key) {
    std::lock_guard guard(mutex_);
    return load_locked("builtin:" + key, [&] { return std::make_shared<module_object>(key, nullptr, ""); });
  }

  // The built-in module's handle without another load count (loaded once on
  // first use: system libraries are always there).
  HMODULE builtin_handle(const std::string& key) {
    std::lock_guard guard(mutex_);
    auto it = loaded_.find("builtin:" + key);
    if (it != loaded_.end()) return to_handle<HMODULE>(it->second.number);
    return load_locked("builtin:" + key, [&] { return std::make_shared<module_object>(key, nullptr, ""); });
  }

  // Takes over one dlopen reference of `shared_object`.
  HMODULE load_shared(void* shared_object, const std::string& path) {
    std::lock_guard guard(mutex_);
    std::string identity = "so:" + std::to_string(reinterpret_cast<uintptr_t>(shared_object));
    auto it = loaded_.find(identity);
    if (it != loaded_.end()) {
      dlclose(shared_object);  // the module object already holds one reference
      ++it->second.count;
      return to_handle<HMODULE>(it->second.number);
    }
    return load_locked(identity, [&] { return std::make_shared<module_object>("", shared_object, path); });
  }

  bool free(HMODULE module) {
    std::shared_ptr<kernel_object> released;
    std::lock_guard guard(mutex_);
    uintptr_t number = handle_number(module);
    for (auto it = loaded_.begin(); it != loaded_.end(); ++it) {
      if (it->second.number != number) continue;
      if (--it->second.count == 0) {
        released = handle_table::instance().remove(number);
        loaded_.erase(it);
      }
      return true;
    }
    return false;
  }

 private:
  struct loaded_module {
    uintptr_t number;
    int count;
  };

  module_table() = default;

  bool is_builtin_locked(const std::string& key) const {
    if (absent_.count({key, std::string()})) return false;
    return std::find(std::begin(known_system_modules), std::end(known_system_modules), key) !=
               std::end(known_system_modules) ||
           exports_.count(key) != 0;
  }

  template <class Make>
  HMODULE load_locked(const std::string& identity, Make make) {
    auto it = loaded_.find(identity);
    if (it != loaded_.end()) {
      ++it->second.count;
      return to_handle<HMODULE>(it->second.number);
    }
    uintptr_t number = handle_table::instance().add(make());
    loaded_[identity] = {number, 1};
    return to_handle<HMODULE>(number);
  }

  std::mutex mutex_;
  std::map<std::string, std::map<std::string, builtin_function>> exports_;
  std::map<std::string, loaded_module> loaded_;
  std::set<std::pair<std::string, std::string>> absent_;  // (module, export or "")
};

// Set while the layer's own exports are being registered, so that those
// registrations do not wait for themselves.
thread_local bool registering_layer_exports = false;

// The layer's own exports go in first, so that a later registration by
// another area (or a test) replaces them rather than being replaced.
void register_layer_exports() {
  static std::once_flag once;
  std::call_once(once, [] {
    registering_layer_exports = true;
    register_sysinfo_exports();
    register_netapi_exports();
    register_process_exports();
    register_inet_exports();
    register_builtin_export("kernel32", "LoadLibraryA", &LoadLibraryA);
    register_builtin_export("kernel32", "GetProcAddress", &GetProcAddress);
    register_builtin_export("kernel32", "FreeLibrary", &FreeLibrary);
    registering_layer_exports = false;
  });
}

bool has_separator(std::string_view name) { return name.find_first_of("/\\") != std::string_view::npos; }

}  // namespace

void register_builtin_export(std::string_view module, std::string_view name, builtin_function fn) {
  if (!registering_layer_exports) register_layer_exports();
  module_table::instance().add_export(module, name, fn);
}

void set_builtin_absent(std::string_view module, std::string_view export_name, bool absent) {
  register_layer_exports();
  module_table::instance().set_absent(module_key(module), std::string(export_name), absent);
}

std::optional<std::string> builtin_module_key(std::string_view library_name) {
  if (library_name.empty() || has_separator(library_name)) return std::nullopt;
  register_layer_exports();
  std::string key = module_key(library_name);
  if (!module_table::instance().is_builtin(key)) return std::nullopt;
  return key;
}

std::optional<std::string> module_file_path(HMODULE module) {
  if (module != nullptr && module == orx_executable_module()) {
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return self.string();
  }
  auto object = object_of<module_object>(module);
  if (!object || !object->shared_object()) return std::nullopt;
  return object->path();
}

std::optional<std::string> builtin_key_of(HMODULE module) {
  auto object = object_of<module_object>(module);
  if (!object || object->builtin_key().empty()) return std::nullopt;
  return object->builtin_key();
}

}  // namespace orx::platform

using namespace orx::platform;

HMODULE WINAPI LoadLibraryA(LPCSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (auto key = builtin_module_key(name)) return module_table::instance().load_builtin(*key);

  // Paths may be written with either separator. A bare name goes through the
  // system's search order, which (unlike Windows) never includes the
  // current directory.
  std::string path(name);
  std::replace(path.begin(), path.end(), '\\', '/');
  void* shared_object = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!shared_object) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return module_table::instance().load_shared(shared_object, path);
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name) {
  auto object = object_of<module_object>(module);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Lookups by ordinal (a small number in place of the name) are not offered.
  if (reinterpret_cast<uintptr_t>(name) < 0x10000) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  void* found = nullptr;
  if (object->shared_object()) {
    found = dlsym(object->shared_object(), name);
  } else {
    found = reinterpret_cast<void*>(module_table::instance().find_export(object->builtin_key(), name));
  }
  if (!found) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(found);
}

BOOL WINAPI FreeLibrary(HMODULE module) {
  if (!module_table::instance().free(module)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

namespace {
HMODULE module_handle(const char* name) {
  if (name == nullptr) return orx_executable_module();
  if (auto key = builtin_module_key(name)) return module_table::instance().builtin_handle(*key);
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}
}  // namespace

HMODULE WINAPI GetModuleHandleA(LPCSTR name) { return module_handle(name); }

HMODULE WINAPI GetModuleHandleW(LPCWSTR name) {
  if (name == nullptr) return module_handle(nullptr);
  // Module names of ours are ASCII; any other name is none of them.
  std::string ascii;
  for (; *name; ++name) {
    if (*name > 0x7F) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    ascii.push_back(static_cast<char>(*name));
  }
  return module_handle(ascii.c_str());
}

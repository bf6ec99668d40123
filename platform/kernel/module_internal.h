// The layer's built-in modules: the system libraries the program loads at run
// time by name (kernel32, netapi32, wininet, ...) are tables of exported names
// to functions of the layer. Each area registers the functions it implements:
//
//   orx::platform::register_builtin_export("wininet", "InternetOpenA", &InternetOpenA);
//
// Registration may run at any time, also from a static initialiser. Note that
// an object file of a static library is linked only when something refers to
// it, so a registration must live in a file the program links anyway (or be
// called from a function that is).
#pragma once

#include "win/base.h"

#include <optional>
#include <string>
#include <string_view>

namespace orx::platform {

using builtin_function = void (*)();

// Module names are matched case-insensitively, with or without ".dll"; export
// names exactly, as GetProcAddress does. A later registration of the same
// name replaces the earlier one.
void register_builtin_export(std::string_view module, std::string_view name, builtin_function fn);

template <class R, class... A>
void register_builtin_export(std::string_view module, std::string_view name, R (*fn)(A...)) {
  register_builtin_export(module, name, reinterpret_cast<builtin_function>(fn));
}

// The key a library name has as a built-in module ("kernel32" for
// "KERNEL32.DLL"), or nothing when the name is not one (a path, an unknown
// library).
std::optional<std::string> builtin_module_key(std::string_view library_name);

// The file a module handle was loaded from (for GetModuleFileNameA): the
// executable's own file for its module; nothing for built-in modules and
// unknown handles.
std::optional<std::string> module_file_path(HMODULE module);

// The built-in module key of a module handle ("wininet"); nothing for a
// shared object or an unknown handle.
std::optional<std::string> builtin_key_of(HMODULE module);

// Test hook: while a module or one of its exports is marked absent,
// LoadLibraryA (export empty) or GetProcAddress fails for it as for a
// library or function the system does not have.
void set_builtin_absent(std::string_view module, std::string_view export_name, bool absent);

class absent_builtin {
 public:
  explicit absent_builtin(std::string module, std::string export_name = std::string())
      : module_(std::move(module)), export_(std::move(export_name)) {
    set_builtin_absent(module_, export_, true);
  }
  ~absent_builtin() { set_builtin_absent(module_, export_, false); }
  absent_builtin(const absent_builtin&) = delete;
  absent_builtin& operator=(const absent_builtin&) = delete;

 private:
  std::string module_;
  std::string export_;
};

// Registration of the layer's own exports; called once from the module table.
void register_sysinfo_exports();
void register_netapi_exports();
void register_process_exports();
void register_inet_exports();

}  // namespace orx::platform

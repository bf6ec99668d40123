// Platform helpers: a holder that loads a dynamic library and frees it again,
// a typed function lookup that fails loudly, the text of the last error, and
// the machine's host and domain names.
#pragma once

#include "vora-rpt/core/vora-exception.h"

#include <windows.h>

#include <string>

namespace kstd {

// Loads a library (LoadLibraryA, the system's search order) and frees it
// when destroyed. A failed load throws vora::exception 20005 naming
// "kstd::auto_lib::auto_lib".
class auto_lib {
 public:
  // With switch_directory, the current directory is the library's own folder
  // while it loads, and the one before afterwards (also when loading fails).
  explicit auto_lib(const std::string& name, bool switch_directory = false);
  ~auto_lib();
  auto_lib(const auto_lib&) = delete;
  auto_lib& operator=(const auto_lib&) = delete;

  HMODULE handle() const { return module_; }
  operator HMODULE() const { return module_; }

 private:
  HMODULE module_ = nullptr;
};

[[noreturn]] void throw_missing_proc(const char* file, int line);

// Looks `name` up in `module` into `function`; a missing function leaves it
// null and throws vora::exception 20005 naming "kstd::get_proc".
template <class Function>
void get_proc(Function& function, HMODULE module, const char* name) {
  function = reinterpret_cast<Function>(GetProcAddress(module, name));
  if (!function) throw_missing_proc(__FILE__, __LINE__);
}

// The text of GetLastError (from the module's message table when a module is
// given, else the system's), without trailing CR and LF; the number in
// decimal when there is no text. Never fails.
std::string last_error_text(HMODULE module = nullptr);

// The host and domain names for NTLM, from the first source that gives both:
// netapi32's NetWkstaGetInfo (computer and LAN group), kernel32's
// GetComputerNameExA (DNS host and domain), then GetComputerNameA with the
// "Workgroup" registry value. Never throws; the names may stay empty.
void get_hostname(std::string& host, std::string& domain);

}  // namespace kstd

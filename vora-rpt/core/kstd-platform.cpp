/*
 * Wraps the Windows calls for loading libraries, reading error texts and finding the machine's
 * names. The host lookup tries three sources in turn; the first two load their library and resolve
 * their functions at run time, so a missing one shows up as an exception and the next source is
 * tried. A library holder can move to the library's folder while loading, and a scope object moves
 * back on every way out. The current directory belongs to the whole process, so other threads see
 * that change.
 */
#include "vora-rpt/core/kstd-platform.h"

#include "vora-rpt/core/kstd-text.h"
#include "vora-rpt/core/vora-file.h"

#include <lm.h>

#include <optional>

namespace kstd {
namespace {

// Puts the current directory back when the scope ends, if it was changed.
class directory_restorer {
 public:
  directory_restorer() = default;
  ~directory_restorer() {
    if (!saved_) return;
    // An exception leaving a destructor would end the program, so a failed return to the old
    // directory is dropped.
    try {
      vora::change_current_dir(*saved_);
    } catch (const vora::exception&) {
    }
  }
  directory_restorer(const directory_restorer&) = delete;
  directory_restorer& operator=(const directory_restorer&) = delete;

  void switch_to(const std::string& directory) {
    // Saved before the change: if reading the directory fails, saved_ stays empty and the
    // destructor has nothing to undo.
    saved_ = vora::get_current_dir();
    vora::change_current_dir(directory);
  }

 private:
  std::optional<std::string> saved_;
};

bool both_named(const std::string& host, const std::string& domain) { return !host.empty() && !domain.empty(); }

bool names_from_netapi(std::string& host, std::string& domain) {
  auto_lib netapi("netapi32.dll");
  NET_API_STATUS(WINAPI * get_info)(LMSTR, DWORD, LPBYTE*) = nullptr;
  NET_API_STATUS(WINAPI * free_buffer)(LPVOID) = nullptr;
  get_proc(get_info, netapi, "NetWkstaGetInfo");
  get_proc(free_buffer, netapi, "NetApiBufferFree");
  LPBYTE buffer = nullptr;
  // Level 100 is what makes the buffer a WKSTA_INFO_100, so the number and the cast below must
  // change together.
  if (get_info(nullptr, 100, &buffer) != NERR_Success || !buffer) return false;
  const auto* info = reinterpret_cast<const WKSTA_INFO_100*>(buffer);
  host = info->wki100_computername ? wide_to_utf8(info->wki100_computername) : std::string();
  domain = info->wki100_langroup ? wide_to_utf8(info->wki100_langroup) : std::string();
  // The strings above are copies, so the system's buffer can go now.
  free_buffer(buffer);
  return both_named(host, domain);
}

bool names_from_dns(std::string& host, std::string& domain) {
  auto_lib kernel32("kernel32.dll");
  BOOL(WINAPI * get_name)(COMPUTER_NAME_FORMAT, LPSTR, LPDWORD) = nullptr;
  get_proc(get_name, kernel32, "GetComputerNameExA");
  auto one = [&](COMPUTER_NAME_FORMAT format) {
    char buffer[1024] = {};
    DWORD size = sizeof buffer;
    return get_name(format, buffer, &size) ? std::string(buffer) : std::string();
  };
  host = one(ComputerNameDnsHostname);
  domain = one(ComputerNameDnsDomain);
  return both_named(host, domain);
}

void names_from_computer_name(std::string& host, std::string& domain) {
  char buffer[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof buffer;
  // On success size is the length without the terminator.
  host = GetComputerNameA(buffer, &size) ? std::string(buffer, size) : std::string();
  // An earlier source may have left a domain here that does not belong to this host name.
  domain.clear();
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\VxD\\VNETSUP", 0, KEY_READ, &key) ==
      ERROR_SUCCESS) {
    vora::registry_query_string(key, "Workgroup", domain);
    RegCloseKey(key);
  }
}

}  // namespace

auto_lib::auto_lib(const std::string& name, bool switch_directory) {
  // Declared outside the if, so it lives past LoadLibraryA and restores the directory on a throw
  // as well.
  directory_restorer restorer;
  if (switch_directory) {
    // A library whose folder is missing is a failed load like any other.
    try {
      restorer.switch_to(vora::directory_part(vora::expand_filename(name)));
    } catch (const vora::exception& cause) {
      throw vora::exception("kstd::auto_lib::auto_lib", 20005, &cause, __FILE__, __LINE__, "kstd::auto_lib::auto_lib");
    }
  }
  module_ = LoadLibraryA(to_native_string(name).c_str());
  if (!module_)
    throw vora::exception("kstd::auto_lib::auto_lib", 20005, nullptr, __FILE__, __LINE__, "kstd::auto_lib::auto_lib");
}

auto_lib::~auto_lib() {
  if (module_) FreeLibrary(module_);
}

void throw_missing_proc(const char* file, int line) {
  throw vora::exception("kstd::get_proc", 20005, nullptr, file, line, "kstd::get_proc");
}

std::string last_error_text(HMODULE module) {
  // Read first, because later system calls may overwrite the thread's error code.
  DWORD error = GetLastError();
  char buffer[1024] = {};
  // No arguments are passed for the inserts, so placeholders such as %1 must stay as text.
  DWORD flags = (module ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM) | FORMAT_MESSAGE_IGNORE_INSERTS;
  DWORD length = FormatMessageA(flags, module, error, 0, buffer, sizeof buffer, nullptr);
  // A failed lookup gives length 0 and so an empty text; error 5 would then come back as "5".
  std::string text(buffer, length < sizeof buffer ? length : 0);
  trim_crlf(text);
  return text.empty() ? std::to_string(error) : text;
}

void get_hostname(std::string& host, std::string& domain) {
  // Each source that is missing or fails hands over to the next.
  try {
    if (names_from_netapi(host, domain)) return;
  } catch (...) {
  }
  try {
    if (names_from_dns(host, domain)) return;
  } catch (...) {
  }
  try {
    // The last source has no both-names test: what it finds stands, even a host without a domain.
    names_from_computer_name(host, domain);
  } catch (...) {
  }
}

}  // namespace kstd

// jsproxy: the PAC engine as programs load it, one script at a time per
// process, evaluated with the host-resolution helpers the program hands over.
#include <wininet.h>
#include <windows.h>

#include "platform/inet/inet_text.h"
#include "platform/inet/pac_engine.h"
#include "platform/inet/script_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

namespace orx::platform::inet {
namespace {

// The one script slot of the process. The mutex guards the engine pointer and also the engine's
// use, because a Duktape heap must not be run by two threads at once.
struct loaded_script {
  std::mutex mutex;
  std::unique_ptr<pac_engine> engine;
};

loaded_script& current() {
  static loaded_script script;
  return script;
}

// The script file, refused when it is larger than a script may be.
std::optional<std::string> read_script_file(const char* path) {
  std::string native(path);
  for (char& c : native)
    if (c == '\\') c = '/';
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
  int fd = ::open(native.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buffer[16384];
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // The limit is tested before the append, so bytes does not grow past max_script_bytes. A
    // failed read is caught first, which keeps a negative n out of the cast.
    if (n < 0 || bytes.size() + static_cast<size_t>(n) > max_script_bytes) {
      ok = false;
      break;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return bytes;
}

// Each helper gets a writable copy of its texts, as the table's C
// signatures ask.
pac_helpers program_helpers(const AutoProxyHelperVtbl& table) {
  pac_helpers helpers;
  if (table.IsResolvable) {
    // The lambda captures the function pointer itself and not the table, so the engine does not
    // depend on the table staying in place after the load.
    auto fn = table.IsResolvable;
    helpers.is_resolvable = [fn](const std::string& host) {
      std::string copy = host;
      return fn(copy.data()) != FALSE;
    };
  }
  if (table.ResolveHostName) {
    auto fn = table.ResolveHostName;
    helpers.resolve = [fn](const std::string& host) -> std::optional<std::string> {
      std::string copy = host;
      char address[256] = {};
      DWORD size = sizeof address;
      // This helper reports success with 0, unlike the BOOL ones. strnlen bounds the result even
      // if all 256 bytes are filled without a zero.
      if (fn(copy.data(), address, &size) != 0) return std::nullopt;
      return std::string(address, strnlen(address, sizeof address));
    };
  }
  if (table.GetIPAddress) {
    auto fn = table.GetIPAddress;
    helpers.my_ip_address = [fn]() -> std::optional<std::string> {
      char address[256] = {};
      DWORD size = sizeof address;
      if (fn(address, &size) != 0) return std::nullopt;
      return std::string(address, strnlen(address, sizeof address));
    };
  }
  if (table.IsInNet) {
    auto fn = table.IsInNet;
    helpers.is_in_net = [fn](const std::string& address, const std::string& network, const std::string& mask) {
      std::string a = address, n = network, m = mask;
      return fn(a.data(), n.data(), m.data()) != FALSE;
    };
  }
  return helpers;
}

// A length of 0 means that the text runs to its terminating zero. Otherwise reading stops at the
// first zero or at the length, whichever comes first: "abc\0def" with 7 gives "abc".
std::string counted_text(const char* text, DWORD length) {
  if (!text) return std::string();
  return length ? std::string(text, strnlen(text, length)) : std::string(text);
}

BOOL fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace
}  // namespace orx::platform::inet

using namespace orx::platform::inet;

BOOL WINAPI InternetInitializeAutoProxyDll(DWORD, LPSTR script_file, LPSTR, AutoProxyHelperFunctions* helpers,
                                           LPAUTO_PROXY_SCRIPT_BUFFER script_buffer) {
  std::optional<std::string> script;
  // A script held in memory wins over a file name.
  if (script_buffer && script_buffer->lpszScriptBuffer) {
    if (script_buffer->dwScriptBufferSize > max_script_bytes) return fail(ERROR_INTERNET_BAD_AUTO_PROXY_SCRIPT);
    script = counted_text(script_buffer->lpszScriptBuffer, script_buffer->dwScriptBufferSize);
  } else if (script_file) {
    script = read_script_file(script_file);
  }
  if (!script) return fail(ERROR_INTERNET_UNABLE_TO_DOWNLOAD_SCRIPT);
  // Without a table the script still runs: isResolvable answers false, dnsResolve null and
  // myIpAddress 127.0.0.1.
  pac_helpers table = helpers && helpers->lpVtbl ? program_helpers(*helpers->lpVtbl) : pac_helpers{};
  // The load happens before the lock is taken, so a script that fails leaves the previous engine
  // in place and a slow one does not hold up lookups.
  auto engine = pac_engine::load(*script, std::move(table));
  if (!engine) return fail(ERROR_INTERNET_BAD_AUTO_PROXY_SCRIPT);
  std::lock_guard guard(current().mutex);
  current().engine = std::move(engine);
  return TRUE;
}

BOOL WINAPI InternetDeInitializeAutoProxyDll(LPSTR, DWORD) {
  // Declared before the guard so that it is destroyed after it: the mutex is already free while
  // the Duktape heap is torn down.
  std::unique_ptr<pac_engine> released;
  std::lock_guard guard(current().mutex);
  released = std::move(current().engine);
  return TRUE;
}

BOOL WINAPI InternetGetProxyInfo(LPCSTR url, DWORD url_length, LPSTR host, DWORD host_length, LPSTR* proxy,
                                 LPDWORD proxy_length) {
  if (!url || !proxy || !proxy_length) return fail(ERROR_INVALID_PARAMETER);
  *proxy = nullptr;
  std::string target = counted_text(url, url_length);
  std::string host_name = host ? counted_text(host, host_length) : url_host(target);
  // Held until the return, so the engine cannot be replaced or released while find_proxy runs.
  std::lock_guard guard(current().mutex);
  if (!current().engine) return fail(ERROR_CAN_NOT_COMPLETE);
  std::optional<std::string> answer = current().engine->find_proxy(target, host_name);
  if (!answer) return fail(ERROR_INTERNET_BAD_AUTO_PROXY_SCRIPT);
  *proxy = fixed_narrow_copy(*answer);
  // On success the caller owns the GMEM_FIXED block, and the length counts the terminating zero:
  // "DIRECT" gives 7.
  if (!*proxy) return fail(ERROR_NOT_ENOUGH_MEMORY);
  *proxy_length = static_cast<DWORD>(answer->size() + 1);
  return TRUE;
}

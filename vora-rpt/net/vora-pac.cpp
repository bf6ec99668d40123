/*
 * Reads the current user's proxy settings through WinHTTP and evaluates PAC scripts through
 * jsproxy. Detection runs on a detached thread that publishes two results together under the
 * global lock. Script evaluation is a separate path: a script is downloaded to a temporary file,
 * handed to jsproxy with a table of helper functions, and queried once for http and once for
 * https. While it runs a script, jsproxy resolves names by calling back into those helpers, which
 * lead to get_iaddr. The system DLLs are loaded at run time, and failures end as log lines or
 * empty results.
 */
#include "vora-rpt/net/vora-pac.h"

#include <urlmon.h>
#include <winhttp.h>
#include <wininet.h>
#include <winsock.h>

#include <cstdio>
#include <cstring>

#include "vora-rpt/core/kstd-platform.h"
#include "vora-rpt/core/kstd-string.h"
#include "vora-rpt/core/vora-exception.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/core/vora-log.h"
#include "vora-rpt/core/vora-thread.h"
#include "vora-rpt/net/vora-ipv4.h"

namespace vora {

std::unique_ptr<pac_cell>& pac_thread_proxy = *new std::unique_ptr<pac_cell>;
std::unique_ptr<pac_cell>& pac_thread_url = *new std::unique_ptr<pac_cell>;

namespace {

const log_channel auto_transport_log("AutoTransport", true);

// Both cells are written under one hold of the lock, so a reader that takes it sees both or
// neither. The non-null pointer is what tells that detection ended; the optional inside may still
// be empty.
void store_cells(pac_detection found) {
  global_guard hold;
  pac_thread_proxy = std::make_unique<pac_cell>(std::move(found.proxy));
  pac_thread_url = std::make_unique<pac_cell>(std::move(found.url));
}

class pac_thread : public thread {
 public:
  pac_thread() : thread(true, "pac_thread") {}
  void run() override { store_cells(detect_pac_settings()); }
};

// The script file of one call: deleted when the call ends, if the download
// made it (a file of the same name that was there before is not ours).
class script_file {
 public:
  // The process id keeps two processes with the same working directory apart: process 1234 uses
  // "proxy-1234.dat".
  script_file() : path_("proxy-" + std::to_string(GetCurrentProcessId()) + ".dat") {}
  ~script_file() {
    if (created_) std::remove(path_.c_str());
  }
  script_file(const script_file&) = delete;
  script_file& operator=(const script_file&) = delete;

  const std::string& path() const { return path_; }
  void created() { created_ = true; }

 private:
  std::string path_;
  bool created_ = false;
};

using download_function = HRESULT(WINAPI*)(LPUNKNOWN, LPCSTR, LPCSTR, DWORD, LPBINDSTATUSCALLBACK);

// urlmon stays loaded for the rest of the process once it loaded.
HMODULE urlmon_module() {
  // The load is tried once, by the first caller. A null result is kept too, so a failed load is
  // not tried again.
  static HMODULE module = [] {
    HMODULE loaded = LoadLibraryA("urlmon.dll");
    if (loaded) auto_transport_log.log("URLMon loaded");
    return loaded;
  }();
  return module;
}

// The slots are positional and must follow the order of AutoProxyHelperVtbl. The engine receives a
// pointer to this table, so the table has static lifetime.
const AutoProxyHelperVtbl helper_table = {
    pac_is_resolvable, pac_get_ip_address, pac_resolve_host_name, pac_is_in_net,
    nullptr,           nullptr,            nullptr,               nullptr,
    nullptr,
};

// The proxy of a PAC answer's first entry when it is "PROXY host:port";
// the keyword is matched exactly, in capitals.
std::optional<std::string> first_proxy(const std::string& answer) {
  // "PROXY a:8080; DIRECT" gives "a:8080". "DIRECT; PROXY a:8080" gives nothing, because entries
  // after the first are not looked at.
  std::vector<std::string> entries;
  kstd::split(answer, ";", entries);
  if (entries.empty()) return std::nullopt;
  std::vector<std::string> words;
  kstd::split(entries.front(), " \t", words);
  if (words.size() < 2 || words[0] != "PROXY") return std::nullopt;
  return words[1];
}

}  // namespace

std::string url_for_log(const std::string& url) {
  size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  size_t end = url.find_first_of("/?#", start);
  size_t at = url.rfind('@', end == std::string::npos ? url.size() : end);
  if (at == std::string::npos || at < start) return url;
  return url.substr(0, start) + url.substr(at + 1);
}

pac_detection detect_pac_settings() {
  pac_detection found;
  try {
    kstd::auto_lib winhttp("winhttp.dll");
    BOOL(WINAPI * get_config)(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG*) = nullptr;
    BOOL(WINAPI * detect)(DWORD, LPWSTR*) = nullptr;
    kstd::get_proc(get_config, winhttp, "WinHttpGetIEProxyConfigForCurrentUser");
    kstd::get_proc(detect, winhttp, "WinHttpDetectAutoProxyConfigUrl");
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!get_config(&config)) throw exception("pac_thread", 20005, nullptr, __FILE__, __LINE__, "pac_thread");
    // WinHTTP leaves these three texts to the caller to free, so each gets an owner before
    // anything else can leave the block, the unused bypass list included.
    global_text configured_url(config.lpszAutoConfigUrl);
    global_text proxy(config.lpszProxy);
    global_text bypass(config.lpszProxyBypass);
    found.proxy = proxy.value();
    if (config.fAutoDetect) {
      LPWSTR detected = nullptr;
      // This can block for seconds while DHCP and DNS are queried. The manual proxy is stored
      // before it, so a failure from here on does not lose it.
      BOOL ok = detect(WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A, &detected);
      global_text owner(detected);
      if (ok) found.url = owner.value();
    }
    // Also reached when detection succeeded but gave no text, since url is then still empty.
    if (!found.url) found.url = configured_url.value();
  } catch (const exception& e) {
    auto_transport_log.log("pac_thread: %1%", e.message());
  } catch (const std::exception& e) {
    auto_transport_log.log("pac_thread: %1%", e.what());
  }
  return found;
}

void start_pac_thread() {
  try {
    auto body = std::make_unique<pac_thread>();
    // If detach throws, the unique_ptr still owns the object and the handler fills the cells, so
    // readers do not wait for a thread that never ran. After a successful detach, release only
    // drops the pointer and does not touch the object, which may already be gone.
    body->detach();
    body.release();  // it deletes itself when it ends
  } catch (...) {
    store_cells({});
  }
}

void get_js_http_proxy(std::string& out, const std::string& destination, const std::string& pac_url, bool detect) {
  try {
    kstd::auto_lib wininet("wininet.dll");
    auto_transport_log.log("WinINet loaded");
    kstd::auto_lib jsproxy("jsproxy.dll");
    auto_transport_log.log("JSProxy loaded");
    HMODULE urlmon = urlmon_module();
    if (!urlmon) return;

    // Looked up directly because this function is optional: a null pointer only skips detection,
    // and pac_url can still be used.
    BOOL(WINAPI * detect_url)(LPSTR, DWORD, DWORD) =
        reinterpret_cast<BOOL(WINAPI*)(LPSTR, DWORD, DWORD)>(GetProcAddress(wininet, "DetectAutoProxyUrl"));
    download_function download = nullptr;
    decltype(&InternetInitializeAutoProxyDll) initialize = nullptr;
    decltype(&InternetDeInitializeAutoProxyDll) deinitialize = nullptr;
    decltype(&InternetGetProxyInfo) get_proxy_info = nullptr;
    kstd::get_proc(download, urlmon, "URLDownloadToFileA");
    kstd::get_proc(initialize, jsproxy, "InternetInitializeAutoProxyDll");
    kstd::get_proc(deinitialize, jsproxy, "InternetDeInitializeAutoProxyDll");
    kstd::get_proc(get_proxy_info, jsproxy, "InternetGetProxyInfo");

    std::vector<std::string> candidates;
    if (detect && detect_url) {
      char detected[4096] = {};
      if (detect_url(detected, sizeof detected, PROXY_AUTO_DETECT_TYPE_DHCP | PROXY_AUTO_DETECT_TYPE_DNS_A)) {
        std::string url(detected, strnlen(detected, sizeof detected));
        auto_transport_log.log("PAC: [%1%]", url_for_log(url));
        candidates = {url, url + "t", url + "c"};
      }
    }
    if (!pac_url.empty()) candidates.push_back(pac_url);
    if (candidates.empty()) return;

    script_file file;
    bool downloaded = false;
    for (const std::string& candidate : candidates) {
      auto_transport_log.log("Trying to get [%1%]", url_for_log(candidate));
      if (download(nullptr, candidate.c_str(), file.path().c_str(), 0, nullptr) == S_OK) {
        // Marked only after success, so that the destructor removes a file this call wrote and no
        // other.
        file.created();
        downloaded = true;
        break;
      }
    }
    if (!downloaded) {
      auto_transport_log.log("Cannot download PAC");
      return;
    }

    std::string path = file.path();
    AutoProxyHelperFunctions helpers{&helper_table};
    if (!initialize(AUTO_PROXY_VERSION, path.data(), nullptr, &helpers, nullptr)) return;
    for (const char* scheme : {"http", "https"}) {
      std::string url = std::string(scheme) + "://" + destination;
      // A fresh copy for each scheme, because the engine takes the host through a writable
      // pointer.
      std::string host = destination;
      LPSTR answer = nullptr;
      DWORD answer_length = 0;
      if (!get_proxy_info(url.c_str(), static_cast<DWORD>(url.size()), host.data(), static_cast<DWORD>(host.size()),
                          &answer, &answer_length)) {
        auto_transport_log.log("Cannot get proxy info");
        continue;
      }
      // The copy stops at the first null or at the reported length, whichever comes first. The
      // engine's block is freed before the text is parsed.
      std::string text = answer ? std::string(answer, strnlen(answer, answer_length)) : std::string();
      if (answer) GlobalFree(answer);
      if (auto proxy = first_proxy(text)) {
        // The leading ';' separates this from text already in `out`: "p:80" becomes
        // "p:80;http=a:8080".
        out += ";" + std::string(scheme) + "=" + *proxy;
        auto_transport_log.log("Proxy for [%1%]: [%2%]", url, *proxy);
      }
    }
    deinitialize(nullptr, 0);
  } catch (const exception& e) {
    auto_transport_log.log("get_js_http_proxy: %1%", e.message());
  } catch (const std::exception& e) {
    auto_transport_log.log("get_js_http_proxy: %1%", e.what());
  }
}

DWORD WINAPI pac_resolve_host_name(LPSTR host, LPSTR buffer, LPDWORD length) {
  if (!host || !length) return ERROR_INVALID_PARAMETER;
  uint32_t address = 0;
  try {
    address = get_iaddr(host);
  } catch (const exception&) {
    return ERROR_INTERNET_NAME_NOT_RESOLVED;
  }
  std::string text = ipv4_to_string(address);
  DWORD needed = static_cast<DWORD>(text.size() + 1);
  if (!buffer || *length < needed) {
    *length = needed;
    return ERROR_INSUFFICIENT_BUFFER;
  }
  std::memcpy(buffer, text.c_str(), needed);
  *length = needed;
  return 0;
}

BOOL WINAPI pac_is_resolvable(LPSTR host) {
  // Only success counts here and the text is dropped. A dotted address takes at most 16 bytes with
  // its null, so the buffer cannot be the cause of a failure.
  char buffer[254];
  DWORD length = sizeof buffer;
  return pac_resolve_host_name(host, buffer, &length) == 0 ? TRUE : FALSE;
}

DWORD WINAPI pac_get_ip_address(LPSTR buffer, LPDWORD length) {
  char name[254] = {};
  if (gethostname(name, sizeof name) != 0) return ERROR_INTERNET_INTERNAL_ERROR;
  // gethostname may leave a truncated name without a terminating null.
  name[sizeof name - 1] = '\0';
  return pac_resolve_host_name(name, buffer, length);
}

BOOL WINAPI pac_is_in_net(LPSTR address, LPSTR network, LPSTR mask) {
  if (!address || !network || !mask) return FALSE;
  ULONG a = inet_addr(address);
  ULONG n = inet_addr(network);
  ULONG m = inet_addr(mask);
  if (a == INADDR_NONE || n == INADDR_NONE) return FALSE;
  return (a & m) == n ? TRUE : FALSE;
}

}  // namespace vora

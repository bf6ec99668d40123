/*
 * Finds the web proxies for a relay host and resolves them to addresses. A non-empty caller
 * setting is used as it is. Otherwise one setting text is built up in stages: the registry's
 * proxy, replaced by the detection thread's if it found one, then extended with what a PAC script
 * answers. That text is finally split into an http and an https entry, and each result stands in
 * for the other when one is missing. The detection thread should have been started beforehand, or
 * the wait for its cells runs to its limit.
 */
#include "vora-rpt/net/vora-proxy-detect.h"

#include <winhttp.h>
#include <windows.h>

#include <cstring>
#include <optional>

#include "vora-rpt/core/kstd-platform.h"
#include "vora-rpt/core/kstd-string.h"
#include "vora-rpt/core/kstd-text.h"
#include "vora-rpt/core/vora-exception.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/core/vora-log.h"
#include "vora-rpt/core/vora-tick.h"
#include "vora-rpt/net/vora-pac.h"
#include "vora-rpt/net/vora-procid.h"

namespace vora {
namespace {

const log_channel auto_transport_log("AutoTransport", true);

constexpr const char internet_settings[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// Owns a key of the current user opened for reading values. A key that cannot be opened leaves the
// holder false, and callers test that before they read.
class registry_key {
 public:
  explicit registry_key(const char* path) {
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_QUERY_VALUE, &key_) != ERROR_SUCCESS) key_ = nullptr;
  }
  ~registry_key() {
    if (key_) RegCloseKey(key_);
  }
  registry_key(const registry_key&) = delete;
  registry_key& operator=(const registry_key&) = delete;

  explicit operator bool() const { return key_ != nullptr; }

  // At most `limit` bytes; nothing when the value is not there or larger.
  std::optional<std::string> bytes(const char* name, DWORD limit) const {
    std::string value(limit, '\0');
    DWORD size = limit;
    DWORD type = 0;
    if (RegQueryValueExA(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size) != ERROR_SUCCESS)
      return std::nullopt;
    value.resize(size);
    return value;
  }
  std::optional<std::string> text(const char* name, DWORD limit) const {
    auto value = bytes(name, limit);
    // A registry string may be stored with or without its terminating null, and the size counts it
    // when present. Cutting at the first null gives the same text in both cases.
    if (value) value->resize(strnlen(value->c_str(), value->size()));
    return value;
  }
  std::optional<DWORD> number(const char* name) const {
    DWORD value = 0;
    DWORD size = sizeof value;
    DWORD type = 0;
    // The type is checked as well, since a value of another type that fits in four bytes would
    // also be read without an error.
    if (RegQueryValueExA(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD)
      return std::nullopt;
    return value;
  }

 private:
  HKEY key_ = nullptr;
};

struct registry_findings {
  std::string script_url;
  bool auto_detect = false;
};

// The script URL and the detection flag are collected even when the manual proxy is switched off;
// `setting` changes only when ProxyServer exists and ProxyEnable is not zero.
void read_registry(std::string& setting, registry_findings& found) {
  registry_key settings(internet_settings);
  if (!settings) return;
  if (auto url = settings.text("AutoConfigUrl", 16384)) {
    found.script_url = *url;
    auto_transport_log.log("PAC from registry: [%1%]", url_for_log(*url));
  }
  {
    registry_key connections((std::string(internet_settings) + "\\Connections").c_str());
    if (connections) {
      // The flags word sits at offset 8; a shorter value holds none.
      auto value = connections.bytes("DefaultConnectionSettings", 4096);
      // Offset 8 needs at least 9 bytes. A byte of 0x09 has the tested bit set and turns detection
      // on; 0x01 does not.
      if (value && value->size() >= 9) {
        found.auto_detect = (static_cast<unsigned char>((*value)[8]) & 0x08) != 0;
        auto_transport_log.log("Auto detection from registry: %1%", found.auto_detect ? 1 : 0);
      } else {
        auto_transport_log.log("Cannot open DefaultConnectionSettings");
      }
    }
  }
  auto server = settings.text("ProxyServer", 16384);
  auto enable = settings.number("ProxyEnable");
  if (!server || !enable || *enable == 0) return;
  setting = *server;
}

// Waits (bounded) for the detection thread's cells; the detected proxy
// text replaces the setting. Returns the detected script URL.
std::string take_detection_results(std::string& setting) {
  const int64_t start = get_tick_count64();
  bool waited = false;
  for (;;) {
    {
      // The lock covers just the look at the cells and is released before the sleep, because the
      // detection thread needs it to store them. For the same reason the caller must not hold the
      // global lock.
      global_guard hold;
      if (pac_thread_proxy && pac_thread_url) {
        if (waited) auto_transport_log.log("WinHTTP ... autodetect done");
        // An empty detected proxy does not wipe out the one from the registry.
        if (pac_thread_proxy->has_value() && !(*pac_thread_proxy)->empty()) {
          setting = kstd::wide_to_utf8(**pac_thread_proxy);
          auto_transport_log.log("WinHTTP proxy from IE configuration: [%1%]", setting);
        }
        return pac_thread_url->has_value() ? kstd::wide_to_utf8(**pac_thread_url) : std::string();
      }
    }
    // Tested after the look, so cells that are already there are taken without any wait. On a
    // timeout `setting` stays as it was and no script is evaluated.
    if (get_tick_count64() - start >= pac_cells_wait_ms) {
      auto_transport_log.log("WinHTTP autodetect did not finish");
      return std::string();
    }
    if (!waited) auto_transport_log.log("WinHTTP autodetect proxy URL...");
    waited = true;
    Sleep(100);
  }
}

// The first proxy of a WinHTTP list ("a:1;b:2" or "a:1 b:2"); nothing for
// an entry of another kind ("socks=host:port": the tunnel speaks HTTP only).
std::optional<std::string> first_listed_proxy(const std::string& list) {
  std::vector<std::string> entries;
  kstd::split(list, "; \t", entries);
  // "a:1;b:2" gives "a:1". An '=' in the first entry ends the search, even if a later entry would
  // be usable.
  if (entries.empty() || entries.front().find('=') != std::string::npos) return std::nullopt;
  return entries.front();
}

void evaluate_with_winhttp(std::string& setting, const std::string& relay_host, const std::string& script_url) {
  kstd::auto_lib winhttp("winhttp.dll");
  auto_transport_log.log("WinHTTP loaded");
  decltype(&WinHttpCloseHandle) close_handle = nullptr;
  decltype(&WinHttpOpen) open = nullptr;
  decltype(&WinHttpGetProxyForUrl) get_proxy_for_url = nullptr;
  // The functions are looked up before anything is appended, so when one is missing the jsproxy
  // fallback starts from an unchanged setting.
  kstd::get_proc(close_handle, winhttp, "WinHttpCloseHandle");
  kstd::get_proc(open, winhttp, "WinHttpOpen");
  kstd::get_proc(get_proxy_for_url, winhttp, "WinHttpGetProxyForUrl");
  auto_transport_log.log("PAC: [%1%]", url_for_log(script_url));
  HINTERNET session = open(u"ORX", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  // A session that cannot be opened only skips the evaluation. Nothing is thrown, so the caller
  // does not turn to jsproxy.
  if (session) {
    std::u16string wide_script = kstd::utf8_to_wide(script_url);
    for (const char* scheme : {"http", "https"}) {
      std::u16string url = kstd::utf8_to_wide(std::string(scheme) + "://" + relay_host);
      WINHTTP_AUTOPROXY_OPTIONS options{};
      options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
      options.lpszAutoConfigUrl = wide_script.c_str();
      // Lets WinHTTP answer an authentication challenge for the script with the user's own logon.
      options.fAutoLogonIfChallenged = TRUE;
      WINHTTP_PROXY_INFO info{};
      // A failure for http does not stop the query for https.
      if (!get_proxy_for_url(session, url.c_str(), &options, &info)) continue;
      global_text proxy(info.lpszProxy);
      global_text bypass(info.lpszProxyBypass);
      // No proxy text means a direct connection for this scheme, so nothing is added. Both texts
      // already have owners and are freed on this path too.
      if (!proxy.get()) continue;
      std::string list = kstd::wide_to_utf8(proxy.get());
      auto_transport_log.log("Proxy for [%1%]: [%2%]", kstd::wide_to_utf8(url), list);
      // Appended entries take effect over earlier ones, because the parser keeps the last match:
      // "p:80;http=a:1" gives a:1 for http.
      if (auto first = first_listed_proxy(list)) setting += ";" + std::string(scheme) + "=" + *first;
    }
    close_handle(session);
  }
  auto_transport_log.log("WinHTTP done");
}

}  // namespace

iaddr resolve_proxy(const std::string& text) {
  if (text.empty()) return iaddr();
  iaddr result;
  try {
    std::string host;
    std::vector<uint16_t> ports;
    try {
      // A failed lookup here passes the inner handler and ends in the outer one. Only a text that
      // does not parse is retried whole with port 8080, so "p" becomes p on 8080 and "p:3128,80"
      // uses 3128.
      get_procid(text, host, ports);
      result = iaddr(get_iaddr(host), ports.front());
    } catch (const get_procid_e&) {
      result = iaddr(get_iaddr(text), 8080);
    }
  } catch (...) {
    result = iaddr();  // any failure: no proxy
  }
  if (result.address == 0) auto_transport_log.log("cannot resolve proxy [%1%]", text);
  return result;
}

void http_proxy_detect(iaddr& http_proxy, iaddr& https_proxy, const std::string& relay_host,
                       const std::string& proxy_setting) {
  std::string setting = proxy_setting;
  // Failures in discovery are logged and end here, so whatever had reached `setting` by then is
  // still parsed below.
  try {
    if (setting.empty()) {
      registry_findings registry;
      read_registry(setting, registry);
      std::string script_url = take_detection_results(setting);
      if (!script_url.empty()) {
        try {
          evaluate_with_winhttp(setting, relay_host, script_url);
        } catch (const exception&) {
          // WinHTTP or one of its functions is missing.
          get_js_http_proxy(setting, relay_host, registry.script_url, registry.auto_detect);
        }
      }
    }
  } catch (const exception& e) {
    auto_transport_log.log("proxy discovery: %1%", e.message());
  } catch (const std::exception& e) {
    auto_transport_log.log("proxy discovery: %1%", e.what());
  } catch (...) {
    auto_transport_log.log("proxy discovery failed");
  }
  if (!setting.empty()) {
    auto_transport_log.log("Resolving HTTP proxy setting: [%1%]", setting);
    std::vector<std::string> entries;
    kstd::split(setting, ";", entries);
    std::optional<std::string> http_text;
    std::optional<std::string> https_text;
    // An entry without '=' counts as http, and for each kind the last entry wins. "p:80;https=b:2"
    // gives p:80 and b:2. Other keywords, such as socks, are passed over.
    for (const std::string& entry : entries) {
      std::vector<std::string> pieces;
      kstd::split(entry, "=", pieces);
      if (pieces.size() == 1) {
        http_text = pieces[0];
      } else if (pieces.size() == 2 && pieces[0] == "http") {
        http_text = pieces[1];
      } else if (pieces.size() == 2 && pieces[0] == "https") {
        https_text = pieces[1];
      }
    }
    http_proxy = resolve_proxy(http_text.value_or(setting));
    https_proxy = resolve_proxy(https_text.value_or(""));
  }
  // If http has no address it takes the https proxy, then the reverse. When both are missing, both
  // stay at address 0.
  if (http_proxy.address == 0) http_proxy = https_proxy;
  if (https_proxy.address == 0) https_proxy = http_proxy;
  if (http_proxy.address != 0) auto_transport_log.log("HTTP proxy: %1%", iaddr_to_string(http_proxy));
  if (https_proxy.address != 0) auto_transport_log.log("HTTPS proxy: %1%", iaddr_to_string(https_proxy));
}

}  // namespace vora

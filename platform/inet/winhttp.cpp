// WinHTTP's proxy functions: the current user's configuration (from the one
// source of system proxy settings), WPAD detection and PAC evaluation.
#include <winhttp.h>
#include <windows.h>

#include "platform/inet/inet_text.h"
#include "platform/inet/pac_engine.h"
#include "platform/inet/script_download.h"
#include "platform/inet/system_proxy.h"
#include "platform/inet/winhttp_internal.h"
#include "platform/inet/wpad.h"
#include "platform/kernel/handle_table.h"
#include "platform/winsock/posix_net.h"

#include <sstream>
#include <vector>

namespace orx::platform::inet {
namespace {

class winhttp_session : public kernel_object {};

std::optional<std::string> resolve_host(const std::string& host) {
  std::string canonical;
  std::vector<uint32_t> addresses;
  if (posix_net::resolve_ipv4(host.c_str(), canonical, addresses) != 0) return std::nullopt;
  uint32_t a = addresses.front();
  const auto* b = reinterpret_cast<const unsigned char*>(&a);  // network order
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
}

// WinHTTP evaluates scripts with the system's resolver.
pac_helpers system_helpers() {
  pac_helpers helpers;
  helpers.resolve = resolve_host;
  helpers.is_resolvable = [](const std::string& host) { return resolve_host(host).has_value(); };
  helpers.my_ip_address = []() -> std::optional<std::string> {
    char name[256] = {};
    if (posix_net::host_name(name, sizeof name - 1) != 0) return std::nullopt;
    return resolve_host(name);
  };
  helpers.is_in_net = [](const std::string& address, const std::string& network, const std::string& mask) {
    uint32_t a = 0, n = 0, m = 0;
    return posix_net::parse_ipv4(address.c_str(), a) && posix_net::parse_ipv4(network.c_str(), n) &&
           posix_net::parse_ipv4(mask.c_str(), m) && (a & m) == (n & m);
  };
  return helpers;
}

std::string upper_ascii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

BOOL fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

std::optional<std::string> winhttp_proxy_list(const std::string& answer) {
  std::vector<std::string> proxies;
  std::stringstream entries(answer);
  std::string entry;
  while (std::getline(entries, entry, ';')) {
    std::istringstream words(entry);
    std::string keyword;
    std::string target;
    if (!(words >> keyword)) continue;
    keyword = upper_ascii(keyword);
    if (keyword == "DIRECT") break;
    if (!(words >> target)) continue;
    if (keyword == "PROXY" || keyword == "HTTP" || keyword == "HTTPS")
      proxies.push_back(target);
    else if (keyword == "SOCKS" || keyword == "SOCKS4" || keyword == "SOCKS5")
      proxies.push_back("socks=" + target);
  }
  if (proxies.empty()) return std::nullopt;
  std::string list;
  for (const std::string& proxy : proxies) list += (list.empty() ? "" : ";") + proxy;
  return list;
}

}  // namespace orx::platform::inet

using namespace orx::platform;
using namespace orx::platform::inet;

BOOL WINAPI WinHttpGetIEProxyConfigForCurrentUser(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG* config) {
  if (!config) return fail(ERROR_INVALID_PARAMETER);
  system_proxy_settings settings = read_system_proxy_settings();
  config->fAutoDetect = settings.auto_detect ? TRUE : FALSE;
  config->lpszAutoConfigUrl = fixed_wide_copy(settings.auto_config_url);
  config->lpszProxy = fixed_wide_copy(settings.proxy);
  config->lpszProxyBypass = fixed_wide_copy(settings.bypass);
  return TRUE;
}

BOOL WINAPI WinHttpDetectAutoProxyConfigUrl(DWORD flags, LPWSTR* url) {
  if (!url) return fail(ERROR_INVALID_PARAMETER);
  *url = nullptr;
  if ((flags & WINHTTP_AUTO_DETECT_TYPE_DNS_A) == 0) return fail(ERROR_WINHTTP_AUTODETECTION_FAILED);
  std::optional<std::string> found = detect_configured_wpad_url();
  if (!found) return fail(ERROR_WINHTTP_AUTODETECTION_FAILED);
  *url = fixed_wide_copy(found);
  return *url ? TRUE : fail(ERROR_NOT_ENOUGH_MEMORY);
}

HINTERNET WINAPI WinHttpOpen(LPCWSTR, DWORD, LPCWSTR, LPCWSTR, DWORD) {
  return add_handle<HINTERNET>(std::make_shared<winhttp_session>());
}

BOOL WINAPI WinHttpCloseHandle(HINTERNET handle) {
  if (!object_of<winhttp_session>(handle)) return fail(ERROR_INVALID_HANDLE);
  handle_table::instance().remove(handle_number(handle));
  return TRUE;
}

BOOL WINAPI WinHttpGetProxyForUrl(HINTERNET session, LPCWSTR url, WINHTTP_AUTOPROXY_OPTIONS* options,
                                  WINHTTP_PROXY_INFO* info) {
  if (!object_of<winhttp_session>(session)) return fail(ERROR_INVALID_HANDLE);
  if (!url || !options || !info) return fail(ERROR_INVALID_PARAMETER);
  std::optional<std::string> script_url;
  if (options->dwFlags & WINHTTP_AUTOPROXY_CONFIG_URL) {
    if (!options->lpszAutoConfigUrl) return fail(ERROR_INVALID_PARAMETER);
    script_url = utf16_to_utf8(options->lpszAutoConfigUrl);
  } else if (options->dwFlags & WINHTTP_AUTOPROXY_AUTO_DETECT) {
    script_url = detect_configured_wpad_url();
    if (!script_url) return fail(ERROR_WINHTTP_AUTODETECTION_FAILED);
  } else {
    return fail(ERROR_INVALID_PARAMETER);
  }
  std::string target = utf16_to_utf8(url);
  if (!is_http_url(target)) return fail(ERROR_WINHTTP_INVALID_URL);
  std::optional<std::string> script = download_script(*script_url);
  if (!script) return fail(ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT);
  auto engine = pac_engine::load(*script, system_helpers());
  if (!engine) return fail(ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT);
  std::optional<std::string> answer = engine->find_proxy(target, url_host(target));
  if (!answer) return fail(ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT);
  std::optional<std::string> list = winhttp_proxy_list(*answer);
  info->dwAccessType = list ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY;
  info->lpszProxy = fixed_wide_copy(list);
  info->lpszProxyBypass = nullptr;
  return TRUE;
}

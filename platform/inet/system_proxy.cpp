#include "platform/inet/system_proxy.h"

#include <windows.h>

#include "platform/inet/gsettings.h"

#include <cstdlib>
#include <mutex>

namespace orx::platform::inet {
namespace {

std::mutex reader_mutex;
gnome_proxy_reader custom_gnome_reader;

class registry_key {
 public:
  registry_key(HKEY parent, const char* path) {
    if (RegOpenKeyExA(parent, path, 0, KEY_READ, &key_) != ERROR_SUCCESS) key_ = nullptr;
  }
  ~registry_key() {
    if (key_) RegCloseKey(key_);
  }
  registry_key(const registry_key&) = delete;
  registry_key& operator=(const registry_key&) = delete;

  explicit operator bool() const { return key_ != nullptr; }

  std::optional<std::string> bytes(const char* name) const {
    DWORD type = 0;
    DWORD size = 0;
    if (!key_ || RegQueryValueExA(key_, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
    std::string value(size, '\0');
    if (RegQueryValueExA(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size) != ERROR_SUCCESS)
      return std::nullopt;
    value.resize(size);
    return value;
  }

  std::optional<std::string> text(const char* name) const {
    auto value = bytes(name);
    if (value) value->resize(std::char_traits<char>::length(value->c_str()));
    return value;
  }

  std::optional<DWORD> number(const char* name) const {
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof value;
    if (!key_ || RegQueryValueExA(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD)
      return std::nullopt;
    return value;
  }

 private:
  HKEY key_ = nullptr;
};

std::optional<std::string> non_empty(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> either_environment(const char* lower, const char* upper) {
  if (auto value = environment(lower)) return value;
  return environment(upper);
}

std::string lower_ascii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// "http=a:1;https=b:2" from what each scheme has.
std::optional<std::string> per_scheme_proxy(const std::optional<std::string>& http,
                                             const std::optional<std::string>& https) {
  if (!http && !https) return std::nullopt;
  std::string text;
  if (http) text = "http=" + *http;
  if (https) text += (text.empty() ? "" : ";") + std::string("https=") + *https;
  return text;
}

std::string joined_hosts(const std::vector<std::string>& hosts) {
  std::string text;
  for (const std::string& host : hosts) {
    if (host.empty()) continue;
    if (!text.empty()) text += ';';
    text += host;
  }
  return text;
}

std::optional<std::string> gnome_host_port(const std::string& host, int port) {
  if (host.empty() || port <= 0 || port > 65535) return std::nullopt;
  return host + ":" + std::to_string(port);
}

}  // namespace

void set_gnome_proxy_reader(gnome_proxy_reader reader) {
  std::lock_guard guard(reader_mutex);
  custom_gnome_reader = std::move(reader);
}

std::optional<std::string> proxy_url_host_port(const std::string& url) {
  std::string rest = url;
  size_t scheme_end = rest.find("://");
  if (scheme_end != std::string::npos) {
    std::string scheme = lower_ascii(rest.substr(0, scheme_end));
    if (scheme != "http") return std::nullopt;
    rest = rest.substr(scheme_end + 3);
  }
  rest = rest.substr(0, rest.find_first_of("/?#"));
  size_t at = rest.rfind('@');
  if (at != std::string::npos) rest = rest.substr(at + 1);
  if (rest.empty() || rest[0] == ':') return std::nullopt;
  size_t colon = rest.rfind(':');
  bool has_port = colon != std::string::npos && rest.find(']', colon) == std::string::npos;
  if (!has_port) return rest + ":1080";
  if (colon + 1 == rest.size()) return rest + "1080";
  return rest;
}

std::optional<system_proxy_settings> registry_proxy_settings() {
  registry_key settings(HKEY_CURRENT_USER, internet_settings_key);
  if (!settings) return std::nullopt;
  std::string connections_path = std::string(internet_settings_key) + "\\Connections";
  registry_key connections(HKEY_CURRENT_USER, connections_path.c_str());

  auto enable = settings.number("ProxyEnable");
  auto server = settings.text("ProxyServer");
  auto bypass = settings.text("ProxyOverride");
  auto script = settings.text("AutoConfigURL");
  // The flags word sits at offset 8; a shorter value has none.
  auto connection = connections.bytes("DefaultConnectionSettings");
  if (connection && connection->size() < 9) connection.reset();
  if (!enable && !server && !bypass && !script && !connection) return std::nullopt;

  system_proxy_settings found;
  found.auto_detect = connection && (static_cast<unsigned char>((*connection)[8]) & 0x08) != 0;
  found.auto_config_url = non_empty(script);
  if (enable && *enable != 0) found.proxy = non_empty(server);
  found.bypass = non_empty(bypass);
  return found;
}

std::optional<system_proxy_settings> environment_proxy_settings() {
  std::optional<std::string> http;
  std::optional<std::string> https;
  if (auto value = environment("http_proxy")) http = proxy_url_host_port(*value);
  if (auto value = either_environment("https_proxy", "HTTPS_PROXY")) https = proxy_url_host_port(*value);
  auto proxy = per_scheme_proxy(http, https);
  if (!proxy) return std::nullopt;
  system_proxy_settings found;
  found.proxy = proxy;
  if (auto skip = either_environment("no_proxy", "NO_PROXY")) {
    std::vector<std::string> hosts;
    size_t start = 0;
    while (start <= skip->size()) {
      size_t comma = skip->find(',', start);
      if (comma == std::string::npos) comma = skip->size();
      std::string host = skip->substr(start, comma - start);
      host.erase(0, host.find_first_not_of(' '));
      host.erase(host.find_last_not_of(' ') + 1);
      hosts.push_back(host);
      start = comma + 1;
    }
    found.bypass = non_empty(joined_hosts(hosts));
  }
  return found;
}

std::optional<system_proxy_settings> gnome_proxy_settings() {
  gnome_proxy_reader reader;
  {
    std::lock_guard guard(reader_mutex);
    reader = custom_gnome_reader;
  }
  std::optional<gnome_proxy> gnome = reader ? reader() : read_gnome_proxy_with_gsettings();
  if (!gnome) return std::nullopt;
  system_proxy_settings found;
  if (gnome->mode == "auto") {
    found.auto_config_url = non_empty(gnome->autoconfig_url);
    found.auto_detect = !found.auto_config_url;
  } else if (gnome->mode == "manual") {
    found.proxy = per_scheme_proxy(gnome_host_port(gnome->http_host, gnome->http_port),
                                   gnome_host_port(gnome->https_host, gnome->https_port));
    found.bypass = non_empty(joined_hosts(gnome->ignore_hosts));
    if (!found.proxy) return std::nullopt;
  } else {
    return std::nullopt;
  }
  return found;
}

system_proxy_settings read_system_proxy_settings() {
  if (auto found = registry_proxy_settings()) return *found;
  if (auto found = environment_proxy_settings()) return *found;
  if (auto found = gnome_proxy_settings()) return *found;
  return {};
}

}  // namespace orx::platform::inet

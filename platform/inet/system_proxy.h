// The system's proxy settings on this platform, in one place: WinHTTP's
// current-user configuration and (later) the WinINet layer read them here.
// Sources, the first that holds anything wins:
//   1. the user's "Internet Settings" in the layer's registry (read only);
//   2. the environment as curl reads it (http_proxy in lower case only,
//      https_proxy or HTTPS_PROXY, no_proxy or NO_PROXY);
//   3. GNOME's org.gnome.system.proxy, through a replaceable reader.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orx::platform::inet {

struct system_proxy_settings {
  bool auto_detect = false;                    // WPAD may be tried
  std::optional<std::string> auto_config_url;  // a PAC script URL
  std::optional<std::string> proxy;            // "host:port" or "http=host:port;https=host:port"
  std::optional<std::string> bypass;           // ";"-separated host patterns
};

inline constexpr const char internet_settings_key[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// GNOME's proxy schema as far as it matters here.
struct gnome_proxy {
  std::string mode;  // "none", "manual" or "auto"
  std::string autoconfig_url;
  std::string http_host;
  int http_port = 0;
  std::string https_host;
  int https_port = 0;
  std::vector<std::string> ignore_hosts;
};
using gnome_proxy_reader = std::function<std::optional<gnome_proxy>()>;

// Replaces how GNOME's settings are read (tests); an empty reader restores
// the default, which asks the gsettings tool when there is one.
void set_gnome_proxy_reader(gnome_proxy_reader reader);

system_proxy_settings read_system_proxy_settings();

// The sources one by one; nothing when a source holds nothing.
std::optional<system_proxy_settings> registry_proxy_settings();
std::optional<system_proxy_settings> environment_proxy_settings();
std::optional<system_proxy_settings> gnome_proxy_settings();

// "scheme://user:password@host:port/path" reduced to "host:port" (curl's
// default port 1080 when none is given); nothing for a proxy the HTTP
// tunnel cannot speak to (SOCKS, TLS to the proxy) or an empty host. The
// user and password are dropped, never copied.
std::optional<std::string> proxy_url_host_port(const std::string& url);

}  // namespace orx::platform::inet

// Which proxy a request takes, from the proxy settings of its root handle.
#pragma once

#include <optional>
#include <string>

namespace orx::platform::inet {

// The proxy of a "host:port" or per-scheme ("http=...;https=...") setting
// for a scheme, unless the host is in the bypass list ("<local>": names
// without a dot; '*' wildcards; case-insensitive); nothing: straight to the
// server.
std::optional<std::string> proxy_for(const std::optional<std::string>& proxy, const std::optional<std::string>& bypass,
                                     bool secure, const std::string& host);

}  // namespace orx::platform::inet

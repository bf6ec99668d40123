// How WinHttpGetProxyForUrl turns a script's answer into its proxy list.
#pragma once

#include <optional>
#include <string>

namespace orx::platform::inet {

// "PROXY a:1; SOCKS b:2; DIRECT" gives "a:1;socks=b:2": each proxy entry up
// to the first DIRECT (keywords in any case, as WinHTTP reads them); HTTP
// and HTTPS entries count as proxies. Nothing when the answer names none.
std::optional<std::string> winhttp_proxy_list(const std::string& answer);

}  // namespace orx::platform::inet

// Fetching a proxy auto-configuration script: http and https only (each
// redirect too), at most max_script_bytes, straight to the server (a PAC
// file is how the proxy is found, so it is never fetched through one).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace orx::platform::inet {

constexpr size_t max_script_bytes = 1024 * 1024;

bool is_http_url(const std::string& url);

// The body of a 2xx answer; nothing on any failure (another scheme, an
// error status, too big, a time-out).
std::optional<std::string> download_script(const std::string& url);

}  // namespace orx::platform::inet

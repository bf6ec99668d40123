// Web proxy auto-discovery by DNS: "wpad" under the host's own DNS domain
// (never above it, never under a top-level domain alone), with a short
// time-out. There is no DHCP option to ask on this platform.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace orx::platform::inet {

struct wpad_lookup {
  std::function<std::string()> dns_domain;                      // the host's DNS domain, may be empty
  std::function<bool(const std::string& name)> resolves;        // within the time-out
};

// Replaces the domain and the resolver (tests); empty members keep the
// system's own.
void set_wpad_lookup(wpad_lookup lookup);

// "http://wpad.<domain>/wpad.dat" when that name resolves.
std::optional<std::string> detect_wpad_url();

// The same, but only when the system's proxy settings turn detection on
// (GNOME's automatic mode without a URL, or the registry's detection bit).
std::optional<std::string> detect_configured_wpad_url();

}  // namespace orx::platform::inet

// GNOME's proxy settings read through the gsettings tool, when it is there.
#pragma once

#include <optional>

#include "platform/inet/system_proxy.h"

namespace orx::platform::inet {

// Nothing when gsettings is missing, fails or does not answer within a
// second per key.
std::optional<gnome_proxy> read_gnome_proxy_with_gsettings();

}  // namespace orx::platform::inet

// The log channel of the plugin host.
#pragma once

#include "vora-rpt/core/vora-log.h"

namespace orx::plugins {

inline constexpr vora::log_channel plugin_log("plugins", true);

}  // namespace orx::plugins

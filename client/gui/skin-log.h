// The log channel of the skin file loader, and the GUI log the skinned
// controls write to.
#pragma once

#include "client/gui/gui-log.h"
#include "vora-rpt/core/vora-log.h"

inline constexpr vora::log_channel skin_data_log("skin_data", true);

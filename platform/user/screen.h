// The screen the window manager lays windows out on. Its size comes from
// ORX_SCREEN_SIZE ("WIDTHxHEIGHT", default 1024x768) or from a back-end.
#pragma once

#include "win/base.h"

namespace orx::platform::user {

SIZE screen_size();
void set_screen_size(SIZE size);

}  // namespace orx::platform::user

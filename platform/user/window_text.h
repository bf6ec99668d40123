// A window's text as WM_GETTEXT gives it (also for a window of another
// thread, through the window manager's sent messages).
#pragma once

#include "win/base.h"

#include <string>

namespace orx::platform {

std::u16string window_text(HWND window);

}  // namespace orx::platform

// Helpers of the file functions that other areas of the layer share.
#pragma once

#include "win/base.h"

#include <string>
#include <string_view>

namespace orx::platform {

// The Win32 error number for a POSIX errno value.
DWORD win32_error_from_errno(int error);

// A path as the system takes it: '\' separators become '/'.
std::string native_path(std::string_view path);

}  // namespace orx::platform

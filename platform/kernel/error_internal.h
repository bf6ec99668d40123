// Message texts of the layer's FormatMessageA table. Other areas of the layer
// may add texts for their own codes (before or after first use).
#pragma once

#include "win/base.h"

#include <optional>
#include <string>

namespace orx::platform {

struct error_text {
  DWORD code;
  const char* text;  // with the trailing "\r\n"
};

// Adds texts to the table; an existing code keeps its text. Returns true, so
// that a static initialiser can call it.
bool register_error_texts(const error_text* texts, size_t count);

// The system text of a code, or nothing when the table lacks it.
std::optional<std::string> system_message_text(DWORD code);

}  // namespace orx::platform

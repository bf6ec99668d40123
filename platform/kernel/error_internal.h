// Message texts of the layer's FormatMessageA table. Other areas of the layer
// may add texts for their own codes (before or after first use).
#pragma once

#include "win/base.h"

#include <optional>
#include <string>
#include <string_view>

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

// Texts of a built-in module's own message table (FormatMessageA with
// FORMAT_MESSAGE_FROM_HMODULE), by module key ("wininet"); an existing code
// keeps its text. Returns true, as register_error_texts does.
bool register_module_error_texts(std::string_view module_key, const error_text* texts, size_t count);
std::optional<std::string> module_message_text(std::string_view module_key, DWORD code);

}  // namespace orx::platform

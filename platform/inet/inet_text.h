// Text conversions shared by the layer's Internet functions.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace orx::platform::inet {

std::string utf16_to_utf8(const char16_t* text);
// A GMEM_FIXED copy of the text as UTF-16, or null for nothing.
LPWSTR fixed_wide_copy(const std::optional<std::string>& utf8);
// A GMEM_FIXED copy of the text with its terminating zero.
LPSTR fixed_narrow_copy(const std::string& text);

// The text without its leading blanks and tabs and its trailing blanks, tabs,
// CR and LF (a header line's value as it is read).
std::string trimmed(std::string text);

// The host of "scheme://[user@]host[:port][/...]"; empty when there is none.
std::string url_host(const std::string& url);

}  // namespace orx::platform::inet

// The layer's one UTF-8 codec, the one MultiByteToWideChar and
// WideCharToMultiByte use for CP_UTF8, for the layer's own texts (X
// properties, font names, the automation protocol). Malformed bytes and lone
// surrogates become U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace orx::platform {

std::string utf8_of(std::u16string_view text);
std::u16string utf16_of(std::string_view utf8);

}  // namespace orx::platform

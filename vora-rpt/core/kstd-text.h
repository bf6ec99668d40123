// Text encodings: UTF-8 <-> UTF-16 (wide text is std::u16string), hexadecimal
// and base64 text, case changes and trimming of given characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kstd {

// The code point that `bytes` starts with; returns the bytes consumed (0 when
// there is nothing to read). Malformed, overlong and cut-off sequences give
// U+FFFD.
std::size_t utf8_decode_char(const char* bytes, std::size_t count, uint32_t* code_point);

// Decodes while bytes and room remain. `room` holds the room in units on entry
// and the units written on return; the result is the bytes consumed.
// Surrogates, U+FFFE, U+FFFF and values above U+10FFFF become U+FFFD.
std::size_t utf8_to_utf16(char16_t* out, std::size_t& room, const char* bytes, std::size_t count);

// Encodes from `source` to `target`, pairing surrogates where they pair and
// writing unpaired ones as they are. When the next code point does not fit,
// both positions stay at it and the result is false.
bool utf16_to_utf8(const char16_t*& source, const char16_t* source_end, char*& target,
                   char* target_end);

std::u16string utf8_to_wide(std::string_view text);
std::string wide_to_utf8(std::u16string_view text);

// The UTF-16 units of the text as little-endian bytes.
std::string utf8_to_utf16le(std::string_view text);

// Narrow strings already are in the system's code page.
std::string to_native_string(const std::string& text);

// Two lower-case hexadecimal digits per byte, high nibble first.
std::string hex_encode(std::string_view bytes);

// Removes CR and LF from the end.
void trim_crlf(std::string& text);

// A copy without the characters of `characters` at either end.
std::string trim_chars(const std::string& text, const std::string& characters);

// Only A to Z and a to z change (C locale).
std::string to_lower(const std::string& text);
std::string to_upper(const std::string& text);
char ascii_lower(char c);
char ascii_upper(char c);

std::string join_strings(const std::vector<std::string>& pieces, const std::string& separator);

// Pieces between any of the delimiter characters, empty pieces dropped.
std::vector<std::string> split_string(const std::string& text, const std::string& delimiters);

// RFC 4648 base64 with '=' padding and no line breaks.
std::string encode_base64(std::string_view bytes);

// The value 0 to 63 of a base64 character; throws kstd::exception
// "/kstd/base64/decode" for any other character.
int base64_char(char c);

// Whole groups of four are decoded, characters after the last one ignored.
// Misplaced padding or a character outside the alphabet throws
// "/kstd/base64/decode".
std::string decode_base64(std::string_view text);

}  // namespace kstd

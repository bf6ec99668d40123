// GetPrivateProfileStringA: the read side of ".ini" files.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace orx::platform {
namespace {

// Looks up one key in an ini-style text file and copies its value, or the caller's default, into a
// fixed buffer. Each call opens and scans the file again, so nothing is cached and edits show at
// once. The trimming and unquoting helpers return views into the text they are given, so the scan
// copies the value into a string before its line buffer goes away.
std::string_view trimmed(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values other than EOF, so bytes above 0x7F must
           // pass through unsigned char.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view unquoted(std::string_view value) {
  // The size check keeps a lone quote from counting as both ends. One matching pair is removed, so
  // "'a'" in double quotes becomes 'a' with its single quotes kept.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return value;
}

// The first value of the key in the section, or nothing.
std::optional<std::string> find_value(const char* file_name, std::string_view section, std::string_view key) {
  std::ifstream file(file_name, std::ios::binary);
  if (!file) return std::nullopt;
  bool in_section = false;
  std::string line;
  while (std::getline(file, line)) {
    std::string_view text = trimmed(line);
    if (text.empty() || text.front() == ';') continue;
    if (text.front() == '[') {
      std::size_t close = text.find(']');
      // For "[ Main ]" close is 7, so the 6 characters between the brackets trim to "Main". A
      // header without ']' ends the current section, and a later header of the same name resumes
      // the search.
      in_section = close != std::string_view::npos && same_name(trimmed(text.substr(1, close - 1)), section);
      continue;
    }
    if (!in_section) continue;
    std::size_t equals = text.find('=');
    if (equals == std::string_view::npos || !same_name(trimmed(text.substr(0, equals)), key)) continue;
    // The first '=' splits the line, so "a=b=c" yields "b=c". "a=" yields an empty string, which
    // counts as found and so suppresses the default.
    return std::string(unquoted(trimmed(text.substr(equals + 1))));
  }
  return std::nullopt;
}

DWORD copy_out(std::string_view value, LPSTR buffer, DWORD size) {
  if (!buffer || size == 0) return 0;
  // One byte is kept for the terminator: "hello" with size 4 gives "hel" and returns 3. Size 0 has
  // to be turned away above, or size - 1 would wrap.
  const std::size_t count = std::min<std::size_t>(value.size(), size - 1);
  std::memcpy(buffer, value.data(), count);
  buffer[count] = '\0';
  return static_cast<DWORD>(count);
}

}  // namespace
}  // namespace orx::platform

using namespace orx::platform;

DWORD WINAPI GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR default_value, LPSTR buffer,
                                      DWORD size, LPCSTR file_name) {
  std::string_view fallback = trimmed(default_value ? default_value : "");
  if (!section || !key || !file_name) return copy_out(fallback, buffer, size);
  std::optional<std::string> value = find_value(file_name, section, key);
  // The last error tells a stored value from the default; a missing file, section or key gives the
  // same code.
  SetLastError(value ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
  return copy_out(value ? std::string_view(*value) : fallback, buffer, size);
}

// Byte-string utilities of the kstd namespace: trimming, lines and fields,
// tokenising, substitution, "key=value" lines, number conversions and map
// lookups that answer with an empty value. Plain functions without state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <locale>
#include <map>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace kstd {

// Removes space, tab, CR and LF from both ends.
void trim(std::string& text);

// Returns where the content of the line at `position` ends and moves
// `position` past its break (CR LF, lone LF or lone CR). Without a break the
// content runs to `end`.
const char* next_line(const char*& position, const char* end);

// Every line in order, empty ones included; a break at the very end adds no
// empty last line.
void split_lines(const std::string& text, std::vector<std::string>& out);

// Pieces between any of the `delimiters` characters, empty pieces dropped.
void split(const std::string& text, const std::string& delimiters, std::vector<std::string>& out);

// As split, but empty pieces are kept and the piece after the last delimiter
// is always added.
void split_keep_empty(const std::string& text, const std::string& delimiters,
                      std::vector<std::string>& out);

std::string join(const std::vector<std::string>& pieces, const std::string& separator);

// Strips every leading `delimiter`, then cuts the token off the front of
// `text`. Throws 23002 when nothing is left to tokenise.
void strtok(std::string& token, std::string& text, const std::string& delimiter);

bool starts_with(const std::string& text, const std::string& prefix);

// Replaces, entry by entry in key order, every occurrence of the key with the
// value; the search resumes where the replacement was put.
void replace_all(std::string& text, const std::map<std::string, std::string>& substitutions);

// A copy in which every '*' becomes seven random lower-case letters.
std::string randomize_stars(const std::string& text);

// One "key=value" line into `map`; an empty line does nothing. Throws 23004
// for a line without '=' or with an empty key.
void parse_map_line(const std::string& line, std::map<std::string, std::string>& map);

// Every line of `text` up to its first zero byte, trimmed, through
// parse_map_line.
void parse_map_lines(const std::string& text, std::map<std::string, std::string>& map);

// The entries in key order as "key=value\n" lines.
std::string build_query(const std::map<std::string, std::string>& map);

// Number conversions go through string streams in the classic locale, so the
// user's locale never changes a digit.
namespace detail {
template <class T>
T parse_number(const std::string& text) {
  std::istringstream stream(text);
  stream.imbue(std::locale::classic());
  T value{};
  stream >> value;
  return value;
}

inline std::ostringstream classic_ostream() {
  std::ostringstream stream;
  stream.imbue(std::locale::classic());
  return stream;
}
}  // namespace detail

// Text to a signed 32-bit integer; 0 when the text does not begin with one.
int32_t to_int(const std::string& text);

template <class T>
T lexical_cast(const std::string& text) {
  return detail::parse_number<T>(text);
}

// The C library's atoi, with out-of-range values clamped to the int range.
int atoi(const std::string& text);

template <class T>
std::string to_string(const T& value) {
  auto stream = detail::classic_ostream();
  stream << value;
  return stream.str();
}

// Base 8, 10 or 16 (lower case, no prefix); any other base gives decimal.
template <class T>
std::string to_string_base(T value, int base) {
  auto stream = detail::classic_ostream();
  if (base == 8)
    stream << std::oct;
  else if (base == 16)
    stream << std::hex;
  else if (base == 10)
    stream << std::dec;
  stream << value;
  return stream.str();
}

template <class A, class B>
std::string concat(const A& first, const B& second) {
  auto stream = detail::classic_ostream();
  stream << first << second;
  return stream.str();
}

std::string ushort_to_string(uint16_t value);

template <class K>
std::string lookup_or_empty(const std::map<K, std::string>& map, const std::type_identity_t<K>& key) {
  auto found = map.find(key);
  return found == map.end() ? std::string() : found->second;
}

std::string lookup_or_empty_cstr(const std::map<std::string, std::string>& map, const char* key);

// The handle stored under `key`, or an empty handle.
template <class Handle>
Handle lookup_object(const std::map<std::string, Handle>& map, const std::string& key) {
  auto found = map.find(key);
  return found == map.end() ? Handle() : found->second;
}

// printf-style formatting through a 5120-byte buffer; longer results are cut
// at 5119 characters.
std::string format_fixed(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Resizes `text` to `length` and returns its writable buffer, for calls that
// fill text in place.
char* resize_string_buffer(std::string& text, std::size_t length);

}  // namespace kstd

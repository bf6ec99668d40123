/*
 * Text helpers for trimming, splitting, joining, replacing, key=value maps and number conversion.
 * Line handling rests on one scanner that moves a cursor past each line ending; the map parser
 * cuts lines with it, trims them and stores one entry per line, and the query builder writes such
 * lines. Results go mostly into strings and containers the caller passes in: the splitters clear
 * theirs first, while the map parsers add to what is there. Malformed input to the tokenizer and
 * the map parsers throws vora::exception.
 */
#include "vora-rpt/core/kstd-string.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <windows.h>

#include "vora-rpt/core/vora-exception.h"

namespace kstd {

namespace {

bool is_trim_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

void trim(std::string& text) {
  std::size_t first = 0;
  while (first < text.size() && is_trim_space(text[first])) ++first;
  std::size_t last = text.size();
  while (last > first && is_trim_space(text[last - 1])) --last;
  // The tail goes first, while last is still a valid index; cutting the front would shift it. For
  // all-blank text last equals first and both erases together empty it.
  text.erase(last);
  text.erase(0, first);
}

// Returns where the line's content ends and moves position past its ending. "\r\n" counts as one
// ending, a lone "\r" or "\n" as one each, so "a\r\n\nb" reads as "a", "" and "b".
const char* next_line(const char*& position, const char* end) {
  const char* cursor = position;
  while (cursor != end && *cursor != '\r' && *cursor != '\n') ++cursor;
  const char* content_end = cursor;
  if (cursor != end) {
    if (*cursor++ == '\r' && cursor != end && *cursor == '\n') ++cursor;
  }
  position = cursor;
  return content_end;
}

void split_lines(const std::string& text, std::vector<std::string>& out) {
  out.clear();
  const char* position = text.data();
  const char* end = position + text.size();
  // Ends as soon as the text is used up, so "a\n" gives one line, not a second empty one, and
  // empty text gives none.
  while (position != end) {
    const char* begin = position;
    const char* content_end = next_line(position, end);
    out.emplace_back(begin, content_end);
  }
}

void split(const std::string& text, const std::string& delimiters, std::vector<std::string>& out) {
  split_keep_empty(text, delimiters, out);
  std::erase_if(out, [](const std::string& piece) { return piece.empty(); });
}

// Each character of delimiters separates on its own, and n separators give n + 1 pieces: "a,,b"
// gives "a", "" and "b", and empty text gives one empty piece.
void split_keep_empty(const std::string& text, const std::string& delimiters,
                      std::vector<std::string>& out) {
  out.clear();
  std::size_t begin = 0;
  for (;;) {
    std::size_t found = text.find_first_of(delimiters, begin);
    if (found == std::string::npos) {
      out.push_back(text.substr(begin));
      return;
    }
    out.push_back(text.substr(begin, found - begin));
    begin = found + 1;
  }
}

std::string join(const std::vector<std::string>& pieces, const std::string& separator) {
  std::string joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i != 0) joined += separator;
    joined += pieces[i];
  }
  return joined;
}

void strtok(std::string& token, std::string& text, const std::string& delimiter) {
  std::size_t start = 0;
  // An empty delimiter would match at every step without moving start, and the loop would not end.
  if (!delimiter.empty()) {
    while (text.compare(start, delimiter.size(), delimiter) == 0) start += delimiter.size();
  }
  text.erase(0, start);
  // Text that is empty or holds nothing but delimiters has no token left; it is already erased
  // when this throws.
  if (text.empty()) throw vora::exception("strtok", 23002, nullptr);

  std::size_t found = delimiter.empty() ? std::string::npos : text.find(delimiter);
  if (found == std::string::npos) {
    token = text;
    text.clear();
  } else {
    token = text.substr(0, found);
    text.erase(0, found + 1);
  }
}

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// Keys are applied one after another in map order, so a later key also sees earlier results: a to
// b and b to c turn "a" into "c".
void replace_all(std::string& text, const std::map<std::string, std::string>& substitutions) {
  for (const auto& [key, value] : substitutions) {
    if (key.empty() || key == value) continue;
    // Rescanning a value that holds its own key would never end: such a
    // value is stepped over instead.
    const bool value_holds_key = value.find(key) != std::string::npos;
    std::size_t position = 0;
    while ((position = text.find(key, position)) != std::string::npos) {
      text.replace(position, key.size(), value);
      // Otherwise the search resumes at the same place, so "//" to "/" shrinks "a///b" to "a//b"
      // and then to "a/b".
      if (value_holds_key) position += value.size();
    }
  }
}

std::string randomize_stars(const std::string& text) {
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    if (c != '*') {
      result += c;
      continue;
    }
    // Each star becomes seven letters from a to z, so "x*" comes out eight characters long.
    for (int i = 0; i < 7; ++i) result += static_cast<char>('a' + crt_rand() % 26);
  }
  return result;
}

void parse_map_line(const std::string& line, std::map<std::string, std::string>& map) {
  if (line.empty()) return;
  // The first "=" divides, so "k = a=b" stores "a=b" under "k". The value may be empty, the key
  // may not, and a repeated key takes the last value.
  std::size_t equals = line.find('=');
  if (equals == std::string::npos) throw vora::exception("parse_map_line", 23004, nullptr);
  std::string key = line.substr(0, equals);
  trim(key);
  if (key.empty()) throw vora::exception("parse_map_line", 23004, nullptr);
  std::string value = line.substr(equals + 1);
  trim(value);
  map[key] = std::move(value);
}

void parse_map_lines(const std::string& text, std::map<std::string, std::string>& map) {
  const char* position = text.data();
  // strlen ends the text at its first zero byte, if it holds one.
  const char* end = position + std::strlen(text.c_str());
  while (position != end) {
    const char* begin = position;
    const char* content_end = next_line(position, end);
    std::string line(begin, content_end);
    // Trimming turns a blank line into an empty one, which parse_map_line skips. If a later line
    // throws, the entries before it stay in the map.
    trim(line);
    parse_map_line(line, map);
  }
}

// Entries come out in key order, one per line: a=1 and b=2 give "a=1\nb=2\n". Nothing is escaped,
// so a line break inside a value would start a new line for parse_map_lines.
std::string build_query(const std::map<std::string, std::string>& map) {
  std::string query;
  for (const auto& [key, value] : map) {
    query += key;
    query += '=';
    query += value;
    query += '\n';
  }
  return query;
}

int32_t to_int(const std::string& text) {
  return detail::parse_number<int32_t>(text);
}

int atoi(const std::string& text) {
  // atoi itself is undefined on overflow; strtol reports it.
  long value = std::strtol(text.c_str(), nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

std::string ushort_to_string(uint16_t value) {
  return to_string<unsigned int>(value);
}

std::string lookup_or_empty_cstr(const std::map<std::string, std::string>& map, const char* key) {
  if (key == nullptr) return std::string();
  return lookup_or_empty(map, std::string(key));
}

std::string format_fixed(const char* format, ...) {
  char buffer[5120];
  va_list arguments;
  va_start(arguments, format);
  int written = std::vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  if (written < 0) return std::string();
  // vsnprintf returns the full length even when it cut the text, so the length is held to the 5119
  // bytes that fit before the terminator.
  return std::string(buffer, std::min<std::size_t>(static_cast<std::size_t>(written), sizeof buffer - 1));
}

// The pointer holds only until the string is next resized or reallocated. Bytes added by growing
// are zero until the caller fills them.
char* resize_string_buffer(std::string& text, std::size_t length) {
  text.resize(length);
  return text.data();
}

}  // namespace kstd

/*
 * Turns the text of an HTTP response into fields and back. A caller collects bytes until
 * http_head_complete answers true, then gives the whole buffer to the http_resp constructor, which
 * reads the status line, lets parse_header fill the header map and keeps the remaining text as the
 * body. The check and the parse use the same line splitter, so they agree on where the head ends,
 * and both apply the same size limit.
 */
#include "vora-rpt/net/vora-http-resp.h"

#include <vector>

#include "vora-rpt/core/kstd-string.h"
#include "vora-rpt/core/kstd-text.h"

namespace vora {

namespace {

// The line's content; `ended` tells whether a complete line break followed
// it. A lone CR as the very last byte may be the first half of a CR LF.
std::string take_line(const char*& position, const char* end, bool& ended) {
  const char* begin = position;
  const char* content_end = kstd::next_line(position, end);
  ended = content_end != end && !(*content_end == '\r' && content_end + 1 == end);
  return std::string(begin, content_end);
}

}  // namespace

std::string canonical_header_name(const std::string& name) {
  std::vector<std::string> pieces;
  kstd::split(name, "-", pieces);
  // substr(1) throws on an empty string, so this relies on split leaving out empty pieces, as
  // between two dashes.
  for (auto& piece : pieces) piece = kstd::to_upper(piece.substr(0, 1)) + kstd::to_lower(piece.substr(1));
  return kstd::join(pieces, "-");
}

void get_ver(const std::string& text, int& major, int& minor) {
  std::vector<std::string> parts;
  kstd::split(text, "/", parts);
  // "HTTP/1.1" splits into "HTTP" and "1.1", then into 1 and 1; "http/1.1" and "HTTP/1" are
  // refused.
  if (parts.size() != 2 || parts[0] != "HTTP") VORA_THROW_NAMED(http_invalid_e, "get_ver");
  std::vector<std::string> numbers;
  kstd::split(parts[1], ".", numbers);
  if (numbers.size() != 2) VORA_THROW_NAMED(http_invalid_e, "get_ver");
  major = kstd::to_int(numbers[0]);
  minor = kstd::to_int(numbers[1]);
}

const char* parse_header(const char* position, const char* end, http_header_map& headers) {
  while (position != end) {
    bool ended = false;
    std::string line = take_line(position, end, ended);
    kstd::trim(line);
    if (line.empty()) break;
    // Only the first colon separates, so "Host: a:80" keeps "a:80" as its value.
    const auto colon = line.find(':');
    if (colon == std::string::npos) VORA_THROW_NAMED(http_invalid_e, "parse_header");
    std::string name = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    kstd::trim(name);
    kstd::trim(value);
    // Erase first so that the stored spelling is the canonical one of the
    // last line, as assignment alone would keep the first spelling.
    const std::string canonical = canonical_header_name(name);
    headers.erase(canonical);
    headers.emplace(canonical, value);
  }
  return position;
}

bool http_head_complete(const std::string& buffer) {
  const char* position = buffer.data();
  const char* end = position + buffer.size();
  while (position != end) {
    bool ended = false;
    std::string line = take_line(position, end, ended);
    if (!ended) break;
    // Position is already past the line break, so the break counts too; a head of exactly the
    // maximum size still passes.
    if (static_cast<std::size_t>(position - buffer.data()) > max_http_head_size)
      VORA_THROW_NAMED(http_invalid_e, "http_head_complete");
    kstd::trim(line);
    if (line.empty()) return true;
  }
  // An unfinished last line counts as well, or a peer that sends no line break could make the
  // buffer grow without end.
  if (buffer.size() > max_http_head_size) VORA_THROW_NAMED(http_invalid_e, "http_head_complete");
  return false;
}

http_resp::http_resp(const std::string& text) {
  const char* position = text.data();
  const char* end = position + text.size();
  bool ended = false;
  const std::string first_line = take_line(position, end, ended);
  std::vector<std::string> words;
  kstd::split(first_line, " ", words);
  if (words.size() < 2) VORA_THROW_NAMED(http_invalid_e, "vora::http_resp::http_resp");
  get_ver(words[0], major_version, minor_version);
  const int code = kstd::atoi(words[1]);
  // A code of 407 is kept as 4 and 7, and status_code() puts it together again.
  status_class = code / 100;
  status_detail = code % 100;
  reason = kstd::join(std::vector<std::string>(words.begin() + 2, words.end()), " ");
  position = parse_header(position, end, headers);
  // Position stands after the empty line here, so the limit covers the head and not the body.
  if (static_cast<std::size_t>(position - text.data()) > max_http_head_size)
    VORA_THROW_NAMED(http_invalid_e, "vora::http_resp::http_resp");
  body.assign(position, end);
}

void http_resp::to_string(std::string& out, bool suppress_body) const {
  // Fields are written as they stand: a changed body does not adjust Content-Length, and headers
  // come out in map order.
  out += "HTTP/" + kstd::to_string(major_version) + "." + kstd::to_string(minor_version) + " " +
         kstd::to_string(status_code());
  if (!reason.empty()) out += " " + reason;
  out += "\r\n";
  for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
  out += "\r\n";
  if (!suppress_body) out += body;
}

}  // namespace vora

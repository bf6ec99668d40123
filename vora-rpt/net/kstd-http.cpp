/*
 * Parses HTTP heads that arrive in arbitrary pieces and writes heads back out as text. push
 * gathers bytes in a buffer, cuts off complete lines and hands the first to parse_first_line and
 * the others to parse_header_line, until an empty line ends the head. The parse state carries over
 * between calls, and a failure is final for the object. The request flag must be right before the
 * first line is parsed, since it decides how that line is read. Parsed and built heads share the
 * same fields, so to_string can write either kind.
 */
#include "vora-rpt/net/kstd-http.h"

#include <algorithm>

#include "vora-rpt/core/kstd-exception.h"
#include "vora-rpt/core/kstd-string.h"
#include "vora-rpt/core/kstd-text.h"

namespace kstd {

namespace {

// The table is built on first use, which C++ makes safe between threads, so lookups do not depend
// on init_http_status_texts having run.
const std::map<int, std::string>& status_texts() {
  static const std::map<int, std::string> texts = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Request Entity Too Large"},
      {414, "Request-URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Requested Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
  };
  return texts;
}

// Strips spaces only; tabs stay. "  a b " has first 2 and last 4, giving the three characters "a
// b".
std::string trim_spaces(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  // Text of nothing but spaces has no first position, and substr would throw on npos.
  if (first == std::string::npos) return std::string();
  const auto last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

}  // namespace

bool header_name_less::operator()(const std::string& a, const std::string& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // Comparing as unsigned char gives bytes above 0x7F the same order whether or not the
    // platform's char is signed.
    return static_cast<unsigned char>(ascii_lower(x)) < static_cast<unsigned char>(ascii_lower(y));
  });
}

void init_http_status_texts() { status_texts(); }

http http::make_request(const std::string& method, const std::string& uri, int major, int minor) {
  http head;
  head.request_ = true;
  head.method_ = method;
  head.uri_ = uri;
  head.version_ = "HTTP/" + kstd::to_string(major) + "." + kstd::to_string(minor);
  return head;
}

// The state is set before the throw so that the next push fails as well instead of resuming in the
// middle of a head.
void http::fail() {
  state_ = failed;
  buffer_.clear();
  kstd::throw_exception(KSTD_LOCATION("kstd::http::push"), "/kstd/http/parse",
                        "HTTP header parse error");
}

void http::parse_first_line(const std::string& line) {
  std::vector<std::string> words;
  kstd::split(line, " ", words);
  if (request_) {
    if (words.size() != 3) fail();
    method_ = words[0];
    uri_ = words[1];
    version_ = words[2];
  } else {
    // The reason phrase may be absent; it then stays empty, and to_string falls back to the
    // standard text for the code.
    if (words.size() < 2) fail();
    version_ = words[0];
    status_code_ = kstd::to_int(words[1]);
    // The reason can hold spaces, so the words after the code are joined again: "HTTP/1.1 404 Not
    // Found" gives "Not Found".
    reason_ = kstd::join(std::vector<std::string>(words.begin() + 2, words.end()), " ");
  }
  state_ = reading_headers;
}

void http::parse_header_line(const std::string& line) {
  // Splitting at the first colon leaves later ones in the value, as in "Host: a:80".
  const auto colon = line.find(':');
  if (colon == std::string::npos) fail();
  // Of repeated headers the first value is the one get_header answers; all
  // are kept so that every challenge of a 407 can be read.
  headers_[canonical_name(line.substr(0, colon))].push_back(trim_spaces(line.substr(colon + 1)));
}

bool http::push(const std::string& bytes, std::string& rest) {
  if (state_ == failed) fail();
  if (state_ == complete) {
    // After the head is complete, further bytes are passed straight through and nothing is
    // buffered.
    rest = bytes;
    return true;
  }
  buffer_ += bytes;
  std::size_t start = 0;
  for (;;) {
    const auto lf = buffer_.find('\n', start);
    if (lf == std::string::npos) break;
    std::size_t line_end = lf;
    // Lines may end in CR LF or a bare LF. The comparison with start keeps the check from looking
    // back into the previous line.
    if (line_end > start && buffer_[line_end - 1] == '\r') --line_end;
    const std::string line = buffer_.substr(start, line_end - start);
    start = lf + 1;
    // start counts the bytes of this buffer up to the current line's end and consumed_ those of
    // earlier calls. Body bytes behind the head are therefore not counted, and a head of exactly
    // max_head_size passes.
    if (consumed_ + start > max_head_size) fail();
    if (state_ == waiting_first_line) {
      parse_first_line(line);
    } else if (line.empty()) {
      state_ = complete;
      rest = buffer_.substr(start);
      buffer_.clear();
      consumed_ += start;
      return true;
    } else {
      parse_header_line(line);
    }
  }
  // Only the unfinished line stays buffered, to be continued by the next push.
  buffer_.erase(0, start);
  consumed_ += start;
  // The unfinished line counts too, so input without a line feed cannot grow the buffer past the
  // limit.
  if (consumed_ + buffer_.size() > max_head_size) fail();
  return false;
}

std::string http::get_header(const std::string& name) const {
  const auto found = headers_.find(name);
  // A missing header and one with an empty value look the same here; get_header_values tells them
  // apart.
  return found == headers_.end() ? std::string() : found->second.front();
}

std::vector<std::string> http::get_header_values(const std::string& name) const {
  const auto found = headers_.find(name);
  return found == headers_.end() ? std::vector<std::string>() : found->second;
}

void http::set_header(const std::string& name, const std::string& value) {
  // Erasing first drops all the old values and lets the new spelling of the name become the key.
  headers_.erase(name);
  headers_.emplace(name, std::vector<std::string>{value});
}

void http::remove_header(const std::string& name) { headers_.erase(name); }

void http::to_string(std::string& out) const {
  if (request_) {
    out += method_ + " " + uri_ + " " + version_;
  } else {
    out += version_ + " " + kstd::to_string(status_code_) + " " +
           (reason_.empty() ? status_text(status_code_) : reason_);
  }
  out += "\r\n";
  // Headers come out in the map's order, by name without regard to case, not in arrival order. A
  // repeated header is written once, with its first value.
  for (const auto& [name, values] : headers_) out += canonical_name(name) + ": " + values.front() + "\r\n";
  out += "\r\n";
}

// Raises the first letter of each dash-separated part and leaves the others alone: "content-MD5"
// becomes "Content-MD5".
std::string http::canonical_name(const std::string& name) {
  std::string result = name;
  bool word_start = true;
  for (char& c : result) {
    if (word_start) c = ascii_upper(c);
    word_start = c == '-';
  }
  return result;
}

std::string http::status_text(int code) {
  const auto& texts = status_texts();
  const auto found = texts.find(code);
  // An unlisted code gives an empty text, not an error.
  return found == texts.end() ? std::string() : found->second;
}

}  // namespace kstd

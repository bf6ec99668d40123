// A response head parsed in one go from a buffer that already holds all of
// it (http_head_complete says when), and written back to text.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "vora-rpt/core/vora-exception.h"
#include "vora-rpt/net/kstd-http.h"

namespace vora {

VORA_NAMED_EXCEPTION(http_invalid_e, "invalid HTTP request/response");

// Canonical name -> value; names compare without regard to ASCII case.
using http_header_map = std::map<std::string, std::string, kstd::header_name_less>;

// A head longer than this is refused rather than waited for.
inline constexpr std::size_t max_http_head_size = kstd::http::max_head_size;

class http_resp {
 public:
  // A version 1.0 response with code 200 and no headers.
  http_resp() = default;
  // Parses a complete head; the text after it becomes the body. Throws
  // http_invalid_e for a malformed or oversized head.
  explicit http_resp(const std::string& text);

  int status_code() const { return status_class * 100 + status_detail; }
  // Appends the head and, unless suppressed, the body to `out`.
  void to_string(std::string& out, bool suppress_body) const;

  int status_class = 2;
  int status_detail = 0;
  std::string reason;
  int major_version = 1;
  int minor_version = 0;
  http_header_map headers;
  std::string body;
};

// True when `buffer` holds an empty (after trimming) line that a line break
// ends. A CR that is the last byte received does not end a line yet: its LF
// may still be on the way. Throws http_invalid_e once the head has grown
// past max_http_head_size without ending.
bool http_head_complete(const std::string& buffer);

// "HTTP/<major>.<minor>"; anything else throws http_invalid_e.
void get_ver(const std::string& text, int& major, int& minor);

// Reads header lines from `position` until an empty line or `end`; of
// repeated headers the last one counts. Returns the position after the head.
const char* parse_header(const char* position, const char* end, http_header_map& headers);

// "CONTENT--length" -> "Content-Length".
std::string canonical_header_name(const std::string& name);

}  // namespace vora

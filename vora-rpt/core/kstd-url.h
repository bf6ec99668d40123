// URL encoding and decoding, query strings and a small URL record.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace kstd {

// A-Z, a-z, 0-9 and '_' stay, a blank becomes '+', every other byte '%'
// and two lower-case hexadecimal digits.
std::string url_encode(std::string_view text);

// '+' becomes a blank and "%hh" the byte it names. A '%' with fewer than two
// characters after it ends the text; one followed by two characters that are
// not both hexadecimal digits is kept as it stands.
std::string url_decode(std::string_view text);

// 0 to 15 for '0'-'9', 'a'-'f' and 'A'-'F'; -1 for any other character.
int hex_digit_value(char c);

// '&'-separated entries, the first '=' splitting key from value, both
// URL-decoded; entries with an empty key are dropped, later keys win.
std::map<std::string, std::string> parse_query(std::string_view query);

// Entries with a non-empty key, in key order, as encoded key "=" encoded
// value, joined with '&'.
std::string encode_query(const std::map<std::string, std::string>& parameters);

// Splits a request target at the first '#' (fragment, decoded) and then the
// first '?' (path decoded, query raw). Every output given is emptied first.
void split_url_path(std::string_view text, std::string* path, std::string* query,
                    std::string* fragment);

struct url {
  std::string scheme;  // text before "://", empty when there is none
  std::string host;
  int given_port = 0;  // 0 when the text names no port
  std::string path;    // decoded
  std::map<std::string, std::string> parameters;  // decoded query
  std::string fragment;                           // decoded

  url() = default;
  explicit url(std::string_view text);

  // The given port, else the scheme's default (http 80, https 443, ftp 21),
  // else 0.
  int port() const;

  // The request target: path, query and fragment, without scheme and host.
  std::string to_string() const;
};

}  // namespace kstd

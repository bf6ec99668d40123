/*
 * Encodes and decodes URL text, turns query strings into maps and back, and takes a URL apart into
 * a record that can write its request target again. Decoding runs through decode_into, which fills
 * a small_string_builder. The url constructor cuts off scheme, host and port, passes the rest to
 * split_url_path and the still encoded query to parse_query. Text is cut at its delimiters before
 * it is decoded, so an escaped delimiter stays data.
 */
#include "vora-rpt/core/kstd-url.h"

#include <cstddef>

#include "vora-rpt/core/kstd-string.h"

namespace kstd {

namespace {

constexpr char lower_hex_digits[] = "0123456789abcdef";

// Collects bytes in an inline buffer and moves to the heap only once that is
// full; the buffer size is no limit on the length.
template <std::size_t InlineSize>
class small_string_builder {
 public:
  void push_back(char c) {
    if (!on_heap_) {
      if (used_ < InlineSize) {
        inline_[used_++] = c;
        return;
      }
      // Reserving twice the inline size first makes room for the copied bytes and as many again
      // without another allocation. With 1024 inline bytes, the 1025th byte leads here.
      heap_.reserve(2 * InlineSize);
      heap_.assign(inline_, used_);
      on_heap_ = true;
    }
    heap_.push_back(c);
  }

  // Meant as the last call on a builder, since heap content is moved out.
  std::string take() { return on_heap_ ? std::move(heap_) : std::string(inline_, used_); }

 private:
  // Left uninitialised; only the first `used_` bytes hold data.
  char inline_[InlineSize];
  std::size_t used_ = 0;
  bool on_heap_ = false;
  std::string heap_;
};

// A single pass that never reads its own output: "%2541" becomes "%41", not "A".
template <class Builder>
void decode_into(std::string_view text, Builder& out) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      if (text.size() - i < 3) return;  // a cut-off escape ends the text
      int high = hex_digit_value(text[i + 1]);
      int low = hex_digit_value(text[i + 2]);
      // Only the '%' is used up, so the next character may start an escape itself: "%%41" gives
      // "%A".
      if (high < 0 || low < 0) {
        out.push_back(c);  // not an escape: keep the '%' and go on after it
        continue;
      }
      // Any byte value can result, zero included: "%e4" gives 14 * 16 + 4 = 228.
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
}

// Narrower than the set for paths: '-', '.' and '~' are escaped as well, so "a-b" becomes "a%2db".
bool stays_in_url_encoding(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Characters a decoded path may carry into a request target unescaped
// (RFC 3986 pchar and '/'); anything else, such as blanks, CR, LF, '?' or
// '#', would change what the target means.
bool stays_in_request_path(unsigned char c) {
  // '%' is not in the set either, so a literal percent sign in a decoded path is written as "%25"
  // and survives the next decoding.
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '.': case '_': case '~':
    case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=':
    case ':': case '@': case '/':
      return true;
    default:
      return false;
  }
}

// The unsigned parameter keeps both table indexes within 0 to 15 for bytes from 0x80 up.
void append_escape(std::string& out, unsigned char c) {
  out += '%';
  out += lower_hex_digits[c >> 4];
  out += lower_hex_digits[c & 0x0F];
}

}  // namespace

std::string url_encode(std::string_view text) {
  std::string encoded;
  encoded.reserve(text.size());
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (stays_in_url_encoding(byte))
      encoded += c;
    else if (c == ' ')
      encoded += '+';
    else
      append_escape(encoded, byte);
  }
  return encoded;
}

std::string url_decode(std::string_view text) {
  small_string_builder<1024> decoded;
  decode_into(text, decoded);
  return decoded.take();
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "a=1&b&=x&a=2" gives a = "2" and b = "": the third entry has no key, and the later `a`
// overwrites the first.
std::map<std::string, std::string> parse_query(std::string_view query) {
  std::map<std::string, std::string> parameters;
  auto add_entry = [&parameters](std::string_view entry) {
    std::size_t equals = entry.find('=');
    small_string_builder<128> key;
    // Without '=' the position is npos, so the whole entry is taken as the key and the value stays
    // empty.
    decode_into(entry.substr(0, equals), key);
    std::string decoded_key = key.take();
    if (decoded_key.empty()) return;
    small_string_builder<128> value;
    if (equals != std::string_view::npos) decode_into(entry.substr(equals + 1), value);
    parameters[std::move(decoded_key)] = value.take();
  };

  std::size_t begin = 0;
  for (;;) {
    std::size_t ampersand = query.find('&', begin);
    if (ampersand == std::string_view::npos) {
      // After a trailing '&' `begin` equals the size, which substr allows; the empty entry is then
      // dropped, as it is for an empty query.
      add_entry(query.substr(begin));
      return parameters;
    }
    add_entry(query.substr(begin, ampersand - begin));
    begin = ampersand + 1;
  }
}

std::string encode_query(const std::map<std::string, std::string>& parameters) {
  std::string query;
  for (const auto& [key, value] : parameters) {
    if (key.empty()) continue;
    // Tests the text rather than the position in the map, because an empty key sorts first and is
    // skipped.
    if (!query.empty()) query += '&';
    query += url_encode(key);
    query += '=';
    query += url_encode(value);
  }
  return query;
}

void split_url_path(std::string_view text, std::string* path, std::string* query,
                    std::string* fragment) {
  // `text` must not view one of the output strings, since they are emptied before it is read. A
  // null output is skipped.
  if (path) path->clear();
  if (query) query->clear();
  if (fragment) fragment->clear();

  // The '#' has to be looked for first, as a '?' after it belongs to the fragment: "/a#b?c" gives
  // path "/a" and fragment "b?c".
  std::size_t hash = text.find('#');
  if (hash != std::string_view::npos) {
    if (fragment) *fragment = url_decode(text.substr(hash + 1));
    text = text.substr(0, hash);
  }
  std::size_t question = text.find('?');
  if (question != std::string_view::npos) {
    if (path) *path = url_decode(text.substr(0, question));
    // Stays encoded so that parse_query can still tell a separating '&' from an escaped "%26".
    if (query) *query = std::string(text.substr(question + 1));
  } else if (path) {
    *path = url_decode(text);
  }
}

url::url(std::string_view text) {
  std::size_t scheme_end = text.find("://");
  if (scheme_end != std::string_view::npos) {
    scheme = std::string(text.substr(0, scheme_end));
    text = text.substr(scheme_end + 3);
  }

  // Stays empty when there is no slash, which leaves path, parameters and fragment empty too;
  // to_string() then gives "/".
  std::string_view rest;
  std::size_t slash = text.find('/');
  if (slash != std::string_view::npos) {
    host = std::string(text.substr(0, slash));
    rest = text.substr(slash);
  } else {
    host = std::string(text);
  }

  std::size_t colon = host.find(':');
  if (colon != std::string::npos) {
    // Text that is not a number gives 0, which port() treats like a missing port. The port has to
    // be read before erase() removes it.
    given_port = to_int(host.substr(colon + 1));
    host.erase(colon);
  }

  std::string raw_query;
  split_url_path(rest, &path, &raw_query, &fragment);
  parameters = parse_query(raw_query);
}

int url::port() const {
  if (given_port != 0) return given_port;
  // Schemes are compared as written, so only the lower-case names have a default.
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  if (scheme == "ftp") return 21;
  return 0;
}

std::string url::to_string() const {
  std::string target;
  if (path.empty() || path.front() != '/') target += '/';
  for (char c : path) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (stays_in_request_path(byte))
      target += c;
    else
      append_escape(target, byte);
  }
  // Rebuilt from the map, so the order and spelling of the original text are not kept: "b=1&a"
  // comes out as "a=&b=1".
  std::string query = encode_query(parameters);
  if (!query.empty()) {
    target += '?';
    target += query;
  }
  if (!fragment.empty()) {
    target += '#';
    target += url_encode(fragment);
  }
  return target;
}

}  // namespace kstd

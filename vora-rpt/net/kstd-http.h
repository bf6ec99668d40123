// HTTP/1.x heads: an incremental parser for heads arriving in pieces and a
// builder that writes a request or status line and its headers back out.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace kstd {

// Header names are compared without regard to ASCII case, as HTTP defines
// them; the spelling first stored is the one kept.
struct header_name_less {
  bool operator()(const std::string& a, const std::string& b) const;
};

class http {
 public:
  // Name -> every value received under it, in arrival order (never empty).
  using header_map = std::map<std::string, std::vector<std::string>, header_name_less>;

  // A head that has not ended after this many bytes is a parse error.
  static constexpr std::size_t max_head_size = 64 * 1024;

  enum parse_state { waiting_first_line = 0, reading_headers = 1, complete = -2, failed = -1 };

  http() = default;

  static http make_request(const std::string& method, const std::string& uri, int major, int minor);

  // Feeds received bytes. True once the head is complete; `rest` then holds
  // the bytes that followed it. Throws "/kstd/http/parse" on a malformed or
  // oversized head, and again on every later call.
  bool push(const std::string& bytes, std::string& rest);

  // The first value received under `name` (any case), or empty.
  std::string get_header(const std::string& name) const;
  // Every value received under `name`, in order: a proxy sends one
  // challenge line per scheme.
  std::vector<std::string> get_header_values(const std::string& name) const;
  // Replaces every value of `name` with `value`.
  void set_header(const std::string& name, const std::string& value);
  void remove_header(const std::string& name);
  const header_map& headers() const { return headers_; }

  // Appends the head (first line, headers, blank line) to `out`.
  void to_string(std::string& out) const;

  static std::string canonical_name(const std::string& name);
  static std::string status_text(int code);

  int state() const { return state_; }
  bool is_request() const { return request_; }
  // A parser for a response head clears the request flag before pushing.
  void set_request(bool request) { request_ = request; }
  const std::string& version() const { return version_; }
  const std::string& method() const { return method_; }
  const std::string& uri() const { return uri_; }
  int status_code() const { return status_code_; }
  const std::string& reason() const { return reason_; }
  void set_status(int code, const std::string& reason) {
    status_code_ = code;
    reason_ = reason;
  }

 private:
  [[noreturn]] void fail();
  void parse_first_line(const std::string& line);
  void parse_header_line(const std::string& line);

  int state_ = waiting_first_line;
  std::string buffer_;
  std::string version_;
  bool request_ = true;
  std::string method_;
  std::string uri_;
  int status_code_ = 0;
  std::string reason_;
  header_map headers_;
  std::size_t consumed_ = 0;  // head bytes already taken out of buffer_
};

// Fills the table of status texts; library start-up calls it once. Lookups
// work before it as well.
void init_http_status_texts();

}  // namespace kstd

/*
 * Moves HTTP heads and bodies over a tunnel socket within a time limit and finds where a body
 * ends. send_whole, receive_some and tls_handshake share one pattern: try the socket, and while it
 * cannot finish, let a deadline wait for a short slice and try again. body_framing::of picks the
 * framing from a head; take is then fed the bytes as they arrive, moves body bytes out and leaves
 * what follows in the input. Its progress is kept in the object, so a body may be split between
 * reads at any byte.
 */
#include "vora-rpt/net/vora-httpt-wire.h"

#include <algorithm>

#include "vora-rpt/core/kstd-string.h"
#include "vora-rpt/core/kstd-text.h"
#include "vora-rpt/core/vora-tick.h"
#include "vora-rpt/net/vora-ssl.h"

namespace vora {

namespace {

// A cancelled exchange is seen within this many milliseconds.
constexpr int64_t cancel_check_ms = 100;

// The end is fixed at construction, so partial progress does not extend it. A zero or negative
// timeout still allows the caller's first try, but no waiting.
class deadline {
 public:
  explicit deadline(const exchange_limits& limits)
      : limits_(limits), end_(static_cast<int64_t>(get_tick_count64()) + std::max<int64_t>(limits.timeout_s, 0) * 1000) {}

  // Waits until the socket is ready or a check interval has passed; false
  // once the time is used up.
  bool wait(SOCKET s, bool for_write, const char* where) const {
    if (limits_.cancelled && limits_.cancelled->load()) throw error_20005(where);
    const int64_t left = end_ - static_cast<int64_t>(get_tick_count64());
    if (left <= 0) return false;
    const int64_t slice = std::min(left, cancel_check_ms);
    fd_set ready;
    fd_set broken;
    FD_ZERO(&ready);
    FD_ZERO(&broken);
    FD_SET(s, &ready);
    // Also watched for exceptions, so that trouble on the socket ends the wait early and the
    // caller's next try can meet it.
    FD_SET(s, &broken);
    fd_set none;
    FD_ZERO(&none);
    // Seconds and microseconds: a slice of 100 ms becomes 0 and 100000.
    TIMEVAL timeout{static_cast<long>(slice / 1000), static_cast<long>((slice % 1000) * 1000)};
    if (::select(0, for_write ? &none : &ready, for_write ? &ready : &none, &broken, &timeout) == SOCKET_ERROR)
      throw socket_failure(where, "select");
    return true;
  }

 private:
  exchange_limits limits_;
  int64_t end_;
};

bool is_decimal(const std::string& text) {
  // Ten digits are enough for 2147483647, the largest length accepted, and cannot overflow the
  // 64-bit conversion later. The empty test is needed because all_of is true for no characters.
  return !text.empty() && text.size() <= 10 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

void send_whole(const object<socket>& s, const std::string& bytes, const exchange_limits& limits) {
  // Nothing more goes out once the tunnel is closed.
  if (limits.cancelled && limits.cancelled->load()) throw error_20005("vora::send_whole");
  const deadline until(limits);
  bool done = s->send(bytes);
  while (!done) {
    if (!until.wait(s->descriptor(), true, "vora::send_whole"))
      VORA_THROW_NAMED(socket::receive_timeout_e, "vora::send_whole");
    // The socket holds what it could not write; an empty send pushes that on, while passing the
    // bytes again would send them twice.
    done = s->send(std::string());
  }
}

void receive_some(const object<socket>& s, std::string& out, int max_size, const exchange_limits& limits) {
  const deadline until(limits);
  // True with an empty result means the end of the stream, which callers must tell apart from
  // data.
  while (!s->receive(out, nullptr, max_size)) {
    if (!until.wait(s->descriptor(), false, "vora::receive_some"))
      VORA_THROW_NAMED(socket::receive_timeout_e, "vora::socket::receive");
  }
}

void tls_handshake(const object<socket>& s, const std::string& host_name, const exchange_limits& limits) {
  object<ssl_ctx> context(new ssl_ctx(false));
  const std::string trust = ssl_trust_file();
  if (!trust.empty()) context->set_trusted_ca(trust);
  // The context and the peer name must be set before the first step starts the handshake.
  s->set_ssl_ctx(context);
  s->set_ssl_peer_name(host_name);
  const deadline until(limits);
  while (!s->ssl_connect_step()) {
    // Only readability is waited for; a step held up by writing is tried again after a slice of at
    // most 100 ms.
    if (!until.wait(s->descriptor(), false, "vora::tls_handshake"))
      throw exception("vora::tls_handshake", 20005, nullptr, __FILE__, __LINE__,
                      "vora::tls_handshake: the TLS handshake with " + host_name + " did not finish within " +
                          std::to_string(limits.timeout_s) + " seconds");
  }
}

std::string loggable_head(const kstd::http& head) {
  kstd::http copy = head;
  for (const char* name : {"Authorization", "Proxy-Authorization"}) {
    const std::string value = copy.get_header(name);
    if (value.empty()) continue;
    // The scheme stays visible: "Basic abc" is logged as "Basic <not logged>".
    copy.set_header(name, value.substr(0, value.find(' ')) + " <not logged>");
  }
  std::string text;
  copy.to_string(text);
  return text;
}

void check_head_text(const std::string& text, const char* where) {
  // Refuses spaces, control characters and DEL, since a CR or LF would start a new line in the
  // head. As unsigned values, bytes above 0x7f pass; as signed ones they would be negative and
  // refused.
  for (unsigned char c : text)
    if (c <= 0x20 || c == 0x7f) throw error_20005(where);
}

body_framing body_framing::of(const kstd::http& head, const char* where) {
  body_framing framing;
  framing.where_ = where;
  framing.done_ = false;
  const std::vector<std::string> codings = head.get_header_values("Transfer-Encoding");
  std::string length_text;
  bool has_length = false;
  for (const std::string& header : head.get_header_values("Content-Length")) {
    std::vector<std::string> values;
    kstd::split(header, ",", values);
    for (std::string value : values) {
      kstd::trim(value);
      if (!is_decimal(value)) throw error_20005(where);
      // Repeated lengths are compared as text: "5, 5" passes, "5, 05" does not.
      if (has_length && value != length_text) throw error_20005(where);
      has_length = true;
      length_text = value;
    }
  }
  if (!codings.empty()) {
    std::string coding = codings[0];
    kstd::trim(coding);
    // Chunked must be the only coding and come without a length, as the two could name different
    // ends for the body.
    if (codings.size() != 1 || kstd::to_lower(coding) != "chunked" || has_length)
      throw error_20005(where);
    framing.kind_ = kind::chunked;
    return framing;
  }
  if (!has_length) {
    framing.kind_ = kind::until_end;
    framing.remaining_ = 2147483647;
    return framing;
  }
  const int64_t length = kstd::lexical_cast<int64_t>(length_text);
  if (length > 2147483647) throw error_20005(where);
  framing.kind_ = kind::length;
  framing.remaining_ = length;
  // An empty body is complete at once; otherwise a reader would wait for bytes that never come.
  framing.done_ = length == 0;
  return framing;
}

void body_framing::take(std::string& input, std::string& body) {
  if (done_ || input.empty()) return;
  if (kind_ == kind::chunked) {
    take_chunked(input, body);
    return;
  }
  const size_t n = static_cast<size_t>(std::min<int64_t>(remaining_, static_cast<int64_t>(input.size())));
  // The swap needs an empty body, because whatever it held would land in the input.
  if (n == input.size() && body.empty()) {
    // All of it is body (the usual read): handed over, not copied.
    body.swap(input);
  } else {
    body.append(input, 0, n);
    input.erase(0, n);
  }
  remaining_ -= static_cast<int64_t>(n);
  if (remaining_ == 0) done_ = true;
}

// Returns false when the input runs out, keeping the partial line in line_ for the next call; the
// caller clears line_ after a whole line. A bare LF also ends a line.
bool body_framing::take_line(std::string& input, size_t& used, size_t limit) {
  while (used < input.size()) {
    const char c = input[used++];
    if (c == '\n') {
      if (!line_.empty() && line_.back() == '\r') line_.pop_back();
      return true;
    }
    line_ += c;
    // One byte of slack for the CR before the LF.
    if (line_.size() > limit + 1) throw error_20005(where_);
  }
  return false;
}

// Traced on "5\r\nhello\r\n0\r\n\r\nX": the size line gives 5, "hello" goes to the body, the size
// 0 leads to the trailer, its empty line ends the body, and "X" stays in the input.
void body_framing::take_chunked(std::string& input, std::string& body) {
  size_t used = 0;
  while (!done_ && used < input.size()) {
    switch (chunk_) {
      case chunk_state::size_line: {
        // Leaves only the switch; the input is used up by then, so the loop ends too.
        if (!take_line(input, used, max_chunk_line)) break;
        std::string size_text = line_.substr(0, line_.find(';'));
        kstd::trim(size_text);
        line_.clear();
        // The digits are checked first because stoull would also accept a sign or a 0x prefix.
        // "1a;x=1" is cut to "1a", which is 26.
        if (size_text.empty() || size_text.size() > max_chunk_line ||
            size_text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
          throw error_20005(where_);
        const uint64_t size = std::stoull(size_text, nullptr, 16);
        if (size > max_chunk_size) throw error_20005(where_);
        remaining_ = static_cast<int64_t>(size);
        chunk_ = size == 0 ? chunk_state::trailer : chunk_state::data;
        break;
      }
      case chunk_state::data: {
        const size_t n = static_cast<size_t>(std::min<int64_t>(remaining_, static_cast<int64_t>(input.size() - used)));
        body.append(input, used, n);
        used += n;
        remaining_ -= static_cast<int64_t>(n);
        if (remaining_ == 0) chunk_ = chunk_state::data_end;
        break;
      }
      case chunk_state::data_end: {
        // With a limit of 0 just the line break may follow the data; a lone CR fits into the
        // slack.
        if (!take_line(input, used, 0)) break;
        const bool empty = line_.empty();
        line_.clear();
        if (!empty) throw error_20005(where_);
        chunk_ = chunk_state::size_line;
        break;
      }
      case chunk_state::trailer: {
        const size_t before = used;
        const bool whole = take_line(input, used, max_trailer_bytes);
        // Counted across lines and calls, because take_line limits one line and not their sum.
        trailer_bytes_ += used - before;
        if (trailer_bytes_ > max_trailer_bytes) throw error_20005(where_);
        if (!whole) break;
        const bool empty = line_.empty();
        line_.clear();
        if (empty) done_ = true;
        break;
      }
    }
  }
  // Removed in one go, so that small chunks do not each shift the rest of the input.
  input.erase(0, used);
}

}  // namespace vora

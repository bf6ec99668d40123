// What the HTTP tunnel's exchanges share: reads and writes on a
// non-blocking socket (plain or TLS) bounded by a deadline, the framing of
// a response body (Content-Length, chunked, or up to the end of stream),
// heads made fit for the log, and the check of texts that enter a head.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "vora-rpt/core/vora-object.h"
#include "vora-rpt/net/kstd-http.h"
#include "vora-rpt/net/vora-socket.h"

namespace vora {

// Limits of one exchange: seconds for each read or write, and a flag that
// ends the wait early (the tunnel closing under it). The flag may be null.
struct exchange_limits {
  int64_t timeout_s = 0;
  const std::atomic<bool>* cancelled = nullptr;
};

// Writes everything, waiting for the socket as long as the limits allow;
// receive_timeout_e when they run out, 20005 when cancelled.
void send_whole(const object<socket>& s, const std::string& bytes, const exchange_limits& limits);
// One read of at most max_size bytes; an empty result is the end of the
// stream. TLS bytes already decrypted are taken before waiting, and
// "nothing decrypted yet" waits on. receive_timeout_e after the limit.
void receive_some(const object<socket>& s, std::string& out, int max_size, const exchange_limits& limits);

// The TLS client handshake on a connected non-blocking socket, waiting on
// the socket within the limits. The server is checked against the trust
// file (or the system store) and against host_name, which is also sent as
// SNI.
void tls_handshake(const object<socket>& s, const std::string& host_name, const exchange_limits& limits);

// The head as text, with the values of Authorization and
// Proxy-Authorization cut to their scheme name.
std::string loggable_head(const kstd::http& head);

// Refuses (20005 naming `where`) a text with CR, LF, space or another
// control byte: it would end or split the head it goes into.
void check_head_text(const std::string& text, const char* where);

// How the body of a response ends, and what of it is still to come.
class body_framing {
 public:
  enum class kind { length, chunked, until_end };

  // Largest chunk accepted, and longest chunk-size line (without CRLF).
  static constexpr uint64_t max_chunk_size = 64ull << 20;
  static constexpr size_t max_chunk_line = 16;
  // Trailer lines after the last chunk, each and together.
  static constexpr size_t max_trailer_bytes = 8192;

  // An empty body.
  body_framing() = default;
  // From the response head. A Content-Length that is not a decimal number
  // of at most 2147483647, two that differ, one beside chunked encoding or
  // any other transfer coding is refused (20005 naming `where`). Without
  // either the body runs to the end of the stream, counted as 2147483647
  // bytes.
  static body_framing of(const kstd::http& head, const char* where);

  // Moves the body bytes at the front of `input` to `body` (appending) and
  // leaves what follows the body in `input`. A malformed chunk is 20005.
  void take(std::string& input, std::string& body);
  bool complete() const { return done_; }
  kind framing() const { return kind_; }
  // Body bytes still expected with a length (or until the end).
  int64_t remaining() const { return remaining_; }

 private:
  enum class chunk_state { size_line, data, data_end, trailer };

  void take_chunked(std::string& input, std::string& body);
  // Takes bytes up to a line end into line_; true when the line is whole.
  bool take_line(std::string& input, size_t& used, size_t limit);

  kind kind_ = kind::length;
  int64_t remaining_ = 0;
  bool done_ = true;
  chunk_state chunk_ = chunk_state::size_line;
  std::string line_;
  size_t trailer_bytes_ = 0;
  const char* where_ = "vora::body_framing";
};

}  // namespace vora

// One blocking TCP connection through the library's socket, for tests that talk HTTP
// to a proxy or server by hand: send a head, read a response head and its body.
#pragma once

#include <cstdint>
#include <string>

#include "vora-rpt/core/vora-object.h"
#include "vora-rpt/net/knet-http-auth.h"
#include "vora-rpt/net/kstd-http.h"
#include "vora-rpt/net/vora-socket.h"

namespace nettest {

class http_link {
 public:
  // Connects to the loopback port (within the read limit).
  explicit http_link(std::uint16_t port, int limit_seconds = 30);

  bool connected() const { return connected_; }
  // The socket blocks, so a send writes everything or fails.
  bool send_all(const std::string& bytes);
  // Up to 16 KiB, waiting at most the read limit; empty at end of stream or time-out.
  std::string receive();

 private:
  vora::object<vora::socket> socket_;
  int limit_seconds_;
  bool connected_ = false;
};

struct http_reply {
  kstd::http head;
  std::string body;   // the Content-Length body (read_body), else bytes after the head
  bool complete = false;
};

// Sends the request and reads the response head, then (read_body) a body of its
// Content-Length; complete when all of that came.
http_reply exchange(http_link& link, const kstd::http& request, bool read_body = true);

// The first, unauthorised round with a proxy: its 407 (body read) and the
// challenges it offers (a test failure when the answer is not a whole 407).
knet::auth_challenges proxy_challenges(http_link& link, const kstd::http& request);

}  // namespace nettest

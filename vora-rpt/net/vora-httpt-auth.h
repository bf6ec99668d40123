// Web-proxy authentication of the HTTP tunnel's requests: every GET, POST
// and CONNECT goes through make_auth, which answers 407 challenges with
// Digest, Basic or NTLM and gets the credentials from the application's
// supplier. Also the helpers that send a request and read or drain its
// response on a tunnel socket.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/core/vora-object.h"
#include "vora-rpt/net/kstd-http.h"
#include "vora-rpt/net/vora-httpt-wire.h"
#include "vora-rpt/net/vora-ipv4.h"
#include "vora-rpt/net/vora-socket.h"

namespace vora {

// The credential supplier, implemented by the application.
class httpt_password {
 public:
  virtual ~httpt_password();
  // Fills user and password for the proxy at `proxy`. Without ask_user,
  // remembered credentials may be returned at once; otherwise the user is
  // asked with the prompt (blocking until the answer). A refusal throws.
  virtual void httpt_password_event(bool ask_user, std::string prompt, const iaddr& proxy, std::string& user,
                                    std::string& password) = 0;
};

// One per tunnel.
struct proxy_auth_state {
  // The next POST is first sent as a zero-length probe.
  std::atomic<bool> probe{false};
  // An exchange is running (maybe waiting for the user).
  std::atomic<bool> busy{false};
  // The last exchange ended well; when not, the supplier is told to ask.
  std::atomic<bool> last_ok{true};
  // Where every connection of the tunnel goes.
  iaddr endpoint;
  std::string domain = "domain", host_name = "host";
  object<httpt_password> password;
  int64_t timeout = 0;
  // One exchange at a time per tunnel.
  semaphore mutex{1, 1};
  // Set when the tunnel closes: running exchanges stop waiting.
  std::atomic<bool> cancelled{false};

  exchange_limits limits() const { return exchange_limits{timeout, &cancelled}; }
};

// Credential requests one exchange makes before it gives up: wrong
// credentials end the request instead of asking for ever.
inline constexpr int max_credential_requests = 3;

// Sends the request and answers the proxy's challenges. `socket` may be
// replaced by a new connection; `rest` receives the bytes read beyond the
// response head. A POST with a length is sent as a head only and assumed
// accepted. Inside TLS (a connection through CONNECT) a 407 fails the
// request: a new connection could not carry the TLS session.
void make_auth(kstd::http& result, proxy_auth_state& state, object<socket>& socket, kstd::http request,
               std::string& rest, bool inside_tls = false);

// Sends the request (and body) and reads the response head; `rest` holds
// bytes read earlier on input and those beyond the head on output.
kstd::http get_response(bool log, const exchange_limits& limits, const object<socket>& socket, kstd::http request,
                        std::string& rest, const std::string& body);

// Reads and drops (or copies) the body of the response; what follows it
// stays in `rest`.
void finish_resp(bool log, const exchange_limits& limits, const kstd::http& response, const object<socket>& socket,
                 std::string& rest, std::string* copy);

}  // namespace vora

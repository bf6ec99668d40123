// The library's one-time start: runtime core, OpenSSL, HTTP status texts,
// Winsock, the socket poller and the proxy-detection thread, in this order.
#pragma once

namespace vora {

class init {
 public:
  // A second construction in the process throws 20003 and starts nothing.
  init();
};

}  // namespace vora

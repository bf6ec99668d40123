// The library's one-time start: runtime core, OpenSSL, HTTP status texts,
// Winsock, the socket poller and the proxy-detection thread, in this order.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace vora {

class init {
 public:
  // A second construction in the process throws 20003 and starts nothing.
  init();
};

// Result cells of the proxy-detection thread: null until written; once
// written, a cell holds the value or nothing. Written under the global lock.
using pac_cell = std::optional<std::u16string>;
extern std::unique_ptr<pac_cell> pac_thread_proxy;
extern std::unique_ptr<pac_cell> pac_thread_url;

// Starts the proxy-detection thread. Until that thread exists, both cells
// are set at once to hold nothing, so that nobody waits for them.
void start_pac_thread();

}  // namespace vora

// Named events between processes of one user. The process that creates a
// named event serves it on a Unix-domain socket in the user's runtime folder
// (mode 0600 in a 0700 folder); another process that opens the name sends
// set/reset requests there. The server answers only peers of its own user.
#pragma once

#include "win/base.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orx::platform::named_event {

enum class request : char { probe = 'Q', set = 'S', reset = 'R', pulse = 'P' };

// The socket of a name: the runtime folder, "/event-" and the name without a
// "Global\" or "Local\" prefix, with bytes other than letters, digits, '_',
// '-' and '.' written as %XX. Nothing when the name is empty or too long or
// there is no runtime folder (error then holds the Win32 error).
std::optional<std::string> socket_path(std::string_view name, DWORD& error);

// The serving side of one named event; it stops serving and removes its
// socket when destroyed.
class endpoint {
 public:
  enum class outcome { created, served_elsewhere, failed };

  // Binds the socket (replacing one left behind by a process that is gone) and
  // starts answering requests; each set, reset or pulse from a process of the
  // same user calls apply before the requester is answered. served_elsewhere:
  // a live process of this user already serves the name.
  static std::unique_ptr<endpoint> create(const std::string& path,
                                          std::function<void(request)> apply, outcome& result,
                                          DWORD& error);
  ~endpoint();
  endpoint(const endpoint&) = delete;
  endpoint& operator=(const endpoint&) = delete;

 private:
  struct state;
  explicit endpoint(std::unique_ptr<state> state);
  std::unique_ptr<state> state_;
};

// Sends one request to the process serving the socket and waits for its
// answer. False with ERROR_FILE_NOT_FOUND when nobody serves it, with
// ERROR_ACCESS_DENIED when the socket is not private to this user.
bool send(const std::string& path, request what, DWORD& error);

}  // namespace orx::platform::named_event

namespace orx::platform {
// Lets CreateEventA and OpenEventA with a name reach the user's other
// processes (installed once when the layer's thread support is linked in).
bool install_named_event_hooks();
}  // namespace orx::platform

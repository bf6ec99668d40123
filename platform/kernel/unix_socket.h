// Unix-domain stream sockets between processes of one user: the one listener
// the layer's servers (named events, thread messages, automation) run on, and
// the calls their clients use.
#pragma once

#include "platform/kernel/unique_fd.h"

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace orx::platform {

// Connects to the socket at path: 0, or the errno of the failure
// (ENAMETOOLONG when the path does not fit a socket address).
int connect_unix(const std::string& path, unique_fd& fd);

// True when the peer of a connected socket runs as this process's effective
// user (and, when expected_pid is not 0, is that process).
bool peer_is_same_user(int fd, pid_t expected_pid = 0);

// Waits until fd has bytes (or its end) to read: false after timeout_ms
// (-1 waits without bound) or as soon as stop_fd, when given, is readable.
bool wait_readable(int fd, int timeout_ms, int stop_fd = -1);
// Reads exactly size bytes, waiting at most timeout_ms for each part.
bool read_exact(int fd, void* data, std::size_t size, int timeout_ms, int stop_fd = -1);
// Writes all bytes (never raising SIGPIPE).
bool write_all(int fd, const void* data, std::size_t size);

// A socket file, born 0600, served by a thread of its own: each connection
// from a process of the same user goes to the handler on that thread, one at
// a time, and is closed when the handler returns; other peers are closed
// unanswered. The handler gets stop_fd to pass to its waits, so a listener
// going away never waits for a quiet peer. Destroying the listener stops the
// thread and removes the socket file if it is still the one it bound (it may
// be destroyed from its own handler: the thread then ends by itself).
class unix_listener {
 public:
  using handler = std::function<void(int fd, int stop_fd)>;

  // Nothing, with error holding the errno, when the socket cannot be made;
  // EADDRINUSE when a file is in the way (it is never replaced here).
  static std::unique_ptr<unix_listener> start(const std::string& path, handler serve, int& error);
  ~unix_listener();
  unix_listener(const unix_listener&) = delete;
  unix_listener& operator=(const unix_listener&) = delete;

 private:
  struct state;
  explicit unix_listener(std::shared_ptr<state> state);
  std::shared_ptr<state> state_;
};

}  // namespace orx::platform

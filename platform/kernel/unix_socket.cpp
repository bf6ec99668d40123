/*
 * Connects, serves and moves bytes over Unix-domain stream sockets, and checks which user is at
 * the other end. A client connects and then exchanges blocks through read_exact and write_all,
 * which loop until the full size has passed. On the serving side, start binds the socket and hands
 * a shared state to a thread that accepts peers one by one. A byte written to that state's pipe
 * ends the thread's waits and those of the handler it is running.
 */
#include "platform/kernel/unix_socket.h"

#include "platform/kernel/exit_endpoints.h"

#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

namespace orx::platform {
namespace {

constexpr int kBacklog = 16;

// The path must fit together with its terminating zero: with the 108 bytes Linux gives sun_path,
// 107 characters pass and 108 are refused. An empty path is refused too, because Linux reads a
// leading zero byte as an abstract name.
bool make_address(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

unique_fd unix_stream_socket() { return unique_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)); }

}  // namespace

int connect_unix(const std::string& path, unique_fd& fd) {
  sockaddr_un address;
  if (!make_address(path, address)) return ENAMETOOLONG;
  // A failed connect leaves this new socket in fd, so callers must go by the return value and not
  // by fd.
  fd = unix_stream_socket();
  if (!fd) return errno;
  int result;
  do {
    result = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : errno;
}

bool peer_is_same_user(int fd, pid_t expected_pid) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return false;
  return peer.uid == ::geteuid() && (expected_pid == 0 || peer.pid == expected_pid);
}

bool wait_readable(int fd, int timeout_ms, int stop_fd) {
  pollfd entries[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
  nfds_t count = stop_fd >= 0 ? 2 : 1;
  int ready;
  do {
    ready = ::poll(entries, count, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  // The stop descriptor wins even when fd has bytes as well, so a busy peer cannot hold up the end
  // of a listener.
  if (ready <= 0 || (count == 2 && entries[1].revents != 0)) return false;
  // Errors and hang-ups count as readable; the recv that follows reports them.
  return entries[0].revents != 0;
}

bool read_exact(int fd, void* data, std::size_t size, int timeout_ms, int stop_fd) {
  auto* at = static_cast<char*>(data);
  while (size > 0) {
    if (!wait_readable(fd, timeout_ms, stop_fd)) return false;
    ssize_t got;
    do {
      got = ::recv(fd, at, size, 0);
    } while (got < 0 && errno == EINTR);
    // Zero means the peer closed its end, so a block cut short is a failure even though part of it
    // is already in data.
    if (got <= 0) return false;
    at += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

bool write_all(int fd, const void* data, std::size_t size) {
  const auto* at = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t put;
    do {
      put = ::send(fd, at, size, MSG_NOSIGNAL);
    } while (put < 0 && errno == EINTR);
    if (put <= 0) return false;
    at += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

struct unix_listener::state {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  int exit_slot = -1;  // in the table a hard end of the process clears
  unique_fd listener;
  unique_fd stop_read, stop_write;
  handler serve;
  std::thread thread;

  void run() {
    for (;;) {
      pollfd entries[2] = {{listener.get(), POLLIN, 0}, {stop_read.get(), POLLIN, 0}};
      if (::poll(entries, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (entries[1].revents != 0) return;
      if ((entries[0].revents & POLLIN) == 0) continue;
      unique_fd peer(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      // The peer is closed at the end of each round, served or refused; a failed accept just leads
      // back to the poll.
      if (peer && peer_is_same_user(peer.get())) serve(peer.get(), stop_read.get());
    }
  }

  // Only while it is still the socket bound here: another process may have
  // replaced a socket it found unserved.
  void remove_socket() const {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && info.st_dev == device && info.st_ino == inode) ::unlink(path.c_str());
  }
};

unix_listener::unix_listener(std::shared_ptr<state> state) : state_(std::move(state)) {}

unix_listener::~unix_listener() {
  exit_endpoints::forget(state_->exit_slot);
  state_->remove_socket();
  // One byte is enough: nothing here reads it back, so the pipe stays readable for run and for the
  // handler's waits alike.
  char stop = 1;
  while (::write(state_->stop_write.get(), &stop, 1) < 0 && errno == EINTR) {
  }
  if (state_->thread.get_id() == std::this_thread::get_id()) {
    state_->thread.detach();  // the thread holds the state until it ends
  } else if (state_->thread.joinable()) {
    state_->thread.join();
  }
}

std::unique_ptr<unix_listener> unix_listener::start(const std::string& path, handler serve, int& error) {
  sockaddr_un address;
  if (!make_address(path, address)) {
    error = ENAMETOOLONG;
    return nullptr;
  }
  auto served = std::make_shared<state>();
  served->path = path;
  served->serve = std::move(serve);
  served->listener = unix_stream_socket();
  if (!served->listener) {
    error = errno;
    return nullptr;
  }
  // A failed bind has created nothing, so the file in the way is left alone. The failures after it
  // remove the socket file again.
  if (::bind(served->listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    error = errno;
    return nullptr;
  }
  // The mode is set after the bind rather than through umask, which is the
  // whole process's; the runtime folder (0700) keeps others out meanwhile.
  struct stat info {};
  // The lstat records which file was bound, for remove_socket to compare later.
  if (::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &info) != 0 ||
      ::listen(served->listener.get(), kBacklog) != 0) {
    error = errno;
    ::unlink(path.c_str());
    return nullptr;
  }
  served->device = info.st_dev;
  served->inode = info.st_ino;
  served->exit_slot = exit_endpoints::add(path.c_str(), info.st_dev, info.st_ino);
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
    error = errno;
    exit_endpoints::forget(served->exit_slot);
    served->remove_socket();
    return nullptr;
  }
  served->stop_read.reset(pipe_ends[0]);
  served->stop_write.reset(pipe_ends[1]);
  // The lambda's copy of served keeps the state alive until run has returned, even if the listener
  // is gone by then.
  served->thread = std::thread([served] { served->run(); });
  error = 0;
  return std::unique_ptr<unix_listener>(new unix_listener(std::move(served)));
}

}  // namespace orx::platform

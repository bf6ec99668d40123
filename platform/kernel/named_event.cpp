#include "platform/kernel/named_event.h"

#include "platform/kernel/runtime_dir.h"
#include "platform/kernel/sync_internal.h"

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace orx::platform::named_event {
namespace {

constexpr char kAnswer = 'K';
// A requester that connects and then says nothing must not hold the server.
constexpr int kRequestTimeoutMs = 2000;
constexpr int kAnswerTimeoutMs = 5000;

class unique_fd {
 public:
  explicit unique_fd(int fd = -1) : fd_(fd) {}
  unique_fd(unique_fd&& other) noexcept : fd_(other.release()) {}
  unique_fd& operator=(unique_fd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~unique_fd() { reset(); }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

bool make_address(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

unique_fd unix_stream_socket() { return unique_fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)); }

bool peer_is_same_user(int fd) {
  ucred peer {};
  socklen_t length = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return false;
  return peer.uid == geteuid();
}

bool wait_readable(int fd, int timeout_ms) {
  pollfd entry{fd, POLLIN, 0};
  int ready;
  do {
    ready = poll(&entry, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  return ready == 1;
}

bool read_byte(int fd, char& byte, int timeout_ms) {
  if (!wait_readable(fd, timeout_ms)) return false;
  ssize_t got;
  do {
    got = recv(fd, &byte, 1, 0);
  } while (got < 0 && errno == EINTR);
  return got == 1;
}

bool write_byte(int fd, char byte) {
  ssize_t put;
  do {
    put = send(fd, &byte, 1, MSG_NOSIGNAL);
  } while (put < 0 && errno == EINTR);
  return put == 1;
}

bool is_known_request(char byte) {
  switch (static_cast<request>(byte)) {
    case request::probe:
    case request::set:
    case request::reset:
    case request::pulse:
      return true;
  }
  return false;
}

// Connects to the socket's server; ECONNREFUSED means a socket left behind.
int connect_to(const std::string& path, unique_fd& fd) {
  sockaddr_un address;
  if (!make_address(path, address)) return ENAMETOOLONG;
  fd = unix_stream_socket();
  if (!fd) return errno;
  int result;
  do {
    result = connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : errno;
}

void append_escaped(std::string& out, std::string_view name) {
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char byte : name) {
    bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                 (byte >= '0' && byte <= '9') || byte == '_' || byte == '-' || byte == '.';
    if (plain) {
      out += static_cast<char>(byte);
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
}

}  // namespace

std::optional<std::string> socket_path(std::string_view name, DWORD& error) {
  for (std::string_view prefix : {std::string_view("Global\\"), std::string_view("Local\\")}) {
    if (name.substr(0, prefix.size()) == prefix) {
      name.remove_prefix(prefix.size());
      break;
    }
  }
  if (name.empty()) {
    error = ERROR_INVALID_NAME;
    return std::nullopt;
  }
  auto folder = user_runtime_directory();
  if (!folder) {
    error = ERROR_ACCESS_DENIED;
    return std::nullopt;
  }
  std::string path = *folder + "/event-";
  append_escaped(path, name);
  if (path.size() >= sizeof(sockaddr_un::sun_path)) {
    error = ERROR_FILENAME_EXCED_RANGE;
    return std::nullopt;
  }
  return path;
}

struct endpoint::state {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  unique_fd listener;
  unique_fd stop_read, stop_write;
  std::function<void(request)> apply;
  std::thread server;

  void serve() {
    for (;;) {
      pollfd entries[2] = {{listener.get(), POLLIN, 0}, {stop_read.get(), POLLIN, 0}};
      if (poll(entries, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (entries[1].revents != 0) return;
      if (entries[0].revents & POLLIN) answer_one();
    }
  }

  void answer_one() {
    unique_fd peer(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!peer || !peer_is_same_user(peer.get())) return;
    char byte = 0;
    if (!read_byte(peer.get(), byte, kRequestTimeoutMs) || !is_known_request(byte)) return;
    if (static_cast<request>(byte) != request::probe) apply(static_cast<request>(byte));
    write_byte(peer.get(), kAnswer);
  }

  // Removes the socket only while it is still the one this endpoint bound.
  void remove_socket() const {
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0 && info.st_dev == device && info.st_ino == inode) {
      unlink(path.c_str());
    }
  }
};

endpoint::endpoint(std::shared_ptr<state> state) : state_(std::move(state)) {}

endpoint::~endpoint() {
  state_->remove_socket();
  char stop = 1;
  while (write(state_->stop_write.get(), &stop, 1) < 0 && errno == EINTR) {
  }
  // The event may die on the server thread itself (a request held the last
  // reference): that thread then ends on its own, keeping its state alive.
  if (state_->server.get_id() == std::this_thread::get_id()) {
    state_->server.detach();
  } else if (state_->server.joinable()) {
    state_->server.join();
  }
}

std::unique_ptr<endpoint> endpoint::create(const std::string& path,
                                           std::function<void(request)> apply, outcome& result,
                                           DWORD& error) {
  result = outcome::failed;
  sockaddr_un address;
  if (!make_address(path, address)) {
    error = ERROR_FILENAME_EXCED_RANGE;
    return nullptr;
  }
  auto served = std::make_shared<state>();
  served->path = path;
  served->apply = std::move(apply);

  // A few rounds: another process may be replacing the same stale socket.
  for (int round = 0; round < 3 && !served->listener; ++round) {
    unique_fd fd = unix_stream_socket();
    if (!fd) {
      error = ERROR_TOO_MANY_OPEN_FILES;
      return nullptr;
    }
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      served->listener = std::move(fd);
      break;
    }
    if (errno != EADDRINUSE) {
      error = errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND;
      return nullptr;
    }
    unique_fd probe;
    int failure = connect_to(path, probe);
    if (failure == 0) {
      result = outcome::served_elsewhere;
      error = ERROR_ALREADY_EXISTS;
      return nullptr;
    }
    if (failure != ECONNREFUSED || !is_private_to_user(path)) {
      error = ERROR_ACCESS_DENIED;
      return nullptr;
    }
    unlink(path.c_str());  // left behind by a process that has ended
  }
  if (!served->listener) {
    error = ERROR_ALREADY_EXISTS;
    return nullptr;
  }

  struct stat info {};
  if (chmod(path.c_str(), 0600) != 0 || lstat(path.c_str(), &info) != 0 ||
      listen(served->listener.get(), 16) != 0) {
    error = ERROR_ACCESS_DENIED;
    unlink(path.c_str());
    return nullptr;
  }
  served->device = info.st_dev;
  served->inode = info.st_ino;

  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
    error = ERROR_TOO_MANY_OPEN_FILES;
    served->remove_socket();
    return nullptr;
  }
  served->stop_read.reset(pipe_ends[0]);
  served->stop_write.reset(pipe_ends[1]);
  served->server = std::thread([served] { served->serve(); });
  result = outcome::created;
  return std::unique_ptr<endpoint>(new endpoint(std::move(served)));
}

bool send(const std::string& path, request what, DWORD& error) {
  if (!is_private_to_user(path)) {
    struct stat info {};
    error = lstat(path.c_str(), &info) == 0 ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
    return false;
  }
  unique_fd fd;
  int failure = connect_to(path, fd);
  if (failure != 0) {
    error = failure == ECONNREFUSED || failure == ENOENT ? ERROR_FILE_NOT_FOUND
                                                          : ERROR_ACCESS_DENIED;
    return false;
  }
  if (!peer_is_same_user(fd.get())) {
    error = ERROR_ACCESS_DENIED;
    return false;
  }
  char answer = 0;
  if (!write_byte(fd.get(), static_cast<char>(what)) ||
      !read_byte(fd.get(), answer, kAnswerTimeoutMs) || answer != kAnswer) {
    error = ERROR_FILE_NOT_FOUND;
    return false;
  }
  return true;
}

}  // namespace orx::platform::named_event

namespace orx::platform {
namespace {

using named_event::request;

// An event that another process of this user serves: set, reset and pulse
// are sent there. It cannot be waited on from here (it never looks signalled).
class foreign_event : public event_object {
 public:
  explicit foreign_event(std::string path) : path_(std::move(path)) {}
  bool signaled(uint64_t) const override { return false; }
  bool set() override { return deliver(request::set); }
  bool reset() override { return deliver(request::reset); }
  bool pulse() override { return deliver(request::pulse); }

 private:
  bool deliver(request what) {
    DWORD error = 0;
    if (named_event::send(path_, what, error)) return true;
    SetLastError(error);
    return false;
  }
  std::string path_;
};

std::shared_ptr<event_object> open_foreign(const std::string& name) {
  DWORD error = 0;
  auto path = named_event::socket_path(name, error);
  if (!path || !named_event::send(*path, request::probe, error)) return nullptr;
  return std::make_shared<foreign_event>(*path);
}

std::shared_ptr<void> serve_created(const std::string& name,
                                    const std::weak_ptr<event_object>& event) {
  DWORD error = 0;
  auto path = named_event::socket_path(name, error);
  if (!path) return nullptr;
  auto apply = [event](request what) {
    auto target = event.lock();
    if (!target) return;
    switch (what) {
      case request::set:
        target->set();
        break;
      case request::reset:
        target->reset();
        break;
      case request::pulse:
        target->pulse();
        break;
      case request::probe:
        break;
    }
  };
  named_event::endpoint::outcome outcome;
  // Served elsewhere or not servable: the event still works in this process.
  return named_event::endpoint::create(*path, apply, outcome, error);
}

}  // namespace

bool install_named_event_hooks() {
  named_event_hooks hooks;
  hooks.open_foreign = open_foreign;
  hooks.created = serve_created;
  set_named_event_hooks(hooks);
  return true;
}

}  // namespace orx::platform

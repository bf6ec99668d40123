// Thread messages between processes of one user. Each process that has a
// message queue serves "threadmsg-<pid>" in the user's runtime folder; a
// poster finds the process of a thread id through /proc and hands the
// message over there. Only peers of the same user are answered.
#include "platform/kernel/runtime_dir.h"
#include "platform/user/window_internal.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

namespace orx::platform::user {

namespace {

#pragma pack(push, 1)
struct wire_message {
  uint32_t thread_id;
  uint32_t message;
  uint64_t wparam;
  int64_t lparam;
};
#pragma pack(pop)

class fd_holder {
 public:
  explicit fd_holder(int fd = -1) : fd_(fd) {}
  ~fd_holder() {
    if (fd_ >= 0) ::close(fd_);
  }
  fd_holder(const fd_holder&) = delete;
  fd_holder& operator=(const fd_holder&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::optional<std::string> endpoint_path(pid_t pid) {
  auto dir = user_runtime_directory();
  if (!dir) return std::nullopt;
  return *dir + "/threadmsg-" + std::to_string(pid);
}

bool fill_address(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size());
  return true;
}

// Reads exactly size bytes, waiting at most a second for each part.
bool read_all(int fd, void* data, size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, 1000) <= 0) return false;
    ssize_t n = ::recv(fd, p, size, 0);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

class endpoint_server {
 public:
  endpoint_server() {
    auto path = endpoint_path(::getpid());
    sockaddr_un address;
    if (!path || !fill_address(*path, address)) return;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    ::unlink(path->c_str());  // one left by an earlier process with this pid
    mode_t old_mask = ::umask(0177);
    int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::umask(old_mask);
    if (bound != 0 || ::listen(fd, 16) != 0) {
      ::close(fd);
      return;
    }
    listen_fd_ = fd;
    path_ = *path;
    worker_ = std::thread([this] { serve(); });
  }
  ~endpoint_server() {
    if (listen_fd_ < 0) return;
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    if (worker_.joinable()) worker_.join();
    ::close(listen_fd_);
    ::unlink(path_.c_str());
  }
  endpoint_server(const endpoint_server&) = delete;
  endpoint_server& operator=(const endpoint_server&) = delete;

 private:
  void serve() {
    while (!stopping_) {
      int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (stopping_ || (errno != EINTR && errno != ECONNABORTED)) return;
        continue;
      }
      fd_holder holder(client);
      ucred peer{};
      socklen_t length = sizeof peer;
      if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid()) continue;
      wire_message m;
      if (!read_all(client, &m, sizeof m)) continue;
      char answer = post_thread_message_local(m.thread_id, m.message, static_cast<WPARAM>(m.wparam),
                                              static_cast<LPARAM>(m.lparam))
                        ? '1'
                        : '0';
      (void)::send(client, &answer, 1, MSG_NOSIGNAL);
    }
  }

  int listen_fd_ = -1;
  std::string path_;
  std::atomic<bool> stopping_{false};
  std::thread worker_;
};

// The process of a thread id, or 0.
pid_t process_of_thread(DWORD thread_id) {
  std::ifstream status("/proc/" + std::to_string(thread_id) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Tgid:", 0) == 0) return static_cast<pid_t>(std::atol(line.c_str() + 5));
  return 0;
}

}  // namespace

void serve_thread_messages() {
  static endpoint_server server;
}

bool post_thread_message_remote(DWORD thread_id, UINT message, WPARAM wparam, LPARAM lparam, DWORD& error) {
  error = ERROR_INVALID_THREAD_ID;
  pid_t pid = process_of_thread(thread_id);
  if (pid <= 0 || pid == ::getpid()) return false;
  auto path = endpoint_path(pid);
  sockaddr_un address;
  if (!path || !fill_address(*path, address)) return false;
  if (!is_private_to_user(*path)) {
    error = ERROR_ACCESS_DENIED;
    return false;
  }
  fd_holder fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0 || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid() ||
      peer.pid != pid) {
    error = ERROR_ACCESS_DENIED;
    return false;
  }
  wire_message m{thread_id, message, static_cast<uint64_t>(wparam), static_cast<int64_t>(lparam)};
  if (::send(fd.get(), &m, sizeof m, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof m)) return false;
  char answer = 0;
  if (!read_all(fd.get(), &answer, 1)) return false;
  return answer == '1';
}

}  // namespace orx::platform::user

// Thread messages between processes of one user. Each process that has a
// message queue serves "threadmsg-<pid>" in the user's runtime folder; a
// poster finds the process of a thread id through /proc and hands the
// message over there. Only peers of the same user are answered.
#include "platform/kernel/runtime_dir.h"
#include "platform/kernel/unix_socket.h"
#include "platform/user/window_internal.h"

#include <unistd.h>

#include <fstream>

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

constexpr int kPartTimeoutMs = 1000;

std::optional<std::string> endpoint_path(pid_t pid) {
  auto dir = user_runtime_directory();
  if (!dir) return std::nullopt;
  return *dir + "/threadmsg-" + std::to_string(pid);
}

void answer(int fd, int stop_fd) {
  wire_message m;
  if (!read_exact(fd, &m, sizeof m, kPartTimeoutMs, stop_fd)) return;
  char posted = post_thread_message_local(m.thread_id, m.message, static_cast<WPARAM>(m.wparam),
                                          static_cast<LPARAM>(m.lparam))
                    ? '1'
                    : '0';
  write_all(fd, &posted, 1);
}

std::unique_ptr<unix_listener> start_endpoint() {
  auto path = endpoint_path(::getpid());
  if (!path) return nullptr;
  ::unlink(path->c_str());  // one left by an earlier process with this pid
  int error = 0;
  return unix_listener::start(*path, answer, error);
}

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
  static std::unique_ptr<unix_listener> listener = start_endpoint();
}

bool post_thread_message_remote(DWORD thread_id, UINT message, WPARAM wparam, LPARAM lparam, DWORD& error) {
  error = ERROR_INVALID_THREAD_ID;
  pid_t pid = process_of_thread(thread_id);
  if (pid <= 0 || pid == ::getpid()) return false;
  auto path = endpoint_path(pid);
  if (!path) return false;
  if (!is_private_to_user(*path)) {
    error = ERROR_ACCESS_DENIED;
    return false;
  }
  unique_fd fd;
  if (connect_unix(*path, fd) != 0) return false;
  if (!peer_is_same_user(fd.get(), pid)) {
    error = ERROR_ACCESS_DENIED;
    return false;
  }
  wire_message m{thread_id, message, static_cast<uint64_t>(wparam), static_cast<int64_t>(lparam)};
  if (!write_all(fd.get(), &m, sizeof m)) return false;
  char answer = 0;
  if (!read_exact(fd.get(), &answer, 1, kPartTimeoutMs)) return false;
  return answer == '1';
}

}  // namespace orx::platform::user

#include "tests/support/blocked_thread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

namespace orx::test {
namespace {

std::string task_file(pid_t thread, const char* name) {
  std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/" + name);
  std::string text;
  std::getline(in, text);
  return text;
}

// Sleeping ('S' after the command name) in the futex system call.
bool blocked_now(pid_t thread) {
  std::string stat = task_file(thread, "stat");
  std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= stat.size() || stat[name_end + 2] != 'S') return false;
  std::string call = task_file(thread, "syscall");
  return call.substr(0, call.find(' ')) == std::to_string(SYS_futex);
}

}  // namespace

pid_t kernel_thread_id() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

bool wait_until_blocked(pid_t thread, std::chrono::milliseconds bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  // Twice in a row, so a thread passing through a lock is not taken for one
  // that waits.
  int seen = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    seen = blocked_now(thread) ? seen + 1 : 0;
    if (seen == 2) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace orx::test

/*
 * Runs the command-line tool once per key, captures its output through a pipe and converts the
 * printed values into a gnome_proxy. The mode is read first and decides which other keys are asked
 * for; a mode besides auto and manual returns with nothing else filled in. Only a failed mode
 * query makes the whole result empty, while later failures leave an empty text, a port of 0 or an
 * empty list.
 */
#include "platform/inet/gsettings.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

extern char** environ;

namespace orx::platform::inet {
namespace {

// One "gsettings get schema key" answer, without its line end.
std::optional<std::string> gsettings_get(const char* schema, const char* key) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicate on descriptor 1 does not inherit close-on-exec, so the tool keeps it while both
  // original pipe ends close.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const char* argv[] = {"gsettings", "get", schema, key, nullptr};
  pid_t child = 0;
  int rc = posix_spawnp(&child, "gsettings", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  // The parent's write end is closed by now; left open, it would keep read() from ever reporting
  // the end of output.
  if (rc != 0) {
    ::close(pipe_fds[0]);
    return std::nullopt;
  }
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  bool finished = false;
  // One deadline covers all the reads. Reaching 65536 bytes leaves the loop with finished still
  // false, so oversized output is dropped like a timeout.
  while (out.size() < 65536) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd item{pipe_fds[0], POLLIN, 0};
    int ready = ::poll(&item, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[1024];
    ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      finished = n == 0;
      break;
    }
    out.append(buffer, static_cast<size_t>(n));
  }
  ::close(pipe_fds[0]);
  // Killing an unfinished tool keeps the waitpid() below from blocking on it; waitpid() then reaps
  // the child.
  if (!finished) ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!finished || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// 'text' (GVariant string form) to text.
std::string unquoted(const std::string& value) {
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') return value.substr(1, value.size() - 2);
  return value;
}

// ['a', 'b'] to its items; @as [] is empty.
std::vector<std::string> string_list(const std::string& value) {
  std::vector<std::string> items;
  size_t at = 0;
  // Quotes are taken in pairs: in ['localhost', '*.lan'] the first pair is at 1 and 11, and the
  // search goes on from 12.
  while ((at = value.find('\'', at)) != std::string::npos) {
    size_t end = value.find('\'', at + 1);
    if (end == std::string::npos) break;
    items.push_back(value.substr(at + 1, end - at - 1));
    at = end + 1;
  }
  return items;
}

// A missing answer and text that does not start with a number both give 0.
int number(const std::optional<std::string>& value) {
  if (!value) return 0;
  return std::atoi(value->c_str());
}

}  // namespace

std::optional<gnome_proxy> read_gnome_proxy_with_gsettings() {
  auto mode = gsettings_get("org.gnome.system.proxy", "mode");
  if (!mode) return std::nullopt;
  gnome_proxy proxy;
  proxy.mode = unquoted(*mode);
  if (proxy.mode == "auto") {
    proxy.autoconfig_url = unquoted(gsettings_get("org.gnome.system.proxy", "autoconfig-url").value_or(""));
  } else if (proxy.mode == "manual") {
    proxy.http_host = unquoted(gsettings_get("org.gnome.system.proxy.http", "host").value_or(""));
    proxy.http_port = number(gsettings_get("org.gnome.system.proxy.http", "port"));
    proxy.https_host = unquoted(gsettings_get("org.gnome.system.proxy.https", "host").value_or(""));
    proxy.https_port = number(gsettings_get("org.gnome.system.proxy.https", "port"));
    proxy.ignore_hosts = string_list(gsettings_get("org.gnome.system.proxy", "ignore-hosts").value_or(""));
  }
  return proxy;
}

}  // namespace orx::platform::inet

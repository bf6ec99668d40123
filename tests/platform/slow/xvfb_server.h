// Test helper: an Xvfb server of the test's own on a free display number,
// stopped when the object goes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace orx::test {

class xvfb_server {
 public:
  // True when an Xvfb program is there to start.
  static bool installed() { return !program().empty(); }

  // Xvfb picks a free display number itself and writes it to a pipe once
  // it takes connections (so parallel tests never share a server);
  // display() is empty when it does not start within ten seconds.
  xvfb_server() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    std::string path = program(), fd = std::to_string(ends[1]);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::fcntl(ends[1], F_SETFD, 0);  // the server writes its number here
      ::execl(path.c_str(), path.c_str(), "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(ends[1]);
    std::string number;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
      pollfd p{ends[0], POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char c;
      if (::read(ends[0], &c, 1) != 1) break;  // the server ended
      if (c == '\n') {
        if (std::filesystem::exists("/tmp/.X11-unix/X" + number)) display_ = ":" + number;
        break;
      }
      number += c;
    }
    ::close(ends[0]);
    if (display_.empty()) stop();
  }
  ~xvfb_server() { stop(); }
  xvfb_server(const xvfb_server&) = delete;
  xvfb_server& operator=(const xvfb_server&) = delete;

  // ":N", or empty when no server runs.
  const std::string& display() const { return display_; }

 private:
  static std::string program() {
    for (const char* path : {"/usr/bin/Xvfb", "/usr/local/bin/Xvfb"})
      if (::access(path, X_OK) == 0) return path;
    return {};
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
    display_.clear();
  }

  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace orx::test

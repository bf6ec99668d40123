// Test helper: an Xvfb server of the test's own on a free display number,
// stopped when the object goes.
#pragma once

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

  // Tries display numbers until one starts; display() is empty on failure.
  xvfb_server() {
    for (int number = 90; number < 140 && display_.empty(); ++number) try_number(number);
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

  void try_number(int number) {
    std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
    std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
    if (std::filesystem::exists(socket) || std::filesystem::exists(lock)) return;
    std::string name = ":" + std::to_string(number);
    std::string path = program();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl(path.c_str(), path.c_str(), name.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (pid_ < 0) return;
    // Up to ten seconds for its socket; a server that ends lost the number.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      int status;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      if (std::filesystem::exists(socket)) {
        display_ = name;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop();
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

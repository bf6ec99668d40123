// Test helper: the loopback PAC file server (tests/fixtures/pac/serve_pac.py)
// over a folder of scripts; stopped when the object goes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "tests/support/temp_folder.h"

namespace pactest {

class pac_server {
 public:
  pac_server() {
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::string script = std::string(ORX_SOURCE_DIR) + "/tests/fixtures/pac/serve_pac.py";
    std::string dir = folder_.path().string();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      ::execl("/usr/bin/python3", "python3", script.c_str(), dir.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    stdin_ = to_child[1];
    stdout_ = from_child[0];
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd item{stdout_, POLLIN, 0};
      if (::poll(&item, 1, 200) <= 0) continue;
      char c;
      if (::read(stdout_, &c, 1) != 1) break;
      line += c;
    }
    if (line.rfind("PORT ", 0) != 0) throw std::runtime_error("PAC server did not start");
    port_ = std::stoi(line.substr(5));
  }
  ~pac_server() {
    ::close(stdin_);  // the server ends when its input closes
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      ::usleep(10000);
    }
    ::close(stdout_);
  }
  pac_server(const pac_server&) = delete;
  pac_server& operator=(const pac_server&) = delete;

  // Adds a script the server hands out as /name.
  void put(const std::string& name, const std::string& script) {
    orx::test::write_binary_file(folder_ / name, script);
  }
  void remove(const std::string& name) { std::filesystem::remove(folder_ / name); }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int port() const { return port_; }

 private:
  orx::test::temp_folder folder_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  int port_ = 0;
};

}  // namespace pactest

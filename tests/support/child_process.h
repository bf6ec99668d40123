// Test helper: runs this test executable again as a child process that
// executes one helper test (named DISABLED_..., so it runs only when asked),
// with extra environment variables; and what such tests wait for.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace orx::test {

class child_process {
 public:
  // test: "Suite.DISABLED_Name"; env: variables set for the child only.
  child_process(const std::string& test,
                const std::vector<std::pair<std::string, std::string>>& env) {
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<std::string> args{self, "--gtest_filter=" + test,
                                  "--gtest_also_run_disabled_tests", "--gtest_brief=1"};
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
      bool replaced = false;
      for (const auto& [name, value] : env) {
        replaced |= std::strncmp(*entry, (name + "=").c_str(), name.size() + 1) == 0;
      }
      if (!replaced) variables.emplace_back(*entry);
    }
    for (const auto& [name, value] : env) variables.push_back(name + "=" + value);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execve(self.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
  }
  ~child_process() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      wait();
    }
  }
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;

  bool started() const { return pid_ > 0; }
  // The raw wait status.
  int wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    return status;
  }
  // True when the child ended normally with exit code 0.
  bool succeeded() {
    int status = wait();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  void kill_hard() {
    ::kill(pid_, SIGKILL);
    wait();
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// Waits (bounded, generously) until a file exists and is not empty.
inline bool wait_for_file(const std::string& path, std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code error;
    if (std::filesystem::file_size(path, error) > 0 && !error) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

inline std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace orx::test

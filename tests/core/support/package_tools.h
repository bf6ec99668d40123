// Helpers for tests that drive the real tools (openssl, xz, python3) on
// files in a private temporary folder.
#pragma once

#include <filesystem>
#include <string>

namespace orx::test {

// A fresh folder under the system's temporary directory, removed with
// everything in it when the object goes.
class temp_folder {
 public:
  temp_folder();
  ~temp_folder();
  temp_folder(const temp_folder&) = delete;
  temp_folder& operator=(const temp_folder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

std::string read_binary_file(const std::string& path);
void write_binary_file(const std::string& path, const std::string& bytes);

// Runs a command line of our own making through /bin/sh; fails the test (and
// returns false) when it does not exit with 0.
bool run_tool(const std::string& command);
// Same, giving what the command wrote to standard output.
std::string tool_output(const std::string& command);

// Quotes one argument for /bin/sh.
std::string shell_quote(const std::string& text);

}  // namespace orx::test

/*
 * Runs shell commands for tests and moves bytes between them and files. A command's failure is
 * recorded in the current test rather than thrown, so the caller goes on with whatever result
 * there is.
 */
#include "tests/core/support/package_tools.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/wait.h>

namespace orx::test {

temp_folder::temp_folder() {
  // mkdtemp overwrites the X characters in place, so it needs a writable string that path_ can
  // then copy.
  std::string pattern = (std::filesystem::temp_directory_path() / "orx-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

temp_folder::~temp_folder() {
  std::error_code ignored;
  // The overload with an error code reports a failed removal without throwing out of the
  // destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::string read_binary_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_binary_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool run_tool(const std::string& command) {
  int status = std::system(command.c_str());
  // A command ended by a signal has no exit code and counts as failed, as does a shell that could
  // not be started (-1).
  bool ok = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  EXPECT_TRUE(ok) << "command failed: " << command;
  return ok;
}

std::string tool_output(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    ADD_FAILURE() << "popen failed: " << command;
    return output;
  }
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  // The exit status is known only here, after the loop has emptied the pipe.
  int status = pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "command failed: " << command;
  return output;
}

// Nothing is special between single quotes except the quote itself, so that one closes the string,
// adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

}  // namespace orx::test

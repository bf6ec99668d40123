// Test helpers that drive the real tools (openssl, xz, python3) through
// /bin/sh, and the quoting of what is handed to them.
#pragma once

#include <string>

namespace orx::test {

// Runs a command line of our own making; fails the test (and returns false)
// when it does not exit with 0.
bool run_tool(const std::string& command);
// Same, giving what the command wrote to standard output.
std::string tool_output(const std::string& command);

// Quotes one argument for /bin/sh.
std::string shell_quote(const std::string& text);
// A JSON string of the text (for the test relay's and proxies' scripts):
// control and non-ASCII bytes as \u escapes.
std::string json_quote(const std::string& text);

}  // namespace orx::test

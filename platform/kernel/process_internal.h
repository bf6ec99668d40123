// Starting programs for CreateProcessA and ShellExecuteA: Windows command
// lines become argument vectors, and programs run directly, never through a
// shell.
#pragma once

#include "win/base.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orx::platform {

// Splits a command line by the rules of the Windows C runtime: blanks and
// tabs separate arguments outside double quotes; 2n backslashes before a quote
// give n backslashes and the quote toggles quoting, 2n+1 give n and a literal
// quote; "" inside quotes is a literal quote; other backslashes are literal.
// The program name (first argument) ends at the next quote when it starts
// with one, and takes no backslash escapes.
std::vector<std::string> split_command_line(std::string_view command_line);

struct started_process {
  HANDLE process = nullptr;
  HANDLE thread = nullptr;
  DWORD process_id = 0;
};

// Starts `program` (a path when it has a separator, '\\' or '/', taken from
// this process's current directory when relative; else looked up in PATH,
// never in the current directory) with `arguments` (the first one included),
// in `directory` when given, with `environment` (zero-terminated
// "name=value" strings ending in an empty one) when given. On failure sets
// the last error and returns nothing.
std::optional<started_process> start_process(const std::string& program,
                                             const std::vector<std::string>& arguments,
                                             const char* directory, const char* environment);

}  // namespace orx::platform

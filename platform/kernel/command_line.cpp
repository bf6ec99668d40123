// GetCommandLineA and the argument store that main fills.
#include <windows.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace orx::platform {
namespace {

// Keeps a copy of the program's arguments and answers queries from it under one mutex. Storing
// fills arguments and secret in step, one entry per argument, and builds the command line at once
// with "" in place of each secret value. Secrets stay readable by index until
// orx_forget_secret_arguments() empties them.
struct argument_store {
  std::mutex mutex;
  std::vector<std::string> arguments;
  std::vector<bool> secret;
  std::string command_line;
};

// Never destroyed: threads may ask while the process ends.
argument_store& store() {
  static argument_store* instance = new argument_store;
  return *instance;
}

// The inverse of the Windows C runtime's split: an argument with blanks,
// tabs or quotes (or an empty one) is quoted, backslashes doubled before a
// quote, quotes escaped.
void append_quoted(std::string& line, const std::string& argument) {
  if (!line.empty()) line += ' ';
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) {
    line += argument;
    return;
  }
  line += '"';
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // The run before a quote is doubled and one more escapes the quote: a\"b has one backslash,
    // written as three.
    if (c == '"') backslashes = backslashes * 2 + 1;
    line.append(backslashes, '\\');
    backslashes = 0;
    line += c;
  }
  // Doubled so that a trailing backslash does not escape the closing quote.
  line.append(backslashes * 2, '\\');
  line += '"';
}

bool is_secret_option(const char* argument, const char* const* secret_options) {
  for (; secret_options && *secret_options; ++secret_options)
    if (std::strcmp(argument, *secret_options) == 0) return true;
  return false;
}

void wipe(std::string& text) {
  // volatile keeps the zeroing from being dropped as a dead store before clear().
  volatile char* bytes = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) bytes[i] = 0;
  text.clear();
}

}  // namespace
}  // namespace orx::platform

using namespace orx::platform;

void orx_store_program_arguments(int argc, char** argv, const char* const* secret_options) {
  argument_store& s = store();
  std::lock_guard guard(s.mutex);
  s.arguments.clear();
  s.secret.clear();
  s.command_line.clear();
  for (int i = 0; i < argc && argv[i]; ++i) {
    // A secret zeroed in the last round now reads as empty, so it does not pass for an option
    // itself.
    const bool secret = i > 0 && is_secret_option(argv[i - 1], secret_options);
    s.arguments.emplace_back(argv[i]);
    s.secret.push_back(secret);
    append_quoted(s.command_line, secret ? std::string() : s.arguments.back());
    if (secret) std::memset(argv[i], 0, std::strlen(argv[i]));
  }
}

int orx_program_argument_count() {
  argument_store& s = store();
  std::lock_guard guard(s.mutex);
  return static_cast<int>(s.arguments.size());
}

const char* orx_program_argument(int index) {
  argument_store& s = store();
  std::lock_guard guard(s.mutex);
  if (index < 0 || static_cast<std::size_t>(index) >= s.arguments.size()) return nullptr;
  // The pointer leads into the store: storing again or wiping this entry ends its use.
  return s.arguments[static_cast<std::size_t>(index)].c_str();
}

void orx_forget_secret_arguments() {
  argument_store& s = store();
  std::lock_guard guard(s.mutex);
  // Entries are emptied, not removed, so indexes and the count hold.
  for (std::size_t i = 0; i < s.arguments.size(); ++i)
    if (s.secret[i]) wipe(s.arguments[i]);
}

LPSTR WINAPI GetCommandLineA() {
  argument_store& s = store();
  std::lock_guard guard(s.mutex);
  return s.command_line.data();
}

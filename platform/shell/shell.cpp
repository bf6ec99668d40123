// ShellExecuteA: "open" of a URL or a document goes to xdg-open, "open" of a
// program starts it; nothing runs through a shell.
#include <windows.h>

#include "platform/kernel/process_internal.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>

namespace orx::platform {
namespace {

// Values below 33 are errors; any larger one means success.
HINSTANCE shell_result(INT_PTR value) { return reinterpret_cast<HINSTANCE>(value); }
constexpr INT_PTR shell_success = 42;

// "scheme:..." with a scheme of two or more characters (so that a drive
// letter is no scheme).
bool is_url(const std::string& text) {
  auto colon = text.find(':');
  if (colon == std::string::npos || colon < 2 || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  return std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon), [](unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.';
  });
}

INT_PTR shell_error_of_last_error() {
  switch (GetLastError()) {
    case ERROR_ACCESS_DENIED:
      return SE_ERR_ACCESSDENIED;
    case ERROR_NOT_ENOUGH_MEMORY:
      return SE_ERR_OOM;
    case ERROR_DIRECTORY:
    case ERROR_PATH_NOT_FOUND:
      return SE_ERR_PNF;
    default:
      return SE_ERR_FNF;
  }
}

INT_PTR run(const std::string& program, const std::vector<std::string>& arguments, const char* directory) {
  auto started = start_process(program, arguments, directory, nullptr);
  if (!started) return shell_error_of_last_error();
  CloseHandle(started->process);
  CloseHandle(started->thread);
  return shell_success;
}

// The parameters split like the arguments after a program name.
std::vector<std::string> parameter_list(const char* parameters) {
  if (!parameters || !*parameters) return {};
  std::vector<std::string> split = split_command_line(std::string("program ") + parameters);
  split.erase(split.begin());
  return split;
}

std::filesystem::path document_path(const std::string& file, const char* directory) {
  std::string native = file;
  std::replace(native.begin(), native.end(), '\\', '/');
  std::filesystem::path path(native);
  if (path.is_relative() && directory && *directory) {
    std::string base = directory;
    std::replace(base.begin(), base.end(), '\\', '/');
    path = std::filesystem::path(base) / path;
  }
  std::error_code error;
  auto absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute;
}

}  // namespace
}  // namespace orx::platform

using namespace orx::platform;

HINSTANCE WINAPI ShellExecuteA(HWND, LPCSTR operation, LPCSTR file, LPCSTR parameters, LPCSTR directory, INT) {
  if (!file || !*file) return shell_result(SE_ERR_FNF);
  std::string verb = operation ? operation : "";
  std::transform(verb.begin(), verb.end(), verb.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (!verb.empty() && verb != "open") return shell_result(SE_ERR_NOASSOC);

  std::string target = file;
  // The URL or document is one argument of the opener, whatever it contains.
  if (is_url(target)) return shell_result(run("xdg-open", {"xdg-open", target}, directory));

  std::filesystem::path path = document_path(target, directory);
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return shell_result(SE_ERR_FNF);
  if (std::filesystem::is_regular_file(path, error) && access(path.c_str(), X_OK) == 0) {
    std::vector<std::string> arguments{path.string()};
    for (auto& parameter : parameter_list(parameters)) arguments.push_back(std::move(parameter));
    return shell_result(run(path.string(), arguments, directory));
  }
  // An absolute path never reads as an option of the opener.
  return shell_result(run("xdg-open", {"xdg-open", path.string()}, directory));
}

#include "platform/kernel/runtime_dir.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace orx::platform {
namespace {

bool is_private_folder(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 077) == 0;
}

// Creates the folder 0700 when missing, then checks it: a folder someone
// else made in its place (or a link planted there) is refused.
bool ensure_private_folder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return is_private_folder(path);
}

}  // namespace

std::optional<std::string> user_runtime_directory() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg != nullptr && xdg[0] == '/' && is_private_folder(xdg)) {
    std::string folder = std::string(xdg) + "/orx";
    if (ensure_private_folder(folder)) return folder;
    return std::nullopt;
  }
  std::string folder = "/tmp/orx-" + std::to_string(geteuid());
  if (ensure_private_folder(folder)) return folder;
  return std::nullopt;
}

bool is_private_to_user(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return false;
  bool kind_ok = S_ISSOCK(info.st_mode) || S_ISREG(info.st_mode);
  return kind_ok && info.st_uid == geteuid() && (info.st_mode & 077) == 0;
}

}  // namespace orx::platform

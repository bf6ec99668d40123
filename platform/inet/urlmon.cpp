// urlmon's URLDownloadToFileA over the script downloader.
#include <urlmon.h>
#include <windows.h>

#include "platform/inet/script_download.h"
#include "platform/kernel/module_internal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// Creates the file new: never through a symbolic link, never over a file
// that is already there, readable by the user only.
bool write_new_file(const std::string& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    done += static_cast<size_t>(n);
  }
  bool ok = done == bytes.size() && ::close(fd) == 0;
  if (done != bytes.size()) ::close(fd);
  if (!ok) ::unlink(path.c_str());
  return ok;
}

}  // namespace

HRESULT WINAPI URLDownloadToFileA(LPUNKNOWN, LPCSTR url, LPCSTR file, DWORD, LPBINDSTATUSCALLBACK) {
  if (!url || !file || !*file) return E_INVALIDARG;
  std::optional<std::string> script = orx::platform::inet::download_script(url);
  if (!script) return INET_E_DOWNLOAD_FAILURE;
  std::string path(file);
  std::replace(path.begin(), path.end(), '\\', '/');
  return write_new_file(path, *script) ? S_OK : INET_E_DOWNLOAD_FAILURE;
}

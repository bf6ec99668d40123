// MoveFileA: a rename that never replaces what is already there.
#include <windows.h>

#include "platform/kernel/files_internal.h"

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

using namespace orx::platform;

BOOL WINAPI MoveFileA(LPCSTR existing, LPCSTR target) {
  if (!existing || !target || !*existing || !*target) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  const std::string from = native_path(existing), to = native_path(target);
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return TRUE;
  int error = errno;
  // Folders whose file system cannot refuse to replace: a hard link refuses
  // an existing target just as well.
  if (error == EINVAL || error == ENOSYS) {
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      return TRUE;
    }
    error = errno;
  }
  SetLastError(error == EEXIST ? ERROR_ALREADY_EXISTS : win32_error_from_errno(error));
  return FALSE;
}

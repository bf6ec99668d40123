// KERNEL32 files, mappings, folders and path names on POSIX calls.

#include "platform/kernel/files_internal.h"
#include "platform/kernel/handle_table.h"
#include "platform/kernel/module_internal.h"

#include <windows.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

// POSIX leaves it to the program to declare this variable; environment_value walks it.
extern char** environ;

using orx::platform::kernel_object;

namespace orx::platform {

// Turns the errno of a failed POSIX call into the nearest Win32 code, with ERROR_GEN_FAILURE for
// values not listed. ENOENT becomes ERROR_FILE_NOT_FOUND because no path is known here; callers
// that have one use path_error, which can tell a missing folder from a missing file.
DWORD win32_error_from_errno(int error) {
  switch (error) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EBUSY:
      return ERROR_BUSY;
    case EWOULDBLOCK:
      return ERROR_SHARING_VIOLATION;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case ELOOP:
      return ERROR_CANT_RESOLVE_FILENAME;
    case EFBIG:
      return ERROR_FILE_TOO_LARGE;
    default:
      return ERROR_GEN_FAILURE;
  }
}

// Swaps separators and nothing else, so logs\today.txt becomes logs/today.txt. Relative names stay
// relative and ".." is left for the kernel to resolve; full_path is the one that makes a name
// absolute.
std::string native_path(std::string_view path) {
  std::string native(path);
  for (char& c : native) {
    if (c == '\\') c = '/';
  }
  return native;
}

}  // namespace orx::platform

namespace {

using orx::platform::native_path;
using orx::platform::win32_error_from_errno;

// Offsets of views must be multiples of this. It is also a multiple of the usual page sizes of 4,
// 16 and 64 KiB, which mmap needs for its own offset.
constexpr uint64_t allocation_granularity = 65536;

// Sets the last error and returns FALSE, so that a BOOL function can do both in its return
// statement.
BOOL fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// ENOENT names the file when its folder exists, else the path.
DWORD missing_error(const std::string& path) {
  size_t slash = path.find_last_of('/');
  // With no slash the folder is the current one, and with the only slash in front it is the root,
  // so just the last name can be absent.
  if (slash == std::string::npos || slash == 0) return ERROR_FILE_NOT_FOUND;
  struct stat parent {};
  return ::stat(path.substr(0, slash).c_str(), &parent) == 0 && S_ISDIR(parent.st_mode)
             ? ERROR_FILE_NOT_FOUND
             : ERROR_PATH_NOT_FOUND;
}

// Must get errno as the failed call left it, since the stat in missing_error may change it.
DWORD path_error(int error, const std::string& path) {
  return error == ENOENT ? missing_error(path) : win32_error_from_errno(error);
}

std::string current_directory() {
  std::vector<char> buffer(4096);
  // getcwd reports ERANGE when the buffer is too small, so the buffer doubles until the name fits.
  // Any other error gives an empty string, which GetCurrentDirectoryA takes as failure.
  while (!::getcwd(buffer.data(), buffer.size())) {
    if (errno != ERANGE) return {};
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

// An absolute native path with "." and ".." resolved and repeated
// separators folded; a trailing separator stays.
std::string full_path(std::string_view name) {
  std::string path = native_path(name);
  if (path.empty() || path[0] != '/') path = current_directory() + "/" + path;
  // Noted before splitting, because the split drops empty parts and with them the final separator.
  // A lone "/" is excluded by the size check.
  bool trailing = path.size() > 1 && path.back() == '/';
  std::vector<std::string> parts;
  size_t start = 0;
  while (start < path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(std::move(part));
  }
  std::string result;
  for (const std::string& part : parts) result += "/" + part;
  // An empty result is the root itself, which still needs its slash. The single condition keeps a
  // path such as "//" from getting two.
  if (result.empty() || trailing) result += "/";
  return result;
}

// Copies text into a caller's buffer by the usual rule: the length without
// the terminating zero when it fits, else the size needed with it.
DWORD copy_out(const std::string& text, LPSTR buffer, DWORD size) {
  // For "/tmp/" a size of 6 copies and returns 5, while a size of 5 copies nothing and returns 6.
  // A result below size therefore means success, and a null buffer can be used to ask for the
  // size.
  if (text.size() + 1 > size || !buffer) return static_cast<DWORD>(text.size() + 1);
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<DWORD>(text.size());
}

// Device and inode together identify a file; the inode number alone may repeat on another device.
bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Owns the descriptor and, through it, the flock taken in CreateFileA. Handles and mappings share
// the object, so the descriptor is closed and the lock dropped when the last of them goes, not
// necessarily when the file handle is closed.
class file_object : public kernel_object {
 public:
  file_object(int fd, std::string path, DWORD access, bool delete_on_close)
      : fd(fd), path(std::move(path)), access(access), delete_on_close_(delete_on_close) {}
  ~file_object() override {
    if (delete_on_close_) {
      // Only our own file: another may have taken the name meanwhile.
      struct stat named {}, held {};
      // stat looks at what the name means now and fstat at what this object has open. The name is
      // removed while the descriptor, and so the lock, is still held; an opener that gets its lock
      // afterwards finds the name gone or changed and tries again in CreateFileA.
      if (::stat(path.c_str(), &named) == 0 && ::fstat(fd, &held) == 0 && same_file(named, held)) {
        ::unlink(path.c_str());
      }
    }
    ::close(fd);
  }
  file_object(const file_object&) = delete;
  file_object& operator=(const file_object&) = delete;

  const int fd;
  const std::string path;
  const DWORD access;

 private:
  const bool delete_on_close_;
};

// Size and protection are fixed when the mapping is created, and MapViewOfFile checks each view
// against them. Holding the file keeps its descriptor open for later views even after the file
// handle has been closed.
class mapping_object : public kernel_object {
 public:
  mapping_object(std::shared_ptr<file_object> file, uint64_t size, bool writable, bool copy)
      : file(std::move(file)), size(size), writable(writable), copy_on_write(copy) {}
  const std::shared_ptr<file_object> file;
  const uint64_t size;
  const bool writable;
  const bool copy_on_write;
};

// Mapped views by address; each keeps its mapping (and file) alive.
class view_table {
 public:
  static view_table& instance() {
    static view_table table;
    return table;
  }
  void add(void* address, size_t length, std::shared_ptr<mapping_object> mapping) {
    std::lock_guard guard(mutex_);
    views_[address] = {length, std::move(mapping)};
  }
  // The length of the view at address, taken out of the table, or 0.
  size_t take(const void* address) {
    // Lookup and removal happen under one lock, so of two threads that unmap the same address only
    // one gets the length.
    std::lock_guard guard(mutex_);
    auto it = views_.find(address);
    // 0 can stand for "no such view" because mmap refuses a length of 0, so no stored view has it.
    if (it == views_.end()) return 0;
    size_t length = it->second.length;
    views_.erase(it);
    return length;
  }

 private:
  struct view {
    size_t length;
    std::shared_ptr<mapping_object> mapping;
  };
  std::mutex mutex_;
  std::map<const void*, view> views_;
};

std::shared_ptr<file_object> file_of(HANDLE handle) {
  return orx::platform::object_of<file_object>(handle);
}

// Opens (and, by the creation mode, creates) the file; created tells whether
// it is new. Returns -1 with errno on failure.
int open_for(const std::string& path, int access_flags, DWORD creation, bool* created) {
  *created = false;
  // O_CLOEXEC keeps the descriptor from being inherited by a program started with exec.
  const int base = access_flags | O_CLOEXEC;
  bool may_create = creation == CREATE_NEW || creation == CREATE_ALWAYS || creation == OPEN_ALWAYS;
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (may_create) {
      // O_EXCL makes creation and the test for an existing file one step. That is how created can
      // be exact: without it, an open that succeeds would not show whether the file was new.
      int fd = ::open(path.c_str(), base | O_CREAT | O_EXCL, 0666);
      if (fd >= 0) {
        *created = true;
        return fd;
      }
      // An existing file is the expected outcome for CREATE_ALWAYS and OPEN_ALWAYS, which go on to
      // the plain open. CREATE_NEW must fail on it, and other errors end the call for all modes.
      if (errno != EEXIST || creation == CREATE_NEW) return -1;
    }
    int fd = ::open(path.c_str(), base);
    // OPEN_EXISTING and TRUNCATE_EXISTING leave here on the first round, found or not. Truncation
    // is left to CreateFileA, which does it only once it holds the lock.
    if (fd >= 0 || errno != ENOENT || !may_create) return fd;
    // Removed between the two opens: try again.
  }
  // Eight rounds without a stable answer: the name existed for the first open and was gone for the
  // second each time.
  errno = EBUSY;
  return -1;
}

}  // namespace

// Maps share modes onto flock. The order is open, check the type, lock, confirm that the name
// still leads to the same file, and only then truncate, so a call refused for sharing never alters
// the contents of a file that was already there.
HANDLE WINAPI CreateFileA(LPCSTR name, DWORD access, DWORD share_mode, LPSECURITY_ATTRIBUTES,
                          DWORD creation, DWORD flags, HANDLE) {
  // The creation modes are consecutive from CREATE_NEW to TRUNCATE_EXISTING, so a range check
  // covers them.
  if (!name || !*name || creation < CREATE_NEW || creation > TRUNCATE_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  bool reads = access & (GENERIC_READ | GENERIC_ALL);
  bool writes = access & (GENERIC_WRITE | GENERIC_ALL);
  if (creation == TRUNCATE_EXISTING && !writes) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // An access with neither read nor write rights is opened read-only, since POSIX open needs some
  // mode.
  int access_flags = reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
  // The absolute path is kept in the file object, so a later SetCurrentDirectoryA cannot turn its
  // delete-on-close to another file.
  std::string path = full_path(name);
  // Share mode 0 takes the exclusive lock and any other value a shared one, so sharing openers
  // coexist and a non-sharing one excludes them all. flock belongs to the open file, so two opens
  // within this process conflict as well. LOCK_NB makes a conflict fail at once instead of
  // waiting.
  int lock_mode = (share_mode == 0 ? LOCK_EX : LOCK_SH) | LOCK_NB;

  // A holder with delete-on-close may unlink the name between our open and
  // our lock; then the lock is on a dead file and we open again.
  for (int attempt = 0; attempt < 8; ++attempt) {
    bool created = false;
    int fd = open_for(path, access_flags, creation, &created);
    if (fd < 0) {
      SetLastError(path_error(errno, path));
      return INVALID_HANDLE_VALUE;
    }
    struct stat held {};
    // open accepts a directory for reading, so directories have to be turned away here.
    if (::fstat(fd, &held) != 0 || S_ISDIR(held.st_mode)) {
      ::close(fd);
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    while (::flock(fd, lock_mode) != 0) {
      if (errno == EINTR) continue;
      // Saved first because close may overwrite errno.
      int error = errno;
      ::close(fd);
      SetLastError(error == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : win32_error_from_errno(error));
      return INVALID_HANDLE_VALUE;
    }
    struct stat named {};
    // The lock belongs to the file, not to the name. If the name is gone or leads elsewhere, this
    // descriptor holds a file that nobody else can find by that name, and the whole open is
    // repeated.
    if (::stat(path.c_str(), &named) != 0 || !same_file(named, held)) {
      ::close(fd);
      continue;
    }
    if (!created && (creation == CREATE_ALWAYS || creation == TRUNCATE_EXISTING) &&
        ::ftruncate(fd, 0) != 0) {
      int error = errno;
      ::close(fd);
      SetLastError(win32_error_from_errno(error));
      return INVALID_HANDLE_VALUE;
    }
    auto file = std::make_shared<file_object>(fd, path, access,
                                              (flags & FILE_FLAG_DELETE_ON_CLOSE) != 0);
    HANDLE handle = orx::platform::add_handle<HANDLE>(std::move(file));
    bool reports_existing = creation == CREATE_ALWAYS || creation == OPEN_ALWAYS;
    // ERROR_ALREADY_EXISTS accompanies a valid handle here: it tells callers of CREATE_ALWAYS and
    // OPEN_ALWAYS that the file was there before. Otherwise the value is reset, so an older error
    // is not mistaken for this one.
    SetLastError(reports_existing && !created ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
  }
  SetLastError(ERROR_SHARING_VIOLATION);
  return INVALID_HANDLE_VALUE;
}

// Repeats read until the request is met or the file ends, because a single read may return less
// than asked. Reaching the end is a success with a smaller count, possibly 0.
BOOL WINAPI ReadFile(HANDLE handle, LPVOID buffer, DWORD to_read, LPDWORD read,
                     LPOVERLAPPED overlapped) {
  if (read) *read = 0;
  if (overlapped || (!buffer && to_read)) return fail(ERROR_INVALID_PARAMETER);
  auto file = file_of(handle);
  if (!file) return fail(ERROR_INVALID_HANDLE);
  DWORD done = 0;
  auto* bytes = static_cast<char*>(buffer);
  while (done < to_read) {
    ssize_t got = ::read(file->fd, bytes + done, to_read - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (read) *read = done;
      // The file object keeps its descriptor open, so EBADF means that it was not opened for
      // reading. The bytes read before the error have already been reported through read.
      return fail(errno == EBADF ? ERROR_ACCESS_DENIED : win32_error_from_errno(errno));
    }
    if (got == 0) break;
    done += static_cast<DWORD>(got);
  }
  if (read) *read = done;
  return TRUE;
}

BOOL WINAPI WriteFile(HANDLE handle, LPCVOID buffer, DWORD to_write, LPDWORD written,
                      LPOVERLAPPED overlapped) {
  if (written) *written = 0;
  if (overlapped || (!buffer && to_write)) return fail(ERROR_INVALID_PARAMETER);
  auto file = file_of(handle);
  if (!file) return fail(ERROR_INVALID_HANDLE);
  DWORD done = 0;
  const auto* bytes = static_cast<const char*>(buffer);
  while (done < to_write) {
    // write may take only part of the data, so the next round continues at the first byte not yet
    // written.
    ssize_t put = ::write(file->fd, bytes + done, to_write - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      if (written) *written = done;
      return fail(errno == EBADF ? ERROR_ACCESS_DENIED : win32_error_from_errno(errno));
    }
    done += static_cast<DWORD>(put);
  }
  if (written) *written = done;
  return TRUE;
}

DWORD WINAPI SetFilePointer(HANDLE handle, LONG distance, PLONG distance_high, DWORD method) {
  auto file = file_of(handle);
  if (!file) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_SET_FILE_POINTER;
  }
  // With a high part, the two halves form one signed 64-bit value and the low half must not be
  // sign-extended: high 0 and low -1 mean 4294967295, high -1 and low -1 mean -1. Without a high
  // part, distance itself is signed, so -1 moves back one byte.
  int64_t offset = distance_high ? static_cast<int64_t>((static_cast<uint64_t>(
                                                             static_cast<uint32_t>(*distance_high))
                                                         << 32) |
                                                        static_cast<uint32_t>(distance))
                                 : static_cast<int64_t>(distance);
  int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR
               : method == FILE_END ? SEEK_END : -1;
  if (whence < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  off_t at = ::lseek(file->fd, static_cast<off_t>(offset), whence);
  if (at < 0) {
    // whence has been checked already, so EINVAL here points to a position before the start of the
    // file.
    SetLastError(errno == EINVAL ? ERROR_NEGATIVE_SEEK : win32_error_from_errno(errno));
    return INVALID_SET_FILE_POINTER;
  }
  auto position = static_cast<uint64_t>(at);
  if (distance_high) *distance_high = static_cast<LONG>(position >> 32);
  // Position 4294967295 has the low half 0xFFFFFFFF, the same value as INVALID_SET_FILE_POINTER.
  // Clearing the last error is what lets the caller tell the two apart.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(position);
}

BOOL WINAPI SetEndOfFile(HANDLE handle) {
  auto file = file_of(handle);
  if (!file) return fail(ERROR_INVALID_HANDLE);
  // A seek by 0 from the current place only reports the position. ftruncate then cuts the file
  // there, or extends it with zeros when the position lies past the end.
  off_t at = ::lseek(file->fd, 0, SEEK_CUR);
  if (at < 0 || ::ftruncate(file->fd, at) != 0) return fail(win32_error_from_errno(errno));
  return TRUE;
}

DWORD WINAPI GetFileSize(HANDLE handle, LPDWORD size_high) {
  auto file = file_of(handle);
  struct stat info {};
  if (!file || ::fstat(file->fd, &info) != 0) {
    SetLastError(file ? win32_error_from_errno(errno) : ERROR_INVALID_HANDLE);
    return INVALID_FILE_SIZE;
  }
  auto size = static_cast<uint64_t>(info.st_size);
  if (size_high) *size_high = static_cast<DWORD>(size >> 32);
  // As in SetFilePointer, a valid low half can equal the failure value, so success has to be
  // marked in the last error.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(size);
}

BOOL WINAPI FlushFileBuffers(HANDLE handle) {
  auto file = file_of(handle);
  if (!file) return fail(ERROR_INVALID_HANDLE);
  return ::fsync(file->fd) == 0 ? TRUE : fail(win32_error_from_errno(errno));
}

HANDLE WINAPI CreateFileMappingA(HANDLE handle, LPSECURITY_ATTRIBUTES, DWORD protect,
                                 DWORD size_high, DWORD size_low, LPCSTR name) {
  if (name) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  auto file = file_of(handle);
  if (!file) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Only the low byte holds the page protection; section flags sit above it. PAGE_READWRITE with
  // SEC_COMMIT is 0x8000004, and the mask leaves 0x04.
  bool writable = (protect & 0xFF) == PAGE_READWRITE;
  bool copy = (protect & 0xFF) == PAGE_WRITECOPY;
  if (!writable && !copy && (protect & 0xFF) != PAGE_READONLY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool file_reads = file->access & (GENERIC_READ | GENERIC_ALL);
  bool file_writes = file->access & (GENERIC_WRITE | GENERIC_ALL);
  // mmap needs a descriptor open for reading whatever the protection, and one open for writing too
  // when writes are shared. Checking here makes the error appear at creation rather than at the
  // first view.
  if (!file_reads || (writable && !file_writes)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  struct stat info {};
  if (::fstat(file->fd, &info) != 0) {
    SetLastError(win32_error_from_errno(errno));
    return nullptr;
  }
  uint64_t file_size = static_cast<uint64_t>(info.st_size);
  uint64_t size = (static_cast<uint64_t>(size_high) << 32) | size_low;
  // A size of 0 means the file's present size. An empty file then has nothing to map and is
  // refused.
  if (size == 0) {
    if (file_size == 0) {
      SetLastError(ERROR_FILE_INVALID);
      return nullptr;
    }
    size = file_size;
  }
  // Touching pages beyond the end of a mapped file raises SIGBUS, so the file is grown to the full
  // size first. Only a writable mapping may change the file that way.
  if (size > file_size) {
    if (!writable) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    if (::ftruncate(file->fd, static_cast<off_t>(size)) != 0) {
      SetLastError(win32_error_from_errno(errno));
      return nullptr;
    }
  }
  // The mapping takes over this function's reference to the file, so the caller may close the file
  // handle and keep using the mapping.
  auto mapping = std::make_shared<mapping_object>(std::move(file), size, writable, copy);
  HANDLE result = orx::platform::add_handle<HANDLE>(std::move(mapping));
  SetLastError(ERROR_SUCCESS);
  return result;
}

LPVOID WINAPI MapViewOfFile(HANDLE handle, DWORD access, DWORD offset_high, DWORD offset_low,
                            SIZE_T bytes) {
  auto mapping = orx::platform::object_of<mapping_object>(handle);
  if (!mapping) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // FILE_MAP_ALL_ACCESS carries the copy bit too; only the copy right alone
  // asks for a private view.
  bool copy = access == FILE_MAP_COPY;
  bool write = (access & FILE_MAP_WRITE) != 0;
  if (write && !mapping->writable) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  uint64_t offset = (static_cast<uint64_t>(offset_high) << 32) | offset_low;
  if (offset % allocation_granularity != 0) {
    SetLastError(ERROR_MAPPED_ALIGNMENT);
    return nullptr;
  }
  // The offset is tested first so that the subtraction cannot wrap, and bytes is compared with the
  // remainder instead of being added to the offset, which could overflow. With size 100000 and
  // offset 65536, 34464 bytes remain; a request for 0 bytes maps exactly those.
  if (offset >= mapping->size || bytes > mapping->size - offset) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  size_t length = bytes ? bytes : static_cast<size_t>(mapping->size - offset);
  int protection = write || copy || mapping->copy_on_write ? PROT_READ | PROT_WRITE : PROT_READ;
  // MAP_PRIVATE keeps changes in this process's own pages, which is why a copy view can be
  // writable although the file was opened only for reading.
  int sharing = copy || mapping->copy_on_write ? MAP_PRIVATE : MAP_SHARED;
  void* address = ::mmap(nullptr, length, protection, sharing, mapping->file->fd,
                         static_cast<off_t>(offset));
  if (address == MAP_FAILED) {
    SetLastError(win32_error_from_errno(errno));
    return nullptr;
  }
  // The table's reference keeps the mapping and its file alive, so both handles may be closed
  // while the view is in use.
  view_table::instance().add(address, length, std::move(mapping));
  return address;
}

BOOL WINAPI UnmapViewOfFile(LPCVOID address) {
  // The entry is taken out before munmap. Once the range is unmapped, another thread's mmap may
  // get the same address, and a later removal could hit that thread's new entry.
  size_t length = view_table::instance().take(address);
  if (!length) return fail(ERROR_INVALID_ADDRESS);
  ::munmap(const_cast<void*>(address), length);
  return TRUE;
}

BOOL WINAPI CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES) {
  if (!path || !*path) return fail(ERROR_PATH_NOT_FOUND);
  std::string native = native_path(path);
  if (::mkdir(native.c_str(), 0777) == 0) return TRUE;
  // Handled apart from the common table, which would give ERROR_FILE_EXISTS. ENOENT is special
  // below too: for mkdir it means that a parent folder is absent.
  if (errno == EEXIST) return fail(ERROR_ALREADY_EXISTS);
  return fail(errno == ENOENT ? ERROR_PATH_NOT_FOUND : win32_error_from_errno(errno));
}

BOOL WINAPI RemoveDirectoryA(LPCSTR path) {
  if (!path || !*path) return fail(ERROR_PATH_NOT_FOUND);
  std::string native = native_path(path);
  if (::rmdir(native.c_str()) == 0) return TRUE;
  // POSIX allows either value for a directory that still has entries.
  if (errno == EEXIST || errno == ENOTEMPTY) return fail(ERROR_DIR_NOT_EMPTY);
  if (errno == ENOTDIR) {
    struct stat info {};
    // ENOTDIR has two causes. If stat finds the name, it is itself not a directory; if not, a file
    // stands where a parent folder should be, and path_error reports the path.
    if (::stat(native.c_str(), &info) == 0) return fail(ERROR_DIRECTORY);
  }
  return fail(path_error(errno, native));
}

BOOL WINAPI DeleteFileA(LPCSTR path) {
  if (!path || !*path) return fail(ERROR_PATH_NOT_FOUND);
  std::string native = native_path(path);
  // unlink removes the name at once even while handles are open; they go on with the nameless
  // file, and CreateFileA's check of the name notices the change.
  if (::unlink(native.c_str()) == 0) return TRUE;
  return fail(path_error(errno, native));
}

DWORD WINAPI GetFileAttributesA(LPCSTR path) {
  struct stat info {};
  std::string native = native_path(path ? path : "");
  if (native.empty() || ::stat(native.c_str(), &info) != 0) {
    SetLastError(native.empty() ? ERROR_FILE_NOT_FOUND : path_error(errno, native));
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD attributes = S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : 0;
  // Judged by the owner's write bit alone, not by whether this process could write. A directory
  // with mode 0555 gets both the directory and the read-only attribute.
  if (!(info.st_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
  // FILE_ATTRIBUTE_NORMAL stands for "no other attribute" and so is returned only by itself.
  return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

DWORD WINAPI GetCurrentDirectoryA(DWORD size, LPSTR buffer) {
  std::string current = current_directory();
  if (current.empty()) {
    SetLastError(win32_error_from_errno(errno));
    return 0;
  }
  return copy_out(current, buffer, size);
}

BOOL WINAPI SetCurrentDirectoryA(LPCSTR path) {
  if (!path || !*path) return fail(ERROR_INVALID_PARAMETER);
  std::string native = native_path(path);
  // The current directory belongs to the whole process, so this changes how relative names resolve
  // on every thread.
  if (::chdir(native.c_str()) == 0) return TRUE;
  return fail(errno == ENOTDIR ? ERROR_DIRECTORY : path_error(errno, native));
}

DWORD WINAPI GetFullPathNameA(LPCSTR name, DWORD size, LPSTR buffer, LPSTR* file_part) {
  if (file_part) *file_part = nullptr;
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  std::string full = full_path(name);
  DWORD result = copy_out(full, buffer, size);
  // copy_out returns exactly the length only when it has copied; otherwise it returns at least one
  // more. So file_part never points into a buffer that was not filled. For "/tmp/a.txt" it is
  // buffer + 5, and it stays null for a path ending in a slash.
  if (result == full.size() && file_part && full.back() != '/') {
    *file_part = buffer + full.find_last_of('/') + 1;
  }
  return result;
}

DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
  std::string path;
  if (!module) {
    std::vector<char> target(4096);
    ssize_t got = ::readlink("/proc/self/exe", target.data(), target.size());
    // readlink adds no terminating zero and cuts silently, so a result that fills the whole buffer
    // may be incomplete and is treated as too long.
    if (got <= 0 || static_cast<size_t>(got) >= target.size()) {
      SetLastError(got <= 0 ? win32_error_from_errno(errno) : ERROR_FILENAME_EXCED_RANGE);
      return 0;
    }
    path.assign(target.data(), static_cast<size_t>(got));
  } else {
    auto known = orx::platform::module_file_path(module);
    if (!known) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
    path = *known;
  }
  if (!buffer || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Unlike copy_out, a short buffer gets a cut text with its zero, and the result is size: a path
  // of 20 characters with size 10 stores 9 and returns 10. size is at least 1 here, so size - 1
  // cannot wrap.
  if (path.size() + 1 > size) {
    std::memcpy(buffer, path.data(), size - 1);
    buffer[size - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(path.size());
}

namespace {

// A variable's value, the name matched exactly, else without regard to case
// (as Windows names are).
const char* environment_value(const std::string& name) {
  if (const char* exact = std::getenv(name.c_str())) return exact;
  for (char** entry = environ; entry && *entry; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    // The lengths must agree before the comparison, or PATH would match an entry such as PATHEXT=.
    // The result points into the environment itself and is valid only until that entry changes.
    if (equals && static_cast<size_t>(equals - *entry) == name.size() &&
        ::strncasecmp(*entry, name.c_str(), name.size()) == 0) {
      return equals + 1;
    }
  }
  return nullptr;
}

}  // namespace

// Copies plain text and replaces %NAME% by its value in one pass from left to right. Inserted
// values go straight to the output and are not scanned again, so a '%' inside a value stays as it
// is.
DWORD WINAPI ExpandEnvironmentStringsA(LPCSTR source, LPSTR destination, DWORD size) {
  if (!source) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string_view text(source);
  std::string expanded;
  size_t at = 0;
  while (at < text.size()) {
    size_t open = text.find('%', at);
    // When no '%' is left, close takes over npos, so the one test below covers both a text without
    // '%' and one without a partner.
    size_t close = open == std::string_view::npos ? open : text.find('%', open + 1);
    if (close == std::string_view::npos) {
      expanded.append(text.substr(at));
      break;
    }
    expanded.append(text.substr(at, open - at));
    std::string name(text.substr(open + 1, close - open - 1));
    const char* value = name.empty() ? nullptr : environment_value(name);
    if (value) {
      expanded += value;
      at = close + 1;
    } else {
      // Unknown: the first '%' stays and the second may open a name.
      expanded += '%';
      // Only the first '%' is consumed. With HOME set to /root and NONE unset, "%NONE%HOME%" first
      // gives "%", then "NONE", then takes %HOME% as a name, for "%NONE/root". An empty name goes
      // the same way, so "%%" stays "%%".
      at = open + 1;
    }
  }
  // The size includes the terminating zero and is returned whether or not the text was copied; a
  // result larger than size tells the caller that nothing was written.
  DWORD needed = static_cast<DWORD>(expanded.size() + 1);
  if (destination && size >= needed) std::memcpy(destination, expanded.c_str(), needed);
  return needed;
}

DWORD WINAPI GetTempPathA(DWORD size, LPSTR buffer) {
  const char* tmp = std::getenv("TMPDIR");
  // A relative or empty TMPDIR is passed over for /tmp. Path is therefore never empty, which
  // back() below requires.
  std::string path = tmp && tmp[0] == '/' ? tmp : "/tmp";
  if (path.back() != '/') path += '/';
  return copy_out(path, buffer, size);
}

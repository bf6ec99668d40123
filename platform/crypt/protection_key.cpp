/*
 * Finds, creates and reads the key file that sealing and opening blobs depend on. load opens the
 * path and, only when nothing is there and the caller allows it, has a random key written and
 * opens the path again. The owner, mode and size checks therefore cover a newly made file as well
 * as an old one, and bytes are read only once they pass. Failures leave a Win32 last error, which
 * CryptProtectData passes on without setting its own.
 */
#include "platform/crypt/protection_key.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstdlib>

#include "platform/kernel/files_internal.h"
#include "platform/kernel/unique_fd.h"
#include "platform/kernel/user_folders.h"

namespace orx::platform::crypt {

namespace {

constexpr const char* key_file_name = "data-protection.key";

// write may take less than asked: if 20 of 32 bytes go out, the next round sends the remaining 12.
bool write_all(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

void fail_with_errno() { SetLastError(win32_error_from_errno(errno)); }

// A new key appears whole or not at all: written to a private temporary file,
// then linked to its name, which fails when another process was first.
bool create_key_file(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0 && !make_private_folders(path.substr(0, slash))) {
    fail_with_errno();
    return false;
  }
  std::array<uint8_t, protection_key_size> key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
    SetLastError(ERROR_GEN_FAILURE);
    return false;
  }
  uint8_t suffix[8];
  if (RAND_bytes(suffix, sizeof suffix) != 1) {
    OPENSSL_cleanse(key.data(), key.size());
    SetLastError(ERROR_GEN_FAILURE);
    return false;
  }
  std::string temporary = path + ".new-";
  // Only the low four bits of each byte count, so 0x3C adds 'c' and eight bytes give eight digits.
  for (const uint8_t b : suffix) temporary += "0123456789abcdef"[b & 0xF];
  bool ok = false;
  {
    unique_fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    // Synced before the link below, so that the final name does not appear ahead of the key's
    // bytes.
    if (fd) ok = write_all(fd.get(), key.data(), key.size()) && ::fsync(fd.get()) == 0;
    if (!ok) fail_with_errno();
  }
  OPENSSL_cleanse(key.data(), key.size());
  // EEXIST counts as success: the other process's key stands, this one goes with the temporary
  // file, and load reads the winner's.
  if (ok && ::link(temporary.c_str(), path.c_str()) != 0 && errno != EEXIST) {
    fail_with_errno();
    ok = false;
  }
  ::unlink(temporary.c_str());
  return ok;
}

}  // namespace

protection_key::~protection_key() { OPENSSL_cleanse(key_.data(), key_.size()); }

std::string protection_key_path() {
  if (const char* file = std::getenv("ORX_DATA_PROTECTION_KEY"); file && *file) return file;
  return user_config_dir() + "/orx/" + key_file_name;
}

bool protection_key::load(bool create) {
  const std::string path = protection_key_path();
  unique_fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd && errno == ENOENT && create) {
    if (!create_key_file(path)) return false;
    fd = unique_fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (!fd) {
    fail_with_errno();
    return false;
  }
  struct stat info {};
  // Asked of the open descriptor, not the path, so the file checked is the file read.
  if (::fstat(fd.get(), &info) != 0) {
    fail_with_errno();
    return false;
  }
  // Someone else's file, or one others may read or replace, is no key of ours.
  if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  if (info.st_size != static_cast<off_t>(protection_key_size)) {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  size_t got = 0;
  while (got < key_.size()) {
    const ssize_t n = ::read(fd.get(), key_.data() + got, key_.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      OPENSSL_cleanse(key_.data(), key_.size());
      SetLastError(ERROR_INVALID_DATA);
      return false;
    }
    got += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace orx::platform::crypt

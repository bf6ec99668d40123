/*
 * Wraps Win32, C stdio and OpenSSL calls as small functions and owning classes. The path functions
 * share sized_text for results of unknown length and raise_at for failures. open_url_in_browser
 * checks the URL first, then tries the command that registry_query_string reads and
 * browser_command fills in, and falls back to the shell. In mmap, mmap_open turns flags into Win32
 * values and _mmap_open does the work, storing each handle in one record as soon as it exists so
 * that a throw releases it.
 */
#include "vora-rpt/core/vora-file.h"

#include "vora-rpt/core/kstd-text.h"
#include "vora-rpt/core/vora-exception.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <vector>

namespace vora {

namespace {

constexpr int show_normal = 1;  // SW_SHOWNORMAL

[[noreturn]] void raise_at(const char* file, int line, const char* where) {
  throw exception(where, 20005, nullptr, file, line, where);
}
// A macro rather than a plain call, so that __FILE__ and __LINE__ name the place of the failure
// and not this helper.
#define VORA_FILE_RAISE(where) raise_at(__FILE__, __LINE__, where)

// Fetches a text from a call that reports the size it needs (with the zero)
// when the buffer is too small, and 0 on failure.
template <class Call>
bool sized_text(Call call, std::string& out) {
  // If the text needs 300 bytes with its zero, the first call returns 300, the buffer grows to
  // that, and the second returns 299, which is below the size and so counts as success. Another
  // thread may change the current folder between calls, hence the loop. out is written only on
  // success.
  std::vector<char> buffer(MAX_PATH);
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD got = call(static_cast<DWORD>(buffer.size()), buffer.data());
    if (got == 0) return false;
    if (got < buffer.size()) {
      out.assign(buffer.data(), got);
      return true;
    }
    buffer.resize(got);
  }
  return false;
}

size_t last_separator(const std::string& path) { return path.find_last_of("/\\"); }

}  // namespace

std::string get_current_dir() {
  std::string current;
  if (!sized_text([](DWORD size, char* buffer) { return GetCurrentDirectoryA(size, buffer); },
                  current)) {
    VORA_FILE_RAISE("vora::get_current_dir");
  }
  return current;
}

void change_current_dir(const std::string& path) {
  if (!SetCurrentDirectoryA(path.c_str())) VORA_FILE_RAISE("vora::change_current_dir");
}

std::string expand_filename(const std::string& name) {
  std::string full;
  if (!sized_text(
          [&](DWORD size, char* buffer) {
            return GetFullPathNameA(name.c_str(), size, buffer, nullptr);
          },
          full)) {
    VORA_FILE_RAISE("vora::expand_filename");
  }
  return full;
}

void create_directory(const std::string& path) {
  if (!CreateDirectoryA(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    VORA_FILE_RAISE("vora::create_directory");
  }
}

void remove_directory(const std::string& path) {
  if (!RemoveDirectoryA(path.c_str())) VORA_FILE_RAISE("vora::remove_directory");
}

std::string filename_part(const std::string& path) {
  size_t separator = last_separator(path);
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string directory_part(const std::string& path) {
  size_t separator = last_separator(path);
  return separator == std::string::npos ? std::string(".") : path.substr(0, separator);
}

// --- kfile -------------------------------------------------------------------------

kfile::kfile(const std::string& name, int mode, bool throw_on_error) {
  open(name, mode, throw_on_error);
}

kfile::~kfile() {
  try {
    // Clearing the flag first makes close report nothing, so a failing fclose cannot raise out of
    // the destructor.
    throw_on_error_ = false;
    close();
  } catch (...) {
  }
}

bool kfile::open(const std::string& name, int mode, bool throw_on_error) {
  close();
  throw_on_error_ = throw_on_error;
  name_ = name;
  const char* modes[] = {"rb", "wb", "ab"};
  if (mode >= mode_read && mode <= mode_append) stream_ = std::fopen(name.c_str(), modes[mode]);
  if (!stream_ && throw_on_error_) VORA_FILE_RAISE("vora::kfile::open");
  return stream_ != nullptr;
}

bool kfile::write(const void* bytes, size_t length) {
  if (!stream_ || std::fwrite(bytes, 1, length, stream_) != length) {
    if (throw_on_error_) VORA_FILE_RAISE("vora::kfile::write");
    return false;
  }
  return true;
}

bool kfile::write_line(std::string_view text) {
  return write(text.data(), text.size()) && write("\r\n", 2);
}

void kfile::close() {
  if (!stream_) return;
  FILE* stream = stream_;
  // Forget the stream before fclose: the pointer is unusable afterwards even if fclose fails, and
  // a raise here must not let the destructor close it twice. A second close() returns at once.
  stream_ = nullptr;
  if (std::fclose(stream) != 0 && throw_on_error_) VORA_FILE_RAISE("vora::kfile::close");
}

// --- folder lock -------------------------------------------------------------------

namespace {

std::string random_suffix() {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (int i = 0; i < 4; ++i) {
    int byte = crt_rand() & 0xff;
    hex += digits[byte >> 4];
    hex += digits[byte & 15];
  }
  return hex;
}

}  // namespace

// Tries the base folder first, then suffixed names, each created just before it is tried. The loop
// makes 32 attempts and creates a 32nd suffixed name in its last round, so with the attempt after
// it up to 33 folders are tried. With an empty name_prefix the base itself is created too.
lock_directory::lock_directory(const std::string& base_directory,
                               const std::string& name_prefix) {
  std::string base = base_directory.empty() ? get_current_dir() : base_directory;
  std::string suffix;
  if (name_prefix.empty()) {
    CreateDirectoryA(base.c_str(), nullptr);
    created_ = true;
  }
  for (int attempt = 0; attempt < max_names; ++attempt) {
    if (try_claim(base + suffix)) return;
    // On the first round created_ is false when a prefix was given, so the base folder is left
    // alone. RemoveDirectoryA fails on a folder that still holds files, so one claimed by another
    // process stays.
    if (created_) RemoveDirectoryA((base + suffix).c_str());
    suffix = name_prefix + "_" + random_suffix();
    CreateDirectoryA((base + suffix).c_str(), nullptr);
    created_ = true;
  }
  // The last name made was never tried.
  if (try_claim(base + suffix)) return;
  // Taken before the calls below, which may replace the thread's last error.
  DWORD error = GetLastError();
  std::string text = system_error_text();
  if (created_) RemoveDirectoryA((base + suffix).c_str());
  exception system("vora::lock_directory::lock_directory", 24003, nullptr,
                   text, "CreateFileA", static_cast<int>(error));
  throw exception("vora::lock_directory::lock_directory", 20005, &system, __FILE__, __LINE__,
                  "vora::lock_directory::lock_directory");
}

bool lock_directory::try_claim(const std::string& directory) {
  // Each try overwrites path_, so after a successful claim it names the folder the destructor has
  // to clean up.
  path_ = directory;
  // Share mode 0 makes a second open of this file fail while the handle is open, which is what
  // makes the claim exclusive. Windows deletes the file when the handle closes, including at
  // process end.
  HANDLE file = CreateFileA((directory + "/writeacc.dat").c_str(), GENERIC_WRITE, 0, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  lock_file_ = file;
  return true;
}

lock_directory::~lock_directory() {
  // The handle goes first: closing it deletes the lock file, and RemoveDirectoryA needs an empty
  // folder. Files left in the folder therefore keep it in place.
  if (lock_file_) CloseHandle(lock_file_);
  if (created_) RemoveDirectoryA(path_.c_str());
}

// --- digests, registry strings, browser --------------------------------------------

std::string md5_digest(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr)) {
    throw exception("vora::md5_digest", 20004, nullptr, "MD5 is not available");
  }
  return std::string(reinterpret_cast<const char*>(digest), length);
}

bool registry_query_string(HKEY key, const std::string& value_name, std::string& result) {
  constexpr DWORD buffer_size = 200000;
  constexpr DWORD expanded_size = 30000;
  // One byte more than the call is told about, so that buffer[size] stays in range even for a
  // value of 200000 bytes. Longer values make the query fail.
  std::vector<char> buffer(buffer_size + 1, '\0');
  DWORD type = 0;
  DWORD size = buffer_size;
  if (RegQueryValueExA(key, value_name.c_str(), nullptr, &type,
                       reinterpret_cast<BYTE*>(buffer.data()), &size) != ERROR_SUCCESS) {
    return false;
  }
  buffer[size] = '\0';  // a stored string need not end in a zero
  if (type == REG_SZ) {
    result = buffer.data();
    return true;
  }
  if (type != REG_EXPAND_SZ) return false;
  std::vector<char> expanded(expanded_size, '\0');
  DWORD needed = ExpandEnvironmentStringsA(buffer.data(), expanded.data(), expanded_size);
  if (needed == 0 || needed > expanded_size) return false;
  result = expanded.data();
  return true;
}

bool is_browser_url(std::string_view url) {
  auto starts_with_folded = [&](std::string_view prefix) {
    if (url.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
      if (kstd::ascii_lower(url[i]) != prefix[i]) return false;
    }
    return true;
  };
  size_t rest;
  if (starts_with_folded("http://")) {
    rest = 7;
  } else if (starts_with_folded("https://")) {
    rest = 8;
  } else {
    return false;
  }
  if (rest >= url.size() || url[rest] == '/') return false;  // no host
  for (char c : url) {
    auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f || c == '"' || c == '\\') return false;
  }
  return true;
}

std::string browser_command(const std::string& registered, const std::string& url) {
  size_t marker = registered.find("%1");
  if (marker == std::string::npos) return registered + " " + url;
  // Skips the two characters of the marker: with url U, b "%1" -n becomes b "U" -n. Later markers
  // stay as they are.
  return registered.substr(0, marker) + url + registered.substr(marker + 2);
}

namespace {

bool start_registered_browser(const std::string& url) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, "http\\shell\\open\\command", 0, KEY_QUERY_VALUE, &key) !=
      ERROR_SUCCESS) {
    return false;
  }
  std::string registered;
  registry_query_string(key, "", registered);
  RegCloseKey(key);
  std::string command = browser_command(registered, url);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = show_normal;
  PROCESS_INFORMATION started{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &started)) {
    return false;
  }
  CloseHandle(started.hProcess);
  CloseHandle(started.hThread);
  return true;
}

}  // namespace

void open_url_in_browser(const std::string& url, bool use_registered_browser) {
  if (!is_browser_url(url)) return;
  if (use_registered_browser && start_registered_browser(url)) return;
  ShellExecuteA(nullptr, "open", url.c_str(), nullptr, nullptr, show_normal);
}

}  // namespace vora

// --- mapped files --------------------------------------------------------------------

mmap::mmap_file::~mmap_file() {
  // Undo in reverse order of opening. A record abandoned halfway holds only some of these, so each
  // is tested; a failed file open is INVALID_HANDLE_VALUE, not null.
  if (view) UnmapViewOfFile(view);
  if (mapping) CloseHandle(mapping);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

std::string mmap::read_all(const std::string& name) {
  handle map = mmap_open(name, 0, 0);
  if (map->size == 0 || map->view == nullptr) return {};
  return std::string(static_cast<const char*>(map->view), static_cast<size_t>(map->size));
}

mmap::handle mmap::mmap_open(const std::string& name, int flags, int64_t size) {
  static const DWORD access_of[] = {GENERIC_READ, GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE,
                                    GENERIC_READ | GENERIC_WRITE};
  // The flags 0x301 give index 1, GENERIC_WRITE, and with both create and truncate set,
  // CREATE_ALWAYS. Index 3 acts like index 2.
  DWORD access = access_of[flags & access_mask];
  bool creates = flags & create, truncates = flags & truncate;
  DWORD creation = creates && truncates ? CREATE_ALWAYS
                   : creates            ? OPEN_ALWAYS
                   : truncates          ? TRUNCATE_EXISTING
                                        : OPEN_EXISTING;
  return _mmap_open(access, name, creation, size);
}

mmap::handle mmap::_mmap_open(DWORD access, const std::string& name, DWORD creation,
                              int64_t size) {
  bool writable = access & GENERIC_WRITE;
  // Sharing is decided from the access the caller asked for, so this has to come before
  // GENERIC_READ is added: write-only callers share nothing, the others allow readers. The added
  // right is needed because a PAGE_READWRITE mapping requires a file opened for both.
  DWORD share = (access & GENERIC_READ) ? FILE_SHARE_READ : 0;
  if (writable) access |= GENERIC_READ;
  auto record = std::make_unique<mmap_file>();
  auto failed = [] {
    // Read the error before the clean-up closes anything.
    DWORD error = GetLastError();
    std::string text = vora::system_error_text();
    return vora::exception("mmap::_mmap_open", 24003, nullptr, text, "CreateFileMapping",
                           static_cast<int>(error));
  };
  record->file = CreateFileA(name.c_str(), access, share, nullptr, creation,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (record->file == INVALID_HANDLE_VALUE) throw failed();
  uint64_t map_size = 0;
  if (writable) {
    // This size can also become the file's: CreateFileMappingA extends a shorter file to it. 0
    // means the file's current size.
    map_size = static_cast<uint64_t>(size == -1 ? default_write_size : size);
    if (size < -1) {
      SetLastError(ERROR_INVALID_PARAMETER);
      throw failed();
    }
  } else {
    DWORD high = 0;
    DWORD low = GetFileSize(record->file, &high);
    // 0xFFFFFFFF is also a valid low half of a size, so the last error decides whether the call
    // failed.
    if (low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) throw failed();
    record->size = (static_cast<uint64_t>(high) << 32) | low;
  }
  // For readers map_size is still 0, which maps the file at its current length.
  record->mapping =
      CreateFileMappingA(record->file, nullptr, writable ? PAGE_READWRITE : PAGE_READONLY,
                         static_cast<DWORD>(map_size >> 32), static_cast<DWORD>(map_size), nullptr);
  if (!record->mapping) throw failed();
  record->view = MapViewOfFile(record->mapping, writable ? FILE_MAP_WRITE : FILE_MAP_READ, 0, 0, 0);
  if (!record->view) throw failed();
  return record;
}

void mmap::mmap_close(handle record) { record.reset(); }

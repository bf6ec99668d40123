// File-system services of the library: the current folder, path names and
// their parts, folders, memory-mapped files, a plain file wrapper, the folder
// lock, MD5, registry strings and opening a URL in the browser.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace vora {

// Each of these raises vora::exception 20005 (source file, line, where) on
// failure.
std::string get_current_dir();
void change_current_dir(const std::string& path);
// The full path of a name (relative names are taken from the current folder).
std::string expand_filename(const std::string& name);
// An existing folder is no failure; only the last component is created.
void create_directory(const std::string& path);
// Only an empty folder is removed.
void remove_directory(const std::string& path);

// '/' and '\' both separate: the text after the last separator (the whole
// text when there is none), and the text before it ("." when there is none).
std::string filename_part(const std::string& path);
std::string directory_part(const std::string& path);

// A C stream. Failures raise 20005 only when throw-on-error is set; the
// destructor closes and swallows errors.
class kfile {
 public:
  static constexpr int mode_read = 0;
  static constexpr int mode_write = 1;
  static constexpr int mode_append = 2;

  kfile() = default;
  kfile(const std::string& name, int mode, bool throw_on_error = false);
  ~kfile();
  kfile(const kfile&) = delete;
  kfile& operator=(const kfile&) = delete;

  // Mode 0 "rb", 1 "wb", 2 "ab"; a failure leaves the stream null.
  bool open(const std::string& name, int mode, bool throw_on_error = false);
  bool is_open() const { return stream_ != nullptr; }
  FILE* stream() const { return stream_; }
  const std::string& name() const { return name_; }

  // False on a short write (which raises with throw-on-error).
  bool write(const void* bytes, size_t length);
  // The text followed by CR LF.
  bool write_line(std::string_view text);
  void close();

 private:
  FILE* stream_ = nullptr;
  bool throw_on_error_ = false;
  std::string name_;
};

// Claims a folder for this process while files are unpacked into it: an
// exclusive, delete-on-close "/writeacc.dat" in it. When another process
// holds the base folder, a fresh sibling base + prefix + "_" + eight hex
// digits is claimed instead. A lock whose holder ended (however it ended) is
// free again. Gives up with 20005 after a bounded number of names.
class lock_directory {
 public:
  // An empty base means the current folder.
  lock_directory(const std::string& base_directory, const std::string& name_prefix);
  virtual ~lock_directory();
  lock_directory(const lock_directory&) = delete;
  lock_directory& operator=(const lock_directory&) = delete;

  // The folder finally claimed.
  const std::string& path() const { return path_; }

  static constexpr int max_names = 32;

 private:
  bool try_claim(const std::string& directory);

  HANDLE lock_file_ = nullptr;
  bool created_ = false;
  std::string path_;
};

// MD5 (RFC 1321) of the bytes: 16 raw bytes.
std::string md5_digest(std::string_view bytes);

// A REG_SZ value, or a REG_EXPAND_SZ value with its variables expanded (at
// most 30000 bytes), into result; other types and failures leave result
// unchanged and give false.
bool registry_query_string(HKEY key, const std::string& value_name, std::string& result);

// True for an absolute http or https URL that stays one argument on any
// command line: no blanks, control bytes, quotes or backslashes.
bool is_browser_url(std::string_view url);
// The registered browser command with the URL in place of the first "%1",
// or appended after a blank when there is none.
std::string browser_command(const std::string& registered, const std::string& url);
// Opens the URL in the user's browser: the command registered for http when
// asked and available, else the shell's "open". Other URLs are refused.
void open_url_in_browser(const std::string& url, bool use_registered_browser);

}  // namespace vora

// Memory-mapped files.
struct mmap {
  // Flags of mmap_open: bits 0-1 access (0 read, 1 write, 2 read and write),
  // create the file when missing, truncate it.
  static constexpr int access_mask = 0x3;
  static constexpr int create = 0x100;
  static constexpr int truncate = 0x200;
  static constexpr int64_t default_write_size = 4194304;

  // One mapped file; its destructor unmaps and closes what it holds.
  struct mmap_file {
    HANDLE file = INVALID_HANDLE_VALUE;
    HANDLE mapping = nullptr;
    uint64_t size = 0;  // the file's size for read-only maps, 0 for writable ones
    void* view = nullptr;

    mmap_file() = default;
    ~mmap_file();
    mmap_file(const mmap_file&) = delete;
    mmap_file& operator=(const mmap_file&) = delete;
  };
  using handle = std::unique_ptr<mmap_file>;

  // Readers pass 0 (read, open existing), writers 0x301 (write, create
  // always) with the size to map (-1: 4 MiB). Failures raise 24003 with where
  // "mmap::_mmap_open".
  static handle mmap_open(const std::string& name, int flags, int64_t size);
  static handle _mmap_open(DWORD access, const std::string& name, DWORD creation, int64_t size);
  static void mmap_close(handle record);
  // The whole file read through a read-only mapping; mmap_open's errors.
  static std::string read_all(const std::string& name);
};

#include "vora-rpt/core/vora-unpack.h"

#include "vora-rpt/core/vora-exception.h"

#include <link.h>
#include <lzma.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace vora {
namespace {

namespace fs = std::filesystem;

constexpr size_t header_size = 13;
constexpr unsigned max_properties = 225;

uint32_t read_le32(const unsigned char* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Reads fields of the decoded archive; every read is checked against its end.
class archive_reader {
 public:
  explicit archive_reader(std::string_view bytes) : bytes_(bytes) {}

  bool number(uint32_t& value) {
    if (bytes_.size() - at_ < 4) return false;
    value = read_le32(reinterpret_cast<const unsigned char*>(bytes_.data() + at_));
    at_ += 4;
    return true;
  }
  bool block(std::string_view& value) {
    uint32_t length = 0;
    if (!number(length) || bytes_.size() - at_ < length) return false;
    value = bytes_.substr(at_, length);
    at_ += length;
    return true;
  }

 private:
  std::string_view bytes_;
  size_t at_ = 0;
};

struct archive_entry {
  std::vector<std::string> components;
  std::string_view data;
};

struct archive_contents {
  std::vector<std::string> folder;  // empty: the base directory itself
  std::vector<archive_entry> entries;
};

// The whole archive, checked before anything is written.
std::optional<archive_contents> parse_archive(std::string_view bytes) {
  archive_reader reader(bytes);
  archive_contents contents;
  std::string_view folder;
  uint32_t count = 0;
  if (!reader.block(folder)) return std::nullopt;
  if (!folder.empty() && !split_safe_name(std::string(folder), contents.folder)) return std::nullopt;
  if (!reader.number(count)) return std::nullopt;
  // Every entry takes at least eight bytes, so the count is bounded by the data.
  for (uint32_t i = 0; i < count; ++i) {
    std::string_view name;
    archive_entry entry;
    if (!reader.block(name) || !split_safe_name(std::string(name), entry.components) || !reader.block(entry.data))
      return std::nullopt;
    contents.entries.push_back(std::move(entry));
  }
  return contents;
}

std::string join(const std::string& start, const std::vector<std::string>& components, size_t count) {
  std::string path = start;
  for (size_t i = 0; i < count; ++i) {
    if (!path.empty() && path.back() != '/') path += '/';
    path += components[i];
  }
  return path;
}

bool is_inside(const fs::path& folder, const fs::path& path) {
  auto relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

// What one unpack puts on disk. Each file is written under a temporary name
// first; commit renames them into place, so no file is ever truncated in
// place (a library mapped from it would crash). Unless committed, the
// temporary files, the files this run created and its new folders go again;
// files it replaced keep the package's version.
class unpack_transaction {
 public:
  unpack_transaction() = default;
  ~unpack_transaction() {
    if (committed_) return;
    for (const auto& file : staged_) DeleteFileA(file.temporary.c_str());
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) DeleteFileA(it->c_str());
    for (auto it = directories_.rbegin(); it != directories_.rend(); ++it) RemoveDirectoryA(it->c_str());
  }
  unpack_transaction(const unpack_transaction&) = delete;
  unpack_transaction& operator=(const unpack_transaction&) = delete;

  // Creates a directory (errors ignored, as a later open reports them) and
  // remembers it when it is new.
  void make_directory(const std::string& path) {
    std::error_code error;
    if (fs::exists(fs::symlink_status(path, error))) return;
    if (CreateDirectoryA(path.c_str(), nullptr)) directories_.push_back(path);
  }
  void adopt_directory(const std::string& path) { directories_.push_back(path); }

  // Writes the data of path under a temporary name beside it; a later entry
  // of the same path takes the place of an earlier one.
  void stage(const std::string& path, std::string_view data) {
    std::string temporary = write_temporary(path, data);
    for (auto& file : staged_) {
      if (file.path != path) continue;
      DeleteFileA(file.temporary.c_str());
      file.temporary = temporary;
      return;
    }
    staged_.push_back({path, temporary});
  }

  // Renames every staged file into place (a failure raises 24003 and the
  // destructor undoes what this run created).
  void commit(unpack_written& written) {
    for (auto it = staged_.begin(); it != staged_.end();) {
      std::error_code error;
      bool existed = fs::exists(fs::symlink_status(it->path, error));
      if (::rename(it->temporary.c_str(), it->path.c_str()) != 0) {
        int code = errno;
        throw exception("vora::unpack_package", 24003, nullptr, std::strerror(code), "rename", code);
      }
      (existed ? written.replaced : created_).push_back(it->path);
      it = staged_.erase(it);
    }
    written.created = created_;
    committed_ = true;
  }

 private:
  struct staged_file {
    std::string path;
    std::string temporary;
  };

  [[noreturn]] static void throw_write_failure(const char* call) {
    DWORD error = GetLastError();
    std::string text = system_error_text();
    throw exception("vora::unpack_package", 24003, nullptr, text, call, static_cast<int>(error));
  }

  static std::string write_temporary(const std::string& path, std::string_view data) {
    static std::atomic<unsigned> counter{0};
    // CREATE_NEW never opens an existing file or follows a link.
    for (int attempt = 0;; ++attempt) {
      std::string temporary =
          path + ".part-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter.fetch_add(1));
      HANDLE file =
          CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_FILE_EXISTS && attempt < 16) continue;
        throw_write_failure("CreateFileA");
      }
      size_t done = 0;
      bool ok = true;
      while (ok && done < data.size()) {
        DWORD step = static_cast<DWORD>(std::min<size_t>(data.size() - done, size_t{1} << 30));
        DWORD wrote = 0;
        ok = WriteFile(file, data.data() + done, step, &wrote, nullptr) && wrote > 0;
        done += wrote;
      }
      if (!ok) {
        DWORD error = GetLastError();
        CloseHandle(file);
        DeleteFileA(temporary.c_str());
        SetLastError(error);
        throw_write_failure("WriteFile");
      }
      CloseHandle(file);
      return temporary;
    }
  }

  std::vector<staged_file> staged_;
  std::vector<std::string> created_;
  std::vector<std::string> directories_;
  bool committed_ = false;
};

struct image_search {
  dev_t device;
  ino_t inode;
  bool found = false;
};

int visit_image(dl_phdr_info* info, size_t, void* data) {
  auto* search = static_cast<image_search*>(data);
  struct stat image {};
  if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0' && stat(info->dlpi_name, &image) == 0 &&
      image.st_dev == search->device && image.st_ino == search->inode)
    search->found = true;
  return search->found ? 1 : 0;
}

// True when path is the running executable or a library this process has
// loaded: those are never replaced.
bool is_running_image(const std::string& path) {
  struct stat target {};
  if (lstat(path.c_str(), &target) != 0 || !S_ISREG(target.st_mode)) return false;
  image_search search{target.st_dev, target.st_ino};
  struct stat self {};
  if (stat("/proc/self/exe", &self) == 0 && self.st_dev == search.device && self.st_ino == search.inode) return true;
  dl_iterate_phdr(visit_image, &search);
  return search.found;
}

}  // namespace

bool split_safe_name(const std::string& name, std::vector<std::string>& components) {
  components.clear();
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  std::string piece;
  auto finish_piece = [&] {
    if (piece == "..") return false;
    if (!piece.empty() && piece != ".") components.push_back(piece);
    piece.clear();
    return true;
  };
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F || c == ':') return false;
    if (c == '/' || c == '\\') {
      if (!finish_piece()) return false;
    } else {
      piece += static_cast<char>(c);
    }
  }
  return finish_piece() && !components.empty();
}

bool decode_package_payload(const std::string& payload, std::string& archive, int& result,
                            const unpack_limits& limits) {
  archive.clear();
  if (payload.empty()) {
    result = unpack_empty_payload;
    return false;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(payload.data());
  if (bytes[0] >= max_properties) {
    result = unpack_bad_properties;
    return false;
  }
  result = unpack_malformed;
  if (payload.size() < header_size) return false;
  uint32_t unpacked_size = read_le32(bytes + 5);
  if (unpacked_size > limits.max_unpacked_size) return false;

  lzma_options_lzma options{};
  options.lc = bytes[0] % 9;
  options.lp = (bytes[0] % 45) / 9;
  options.pb = bytes[0] / 45;
  // The output itself is the dictionary: no match reaches further back.
  options.dict_size = std::max<uint32_t>(unpacked_size, LZMA_DICT_SIZE_MIN);
  options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  options.ext_size_low = unpacked_size;
  options.ext_size_high = 0;
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&stream, filters) != LZMA_OK) {
    lzma_end(&stream);
    return false;
  }
  archive.resize(unpacked_size);
  stream.next_in = bytes + header_size;
  stream.avail_in = payload.size() - header_size;
  stream.next_out = reinterpret_cast<uint8_t*>(archive.data());
  stream.avail_out = archive.size();
  lzma_ret status = lzma_code(&stream, LZMA_FINISH);
  uint64_t produced = stream.total_out;
  lzma_end(&stream);
  if (status != LZMA_STREAM_END || produced != unpacked_size) {
    archive.clear();
    archive.shrink_to_fit();
    return false;
  }
  result = unpack_ok;
  return true;
}

int unpack_package(const std::string& base_directory, const std::string& payload,
                   std::vector<std::string>* files, std::unique_ptr<lock_directory>* folder_lock,
                   const unpack_limits& limits, unpack_written* written) {
  std::string archive;
  int result = unpack_ok;
  if (!decode_package_payload(payload, archive, result, limits)) return result;
  // The entries' data point into the archive.
  std::optional<archive_contents> contents = parse_archive(archive);
  if (!contents) return unpack_malformed;
  {
    // Declared before the transaction, so that a failed unpack removes its
    // files first and then releases the lock (which removes its folder).
    std::unique_ptr<lock_directory> lock;
    unpack_transaction transaction;

    std::string base = base_directory;
    std::replace(base.begin(), base.end(), '\\', '/');
    std::string target = join(base, contents->folder, contents->folder.size());
    while (target.size() > 1 && target.back() == '/') target.pop_back();

    if (folder_lock) {
      try {
        lock = std::make_unique<lock_directory>(target, "");
      } catch (const exception&) {
        return unpack_no_folder;
      }
      target = lock->path();
    } else {
      std::error_code error;
      bool existed = fs::exists(target, error);
      try {
        create_directory(target);
      } catch (const exception&) {
        return unpack_no_folder;
      }
      if (!existed) transaction.adopt_directory(target);
      // "Already exists" may also mean a file of that name.
      if (!fs::is_directory(target, error)) return unpack_no_folder;
    }

    std::error_code error;
    fs::path target_real = fs::weakly_canonical(fs::absolute(target, error), error);
    if (error) return unpack_malformed;
    // A folder inside the target that links elsewhere must carry neither
    // files nor folders out: each folder is checked before it is made.
    auto stays_inside = [&](const std::string& path) {
      std::error_code resolve_error;
      fs::path real = fs::weakly_canonical(fs::absolute(path, resolve_error), resolve_error);
      return !resolve_error && is_inside(target_real, real);
    };
    for (const auto& entry : contents->entries) {
      for (size_t i = 1; i < entry.components.size(); ++i) {
        std::string folder = join(target, entry.components, i);
        if (!stays_inside(folder)) return unpack_malformed;
        transaction.make_directory(folder);
      }
      std::string path = join(target, entry.components, entry.components.size());
      // The file itself may be a link: the rename replaces the link.
      if (!stays_inside(fs::path(path).parent_path().string())) return unpack_malformed;
      if (is_running_image(path)) return unpack_file_in_use;
      transaction.stage(path, entry.data);
    }

    unpack_written done;
    transaction.commit(done);
    if (files) {
      files->insert(files->end(), done.created.begin(), done.created.end());
      files->insert(files->end(), done.replaced.begin(), done.replaced.end());
    }
    if (written) *written = std::move(done);
    if (folder_lock) *folder_lock = std::move(lock);
  }
  return unpack_ok;
}

}  // namespace vora

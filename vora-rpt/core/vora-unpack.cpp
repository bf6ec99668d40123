#include "vora-rpt/core/vora-unpack.h"

#include "vora-rpt/core/vora-exception.h"

#include <lzma.h>

#include <algorithm>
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

// What one unpack has put on disk, taken away again unless committed.
class unpack_transaction {
 public:
  unpack_transaction() = default;
  ~unpack_transaction() {
    if (committed_) return;
    for (auto it = files_.rbegin(); it != files_.rend(); ++it) DeleteFileA(it->c_str());
    for (auto it = directories_.rbegin(); it != directories_.rend(); ++it) RemoveDirectoryA(it->c_str());
  }
  unpack_transaction(const unpack_transaction&) = delete;
  unpack_transaction& operator=(const unpack_transaction&) = delete;

  // Creates a directory (errors ignored, as a later open reports them) and
  // remembers it when it is new.
  void make_directory(const std::string& path) {
    std::error_code error;
    if (fs::exists(path, error)) return;
    if (CreateDirectoryA(path.c_str(), nullptr)) directories_.push_back(path);
  }
  void adopt_directory(const std::string& path) { directories_.push_back(path); }
  void add_file(const std::string& path) { files_.push_back(path); }
  const std::vector<std::string>& files() const { return files_; }
  void commit() { committed_ = true; }

 private:
  std::vector<std::string> files_;
  std::vector<std::string> directories_;
  bool committed_ = false;
};

[[noreturn]] void throw_create_failure() {
  DWORD error = GetLastError();
  std::string text = system_error_text();
  throw exception("vora::unpack_package", 24003, nullptr, text, "CreateFileA", static_cast<int>(error));
}

void write_file(const std::string& path, std::string_view data) {
  // A link in the folder is replaced, never followed.
  std::error_code error;
  if (fs::is_symlink(fs::symlink_status(path, error))) fs::remove(path, error);
  if (data.empty()) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw_create_failure();
    CloseHandle(file);
    return;
  }
  mmap::handle map = mmap::mmap_open(path, mmap::create | mmap::truncate | 1, static_cast<int64_t>(data.size()));
  std::memcpy(map->view, data.data(), data.size());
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
                   const unpack_limits& limits) {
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
      // The file itself may be a link: write_file replaces it.
      if (!stays_inside(fs::path(path).parent_path().string())) return unpack_malformed;
      transaction.add_file(path);
      write_file(path, entry.data);
    }

    transaction.commit();
    if (files) files->insert(files->end(), transaction.files().begin(), transaction.files().end());
    if (folder_lock) *folder_lock = std::move(lock);
  }
  return unpack_ok;
}

}  // namespace vora

/*
 * Keeps a registry tree in a text file that several processes may share. A read goes through
 * snapshot, which reloads the tree when the file on disk is no longer the one last loaded. A write
 * goes through update: it takes a lock file, refreshes, applies the caller's change to the tree in
 * memory and replaces the file by renaming a complete new one over it. Names are looked up in
 * folded form, while the spelling first used is what gets stored.
 */
#include "platform/registry/registry_store.h"

#include "platform/kernel/files_internal.h"
#include "platform/kernel/user_folders.h"

#include <windows.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace orx::platform::registry {

namespace {

constexpr std::string_view header = "orx-registry 1";

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(put));
  }
  return true;
}

bool read_all(int fd, std::string& out) {
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    out.append(buffer, static_cast<size_t>(got));
  }
}

// Each key line carries the full path, so the format needs no nesting. A value belongs to the key
// line before it, which is why a node's values are written ahead of its children. A value "Size"
// of type 4 holding the byte 01 becomes "value :Size 4 :%01".
void serialise_node(const key_node& node, const std::string& path, std::string& out) {
  out += "key :" + escape_field(path) + "\n";
  for (const auto& [folded, value] : node.values) {
    out += "value :" + escape_field(value.name) + " " + std::to_string(value.type) + " :" +
           escape_field(value.data) + "\n";
  }
  for (const auto& [folded, child] : node.children) {
    serialise_node(child, path + "\\" + child.name, out);
  }
}

// The colon marks a text field even when it is empty: ":" alone is the empty string, while a token
// without a colon is malformed.
std::optional<std::string> field(std::string_view token) {
  if (token.empty() || token[0] != ':') return std::nullopt;
  return unescape_field(token.substr(1));
}

// Blanks in a row give empty tokens, so "a  b" yields three. A line with an extra blank thus fails
// the token counts in parse.
std::vector<std::string_view> split_blanks(std::string_view line) {
  std::vector<std::string_view> tokens;
  size_t start = 0;
  while (start <= line.size()) {
    size_t blank = line.find(' ', start);
    if (blank == std::string_view::npos) blank = line.size();
    tokens.push_back(line.substr(start, blank - start));
    start = blank + 1;
  }
  return tokens;
}

}  // namespace

// Folds ASCII letters only; other bytes are compared as they are.
std::string fold_case(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

const key_node* key_node::find(const std::vector<std::string>& path) const {
  const key_node* node = this;
  for (const std::string& part : path) {
    auto it = node->children.find(fold_case(part));
    if (it == node->children.end()) return nullptr;
    node = &it->second;
  }
  return node;
}

key_node* key_node::find(const std::vector<std::string>& path) {
  return const_cast<key_node*>(static_cast<const key_node*>(this)->find(path));
}

// Makes the missing parts on the way, but created tells about the last one alone: with A present,
// the path A, B reports true on the first call and false on the second. An empty path returns this
// node and false.
key_node& key_node::create(const std::vector<std::string>& path, bool* created) {
  key_node* node = this;
  bool made = false;
  for (const std::string& part : path) {
    auto [it, inserted] = node->children.try_emplace(fold_case(part));
    if (inserted) it->second.name = part;
    made = inserted;
    node = &it->second;
  }
  if (created) *created = made;
  return *node;
}

// Empty parts are dropped, so "\A\\B\" gives A and B.
std::vector<std::string> split_key_path(std::string_view text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t sep = text.find('\\', start);
    if (sep == std::string_view::npos) sep = text.size();
    if (sep > start) parts.emplace_back(text.substr(start, sep - start));
    start = sep + 1;
  }
  return parts;
}

// Blanks, line ends and "%" must be escaped because the file is split at them: "My Key" becomes
// "My%20Key". A backslash passes unchanged.
std::string escape_field(std::string_view bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    // Without the unsigned type, bytes from 0x80 up could be negative and index outside digits.
    auto byte = static_cast<unsigned char>(c);
    if (byte > 0x20 && byte < 0x7f && byte != '%') {
      out += c;
    } else {
      out += '%';
      out += digits[byte >> 4];
      out += digits[byte & 15];
    }
  }
  return out;
}

std::optional<std::string> unescape_field(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Two digits must follow: "%4" is refused, "%41" gives "A".
    if (i + 2 >= text.size()) return std::nullopt;
    int high = hex(text[i + 1]), low = hex(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

std::string serialise(const key_node& top) {
  std::string out(header);
  out += "\n";
  for (const auto& [folded, root] : top.children) serialise_node(root, root.name, out);
  return out;
}

// Lines that do not fit are skipped, and the rest still loads. Text without the header gives an
// empty tree.
key_node parse(std::string_view text) {
  key_node top;
  if (text.substr(0, header.size()) != header) return top;
  key_node* current = nullptr;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::vector<std::string_view> tokens = split_blanks(text.substr(start, end - start));
    start = end + 1;
    if (tokens.size() == 2 && tokens[0] == "key") {
      auto path = field(tokens[1]);
      // An unreadable key line clears current, so that the values after it are dropped and not
      // added to the key before.
      current = path ? &top.create(split_key_path(*path), nullptr) : nullptr;
    } else if (tokens.size() == 4 && tokens[0] == "value" && current) {
      auto name = field(tokens[1]);
      auto data = field(tokens[3]);
      char* type_end = nullptr;
      std::string type_text(tokens[2]);
      unsigned long type = std::strtoul(type_text.c_str(), &type_end, 10);
      if (!name || !data || type_text.empty() || *type_end != '\0' || type > 0xFFFFFFFFul) continue;
      current->values[fold_case(*name)] = {*name, static_cast<DWORD>(type), std::move(*data)};
    }
  }
  return top;
}

file_store::file_store(std::string path, bool writable)
    : path_(std::move(path)), writable_(writable) {}

void file_store::refresh() {
  struct stat now {};
  if (::stat(path_.c_str(), &now) != 0) {
    // A missing file counts as loaded and empty, which lets the first update create it.
    if (loaded_ && !loaded_identity_) return;  // still missing
    top_ = key_node{};
    loaded_identity_.reset();
    pinned_fd_.reset();
    loaded_ = true;
    return;
  }
  identity seen{static_cast<uint64_t>(now.st_dev), static_cast<uint64_t>(now.st_ino),
                static_cast<uint64_t>(now.st_size), now.st_mtim.tv_sec, now.st_mtim.tv_nsec};
  if (loaded_ && loaded_identity_ == seen) return;

  unique_fd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  std::string text;
  struct stat opened {};
  if (fd.get() < 0 || ::fstat(fd.get(), &opened) != 0 || !read_all(fd.get(), text)) {
    // Unreadable: keep nothing, try again next time.
    top_ = key_node{};
    // Unlike a missing file, an unreadable one makes update stop with ERROR_CANTREAD; otherwise a
    // save would replace its contents with a nearly empty tree.
    loaded_ = false;
    return;
  }
  top_ = parse(text);
  // Taken from the opened descriptor, as the path may have come to name another file since the
  // stat above.
  loaded_identity_ = identity{static_cast<uint64_t>(opened.st_dev),
                              static_cast<uint64_t>(opened.st_ino),
                              static_cast<uint64_t>(opened.st_size), opened.st_mtim.tv_sec,
                              opened.st_mtim.tv_nsec};
  // While the descriptor is open, the system cannot give this inode number to a replacement file,
  // so an equal identity cannot come from a different file.
  pinned_fd_ = std::move(fd);
  loaded_ = true;
}

const key_node& file_store::snapshot() {
  refresh();
  return top_;
}

LONG file_store::update(const std::function<LONG(key_node&)>& change) {
  if (!writable_) return ERROR_ACCESS_DENIED;
  // A folder that cannot be made shows as the file's own open failing.
  if (const size_t slash = path_.rfind('/'); slash != std::string::npos && slash > 0) {
    make_private_folders(path_.substr(0, slash));
  }
  std::string lock_path = path_ + ".lock";
  // The lock has a file of its own because save replaces the data file: a lock on that would stay
  // with the old inode, and a later process would lock the new one.
  unique_fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock.get() < 0) return static_cast<LONG>(win32_error_from_errno(errno));
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return static_cast<LONG>(win32_error_from_errno(errno));
  }
  // Another process may have replaced the file while we waited.
  refresh();
  if (!loaded_) return ERROR_CANTREAD;
  // A change that returns an error must leave the tree as it was, since neither a save nor a
  // reload follows.
  LONG result = change(top_);
  if (result != ERROR_SUCCESS) return result;
  result = save();
  // The tree now holds a change the file lacks, so the next refresh has to read the file again.
  if (result != ERROR_SUCCESS) loaded_ = false;
  return result;  // the flock goes with the descriptor
}

LONG file_store::save() {
  // The temporary file lies in the same folder, as rename cannot cross file systems. Readers see
  // either the old file or the complete new one.
  std::string temp = path_ + ".XXXXXX";
  unique_fd fd(::mkostemp(temp.data(), O_CLOEXEC));  // mode 0600
  if (fd.get() < 0) return static_cast<LONG>(win32_error_from_errno(errno));
  std::string text = serialise(top_);
  if (::fchmod(fd.get(), 0600) != 0 || !write_all(fd.get(), text) || ::fsync(fd.get()) != 0 ||
      ::rename(temp.c_str(), path_.c_str()) != 0) {
    // Saved first, because unlink may change errno.
    int error = errno;
    ::unlink(temp.c_str());
    return static_cast<LONG>(win32_error_from_errno(error));
  }
  struct stat written {};
  if (::fstat(fd.get(), &written) == 0) {
    // Recording the new file's identity spares the next refresh from reading back what was just
    // written.
    loaded_identity_ = identity{static_cast<uint64_t>(written.st_dev),
                                static_cast<uint64_t>(written.st_ino),
                                static_cast<uint64_t>(written.st_size), written.st_mtim.tv_sec,
                                written.st_mtim.tv_nsec};
    pinned_fd_ = std::move(fd);
  } else {
    loaded_ = false;
  }
  return ERROR_SUCCESS;
}

std::string user_registry_path() {
  if (const char* file = std::getenv("ORX_REGISTRY_FILE"); file && *file) return file;
  return user_config_dir() + "/orx/registry";
}

}  // namespace orx::platform::registry

#include "client/plugins/plugin-package.h"

#include "client/plugins/plugin-log.h"
#include "client/plugins/plugin.h"
#include "vora-rpt/core/kstd-text.h"
#include "vora-rpt/core/vora-kv.h"
#include "vora-rpt/core/vora-packetize.h"
#include "vora-rpt/core/vora-registry.h"
#include "vora-rpt/core/vora-unpack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>

namespace orx::plugins {
namespace {

namespace fs = std::filesystem;

constexpr const char* stored_records_key = "Plugins";
constexpr const char* trust_key = "Plugins Trust";
constexpr const char* public_key_value = "PublicKey";

std::string with_slash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

std::string executable_folder() {
  char path[4096] = {};
  DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string self(path, length < sizeof path ? length : 0);
  return with_slash(fs::path(self).parent_path().string());
}

bool is_private_folder(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 077) == 0;
}

// Creates the missing folders of the path 0700 (existing ones stay as they are).
void make_folders(const fs::path& path) {
  fs::path partial;
  for (const auto& piece : path) {
    partial /= piece;
    if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return;
  }
}

// The registry of extracted packages, used under the plugin semaphore.
std::map<std::string, vora::object<plugin_extracted>>& extracted_registry() {
  static std::map<std::string, vora::object<plugin_extracted>> registry;
  return registry;
}

std::string stored_path_of(const std::string& full_name) {
  try {
    std::string record = registry_get_string(stored_records_key, full_name);
    if (record.empty()) return {};
    std::map<std::string, std::string> header;
    vora::packet_pop(record, header);
    auto found = header.find("path_package");
    return found == header.end() ? std::string() : found->second;
  } catch (...) {
    return {};
  }
}

// "Plugin "<found>(<expected>)"" as the refusal texts begin.
std::string refusal_start(const std::string& found, const std::string& expected) {
  std::string text = "Plugin \"" + escape_markup(found);
  if (found != expected) text += "(" + escape_markup(expected) + ")";
  return text + "\"";
}

bool ends_with(const std::string& text, const std::string& ending) {
  return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

}  // namespace

plugin_folders& plugin_paths() {
  static plugin_folders folders = [] {
    std::string exe = executable_folder();
    return plugin_folders{exe, with_slash(shared_plugin_folder()), exe};
  }();
  return folders;
}

std::string shared_plugin_folder() {
  fs::path base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    base = fs::path(home) / ".local/share";
  } else {
    return {};
  }
  fs::path folder = base / "orx" / "plugins";
  make_folders(folder);
  if (!is_private_folder(folder.string())) {
    plugin_log.log("The plugin folder %1% is not a private folder of this user: no package is stored",
                   folder.string());
    return {};
  }
  return with_slash(folder.string());
}

std::string plugin_public_key() {
  std::string text = registry_get_string(trust_key, public_key_value);
  std::string key;
  try {
    key = kstd::decode_base64(text);
  } catch (...) {
    key.clear();
  }
  if (key.empty()) {
    static std::once_flag told;
    std::call_once(told, [] {
      plugin_log.log("No plugin public key is set (setting \"%1%\\%2%\"): no plugin package can verify", trust_key,
                     public_key_value);
    });
  }
  return key;
}

bool is_safe_name_part(const std::string& text) {
  if (text.empty() || text.find("..") != std::string::npos) return false;
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
  return true;
}

std::string escape_markup(const std::string& text) {
  // A "<" followed by a zero-width space begins no tag, and looks the same.
  std::string escaped;
  for (char c : text) {
    escaped += c;
    if (c == '<') escaped += "\xE2\x80\x8B";
  }
  return escaped;
}

plugin_module::plugin_module(std::map<std::string, std::string> header) : header_(std::move(header)) {}

plugin_module plugin_module::from_bytes(const std::string& bytes) {
  plugin_module record;
  vora::kv_load_content(bytes, record.header_, &record.payload_);
  record.bytes_ = bytes;
  if (is_safe_name_part(record.name()) && is_safe_name_part(record.value("version")))
    record.stored_path_ = stored_path_of(record.full_name());
  return record;
}

plugin_module plugin_module::from_server_entry(std::map<std::string, std::string> header) {
  header.erase("path_package");  // a local key: never taken from the relay
  if (auto start = header.find("auto_start"); start != header.end() && start->second == "true") header["auto_dl"] = "true";
  plugin_module record(std::move(header));
  if (is_safe_name_part(record.name()) && is_safe_name_part(record.value("version")))
    record.stored_path_ = stored_path_of(record.full_name());
  return record;
}

std::string plugin_module::value(const std::string& key) const {
  auto found = header_.find(key);
  return found == header_.end() ? std::string() : found->second;
}

void plugin_module::assign(const plugin_module& other) {
  header_ = other.header_;
  bytes_ = other.bytes_;
  state_ = other.state_;
}

bool plugin_module::extract(bool& store) {
  const std::string full = full_name();
  {
    vora::lock hold(plugin_semaphore());
    auto& registry = extracted_registry();
    if (auto found = registry.find(full); found != registry.end() && !found->second->dll_path().empty()) {
      state_ = state_unpacked;
      store = false;
      return true;
    }
  }
  std::vector<std::string> all_files;
  vora::unpack_written written;
  std::unique_ptr<vora::lock_directory> lock;
  if (vora::unpack_package(plugin_paths().unpack_base, payload_, &all_files, &lock, {}, &written) != vora::unpack_ok)
    return false;
  state_ = state_failed;
  std::string ending = header_.count("lib") ? value("lib") : std::string(".dll");
  std::string dll;
  for (const std::string& file : std::set<std::string>(all_files.begin(), all_files.end())) {
    if (ends_with(file, ending)) {
      dll = file;
      break;
    }
  }
  // Only what this run created is deleted again; replaced files stay. The
  // record goes outside the semaphore: its destructor deletes files.
  std::set<std::string> created(written.created.begin(), written.created.end());
  vora::object<plugin_extracted> unpacked(new plugin_extracted(std::move(created), dll, std::move(lock)));
  if (dll.empty()) return false;
  state_ = state_unpacked;
  vora::lock hold(plugin_semaphore());
  std::swap(extracted_registry()[full], unpacked);
  return true;
}

bool plugin_module::store_package() {
  const std::string folder = plugin_paths().shared;
  if (folder.empty() || !is_safe_name_part(name()) || !is_safe_name_part(value("version"))) return false;
  const std::string path = folder + full_name() + ".plugin";
  const std::string temporary = path + ".part" + std::to_string(getpid());
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t written = 0;
  while (written < bytes_.size()) {
    ssize_t step = ::write(fd, bytes_.data() + written, bytes_.size() - written);
    if (step < 0 && errno == EINTR) continue;
    if (step <= 0) break;
    written += static_cast<size_t>(step);
  }
  bool complete = written == bytes_.size() && ::fsync(fd) == 0;
  ::close(fd);
  if (!complete || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  header_["path_package"] = path;
  stored_path_ = path;
  std::string record;
  vora::packet_push(record, header_);
  registry_set_string(stored_records_key, full_name(), record);
  return true;
}

std::unique_ptr<plugin_module> make_plugin_module(const std::string& expected_signature,
                                                  const std::string& expected_full_name, const std::string& bytes,
                                                  std::string& error_text, bool store) {
  std::unique_ptr<plugin_module> record;
  try {
    record = std::make_unique<plugin_module>(plugin_module::from_bytes(bytes));
  } catch (...) {
    error_text += refusal_start(expected_full_name, expected_full_name) + " not used due to an unreadable package.\r\n";
    throw 1;
  }
  const std::string start = refusal_start(record->full_name(), expected_full_name);
  if (record->value("signature") != expected_signature) {
    error_text += start + " not used due to mismatch in signature.\r\n";
    throw 3;
  }
  // The payload is always part of what the signature covers.
  if (!vora::kv_check_signature(plugin_public_key(), record->header(), &record->payload())) {
    error_text += start + " not used due to invalid signature.\r\n";
    throw 2;
  }
  bool extracted = false;
  try {
    extracted = is_safe_name_part(record->name()) && is_safe_name_part(record->value("version")) &&
                record->extract(store);
  } catch (...) {
    extracted = false;
  }
  if (!extracted) {
    error_text += start + " not used due to a failed unpack.\r\n";
    throw 1;
  }
  if (store) {
    try {
      record->store_package();
    } catch (...) {
      plugin_log.log("storing plugin %1% failed", record->full_name());
    }
  }
  return record;
}

plugin_extracted::plugin_extracted(std::set<std::string> files, std::string dll_path,
                                   std::unique_ptr<vora::lock_directory> lock)
    : files_(std::move(files)), dll_path_(std::move(dll_path)), lock_(std::move(lock)) {}

plugin_extracted::~plugin_extracted() {
  while (!files_.empty()) {
    DeleteFileA(files_.begin()->c_str());
    files_.erase(files_.begin());
  }
  lock_.reset();
}

std::string extracted_dll_path(const std::string& full_name) {
  vora::lock hold(plugin_semaphore());
  auto& registry = extracted_registry();
  auto found = registry.find(full_name);
  return found == registry.end() ? std::string() : found->second->dll_path();
}

void release_extracted_plugins() {
  std::map<std::string, vora::object<plugin_extracted>> released;
  {
    vora::lock hold(plugin_semaphore());
    released.swap(extracted_registry());
  }
}

void release_plugin_globals() {
  library_registry::instance().clear();
  release_extracted_plugins();
}

std::optional<std::string> read_package_file(const std::string& path, const std::string& inside_folder) {
  if (path.empty()) return std::nullopt;
  if (!inside_folder.empty()) {
    std::error_code error;
    fs::path folder = fs::weakly_canonical(fs::path(inside_folder) / ".", error);
    fs::path parent = fs::weakly_canonical(fs::path(path).parent_path(), error);
    if (error || parent != folder) return std::nullopt;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<std::string> bytes;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) <= max_package_size) {
    std::string content(static_cast<size_t>(info.st_size), '\0');
    size_t done = 0;
    while (done < content.size()) {
      ssize_t step = ::read(fd, content.data() + done, content.size() - done);
      if (step < 0 && errno == EINTR) continue;
      if (step <= 0) break;
      done += static_cast<size_t>(step);
    }
    if (done == content.size()) bytes = std::move(content);
  }
  ::close(fd);
  return bytes;
}

plugin_check_thread::plugin_check_thread(HWND target, const plugin_module& entry)
    : vora::thread(true),
      target_(target),
      mode_(stored_mode),
      expected_signature_(entry.value("signature")),
      expected_full_name_(entry.full_name()),
      stored_path_(entry.stored_path()) {}

plugin_check_thread::plugin_check_thread(HWND target, const plugin_module& entry, download_record download)
    : vora::thread(true),
      target_(target),
      mode_(downloaded_mode),
      download_(std::move(download)),
      expected_signature_(entry.value("signature")),
      expected_full_name_(entry.full_name()),
      stored_path_(entry.stored_path()) {}

void plugin_check_thread::check_file(const std::string& path, const std::string& inside_folder, bool store) {
  std::optional<std::string> bytes = read_package_file(path, inside_folder);
  if (!bytes) return;
  try {
    result_ = make_plugin_module(expected_signature_, expected_full_name_, *bytes, error_text_, store);
  } catch (...) {
    result_.reset();
  }
}

void plugin_check_thread::check() {
  try {
    if (mode_ == stored_mode) {
      const std::string& shared = plugin_paths().shared;
      // The stored path came from the settings: used only inside the store.
      if (!shared.empty()) check_file(stored_path_, shared, false);
      if (!result_ && is_safe_name_part(expected_full_name_))
        check_file(plugin_paths().shipped + expected_full_name_ + "_win32.plugin", {}, true);
    } else if (download_.status_text != "Done") {
      status_text_ = download_.status_text;
      error_text_ = download_.error_text;
    } else {
      try {
        result_ = make_plugin_module(expected_signature_, expected_full_name_, download_.data, error_text_, true);
      } catch (...) {
        result_.reset();
      }
    }
    if (!error_text_.empty())
      plugin_log.log("checker error for plugin %1% error :%2%", expected_full_name_, error_text_);
  } catch (...) {
    result_.reset();
  }
}

void plugin_check_thread::run() {
  check();
  SendMessageA(target_, WM_USER + 99, 0, reinterpret_cast<LPARAM>(this));
}

}  // namespace orx::plugins

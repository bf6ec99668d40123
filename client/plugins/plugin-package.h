// Signed plugin packages: the package record (`plugin_module`) with its
// header and state, the check of package bytes, unpacking, the per-user
// store of packages and the registry of extracted packages.
#pragma once

#include "vora-rpt/core/vora-file.h"
#include "vora-rpt/core/vora-object.h"
#include "vora-rpt/core/vora-thread.h"

#include <windows.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orx::plugins {

enum plugin_state : int {
  state_listed = 0,
  state_selected = 1,
  state_checking_stored = 2,
  state_transferring = 3,
  state_checking_download = 4,
  state_unpacked = 7,
  state_loaded = 8,
  state_failed = 9,
};

// Where packages go. The defaults: unpacked beside the executable, stored in
// the per-user folder $XDG_DATA_HOME/orx/plugins, shipped packages read from
// the executable's folder. Tests point them elsewhere.
struct plugin_folders {
  std::string unpack_base;  // ends with '/'
  std::string shared;       // ends with '/'
  std::string shipped;      // ends with '/'
};
plugin_folders& plugin_paths();
// The per-user store, created 0700 when missing; empty when it is not a
// folder of the user's own that only the user may enter.
std::string shared_plugin_folder();

// Largest package file read back from the store or beside the executable.
constexpr size_t max_package_size = size_t{256} * 1024 * 1024;

// The public key block packages are checked with: the base64 text of the
// setting "Plugins Trust\PublicKey". Empty by default (logged once): then no
// package verifies.
std::string plugin_public_key();

// True for a plugin name or version that may become part of a file name:
// not empty, no separator, colon, ".." or control byte.
bool is_safe_name_part(const std::string& text);

// Names that come from an unverified header, escaped for the markup the
// download window shows.
std::string escape_markup(const std::string& text);

class plugin_module {
 public:
  plugin_module() = default;
  // A list entry made from a header (the relay's list).
  explicit plugin_module(std::map<std::string, std::string> header);
  // A record made from package bytes: header and payload split, state 0, the
  // stored path read back from the settings when there is one.
  static plugin_module from_bytes(const std::string& bytes);
  // A list entry made from the relay's list: auto_start "true" also sets
  // auto_dl "true"; the stored path is read back from the settings.
  static plugin_module from_server_entry(std::map<std::string, std::string> header);
  virtual ~plugin_module() = default;
  plugin_module(const plugin_module&) = default;
  plugin_module& operator=(const plugin_module&) = default;

  std::string value(const std::string& key) const;
  void set_value(const std::string& key, const std::string& value) { header_[key] = value; }
  std::map<std::string, std::string> header_copy() const { return header_; }
  const std::map<std::string, std::string>& header() const { return header_; }
  std::string name() const { return value("name"); }
  // "name" + "_" + "version".
  std::string full_name() const { return value("name") + "_" + value("version"); }
  bool auto_dl() const { return value("auto_dl") == "true"; }
  bool auto_start() const { return value("auto_start") == "true"; }
  // Takes header, package bytes and state from other.
  void assign(const plugin_module& other);

  int state() const { return state_; }
  void set_state(int state) { state_ = state; }
  const std::string& stored_path() const { return stored_path_; }
  void set_stored_path(const std::string& path) { stored_path_ = path; }
  const std::string& bytes() const { return bytes_; }
  const std::string& payload() const { return payload_; }

  // Unpacks the payload and registers the result under the full name (once
  // per full name: a second call finds it and clears store).
  bool extract(bool& store);
  // Writes the package into the store (a temporary file renamed into place)
  // and records it in the settings.
  bool store_package();

 private:
  int state_ = state_listed;
  std::string stored_path_;
  std::string bytes_;
  std::map<std::string, std::string> header_;
  std::string payload_;
};

// Checks package bytes against the list entry's signature and full name and
// the public key, extracts and (with store) stores it. Refusals append their
// text to error_text and throw the int 3 (signature mismatch), 2 (invalid
// signature) or 1 (extraction, or any other failure).
std::unique_ptr<plugin_module> make_plugin_module(const std::string& expected_signature,
                                                  const std::string& expected_full_name, const std::string& bytes,
                                                  std::string& error_text, bool store);

// The files one unpacked package created (not those it replaced), deleted
// when it goes.
class plugin_extracted {
 public:
  plugin_extracted(std::set<std::string> files, std::string dll_path, std::unique_ptr<vora::lock_directory> lock);
  virtual ~plugin_extracted();
  plugin_extracted(const plugin_extracted&) = delete;
  plugin_extracted& operator=(const plugin_extracted&) = delete;

  const std::string& dll_path() const { return dll_path_; }
  const std::set<std::string>& files() const { return files_; }

 private:
  std::set<std::string> files_;
  std::string dll_path_;
  std::unique_ptr<vora::lock_directory> lock_;
};

// The registered library path of a full name, empty when none.
std::string extracted_dll_path(const std::string& full_name);
// Drops every extracted package (deleting the files it created).
void release_extracted_plugins();
// At exit: unloads every library, then releases the extracted packages.
void release_plugin_globals();

// Reads a package file only when it is a regular file (never through a
// link) of at most max_package_size bytes; inside_folder, when given, must
// hold it directly. Nothing on failure.
std::optional<std::string> read_package_file(const std::string& path, const std::string& inside_folder = {});

// Checks a stored (or shipped) package, or a downloaded one, off the GUI
// thread, then hands itself to the target window with WM_USER+99.
class plugin_check_thread : public vora::thread {
 public:
  enum mode_kind { stored_mode, downloaded_mode };
  struct download_record {
    std::string data;
    std::string error_text;
    std::string status_text;
  };

  // A check of the entry's stored package (then the shipped one).
  plugin_check_thread(HWND target, const plugin_module& entry);
  // A check of downloaded bytes.
  plugin_check_thread(HWND target, const plugin_module& entry, download_record download);

  void run() override;
  // The check itself, without the message (run calls it).
  void check();

  mode_kind mode() const { return mode_; }
  const std::string& expected_signature() const { return expected_signature_; }
  const std::string& expected_full_name() const { return expected_full_name_; }
  const std::string& error_text() const { return error_text_; }
  const std::string& status_text() const { return status_text_; }
  std::unique_ptr<plugin_module>& result() { return result_; }

 private:
  void check_file(const std::string& path, const std::string& inside_folder, bool store);

  HWND target_;
  mode_kind mode_;
  download_record download_;
  std::string expected_signature_;
  std::string expected_full_name_;
  std::string stored_path_;
  std::string status_text_;
  std::string error_text_;
  std::unique_ptr<plugin_module> result_;
};

}  // namespace orx::plugins

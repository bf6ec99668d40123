// Test helper: a private proxy environment for the system-settings sources:
// a registry file of its own, the curl proxy variables cleared, no GNOME
// settings, WPAD answered from a table, and a temporary current directory
// (where the PAC script file is written). Everything is put back after.
#pragma once

#include <unistd.h>

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/inet/pac_engine.h"
#include "platform/inet/system_proxy.h"
#include "platform/inet/wpad.h"
#include "tests/support/temp_folder.h"

namespace pactest {

inline std::u16string wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

class proxy_environment {
 public:
  proxy_environment() {
    for (const char* name : variables) {
      if (const char* value = std::getenv(name)) saved_[name] = value;
      ::unsetenv(name);
    }
    ::setenv("ORX_REGISTRY_FILE", (folder_ / "registry").c_str(), 1);
    orx::platform::inet::set_gnome_proxy_reader([] { return std::optional<orx::platform::inet::gnome_proxy>(); });
    orx::platform::inet::set_wpad_lookup({[] { return std::string("corp.example"); },
                                          [this](const std::string& name) { return wpad_names.count(name) > 0; }});
    previous_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(folder_.path());
  }
  ~proxy_environment() {
    std::filesystem::current_path(previous_dir_);
    orx::platform::inet::set_wpad_lookup({});
    orx::platform::inet::set_gnome_proxy_reader({});
    ::unsetenv("ORX_REGISTRY_FILE");
    for (const char* name : variables) ::unsetenv(name);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  proxy_environment(const proxy_environment&) = delete;
  proxy_environment& operator=(const proxy_environment&) = delete;

  // Values under the user's Internet Settings (sub_key "" or "Connections").
  void set_text(const std::string& sub_key, const char* name, const std::string& value) {
    set_value(sub_key, name, REG_SZ, value.c_str(), value.size() + 1);
  }
  void set_number(const std::string& sub_key, const char* name, DWORD value) {
    set_value(sub_key, name, REG_DWORD, &value, sizeof value);
  }
  void set_bytes(const std::string& sub_key, const char* name, const std::string& bytes) {
    set_value(sub_key, name, REG_BINARY, bytes.data(), bytes.size());
  }
  // DefaultConnectionSettings with the flags byte at offset 8.
  void set_connection_flags(unsigned char flags, size_t length = 16) {
    std::string bytes(length, '\0');
    if (length > 8) bytes[8] = static_cast<char>(flags);
    set_bytes("Connections", "DefaultConnectionSettings", bytes);
  }

  std::string script_file() const {
    return (folder_.path() / ("proxy-" + std::to_string(::getpid()) + ".dat")).string();
  }
  const orx::test::temp_folder& folder() const { return folder_; }

  std::set<std::string> wpad_names;  // names the WPAD lookup finds

 private:
  static constexpr const char* variables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                              "no_proxy",   "NO_PROXY",   "all_proxy",   "ALL_PROXY"};

  void set_value(const std::string& sub_key, const char* name, DWORD type, const void* data, size_t size) {
    std::string path = orx::platform::inet::internet_settings_key;
    if (!sub_key.empty()) path += "\\" + sub_key;
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
      throw std::runtime_error("cannot create " + path);
    RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(size));
    RegCloseKey(key);
  }

  orx::test::temp_folder folder_;
  std::map<std::string, std::string> saved_;
  std::filesystem::path previous_dir_;
};

}  // namespace pactest

// "ORXConfiguration.ini": the deployment's relay, tunnel, TLS, language,
// logging and window settings, read once at start.
#include <windows.h>

#include "client/app/main_dialog.h"
#include "client/app/start_up.h"
#include "client/gui/gui-log.h"
#include "vora-rpt/core/vora-file.h"
#include "vora-rpt/core/vora-log.h"
#include "vora-rpt/net/vora-socket.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr DWORD value_size = 1024;
constexpr const char* configuration_file = "ORXConfiguration.ini";

std::string profile_value(const std::string& file, const char* section, const char* key, const char* fallback) {
  char value[value_size] = {};
  // The call cuts a longer value to 1023 characters and always ends it with a null, so the buffer
  // can be returned as a string. The fallback stands in for a missing key; a key present with
  // nothing after '=' gives an empty string instead.
  GetPrivateProfileStringA(section, key, fallback, value, value_size, file.c_str());
  return value;
}

bool any_case_true(const std::string& value) {
  // The length is checked first because std::equal reads as many characters of "TRUE" as the value
  // holds.
  return value.size() == 4 && std::equal(value.begin(), value.end(), "TRUE", [](char a, char b) {
           return std::toupper(static_cast<unsigned char>(a)) == b;
         });
}

// A full path; empty when the value is empty or the conversion fails.
std::string full_path_or_empty(const std::string& name) {
  if (name.empty()) return name;
  try {
    return vora::expand_filename(name);
  } catch (...) {
    return std::string();
  }
}

// The Windows family of this machine, as the plugin selection reads it.
std::string windows_flavor() {
  OSVERSIONINFOEXA extended{};
  extended.dwOSVersionInfoSize = sizeof extended;
  OSVERSIONINFOA plain{};
  plain.dwOSVersionInfoSize = sizeof plain;
  DWORD platform = 0, major = 0, minor = 0;
  // The larger structure is tried first; a system that knows only the plain one refuses its size,
  // and the second call then answers.
  if (GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&extended))) {
    platform = extended.dwPlatformId;
    major = extended.dwMajorVersion;
    minor = extended.dwMinorVersion;
  } else if (GetVersionExA(&plain)) {
    platform = plain.dwPlatformId;
    major = plain.dwMajorVersion;
    minor = plain.dwMinorVersion;
  } else {
    return "unknown";
  }
  if (platform == VER_PLATFORM_WIN32s) return "32s";
  if (platform == VER_PLATFORM_WIN32_NT) return "NT";
  // Here only the platform of the 95 family is left, told apart by the minor number: 4.10 gives
  // "98", 4.90 gives "ME".
  if (major != 4) return "";
  if (minor == 0) return "95";
  if (minor == 10) return "98";
  if (minor == 90) return "ME";
  return "";
}

// The rotated name: the tick count in upper-case hex and '_' in front of the
// file's own name, in the same folder.
std::string kept_log_name(const std::string& path, DWORD tick) {
  // With tick 0x1A2B, "C:\logs\logfile.log" becomes "C:\logs\1A2B_logfile.log". A path without a
  // separator gets the prefix at its very start.
  const std::size_t separator = path.find_last_of("/\\");
  const std::size_t name_start = separator == std::string::npos ? 0 : separator + 1;
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "%X_", tick);
  return path.substr(0, name_start) + prefix + path.substr(name_start);
}

}  // namespace

// Reads the file anew on each call, from the section named by edition_name. It depends on
// config.path, so read_configuration has to run first.
std::string CORXDialog::config_value(const std::string& key, const std::string& fallback) const {
  return profile_value(config.path, edition_name.c_str(), key.c_str(), fallback.c_str());
}

void CORXDialog::read_configuration() {
  log_gui("configuration");
  config.path = full_path_or_empty(configuration_file);
  if (config.path.empty()) {
    const std::string text = std::string("Failed to read file \"") + configuration_file + "\" !";
    MessageBoxA(window, text.c_str(), nullptr, 0);
    return;
  }
  // This points into edition_name, so the name must not change while the read helper below is in
  // use.
  const char* product = edition_name.c_str();
  auto read = [&](const char* key, const char* fallback) {
    return profile_value(config.path, product, key, fallback);
  };

  // Gaps in the numbering close up: with only "language0" and "language5" set, the list has two
  // names, at positions 0 and 1.
  std::vector<std::string> names;
  for (int i = 0; i <= 20; ++i) {
    const std::string key = "language" + std::to_string(i);
    std::string name = profile_value(config.path, "ORXLanguage", key.c_str(), "");
    if (!name.empty()) names.push_back(std::move(name));
  }
  language_index = load_languages(names);
  // A configured default overrides the index load_languages returned; text that is not a number
  // counts as 0.
  if (std::string chosen = read("DefaultLanguage", ""); !chosen.empty()) language_index = std::atoi(chosen.c_str());
  change_language(first_language_command + static_cast<UINT>(language_index));

  // "-1" marks an address that is not configured. "ProxyHost" wins over "ProxyServer", and the
  // mark stays when both are missing.
  config.relay_address = read("ProxyHost", "-1");
  if (config.relay_address == "-1") config.relay_address = read("ProxyServer", "-1");
  config.relay_display_name = config.relay_address;
  std::erase(config.relay_display_name, '*');

  // A debug log already running keeps its file: it is neither switched off nor rotated.
  if (current_gui_log_mode() == gui_log_mode::debug) {
    config.log_file_name = exit_files::get(exit_files::debug_log);
  } else {
    config.log_file_name = full_path_or_empty(read("LogFile", "logfile.log"));
    set_gui_log_off();
    // The earlier log keeps its place under a new name; a name already
    // taken is never replaced (the rename then fails, and is ignored).
    if (GetFileAttributesA(config.log_file_name.c_str()) != INVALID_FILE_ATTRIBUTES)
      MoveFileA(config.log_file_name.c_str(), kept_log_name(config.log_file_name, GetTickCount()).c_str());
    rotate_gui_log_file(config.log_file_name, "");
  }
  exit_files::set(exit_files::log_file, config.log_file_name);

  // Only the exact upper-case "TRUE" turns this on, unlike the settings that go through
  // any_case_true.
  config.use_ssl = read("UseSSL", "FALSE") == "TRUE";
  config.ca_cert_path = full_path_or_empty(read("CACert", ""));
  config.cert_path = full_path_or_empty(read("Cert", ""));
  config.key_path = full_path_or_empty(read("PKey", ""));
  config.key_pass = read("Pass", "");
  config.topmost = !any_case_true(read("DisableTopMostWindow", ""));
  config.httpt_port = read("TransportHttptPort", "7615");
  config.use_https = any_case_true(read("TransportUseHTTPS", ""));
  config.use_http = any_case_true(read("TransportUseHTTP", ""));
  if (std::string size = read("MaxPacketSize", ""); !size.empty()) {
    const int n = std::atoi(size.c_str());
    // Both bounds are exclusive, so 51 to 1399 is accepted, and 1000 gives a send buffer of 1500.
    // Text that is not a number reads as 0 and leaves the tuning alone.
    if (n > 50 && n < 1400) {
      vora::max_send_size = n;
      vora::send_buffer_size = n * 3 / 2;
      vora::tcp_nodelay = true;
      vora::for_each_socket([](SOCKET s) {
        vora::set_sndbuf(s);
        vora::set_nodelay(s);
      });
    }
  }
  config.touch_pad = any_case_true(read("TouchPad", "FALSE"));
  // This comes after the log file is chosen and rotated, since the library's log is pointed at
  // that same file.
  if (read("Debug", "") == "TRUE") {
    set_gui_log_debug();
    vora::set_log_file(config.log_file_name);
  }
  config.dh_path = full_path_or_empty("dh.pem");

  actions["main"]["load"]["logo"] = read("LogoImage", "logo.bmp");
  config.client_info["flavor"] = windows_flavor();
}

// The six host functions every plugin receives in init.
#include "client/plugins/plugin-host.h"
#include "vora-rpt/core/kstd-text.h"

#include <algorithm>
#include <cstring>

namespace orx::plugins {
namespace {

// Keys whose values are secrets: never handed to a plugin.
bool is_secret_key(const std::string& key) {
  // Lowercased first, so "Pass" and "--PASSWORD" are withheld too.
  const std::string lower = kstd::to_lower(key);
  return lower == "--password" || lower == "--username" || lower == "pass";
}

// Copies at most size - 1 bytes and the NUL; the number copied.
int copy_out(const std::string& text, char* buffer, int size) {
  // size must be at least 1, which host_get_config checks; at 0, size - 1 would become a huge
  // count. A 10-byte text in a buffer of 8 is cut to 7 bytes and returns 7.
  size_t count = std::min(text.size(), static_cast<size_t>(size - 1));
  std::memcpy(buffer, text.data(), count);
  buffer[count] = '\0';
  return static_cast<int>(count);
}

void ORXBEAM_CALL host_log(const char* plugin_name, const char* text) {
  try {
    if (plugin_host* host = current_plugin_host())
      host->site().gui_log("<" + std::string(plugin_name ? plugin_name : "") + "> " + (text ? text : ""));
  } catch (...) {
  }
}

void ORXBEAM_CALL host_add_chat_line(const char*, const char* text, int flag) {
  try {
    if (plugin_host* host = current_plugin_host()) host->site().add_chat_line(text ? text : "", flag != 0);
  } catch (...) {
  }
}

void ORXBEAM_CALL host_send_data(const char* plugin_name, const char* bytes, int length) {
  if (plugin_host* host = current_plugin_host()) host->send_data(plugin_name, bytes, length);
}

int ORXBEAM_CALL host_gui_command(const char* plugin_name, const char* packet, int length) {
  plugin_host* host = current_plugin_host();
  return host ? host->gui_command(plugin_name, packet, length) : 0;
}

int ORXBEAM_CALL host_get_lang_text(const char* key, char* buffer, unsigned size) {
  if (buffer == nullptr || size < 1) return -1;
  // Terminated up front, so each failure below leaves an empty text.
  buffer[0] = '\0';
  try {
    plugin_host* host = current_plugin_host();
    if (host == nullptr || key == nullptr) return -1;
    std::string text = host->site().generic_lang_text(key);
    // The NUL needs room too: a 5-byte text fits size 6 and returns 6, while size 5 gives -1.
    // Nothing is truncated here, unlike in host_get_config.
    if (size <= text.size()) return -1;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<int>(text.size() + 1);
  } catch (...) {
    buffer[0] = '\0';
    return -1;
  }
}

int ORXBEAM_CALL host_get_config(const char* key, char* buffer, int size) {
  if (buffer == nullptr || size < 1) return -1;
  buffer[0] = '\0';
  try {
    plugin_host* host = current_plugin_host();
    // Checked before both sources, so neither the arguments nor the configuration can give out a
    // secret.
    if (host == nullptr || key == nullptr || is_secret_key(key)) return -1;
    const std::vector<std::string> arguments = host->site().program_arguments();
    for (size_t i = 0; i < arguments.size(); ++i) {
      if (arguments[i] != key) continue;
      // A key that is the last argument has no value: the buffer stays empty, yet the result is 1,
      // so a plugin can test for a bare switch. The first match wins.
      if (i + 1 < arguments.size()) copy_out(arguments[i + 1], buffer, size);
      return 1;
    }
    // A key without a configured value gives an empty text and 0, not -1.
    return copy_out(host->site().config_value(key).value_or(""), buffer, size);
  } catch (...) {
    buffer[0] = '\0';
    return -1;
  }
}

// The order must stay that of host_api_table, because plugins call by slot. Static storage keeps a
// pointer to the table valid while the program runs.
constexpr host_api_table host_table = {host_log,           host_add_chat_line, host_send_data,
                                       host_gui_command,   host_get_lang_text, host_get_config};

}  // namespace

const host_api_table& host_functions() { return host_table; }

}  // namespace orx::plugins

#include "client/app/relay_target.h"

#include <cctype>
#include <cstdlib>
#include <utility>

namespace orx::relay {

void target::set_options(target_options options) {
  std::lock_guard<std::mutex> hold(lock_);
  options_ = std::move(options);
}

target_options target::options() const {
  std::lock_guard<std::mutex> hold(lock_);
  return options_;
}

std::string target::last_success() const {
  std::lock_guard<std::mutex> hold(lock_);
  return last_success_;
}

void target::set_last_success(std::string packed) {
  std::lock_guard<std::mutex> hold(lock_);
  last_success_ = std::move(packed);
}

target_options make_target_options(const target_settings& settings, const std::string& connect_address) {
  target_options options;
  options["original"] = settings.relay_address;
  options["connect"] = connect_address.find(':') == std::string::npos
                           ? connect_address + ":" + settings.httpt_port
                           : connect_address;
  options["httpt_port"] = settings.httpt_port;
  if (settings.use_http) options["http"] = "true";
  if (settings.use_https) options["https"] = "true";
  if (!settings.additional_servers.empty()) options["additional"] = settings.additional_servers;
  options["hwnd"] = std::to_string(settings.window);
  return options;
}

namespace {

constexpr size_t longest_host = 253;

bool is_host_name(const std::string& host) {
  if (host.empty() || host.size() > longest_host) return false;
  if (host.front() == '.' || host.back() == '.' || host.front() == '-') return false;
  char previous = 0;
  for (char c : host) {
    const auto byte = static_cast<unsigned char>(c);
    if (!std::isalnum(byte) && c != '-' && c != '.' && c != '*') return false;
    if (c == '.' && previous == '.') return false;
    previous = c;
  }
  return true;
}

bool is_port(const std::string& text) {
  if (text.empty() || text.size() > 5) return false;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  const long port = std::strtol(text.c_str(), nullptr, 10);
  return port >= 1 && port <= 65535;
}

}  // namespace

bool is_host_port(const std::string& text) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return is_host_name(text);
  return is_host_name(text.substr(0, colon)) && is_port(text.substr(colon + 1));
}

}  // namespace orx::relay

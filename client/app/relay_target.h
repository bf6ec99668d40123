// Where the program reaches the relay: the target options the transport
// selection starts from and the attempt that worked last. The GUI thread
// (the Action) and the session channel's worker (a redirect) write them, the
// connection and results workers read them, so they live under a lock of
// their own.
#pragma once

#include <map>
#include <mutex>
#include <string>

namespace orx::relay {

using target_options = std::map<std::string, std::string>;

class target {
 public:
  void set_options(target_options options);
  target_options options() const;

  std::string last_success() const;
  void set_last_success(std::string packed);

 private:
  mutable std::mutex lock_;
  target_options options_;
  std::string last_success_;
};

// What the target options of a connect address are.
struct target_settings {
  std::string relay_address;  // "original"
  std::string httpt_port;
  bool use_http = false;
  bool use_https = false;
  std::string additional_servers;  // empty: no "additional"
  long long window = 0;            // "hwnd", signed decimal
};
target_options make_target_options(const target_settings& settings, const std::string& connect_address);

// A relay address as the network may hand one over (a redirect, the list of
// further servers): a host name (letters, digits, '-', '.', '*' for the
// load balancer) or a dotted address, optionally ':' and one port 1-65535.
// Anything else (blanks, further colons, separators, empty parts) is refused
// before it becomes a target option.
bool is_host_port(const std::string& text);

}  // namespace orx::relay

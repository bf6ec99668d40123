// The PAC evaluator: one Duktape heap per loaded script, with the standard
// PAC functions defined over host-resolution helpers the caller supplies.
// Scripts get no file, network or timer access; each call is bounded in
// time and the heap in memory.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orx::platform::inet {

// What scripts reach through isResolvable, myIpAddress, dnsResolve and
// isInNet. A helper left empty answers "unresolvable" / false.
struct pac_helpers {
  std::function<bool(const std::string& host)> is_resolvable;
  std::function<std::optional<std::string>()> my_ip_address;
  std::function<std::optional<std::string>(const std::string& host)> resolve;
  std::function<bool(const std::string& address, const std::string& network, const std::string& mask)> is_in_net;
};

struct pac_limits {
  std::chrono::milliseconds time_per_call{5000};  // the script's load counts as one call
  size_t heap_bytes = 64 * 1024 * 1024;
};

// The bounds new engines get unless they are given others (tests shorten them).
pac_limits default_pac_limits();
void set_default_pac_limits(const pac_limits& limits);

struct pac_heap;

class pac_engine {
 public:
  // Nothing when the script does not compile, its top level throws or runs
  // out of its bounds, or it defines no FindProxyForURL function.
  static std::unique_ptr<pac_engine> load(std::string_view script, pac_helpers helpers,
                                          const pac_limits& limits = default_pac_limits());
  ~pac_engine();
  pac_engine(const pac_engine&) = delete;
  pac_engine& operator=(const pac_engine&) = delete;

  // FindProxyForURL(url, host) as text; nothing when it throws, is cut off
  // or answers something other than a string.
  std::optional<std::string> find_proxy(const std::string& url, const std::string& host);

  // The text of the last failure (syntax error, exception, time-out), for logs.
  const std::string& last_error() const { return last_error_; }

 private:
  explicit pac_engine(std::unique_ptr<pac_heap> heap);

  std::unique_ptr<pac_heap> heap_;
  std::string last_error_;
};

}  // namespace orx::platform::inet

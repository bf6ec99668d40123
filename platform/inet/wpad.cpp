#include "platform/inet/wpad.h"

#include <windows.h>

#include "platform/inet/system_proxy.h"
#include "platform/winsock/posix_net.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace orx::platform::inet {
namespace {

constexpr auto lookup_time_out = std::chrono::seconds(2);

std::mutex lookup_mutex;
wpad_lookup custom_lookup;

std::string system_dns_domain() {
  char name[256] = {};
  DWORD size = sizeof name;
  if (!GetComputerNameExA(ComputerNameDnsDomain, name, &size)) return std::string();
  return std::string(name, size);
}

// The resolver cannot be interrupted, so it runs on a thread of its own
// that may outlive the wait; it only touches the shared answer.
bool system_resolves(const std::string& name) {
  struct answer {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool found = false;
  };
  auto shared = std::make_shared<answer>();
  std::thread([shared, name] {
    std::string canonical;
    std::vector<uint32_t> addresses;
    bool found = posix_net::resolve_ipv4(name.c_str(), canonical, addresses) == 0;
    std::lock_guard guard(shared->mutex);
    shared->finished = true;
    shared->found = found;
    shared->done.notify_all();
  }).detach();
  std::unique_lock hold(shared->mutex);
  shared->done.wait_for(hold, lookup_time_out, [&] { return shared->finished; });
  return shared->finished && shared->found;
}

}  // namespace

void set_wpad_lookup(wpad_lookup lookup) {
  std::lock_guard guard(lookup_mutex);
  custom_lookup = std::move(lookup);
}

std::optional<std::string> detect_wpad_url() {
  wpad_lookup lookup;
  {
    std::lock_guard guard(lookup_mutex);
    lookup = custom_lookup;
  }
  std::string domain = lookup.dns_domain ? lookup.dns_domain() : system_dns_domain();
  while (!domain.empty() && domain.back() == '.') domain.pop_back();
  // A domain of one label may be a top-level domain: wpad.<tld> belongs to
  // whoever registered it, not to this network.
  if (domain.empty() || domain.find('.') == std::string::npos || domain.front() == '.') return std::nullopt;
  std::string name = "wpad." + domain;
  bool found = lookup.resolves ? lookup.resolves(name) : system_resolves(name);
  if (!found) return std::nullopt;
  return "http://" + name + "/wpad.dat";
}

std::optional<std::string> detect_configured_wpad_url() {
  if (!read_system_proxy_settings().auto_detect) return std::nullopt;
  return detect_wpad_url();
}

}  // namespace orx::platform::inet

// Transport selection: from the target options, the ordered list of ways to
// reach the relay (the one that worked last time first), and the first
// transport of that list that connects.
//
//   vora::AutoTransport selection(options, &last_success);
//   selection.set_progress_callback(log_line, &collected);
//   selection.set_password(supplier);
//   object<rptTransport> t = selection.get_next(mux, false, 7);
//
// Used by one thread at a time, without the global lock held: every attempt
// blocks for up to the time-out (longer while a proxy prompt is open).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "vora-rpt/core/vora-exception.h"
#include "vora-rpt/core/vora-object.h"
#include "vora-rpt/net/rpttransport.h"
#include "vora-rpt/net/vora-httpt-auth.h"
#include "vora-rpt/net/vora-ipv4.h"
#include "vora-rpt/net/vora-procid.h"
#include "vora-rpt/net/vora-proxy-detect.h"

namespace vora {

VORA_NAMED_EXCEPTION(find_transport_e, "Could not find any working transport");

// Where the attempt list gets its addresses and proxies. The defaults ask
// the system; tests put their own in.
struct autotransport_hooks {
  using proxy_finder = std::function<void(iaddr& http_proxy, iaddr& https_proxy, const std::string& relay_host,
                                          const std::string& proxy_setting)>;
  ipv4_resolver resolve = resolve_ipv4;
  proxy_finder find_proxies = http_proxy_detect;
};

class AutoTransport {
 public:
  using progress_function = void (*)(void* user_data, const std::string& description);

  // One attempt: the descriptor and the relay host it was built for (what a
  // TLS attempt checks the certificate against; empty for a stored attempt
  // that matches none of today's, which then checks the address).
  struct attempt {
    procid descriptor;
    std::string relay_host;
  };

  // Builds the attempt list; an unreadable "connect" throws get_procid_e.
  // *last_success is the packed descriptor of the attempt that worked last
  // (may be empty); get_next clears and rewrites it.
  AutoTransport(const std::map<std::string, std::string>& options, std::string* last_success,
                const autotransport_hooks& hooks = {});

  void set_progress_callback(progress_function callback, void* user_data);
  // The credentials every HTTP-tunnel attempt asks when a proxy wants them.
  void set_password(object<httpt_password> password);

  // Tries the attempts from the cursor on and returns the first transport
  // that connects (with `sink` as its sink). With single_attempt a failed
  // attempt returns an empty handle; the next call goes on after it. The
  // used-up list throws find_transport_e.
  object<rptTransport> get_next(object<rptTransportSink> sink, bool single_attempt, int64_t timeout_s);

  const std::vector<attempt>& attempts() const { return attempts_; }
  // The text logged and handed to the progress callback for an attempt.
  static std::string describe(const procid& descriptor);

 private:
  void add_host_attempts(const std::map<std::string, std::string>& options, const std::string& host,
                         int first_priority, const autotransport_hooks& hooks);
  void put_last_success_first();
  object<rptTransport> connect(const attempt& to, object<rptTransportSink> sink, int64_t timeout_s);

  std::vector<attempt> attempts_;
  std::string* last_success_;
  progress_function progress_ = nullptr;
  void* progress_data_ = nullptr;
  object<httpt_password> password_;
  bool test_ = false;
  int cursor_ = 0;
};

}  // namespace vora

/*
 * Starts the library's shared services once per process, one after the other, behind an atomic
 * flag.
 */
#include "vora-rpt/net/vora-init.h"

#include <atomic>

#include "vora-rpt/core/vora-exception.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/core/vora-log.h"
#include "vora-rpt/core/vora-object.h"
#include "vora-rpt/core/vora-thread.h"
#include "vora-rpt/core/vora-tick.h"
#include "vora-rpt/net/kstd-http.h"
#include "vora-rpt/net/rptmodule.h"
#include "vora-rpt/net/vora-pac.h"
#include "vora-rpt/net/vora-socket.h"
#include "vora-rpt/net/vora-ssl.h"

namespace vora {

namespace {
std::atomic<bool> initialised{false};
}

init::init() {
  // Set before any step, so that a start that fails part-way is not repeated.
  if (initialised.exchange(true)) throw exception("vora::init::init", 20003, nullptr, "vora-rpt already initialized");
  global_lock();
  init_tick_clock();
  create_log_lock();
  init_thread_registry();
  init_object_registry();
  init_ssl_library();
  kstd::init_http_status_texts();
  init_socket();
  init_rpt_module();
  start_pac_thread();
}

}  // namespace vora

/*
 * Runs a callback on a helper thread that first moves into its own network namespace with a
 * dropping loopback, then joins it and returns the setup error or rethrows the callback's
 * exception.
 */
#include "bench/support/lossy_loopback.h"

#include <sched.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>

namespace benchsupport {

namespace {

// On the thread that left the machine's namespace: loopback up, and the rule.
// Child processes of this thread start in its namespace.
std::string set_up_loss(int loss_permille) {
  if (::unshare(CLONE_NEWNET) != 0) return std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
  // The random number runs from 0 to 999 and a packet is dropped when it is below loss_permille,
  // so 20 drops about 2 percent.
  const std::string commands =
      "ip link set lo up && nft add table inet orx_loss && "
      "nft add chain inet orx_loss out '{ type filter hook output priority 0; }' && "
      "nft add rule inet orx_loss out numgen random mod 1000 '<' " +
      std::to_string(loss_permille) + " drop";
  const int status = std::system(("(" + commands + ") >/dev/null 2>&1").c_str());
  if (status != 0) return "ip or nft failed in the private namespace (exit " + std::to_string(status) + ")";
  return {};
}

}  // namespace

std::string in_lossy_loopback(int loss_permille, const std::function<void()>& make) {
  std::string why;
  std::exception_ptr failure;
  std::thread inside([&] {
    why = set_up_loss(loss_permille);
    if (!why.empty()) return;
    // An exception leaving a thread's function would end the process, so it is kept and rethrown
    // after the join.
    try {
      make();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  inside.join();
  if (failure) std::rethrow_exception(failure);
  return why;
}

}  // namespace benchsupport

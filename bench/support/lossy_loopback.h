// Kernel packet loss on loopback for a TCP baseline under loss, where the
// kernel has no netem: a private network namespace whose loopback drops
// packets at random by an nftables rule. Only the thread that sets it up
// enters the namespace, so the rest of the process and the machine keep the
// shared loopback; sockets made there stay in it when the thread ends.
#pragma once

#include <functional>
#include <string>

namespace benchsupport {

// Runs make on a thread of its own inside a fresh network namespace whose
// loopback drops each packet (either way) with the probability loss_permille
// / 1000. Empty when make ran; otherwise why the namespace could not be set
// up (it needs CAP_NET_ADMIN and the ip and nft tools), and make did not run.
// An exception of make is carried back to the caller.
std::string in_lossy_loopback(int loss_permille, const std::function<void()>& make);

}  // namespace benchsupport

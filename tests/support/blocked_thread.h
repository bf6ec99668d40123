// Waiting for another thread to be blocked (in a lock it cannot take, a
// wait for an object), so that a test acts only once it really waits,
// instead of sleeping and hoping it does.
#pragma once

#include <sys/types.h>

#include <chrono>

namespace orx::test {

// The kernel's id of the calling thread.
pid_t kernel_thread_id();

// True once the thread of this process sleeps in a futex wait (what every
// lock and condition wait comes down to); false when the bound passes first
// or the thread has ended.
bool wait_until_blocked(pid_t thread, std::chrono::milliseconds bound = std::chrono::seconds(10));

}  // namespace orx::test

// The receiver of a program's host events: this test program run again in a
// child with the program's runtime folder (see program_instance). It prints
// its thread id, then one line per thread message, until its input ends.
#include <windows.h>

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>

TEST(E2eHostEvents, DISABLED_receiver_host) {
  MSG message;
  PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue
  std::printf("host thread %lu\n", static_cast<unsigned long>(GetCurrentThreadId()));
  std::fflush(stdout);
  for (;;) {
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      std::printf("host event %lld %lld message %u\n", static_cast<long long>(message.wParam),
                  static_cast<long long>(message.lParam), message.message);
      std::fflush(stdout);
    }
    pollfd input{0, POLLIN, 0};
    if (::poll(&input, 1, 20) > 0) {
      char byte = 0;
      if (::read(0, &byte, 1) <= 0) return;
    }
  }
}

// A relay that goes silent: the client closes its connection once more than
// 20 s have passed without control traffic, and the session comes back.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "tests/e2e/support/session_ground.h"

namespace {

using namespace std::chrono_literals;
using e2e::control::chat_pane;

TEST(SilentRelay, TheClientClosesAfterTwentySecondsAndRecovers) {
  e2e::session_ground ground;
  ground.start_session();
  const std::string client = ground.caller_of(30);
  ASSERT_FALSE(client.empty());
  ground.relay().command("silent " + client + " on");
  const auto silent_since = std::chrono::steady_clock::now();
  // The relay sees the client's connection end (not before 20 s).
  std::string closed;
  const auto deadline = silent_since + 60s;
  while (closed.empty() && std::chrono::steady_clock::now() < deadline) {
    for (const std::string& entry : ground.log_entries("closed"))
      if (e2e::entry_field(entry, "conn") == client) closed = entry;
    if (closed.empty()) std::this_thread::sleep_for(200ms);
  }
  ASSERT_FALSE(closed.empty()) << ground.client().log();
  // The relay's log times are CLOCK_MONOTONIC seconds, as steady_clock is here.
  const double silent_at = std::chrono::duration<double>(silent_since.time_since_epoch()).count();
  EXPECT_GT(std::stod(e2e::entry_field(closed, "time")) - silent_at, 20.0) << closed;
  EXPECT_TRUE(ground.client().wait_for_control_text(chat_pane, "The connection is restored", 60s))
      << ground.client().log();
  ground.desk().send_chat("still here after the silence");
  EXPECT_TRUE(ground.client().wait_for_control_text(chat_pane, "still here after the silence", 20s));
}

}  // namespace

// A desk and a client program side by side against the test relay, each with
// folders of its own: both come up, show their main window and end cleanly.
#include <gtest/gtest.h>

#include <signal.h>

#include "tests/e2e/support/session_ground.h"

namespace {

using namespace std::chrono_literals;

void expect_ended_cleanly(e2e::program_instance& program) {
  auto status = program.wait_for_end(30s);
  ASSERT_TRUE(status.has_value()) << "still running; log:\n" << program.log();
  EXPECT_TRUE(status->succeeded()) << status->describe() << "\n" << program.log();
  EXPECT_EQ(program.leftovers(), std::vector<std::string>{}) << (program.side() == e2e::role::desk ? "desk" : "client");
}

TEST(ProgramPair, BothStartShowTheirWindowAndEndCleanly) {
  e2e::session_ground ground;
  e2e::program_instance& desk = ground.start_desk();
  e2e::program_instance& client = ground.start_client("1234");
  EXPECT_NE(desk.main_window(), 0);
  EXPECT_NE(client.main_window(), 0);
  EXPECT_TRUE(desk.wait_for_log("Starting GUI 3.0.4", 30s)) << desk.log();
  EXPECT_TRUE(client.wait_for_log("Starting GUI 3.0.4", 30s)) << client.log();
  client.process().signal(SIGTERM);
  desk.process().signal(SIGTERM);
  expect_ended_cleanly(client);
  expect_ended_cleanly(desk);
}

}  // namespace

// The hang watchdog: its verdicts by heartbeat age, and the thread itself
// on the test clock in a process of its own (it ends that process).
#include <windows.h>

#include <gtest/gtest.h>

#include "client/app/hang_watchdog.h"
#include "client/app/start_up.h"
#include "platform/kernel/clock.h"
#include "tests/support/program.h"
#include "tests/support/temp_folder.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace {

namespace test_clock = orx::platform::test_clock;
using verdict = hang_watchdog::verdict;

TEST(HangWatchdog, VerdictsByTheHeartbeatsAge) {
  struct row {
    uint32_t now;
    uint32_t beat;
    verdict expected;
  } rows[] = {
      {1000, 1000, verdict::wait},
      {20999, 1000, verdict::wait},   // 19,999 ms
      {21000, 1000, verdict::close},  // 20,000 ms
      {25999, 1000, verdict::close},  // 24,999 ms
      {26000, 1000, verdict::end},    // 25,000 ms
      // Across the wrap of the 32-bit count (the beat 4,096 ms before it).
      {0x00000100, 0xFFFFF000, verdict::wait},
      {15903, 0xFFFFF000, verdict::wait},   // 19,999 ms
      {15904, 0xFFFFF000, verdict::close},  // 20,000 ms
      {20904, 0xFFFFF000, verdict::end},    // 25,000 ms
  };
  for (const row& r : rows)
    EXPECT_EQ(hang_watchdog::judge(r.now, r.beat), r.expected) << r.now << " " << r.beat;
}

// Waits (bounded) until the watchdog is back in its Sleep, so it has seen
// the clock's new value.
void wait_for_watchdog_asleep() {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (test_clock::sleeping_threads() < 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GE(test_clock::sleeping_threads(), 1u);
}

bool close_was_posted() {
  MSG msg{};
  bool posted = false;
  while (PeekMessageA(&msg, nullptr, WM_CLOSE, WM_CLOSE, PM_REMOVE)) posted = posted || msg.hwnd == nullptr;
  return posted;
}

void step(DWORD milliseconds) {
  test_clock::advance(milliseconds);
  wait_for_watchdog_asleep();
}

// The test thread is the GUI thread. The count starts 12 s before the wrap.
TEST(HangWatchdog, DISABLED_watch_child) {
  const std::string folder = std::getenv("WATCHDOG_FOLDER");
  MSG msg{};
  PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
  exit_files::set(exit_files::code_file, folder + "/code_file.orx");
  exit_files::set(exit_files::log_file, folder + "/logfile.log");
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, "Global\\VORAEXIT_watchdog_test");
  ASSERT_NE(event, nullptr);

  test_clock::set_tick_count(0xFFFFFFFFu - 12000);
  test_clock::stop();
  hang_watchdog* watchdog = hang_watchdog::start();
  wait_for_watchdog_asleep();
  for (int i = 0; i < 3; ++i) step(5000);  // 15 s: only sleeping
  EXPECT_FALSE(close_was_posted());
  step(4999);  // a Sleep of 5000 is not over yet
  EXPECT_FALSE(close_was_posted());
  step(1);  // 20 s without a heartbeat, across the wrap
  EXPECT_TRUE(close_was_posted());

  watchdog->heartbeat();  // the GUI thread came back in time
  step(5000);
  EXPECT_FALSE(close_was_posted());
  for (int i = 0; i < 3; ++i) step(5000);
  EXPECT_TRUE(close_was_posted());  // 20 s again
  if (::testing::Test::HasFailure()) return;  // the end below would hide it
  test_clock::advance(5000);  // 25 s: the process ends here
  std::this_thread::sleep_for(std::chrono::seconds(30));
  ADD_FAILURE() << "the watchdog did not end the process";
}

TEST(HangWatchdog, ClosesAt20SecondsAndEndsTheProcessAt25) {
  orx::test::temp_folder folder;
  std::filesystem::permissions(folder.path(), std::filesystem::perms::owner_all);
  orx::test::write_binary_file(folder / "code_file.orx", "1");
  orx::test::write_binary_file(folder / "logfile.log", "2");
  orx::test::program_options options = orx::test::command(
      {std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_filter=HangWatchdog.DISABLED_watch_child",
       "--gtest_also_run_disabled_tests"});
  options.env = {{"WATCHDOG_FOLDER", folder.path().string()}, {"XDG_RUNTIME_DIR", folder.path().string()}};
  orx::test::run_result run = orx::test::run_program(options, std::chrono::seconds(120));
  ASSERT_FALSE(run.timed_out) << run.output;
  EXPECT_TRUE(run.status.succeeded()) << run.status.describe() << "\n" << run.output;
  EXPECT_NE(run.errors.find("hang watchdog: no heartbeat for 25000 ms"), std::string::npos) << run.errors;
  // A hard end all the same: gtest never reported the case finished.
  EXPECT_EQ(run.output.find("[       OK ]"), std::string::npos) << run.output;
  // The temporary files and the exit event's socket went with it.
  EXPECT_FALSE(std::filesystem::exists(folder / "code_file.orx"));
  EXPECT_FALSE(std::filesystem::exists(folder / "logfile.log"));
  EXPECT_TRUE(std::filesystem::is_empty(folder / "orx"));
}

}  // namespace

// Sleep follows the layer's tick count: while a test holds the clock, a
// Sleep ends once advance() has moved it as far as the Sleep asked.
#include <gtest/gtest.h>

#include "platform/kernel/clock.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace test_clock = orx::platform::test_clock;

namespace {

// Tests the condition before the deadline, so one that already holds returns true at once;
// otherwise it is tried about every millisecond for ten seconds. The tests need this because
// sleepers run on threads of their own and react some time after the clock moves.
bool wait_until(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A thread that sleeps once and says when it is back.
class sleeper {
 public:
  explicit sleeper(DWORD milliseconds) : thread_([this, milliseconds] {
    Sleep(milliseconds);
    done_ = true;
  }) {}
  ~sleeper() { thread_.join(); }
  bool done() const { return done_; }

 private:
  // Must stay declared before thread_: members are initialised in this order, and the new thread
  // may write the flag while the constructor is still running.
  std::atomic<bool> done_{false};
  std::thread thread_;
};

class SleepOnTheTestClock : public ::testing::Test {
 protected:
  void SetUp() override {
    // Sleepers left from elsewhere would spoil the exact counts the tests wait for, so the clock
    // is stopped only once none remain.
    ASSERT_TRUE(wait_until([] { return test_clock::sleeping_threads() == 0; }));
    test_clock::stop();
  }
  // Lets every sleeper of a failed test go.
  void TearDown() override { test_clock::resume(); }
};

TEST_F(SleepOnTheTestClock, EndsWhenTheClockHasMovedTheWholeTime) {
  sleeper one(500);
  ASSERT_TRUE(wait_until([] { return test_clock::sleeping_threads() == 1; }));
  test_clock::advance(300);
  // 300 + 199 = 499, one short of the 500 asked for; the later advance(1) completes it.
  test_clock::advance(199);
  // A real pause, so that a thread woken too early has time to set its flag.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(one.done());
  EXPECT_EQ(test_clock::sleeping_threads(), 1u);
  test_clock::advance(1);
  EXPECT_TRUE(wait_until([&] { return one.done(); }));
  EXPECT_EQ(test_clock::sleeping_threads(), 0u);
}

TEST_F(SleepOnTheTestClock, SettingTheCountIsNoTimePassing) {
  sleeper one(100);
  ASSERT_TRUE(wait_until([] { return test_clock::sleeping_threads() == 1; }));
  test_clock::set_tick_count(0xFFFFFFF0u);
  // From 0xFFFFFFF0 to 5 is 21 ticks in 32-bit arithmetic, yet none of them count towards the 100
  // asked for.
  test_clock::set_tick_count(5);  // across the wrap
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(one.done());
  test_clock::advance(100);
  EXPECT_TRUE(wait_until([&] { return one.done(); }));
}

TEST_F(SleepOnTheTestClock, EachSleeperWakesAtItsOwnTime) {
  sleeper shorter(100), longer(250);
  ASSERT_TRUE(wait_until([] { return test_clock::sleeping_threads() == 2; }));
  test_clock::advance(100);
  EXPECT_TRUE(wait_until([&] { return shorter.done(); }));
  EXPECT_FALSE(longer.done());
  EXPECT_EQ(test_clock::sleeping_threads(), 1u);
  test_clock::advance(150);
  EXPECT_TRUE(wait_until([&] { return longer.done(); }));
}

TEST_F(SleepOnTheTestClock, ResumingLetsTheRestPassInRealTime) {
  sleeper one(200);
  ASSERT_TRUE(wait_until([] { return test_clock::sleeping_threads() == 1; }));
  test_clock::advance(150);
  // Taken before resume(), so the measured span covers the whole remaining wait: 200 - 150 = 50
  // ms, checked with one millisecond of slack.
  const auto resumed = std::chrono::steady_clock::now();
  test_clock::resume();
  EXPECT_TRUE(wait_until([&] { return one.done(); }));
  EXPECT_GE(std::chrono::steady_clock::now() - resumed, std::chrono::milliseconds(49));
}

}  // namespace

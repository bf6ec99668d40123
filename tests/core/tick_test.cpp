/*
 * Checks the 64-bit tick count, its whole seconds and the wall clock against a system tick that
 * the tests stop and move by hand. The fixture stops the tick before a test and resumes it
 * afterwards, so a frozen tick does not leak into later tests.
 */
#include <gtest/gtest.h>

#include "platform/kernel/clock.h"
#include "vora-rpt/core/vora-tick.h"

#include <windows.h>

#include <chrono>

namespace test_clock = orx::platform::test_clock;

namespace {
class TickClock : public ::testing::Test {
 protected:
  void SetUp() override { test_clock::stop(); }
  void TearDown() override { test_clock::resume(); }
};
}  // namespace

TEST_F(TickClock, CountsOnAcrossTheWrapOfTheSystemTick) {
  test_clock::set_tick_count(0xFFFFFF00u);
  const int64_t before = vora::get_tick_count64();
  // The first step stays below the wrap and the second passes it: 0xFFFFFF00 + 0x80 + 0x100 leaves
  // 0x80 in 32 bits.
  test_clock::advance(0x80);
  EXPECT_EQ(vora::get_tick_count64(), before + 0x80);
  test_clock::advance(0x100);
  ASSERT_LT(GetTickCount(), 0x100u) << "the 32-bit tick has wrapped";
  EXPECT_EQ(vora::get_tick_count64(), before + 0x180);
  test_clock::advance(5000);
  EXPECT_EQ(vora::get_tick_count64(), before + 0x180 + 5000);
}

TEST_F(TickClock, SecondsAreWholeThousandsOfTicks) {
  const int64_t ticks = vora::get_tick_count64();
  // Lands on the last tick of the next second: from 5300 it advances 1699 to 6999, which must
  // still give 6, not 7.
  test_clock::advance(static_cast<DWORD>(1999 - ticks % 1000));
  EXPECT_EQ(vora::get_tick_seconds(), ticks / 1000 + 1);
}

// The wall clock is the system's real time in whole seconds, whatever the
// tick source does: a stopped and advanced tick must not move it.
TEST_F(TickClock, TheWallClockIsRealTimeNotTheTick) {
  using std::chrono::system_clock;
  const int64_t before = system_clock::to_time_t(system_clock::now());
  test_clock::advance(3'600'000);
  const int64_t ms = vora::get_time_ms();
  const int64_t seconds = vora::get_time_s();
  const int64_t after = system_clock::to_time_t(system_clock::now());
  EXPECT_EQ(ms % 1000, 0) << "whole seconds, as time() gives them";
  EXPECT_GE(ms / 1000, before);
  EXPECT_LE(ms / 1000, after);
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, after);
}

// The reliable channel's waits on the layer's clock: the wait before a
// reconnect, the stop deadline and the cancelled connect, driven by a stopped
// test clock so that no test waits for them in real time.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <windows.h>

#include "platform/kernel/clock.h"
#include "tests/conn/support/conn_support.h"
#include "tests/conn/support/recording_safe_sink.h"
#include "vora-rpt/conn/vora-safechannel.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/core/vora-tick.h"
#include "vora-rpt/net/rptmodule.h"

namespace {

namespace test_clock = orx::platform::test_clock;
using conntest::recording_safe_sink;
using conntest::recording_transport;
using vora::object;

// True when the condition stays false for a while: room for a wrong early
// wake-up to show before a test says it did not happen.
bool stays_false(const std::function<bool()>& condition) {
  return !conntest::wait_until(condition, std::chrono::milliseconds(50));
}

// Channels over recording transports; the first `cancels` calls give up as
// the application's factory does when the relay points elsewhere.
class counting_factory : public vora::rptChannelFactory {
 public:
  explicit counting_factory(int cancels = 0) : cancels_(cancels) {}

  object<vora::rptChannel> create(object<vora::rptChannelSink> sink) override {
    vora::global_guard guard;
    if (++calls_ <= cancels_) throw vora::cancel_connect();
    object<recording_transport> transport(new recording_transport);
    channel_ = object<vora::rptChannel>(new vora::rptChannel(sink));
    channel_->set_transport(transport);
    transports_.push_back(transport);
    return channel_;
  }
  int calls() const {
    vora::global_guard guard;
    return calls_;
  }
  object<vora::rptChannel> channel() const {
    vora::global_guard guard;
    return channel_;
  }
  object<recording_transport> transport(size_t index) const {
    vora::global_guard guard;
    return transports_.at(index);
  }

 private:
  int cancels_;
  int calls_ = 0;
  object<vora::rptChannel> channel_;
  std::vector<object<recording_transport>> transports_;
};

class SafeChannelOnTheTestClock : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the threads of this test may sleep on the clock.
    ASSERT_TRUE(conntest::wait_until([] { return test_clock::sleeping_threads() == 0; }));
    test_clock::stop();
    // From a whole second of the library's clock, so deadlines fall on known ticks.
    const int64_t into_second = vora::get_tick_count64() % 1000;
    if (into_second != 0) test_clock::advance(static_cast<DWORD>(1000 - into_second));
  }
  void TearDown() override {
    channel->stop(0);  // does nothing more after a stop of the test's own
    test_clock::resume();
    EXPECT_TRUE(conntest::wait_until([&] { return sink->count_of("stopped") == 1; }));
  }

  void start(object<counting_factory> with, bool client_side) {
    factory = with;
    channel->start(factory, client_side, -1, "");
  }

  object<recording_safe_sink> sink{new recording_safe_sink};
  object<vora::rptSafeChannel> channel{new vora::rptSafeChannel(-2, sink)};
  object<counting_factory> factory;
};

TEST_F(SafeChannelOnTheTestClock, ReconnectWithAChannelAttachedWaitsTwoSecondsOfTheClock) {
  start(object<counting_factory>(new counting_factory), false);
  ASSERT_TRUE(conntest::wait_until([&] { return channel->state() == vora::rptSafeChannel::attached; }));

  channel->reconnect();
  ASSERT_TRUE(conntest::wait_until([] { return test_clock::sleeping_threads() == 1; }))
      << "the worker waits on the clock";
  EXPECT_EQ(factory->transport(0)->close_count(), 1) << "the old channel is closed before the wait";

  test_clock::advance(1999);
  EXPECT_EQ(test_clock::sleeping_threads(), 1u);
  EXPECT_TRUE(stays_false([&] { return sink->count_of("broken") > 0 || factory->calls() > 1; }));

  test_clock::advance(1);
  ASSERT_TRUE(conntest::wait_until([&] { return sink->count_of("broken") == 1; }));
  EXPECT_EQ(channel->state(), vora::rptSafeChannel::idle);
  EXPECT_EQ(factory->calls(), 1) << "idle until the application reconnects";
  EXPECT_EQ(test_clock::sleeping_threads(), 0u);

  // With no channel attached the next reconnect waits for nothing.
  channel->reconnect();
  ASSERT_TRUE(conntest::wait_until([&] { return sink->count_of("connected") == 2; }));
  EXPECT_EQ(factory->calls(), 2);
  EXPECT_EQ(sink->count_of("broken"), 1) << "the close's own broken is not reported again";
}

TEST_F(SafeChannelOnTheTestClock, BrokenChannelIsReportedAndReplacedWithoutWaiting) {
  start(object<counting_factory>(new counting_factory), false);
  ASSERT_TRUE(conntest::wait_until([&] { return channel->state() == vora::rptSafeChannel::attached; }));
  {
    vora::global_guard guard;
    factory->channel()->broken();  // the connection under it failed
  }
  ASSERT_TRUE(conntest::wait_until([&] { return sink->count_of("broken") == 1; }));
  EXPECT_EQ(test_clock::sleeping_threads(), 0u);
  channel->reconnect();
  ASSERT_TRUE(conntest::wait_until([&] { return sink->count_of("connected") == 2; }));
  EXPECT_EQ(factory->calls(), 2);
}

TEST_F(SafeChannelOnTheTestClock, CancelledConnectStaysIdleWhateverTheClockUntilReconnect) {
  start(object<counting_factory>(new counting_factory(1)), true);
  ASSERT_TRUE(conntest::wait_until([&] { return sink->count_of("connect_cancelled") == 1; }));
  EXPECT_EQ(channel->state(), vora::rptSafeChannel::idle);
  EXPECT_EQ(test_clock::sleeping_threads(), 0u) << "a cancel waits for nothing";
  test_clock::advance(60000);
  EXPECT_TRUE(stays_false([&] { return factory->calls() > 1; })) << "no retry of its own";

  channel->reconnect();
  ASSERT_TRUE(conntest::wait_until([&] { return sink->count_of("connected") == 1; }));
  EXPECT_EQ(factory->calls(), 2);
  ASSERT_TRUE(conntest::wait_until([&] { return !factory->transport(0)->sends().empty(); }));
  EXPECT_EQ(factory->transport(0)->sends().front(),
            vora::rptChannel::frame(-2, vora::rptSafeChannel::make_init_packet(0)))
      << "the client opens the new channel with its init";
  EXPECT_EQ(sink->count_of("broken"), 0);
}

// The socket poller waits in real time when it has nothing to select on: a
// test that stops the clock counts only its own threads as sleeping on it,
// also in a process where an earlier test started the poller.
TEST(ClockSleepers, AnIdlePollerIsNotOneOfThem) {
  ASSERT_TRUE(conntest::wait_until([] { return test_clock::sleeping_threads() == 0; }));
  test_clock::stop();
  rptModule poller;
  struct resume_clock {
    ~resume_clock() { test_clock::resume(); }
  } resume_before_the_poller_stops;
  EXPECT_TRUE(stays_false([] { return test_clock::sleeping_threads() > 0; }));
}

// A stop finishes at the first check after the whole-second tick has passed
// its deadline (now + seconds), checking every 100 ms; at once when nothing
// is queued.
struct stop_case {
  uint64_t seconds;
  DWORD into_second;  // where in its second the clock stands at the stop
  bool queued;
  DWORD finishes_after;
};

class StopDeadline : public SafeChannelOnTheTestClock, public ::testing::WithParamInterface<stop_case> {};

TEST_P(StopDeadline, FinishesAtTheFirstCheckPastTheDeadline) {
  const stop_case& row = GetParam();
  if (row.queued) channel->send(5, "stays queued: no channel ever comes");
  start(object<counting_factory>(new counting_factory(1)), true);
  ASSERT_TRUE(conntest::wait_until([&] { return sink->count_of("connect_cancelled") == 1; }));
  if (row.into_second != 0) test_clock::advance(row.into_second);

  channel->stop(row.seconds);
  channel->stop(row.seconds);  // a second stop starts no second stopper
  DWORD moved = 0;
  for (;;) {
    // The stopper has looked at the clock: it finished or sleeps on.
    ASSERT_TRUE(conntest::wait_until(
        [&] { return sink->count_of("stopped") == 1 || test_clock::sleeping_threads() == 1; }))
        << "after " << moved << " ms";
    EXPECT_LE(test_clock::sleeping_threads(), 1u);
    if (sink->count_of("stopped") == 1) break;
    ASSERT_LT(moved, 10000u);
    test_clock::advance(100);
    moved += 100;
  }
  EXPECT_EQ(moved, row.finishes_after);
  EXPECT_EQ(channel->state(), vora::rptSafeChannel::stopped);
}

INSTANTIATE_TEST_SUITE_P(SafeChannelOnTheTestClock, StopDeadline,
                         ::testing::Values(stop_case{1, 0, true, 2000}, stop_case{1, 999, true, 1100},
                                           stop_case{3, 500, true, 3500}, stop_case{5, 250, true, 5800},
                                           stop_case{5, 0, false, 0}));

TEST_F(SafeChannelOnTheTestClock, StopDuringTheReconnectWaitIsFinal) {
  start(object<counting_factory>(new counting_factory), false);
  ASSERT_TRUE(conntest::wait_until([&] { return channel->state() == vora::rptSafeChannel::attached; }));
  channel->reconnect();
  ASSERT_TRUE(conntest::wait_until([] { return test_clock::sleeping_threads() == 1; }));

  channel->stop(0);
  ASSERT_TRUE(conntest::wait_until([&] { return sink->count_of("stopped") == 1; }));
  EXPECT_EQ(test_clock::sleeping_threads(), 1u) << "the worker is still in its wait";

  test_clock::advance(2000);
  ASSERT_TRUE(conntest::wait_until([] { return test_clock::sleeping_threads() == 0; }));
  EXPECT_TRUE(stays_false([&] { return sink->count_of("broken") > 0; }));
  EXPECT_EQ(channel->state(), vora::rptSafeChannel::stopped);
  EXPECT_EQ(sink->statuses(), (std::vector<std::string>{"connected", "stopped"}));
  EXPECT_EQ(factory->calls(), 1);
}

}  // namespace

/*
 * Checks the timing and retry rules of a session without a network or a real clock. Ticks are
 * passed in as 32-bit millisecond counts, so the tests can jump across long silences and across
 * the point where the counter wraps to zero. Differences are taken unsigned, which keeps them
 * right across that wrap. The functions under test return decisions or texts for the caller to act
 * on.
 */
#include "client/app/connection_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace session = orx::session;

TEST(RetrySchedule, FiresOnceAfterItsTickAlsoAcrossTheWrap) {
  // Zero is a valid due tick, so it cannot double as the mark for nothing scheduled. For it, due -
  // 1000 wraps to a huge number that must still count as earlier.
  for (const uint32_t due : {0u, 1u, 0xFFFFFFFFu, 0x7FFFFFFFu, 12345u}) {
    session::retry_schedule retry;
    retry.schedule(due);
    EXPECT_FALSE(retry.take_if_due(due - 1000)) << due;
    EXPECT_FALSE(retry.take_if_due(due)) << due;
    EXPECT_TRUE(retry.take_if_due(due + 1)) << due;
    EXPECT_FALSE(retry.take_if_due(due + 2)) << due;
  }
  // Scheduled just before the wrap, due just after it.
  session::retry_schedule retry;
  // The sum wraps to 1904, which is numerically far below the current tick; a plain comparison
  // would fire at once.
  retry.schedule(0xFFFFF000u + 6000u);
  EXPECT_FALSE(retry.take_if_due(0xFFFFF000u));
  EXPECT_TRUE(retry.take_if_due(0xFFFFF000u + 6001u));
  session::retry_schedule none;
  EXPECT_FALSE(none.take_if_due(5));
}

TEST(ConnectFailure, PolicyTable) {
  struct failure_case {
    bool in_connection, debug_log_on;
    int state, failures;
    bool enable_debug, end, ask;
    int count;
    uint32_t delay;
  };
  // The delay is 2000 ms times the new count: 8 earlier failures become 9 and give 18000. Only the
  // low four bits of the state matter, so 0x16 acts as 6 and retries, while 0x14 acts as 4 and
  // ends the session.
  const std::vector<failure_case> cases = {
      {false, false, 6, 0, false, true, false, 0, 0},    // no auto-reconnect: the session ends
      {true, false, 4, 0, true, false, false, 0, 0},     // first of a run: debug log, next tick
      {true, false, 6, 3, true, false, false, 3, 6000},  // first with an old count: not counted
      {true, true, 4, 0, false, true, false, 0, 0},      // peer never reached
      {true, true, 0x14, 0, false, true, false, 0, 0},   // the low four bits count
      {true, true, 6, 0, false, false, false, 1, 2000},
      {true, true, 7, 1, false, false, false, 2, 4000},
      {true, true, 0x16, 2, false, false, false, 3, 6000},
      {true, true, 7, 8, false, false, false, 9, 18000},
      {true, true, 7, 9, false, false, true, 10, 20000},  // the question at the tenth
      {true, true, 7, 10, false, false, true, 11, 22000},  // and at every one after it
  };
  for (const failure_case& c : cases) {
    const auto d = session::decide_connect_failure(c.in_connection, c.debug_log_on, c.state, c.failures);
    SCOPED_TRACE(std::to_string(c.state) + "/" + std::to_string(c.failures));
    EXPECT_EQ(d.enable_debug_log, c.enable_debug);
    EXPECT_EQ(d.end_session, c.end);
    EXPECT_EQ(d.ask_to_retry, c.ask);
    // Once the session ends, the count and delay have no use, so the zeros in those rows are not
    // compared.
    if (!c.end) {
      EXPECT_EQ(d.failure_count, c.count);
      EXPECT_EQ(d.retry_delay_ms, c.delay);
    }
  }
}

// 250 ms ticks over a long silence, then data: the notices and when they came.
TEST(PeerSilence, DownAfterFortySecondsAgainEveryThirtyNineUpOnData) {
  // The second start is 65536 ms before the wrap, so the counter passes zero in the middle of the
  // silence and the notices must not shift.
  for (const uint32_t start : {1000u, 0xFFFF0000u}) {
    uint32_t last_data = start;
    bool peer_up = true;
    std::vector<std::pair<uint32_t, session::peer_silence_notice>> notices;
    for (uint32_t now = start; now - start <= 130000; now += 250) {
      if (now - start == 125000) last_data = now;  // data arrives
      const auto notice = session::watch_peer_silence(now, last_data, peer_up);
      if (notice != session::peer_silence_notice::none) notices.emplace_back(now - start, notice);
    }
    using n = session::peer_silence_notice;
    // Silence is counted in whole seconds and must exceed 40, so the first notice comes at 41000,
    // not at 40250. Repeats follow 39000 ms apart, and data at 125000 brings the up notice on that
    // same tick.
    EXPECT_EQ(notices, (std::vector<std::pair<uint32_t, n>>{
                           {41000, n::connection_down}, {80000, n::connection_down},
                           {119000, n::connection_down}, {125000, n::connection_up}}))
        << start;
    EXPECT_TRUE(peer_up);
  }
}

TEST(RelaySilence, MoreThanTwentyWholeSeconds) {
  // 20999 ms is 20 whole seconds, which is not more than 20; 21000 ms is 21. In the wrapped case
  // the difference is 22000 ms.
  EXPECT_FALSE(session::relay_silent(21999, 1000));
  EXPECT_TRUE(session::relay_silent(22000, 1000));
  EXPECT_TRUE(session::relay_silent(21000, 0xFFFFFFFFu - 999));  // across the wrap
}

TEST(SessionClock, Texts) {
  EXPECT_EQ(session::session_clock_text(0), "<b>00:00:00</b>");
  EXPECT_EQ(session::session_clock_text(3661), "<b>01:01:01</b>");
  EXPECT_EQ(session::session_length_text(59), "connection broken after 00:00:59");
}

}  // namespace

// The connection states: their transitions on the processor's commands, the
// 250 ms timer, disconnect and the end of a session; and the rules of retries
// and silences behind them.
#include "client/app/connection_state.h"

#include <ctime>

namespace orx::session {

namespace {

// strftime over the UTC broken-down time of a number of seconds; empty when
// that time cannot be made.
std::string format_duration(const char* pattern, int64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm broken_down{};
  if (gmtime_r(&time, &broken_down) == nullptr) return {};
  char text[128];
  const size_t length = std::strftime(text, sizeof text, pattern, &broken_down);
  return std::string(text, length);
}

constexpr uint32_t retry_step_ms = 2000;
constexpr int failures_before_question = 10;
constexpr uint32_t peer_silence_limit_s = 40;
// Silence counted once the down notice was given; reached again 39 s later.
constexpr uint32_t peer_silence_repeat_s = 80;
constexpr uint32_t peer_silence_restart_ms = 41000;

}  // namespace

bool retry_schedule::take_if_due(uint32_t now) {
  if (!due || static_cast<int32_t>(now - due_tick) <= 0) return false;
  cancel();
  return true;
}

connect_failure_decision decide_connect_failure(bool in_connection, bool debug_log_on, int connection_state,
                                                int failure_count) {
  connect_failure_decision decision;
  decision.failure_count = failure_count;
  if (!in_connection) {
    decision.end_session = true;
    return decision;
  }
  const bool first = !debug_log_on;
  decision.enable_debug_log = first;
  if (!first && !peer_connected(connection_state)) {
    decision.end_session = true;
    return decision;
  }
  if (!first) ++decision.failure_count;
  decision.ask_to_retry = decision.failure_count >= failures_before_question;
  decision.retry_delay_ms = static_cast<uint32_t>(decision.failure_count) * retry_step_ms;
  return decision;
}

peer_silence_notice watch_peer_silence(uint32_t now, uint32_t& last_peer_data_tick, bool& peer_up) {
  uint32_t silence = (now - last_peer_data_tick) / 1000;
  if (silence > peer_silence_limit_s) {
    if (peer_up) {
      peer_up = false;
      silence = peer_silence_repeat_s;
    }
    if (silence >= peer_silence_repeat_s) {
      last_peer_data_tick = now - peer_silence_restart_ms;
      return peer_silence_notice::connection_down;
    }
    return peer_silence_notice::none;
  }
  if (peer_up) return peer_silence_notice::none;
  peer_up = true;
  return peer_silence_notice::connection_up;
}

std::string session_clock_text(int64_t session_seconds) {
  std::string text = format_duration("<b>%H:%M:%S</b>", session_seconds);
  return text.empty() ? "NA" : text;
}

std::string session_length_text(int64_t session_seconds) {
  return format_duration("connection broken after %H:%M:%S", session_seconds);
}

}  // namespace orx::session

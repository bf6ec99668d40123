// The rules of the connection state machine that need no window: when a
// retry is due (across the wrap of the 32-bit tick count), what a failed
// connection attempt leads to, the peer's and the relay's silence, and the
// session clock's texts. The CORXDialog members that drive the states, the
// timer and disconnect live in connection_state.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "vora-rpt/conn/rpcwrapper.h"
#include "vora-rpt/core/vora-object.h"

class CORXDialog;
namespace orx {
class control_rpc;
}

namespace orx::session {

// The low four bits of connection_state at or above this: the peer is there.
inline constexpr int peer_connected_state = 6;
inline bool peer_connected(int connection_state) { return (connection_state & 0xF) >= peer_connected_state; }

// A due connection attempt. The flag keeps a due tick of 0 (or one near the
// wrap) apart from "none due"; ticks compare as a signed difference.
struct retry_schedule {
  bool due = false;
  uint32_t due_tick = 0;

  void schedule(uint32_t tick) {
    due = true;
    due_tick = tick;
  }
  void cancel() {
    due = false;
    due_tick = 0;
  }
  // True once the tick count has passed the due tick; the schedule is then
  // cancelled.
  bool take_if_due(uint32_t now);
};

// What one "channel_status_connect_failed" leads to.
struct connect_failure_decision {
  bool enable_debug_log = false;  // the first failure of a run
  bool end_session = false;       // the command becomes "channel_status_stopped"
  bool ask_to_retry = false;      // the tenth failure and every one after it
  int failure_count = 0;
  uint32_t retry_delay_ms = 0;
};

// The retry policy: the first failure of a run (the debug log still off)
// turns the debug log on and retries at the next tick; a later one before the
// peer was ever reached ends the session; once it had been reached, failures
// are counted and retried after count x 2000 ms, asking from the tenth on.
connect_failure_decision decide_connect_failure(bool in_connection, bool debug_log_on, int connection_state,
                                                int failure_count);

// What the peer's silence asks the timer to show.
enum class peer_silence_notice { none, connection_down, connection_up };

// After 40 s without data from the peer "CONNECTION_DOWN" comes, and again
// every 39 s while the silence lasts; the first data after it brings
// "CONNECTION_UP". Moves the stamp back so the next notice comes in time.
peer_silence_notice watch_peer_silence(uint32_t now, uint32_t& last_peer_data_tick, bool& peer_up);

// How long a newer peer has to answer "close_connection" by stopping.
inline constexpr uint32_t close_answer_wait_ms = 5000;

// More than 20 whole seconds without control traffic: the relay is lost.
inline constexpr uint32_t relay_silence_limit_s = 20;
// A stamp the network threads took after `now` was read is no silence.
inline uint32_t seconds_since(uint32_t now, uint32_t stamp) {
  const auto elapsed = static_cast<int32_t>(now - stamp);
  return elapsed > 0 ? static_cast<uint32_t>(elapsed) / 1000 : 0;
}
inline bool relay_silent(uint32_t now, uint32_t last_control_tick) {
  return seconds_since(now, last_control_tick) > relay_silence_limit_s;
}

// The clock control's text: "<b>HH:MM:SS</b>" of the seconds ("NA" when they
// cannot be shown).
std::string session_clock_text(int64_t session_seconds);
// "connection broken after HH:MM:SS".
std::string session_length_text(int64_t session_seconds);

// The transitions the command processor runs (GUI thread).
void on_channel_connected(CORXDialog& dialog);
// False when the command ends (the user refused a further retry); the
// command may become "channel_status_stopped".
bool on_connect_failed(CORXDialog& dialog, std::string& command);
void on_channel_broken(CORXDialog& dialog, std::string& command);
// Starts the connection worker unless one runs.
void start_connections(CORXDialog& dialog);
// "channel_status_stopped": the network objects go, the plugins are
// unloaded, the host is told, the end-of-session dialog and actions run.
void end_session(CORXDialog& dialog);

// The receiver of the relay's calls on the control layer: each call is
// queued as a command of relay origin (only notices get through) and
// answered "ok"; every sign of life on the control layer (a keep-alive, a
// reply to one of our calls) stamps the dialog's control clock, which the
// timer watches for the relay's silence.
class DialogRpcSink : public vora::rpcWrapperSink {
 public:
  explicit DialogRpcSink(CORXDialog& dialog) : dialog_(dialog) {}
  std::string call(const std::string& text) override;
  void unmatched_result() override { on_activity(); }
  void reply_received() override { on_activity(); }

 private:
  void on_activity();
  CORXDialog& dialog_;
};

// Calls on the session's network objects from the GUI thread. Each takes its
// handle under the global lock and calls without it; an empty handle does
// nothing and every failure is swallowed (the next step runs).
bool send_to_peer(CORXDialog& dialog, int32_t channel, const std::string& packet);
void stop_session_channel(CORXDialog& dialog, uint64_t seconds);
// Runs the call with the control client when there is one; a relay call made
// on the GUI thread passes gui_relay_call_timeout_s.
bool with_control_rpc(CORXDialog& dialog, const std::function<void(orx::control_rpc&)>& call);

}  // namespace orx::session

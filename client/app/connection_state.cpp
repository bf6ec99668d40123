// The connection states: their transitions on the processor's commands, the
// 250 ms timer, disconnect and the end of a session; and the rules of retries
// and silences behind them.
#include "client/app/connection_state.h"

#include <windows.h>

#include <ctime>
#include <map>
#include <utility>

#include "client/app/chat_pane.h"
#include "client/app/control_rpc.h"
#include "client/app/hang_watchdog.h"
#include "client/app/main_dialog.h"
#include "client/app/message_box.h"
#include "client/gui/described-dialog.h"
#include "client/gui/gui-log.h"
#include "client/gui/lang-store.h"
#include "client/gui/rich-text.h"
#include "client/gui/rich-view.h"
#include "client/plugins/plugin-host.h"
#include "client/plugins/plugin-manager.h"
#include "client/plugins/server-plugin-list.h"
#include "vora-rpt/core/kstd-text.h"
#include "vora-rpt/core/vora-file.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/core/vora-packetize.h"

namespace orx::session {

namespace {

// strftime over the UTC broken-down time of a number of seconds; empty when
// that time cannot be made.
std::string format_duration(const char* pattern, int64_t seconds) {
  // The seconds are treated as a time of day after the epoch, so 3725 formats as 01:02:05. UTC is
  // needed here: local time would add the zone's offset to the duration.
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm broken_down{};
  if (gmtime_r(&time, &broken_down) == nullptr) return {};
  char text[128];
  const size_t length = std::strftime(text, sizeof text, pattern, &broken_down);
  return std::string(text, length);
}

// The wait grows by this much with each counted failure.
constexpr uint32_t retry_step_ms = 2000;
constexpr int failures_before_question = 10;
// Silence has to exceed this, so the first notice comes at 41 s.
constexpr uint32_t peer_silence_limit_s = 40;
// Silence counted once the down notice was given; reached again 39 s later.
constexpr uint32_t peer_silence_repeat_s = 80;
// One second above the limit, so that moving the tick back by this much still reads as silence and
// not as a peer that has returned.
constexpr uint32_t peer_silence_restart_ms = 41000;

}  // namespace

// The signed difference keeps the comparison right when the tick count wraps: due at 0xFFFFFF00
// and now 0x10 gives 272, which is past due. The due tick itself does not count yet, only a later
// one. Cancelling before the return makes each schedule fire once.
bool retry_schedule::take_if_due(uint32_t now) {
  if (!due || static_cast<int32_t>(now - due_tick) <= 0) return false;
  cancel();
  return true;
}

// Decides without touching the dialog, so on_connect_failed has to carry out the result. Outside a
// connection the session ends. A failure with the debug log off asks for the log and leaves the
// count as it was, so from a count of 0 the retry is due at once. With the log on, the session
// ends unless the peer was connected; otherwise the failure is counted.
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
  // The first counted failure waits 2000 ms; the tenth waits 20000 ms and asks the user first. The
  // count is not reset by the question, so each further failure asks again.
  decision.ask_to_retry = decision.failure_count >= failures_before_question;
  decision.retry_delay_ms = static_cast<uint32_t>(decision.failure_count) * retry_step_ms;
  return decision;
}

// Keeps its state in the caller's tick and flag. At 41 s of silence the flag drops and the notice
// is given, with the tick moved to 41 s ago. Later calls see 41 s or more with the flag down and
// stay quiet until 80 s, when the notice repeats. Once the caller's tick is fresh again, the next
// call reports the peer up, a single time.
peer_silence_notice watch_peer_silence(uint32_t now, uint32_t& last_peer_data_tick, bool& peer_up) {
  uint32_t silence = seconds_since(now, last_peer_data_tick);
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

// --- the GUI thread's calls on the network objects -----------------------------------

namespace orx::session {

// False means there was no channel or the send threw; true only means the send returned, not that
// the peer has read the packet.
bool send_to_peer(CORXDialog& dialog, int32_t channel, const std::string& packet) {
  vora::object<vora::rptSafeChannel> session_channel;
  {
    // Only the handle is copied under the lock. The send runs outside it, so a slow send does not
    // hold up other threads, and the copy keeps the channel alive if end_session empties the
    // member meanwhile.
    vora::global_guard guard;
    session_channel = dialog.session_channel;
  }
  if (session_channel.empty()) return false;
  try {
    session_channel->send(channel, packet);
    return true;
  } catch (...) {
    return false;
  }
}

// Nothing is reported back: a missing channel and a failed stop look the same to the caller. Where
// that matters, as in disconnect, the channel is checked beforehand.
void stop_session_channel(CORXDialog& dialog, uint64_t seconds) {
  vora::object<vora::rptSafeChannel> session_channel;
  {
    vora::global_guard guard;
    session_channel = dialog.session_channel;
  }
  if (session_channel.empty()) return;
  try {
    session_channel->stop(seconds);
  } catch (...) {
  }
}

// Runs the call on a copied handle outside the global lock, so a relay call that takes its time
// blocks no other holder. An exception from the call ends here as false.
bool with_control_rpc(CORXDialog& dialog, const std::function<void(orx::control_rpc&)>& call) {
  vora::object<orx::control_rpc> rpc;
  {
    vora::global_guard guard;
    rpc = dialog.control_rpc;
  }
  if (rpc.empty()) return false;
  try {
    call(*rpc.get());
    return true;
  } catch (...) {
    return false;
  }
}

std::string DialogRpcSink::call(const std::string& text) {
  // The text is only queued, marked as the relay's, and "ok" goes back before the command has been
  // processed.
  dialog_.queue_command(text, command_origin::relay);
  return "ok";
}

// on_timer measures the relay's silence from this tick.
void DialogRpcSink::on_activity() { dialog_.last_control_tick = GetTickCount(); }

// --- transitions -----------------------------------------------------------------------

void on_channel_connected(CORXDialog& dialog) {
  log_gui("channel connected");
  // A retry still waiting would start the connections again under a working channel. With the
  // count at 0, the delays of the next break begin anew.
  dialog.retry.cancel();
  dialog.failure_count = 0;
  // Only a session not yet established looks at the plugins; a reconnect arrives in state 7 and
  // skips this. A plugin failure is swallowed so that the state changes below still happen.
  if ((dialog.connection_state & 0xF) < 6 && dialog.in_connection && dialog.plugins) {
    try {
      if (dialog.plugins->plugin_list().empty()) {
        orx::plugins::check_server_plugins(*dialog.plugins, dialog.plugin_mgr.get());
      } else if (dialog.plugin_mgr) {
        orx::commands::wake_plugin_manager(dialog.plugin_mgr->window());
      }
    } catch (...) {
    }
  }
  // State 7 was set by on_channel_broken, so this line in the chat answers its "reconnecting"
  // line.
  if (dialog.connection_state == 7) {
    dialog.add_message_line(lang_text("RECONNECTED_MSG"), true);
    dialog.connection_state = 6;
  }
  if (!dialog.is_client) {
    // Moving from 4 to 5 here keeps the "join" actions from running again on a later connect.
    if (dialog.connection_state == 4) {
      dialog.connection_state = 5;
      dialog.run_main_actions("join");
    }
    dialog.status_changed = 1;
  }
}

// The command is both input and output: to end the session it is rewritten to
// "channel_status_stopped" and true is returned. False is returned only when the user declines to
// retry.
bool on_connect_failed(CORXDialog& dialog, std::string& command) {
  const connect_failure_decision decision =
      decide_connect_failure(dialog.in_connection, current_gui_log_mode() == gui_log_mode::debug,
                             dialog.connection_state, dialog.failure_count);
  if (decision.enable_debug_log) dialog.on_command(200);  // "Enable Debug Log"
  if (decision.end_session) {
    command = "channel_status_stopped";
    return true;
  }
  dialog.failure_count = decision.failure_count;
  if (decision.ask_to_retry &&
      show_message("RETRY_RECONNECT", dialog.window, "QUESTION", MB_YESNO | MB_TOPMOST | MB_SETFOREGROUND) != IDYES) {
    // Cleared before the stop, so that a break reported afterwards is turned into "stopped" by
    // on_channel_broken and not retried.
    dialog.in_connection = false;
    stop_session_channel(dialog, 1);
    return false;
  }
  // The tick is read after the message box has closed, so the delay runs from the user's answer.
  dialog.retry.schedule(GetTickCount() + decision.retry_delay_ms);
  return true;
}

void on_channel_broken(CORXDialog& dialog, std::string& command) {
  log_gui_string("handle channel_status_broken, state=" + std::to_string(dialog.connection_state));
  if (!dialog.in_connection) {
    command = "channel_status_stopped";
    return;
  }
  // Only the step from 6 to 7 adds the line; further breaks while reconnecting stay silent.
  if (dialog.connection_state == 6) {
    dialog.connection_state = 7;
    dialog.status_changed = 1;
    dialog.add_message_line(lang_text("RECONNECTING_MSG"), true);
  }
  // Due at once, which means the next timer call with a later tick queues "channel_start_all".
  dialog.retry.schedule(GetTickCount());
}

void start_connections(CORXDialog& dialog) {
  log_gui("starting connections");
  // Held to the end, so that the check for a running worker and the start of a new one cannot be
  // split by another thread.
  vora::global_guard guard;
  if (!dialog.start_connection_worker) return;
  if (dialog.connection_worker != nullptr) {
    // The running worker starts once more when it ends (a redirect while it
    // was still at work would be lost otherwise).
    dialog.connection_start_pending = true;
    return;
  }
  dialog.connection_worker = dialog.start_connection_worker(dialog);
}

namespace {

// The end-of-session dialog and the transcript for the relay; false when
// neither is asked for.
bool send_session_results(CORXDialog& dialog) {
  // A clock stamp of 0 means the session clock is not running, so there is nothing to report. The
  // false returned here leaves the automatic close to end_session.
  if (dialog.clock_stamp == 0 || (dialog.eos_description.empty() && !dialog.send_transcript)) return false;
  if (!dialog.start_results_worker) return false;
  log_gui("sending comments");
  const std::string plain = kstd::wide_to_utf8(rich_text_to_plain(dialog.session_transcript));
  const std::string rich = kstd::wide_to_utf8(dialog.session_transcript);
  std::string dialog_result;
  if (!dialog.eos_description.empty()) {
    CDescribedDialog end_dialog(dialog.window);
    // A description that cannot be loaded leaves the result empty, and the worker is still started
    // with whatever transcript there is.
    if (end_dialog.load_description(dialog.eos_description)) {
      end_dialog.run_description({{"@CHAT_TRANSCRIPT_PLAIN@", plain}, {"@CHAT_TRANSCRIPT@", rich}});
      dialog_result = end_dialog.result_packet();
    }
  }
  std::string transcript;
  if (dialog.send_transcript) {
    vora::packet_push(transcript, std::string(dialog.is_client ? "client_chat" : "desk_chat"),
                      std::map<std::string, std::string>{{"CHAT_TRANSCRIPT_PLAIN", plain}, {"CHAT_TRANSCRIPT", rich}});
  }
  // The auto-close wish is handed to the worker, because end_session does not close the window
  // itself once this returns true.
  dialog.results_worker = dialog.start_results_worker(dialog, dialog_result, transcript, dialog.auto_close);
  return true;
}

}  // namespace

void end_session(CORXDialog& dialog) {
  log_gui("handle channel_status_stopped");
  // The flag and both schedules are cleared first because on_timer is called directly further down
  // and must not queue a restart.
  dialog.in_connection = false;
  dialog.retry.cancel();
  dialog.close_fallback.cancel();
  dialog.connection_state = 0;
  {
    // Emptied in this order; the objects themselves go once their last
    // holder lets go.
    vora::global_guard guard;
    dialog.session_channel.reset();
    dialog.control_rpc.reset();
    dialog.downloader.reset();
    dialog.message_channel.reset();
  }
  log_gui("channel connection closed");
  SetDlgItemTextW(dialog.window, main_ids::code_field, u"");
  if (dialog.plugin_mgr) dialog.plugin_mgr->set_progress(-1, -1, 1);
  if (dialog.session_seconds != 0) log_gui_string(session_length_text(dialog.session_seconds));
  dialog.unload_pin("");
  dialog.layout_bottom_dock();
  // An empty version sorts before "2.3", so until the next peer's version is known a disconnect
  // takes the direct stop.
  dialog.peer_version.clear();
  dialog.session_number = -1;
  dialog.iconized = false;
  dialog.layout_changed = 1;
  if (dialog.plugins) {
    // The backlog of unrouted channel data is the routing's to drop.
    vora::global_guard guard;
    dialog.plugins->plugin_list().clear();
  }
  dialog.notify_host(0, 0);
  if (dialog.window != nullptr && IsIconic(dialog.window)) {
    // Restoring the window may change the flag, so its value is kept across the call for the
    // on_timer call that follows.
    const int layout_changed = dialog.layout_changed;
    dialog.on_sys_command(SC_RESTORE);
    dialog.layout_changed = layout_changed;
  }
  // Called directly so that the new status and layout show before the "disconnect" actions run,
  // not at the next timer message.
  dialog.on_timer(dialog.timer_id);
  dialog.run_main_actions("disconnect");
  if (!dialog.open_at_end_url.empty()) {
    vora::open_url_in_browser(dialog.open_at_end_url, true);
    // Cleared so that another end of session does not open the page again.
    dialog.open_at_end_url.clear();
  }
  if (!send_session_results(dialog) && dialog.auto_close) {
    log_gui("auto close");
    Sleep(200);
    // Posted, not sent, so the window closes only after the clearing below is done.
    PostMessageA(dialog.window, WM_CLOSE, 0, 0);
  }
  // The fields below are cleared last because send_session_results reads them. The zeroed clock
  // stamp also makes a repeated end send no results.
  dialog.eos_description.clear();
  dialog.session_seconds = 0;
  dialog.clock_stamp = 0;
  dialog.session_transcript.clear();
  dialog.pane_transcript.clear();
  dialog.send_transcript = false;
}

}  // namespace orx::session

// --- members -----------------------------------------------------------------------------

void CORXDialog::disconnect() {
  using orx::session::stop_session_channel;
  // Every state change is the GUI thread's: a worker's disconnect waits its turn.
  if (window != nullptr && GetWindowThreadProcessId(window, nullptr) != GetCurrentThreadId()) {
    queue_command("my_intern_disconnect");
    return;
  }
  // From here on, a break is taken as the end of the session and a due retry is dropped by
  // on_timer.
  in_connection = false;
  peer_notice.clear();
  bool has_channel = false;
  {
    vora::global_guard guard;
    has_channel = !session_channel.empty();
  }
  // Without a channel nothing would report "stopped": the session ends here.
  auto stop_or_end = [&](uint64_t seconds, const char* fake_line) {
    if (has_channel) {
      stop_session_channel(*this, seconds);
      return;
    }
    if (fake_line != nullptr) log_gui(fake_line);
    queue_command("channel_status_stopped");
  };
  // With no connection, or with a disconnect already under way (state 3), the closing exchange is
  // skipped. A second disconnect therefore forces the stop with 1 s.
  if (connection_state == 0 || connection_state == 3) {
    stop_or_end(1, "faking force-stop message");
    return;
  }
  if (!is_client) {
    orx::session::with_control_rpc(*this, [](orx::control_rpc& rpc) { rpc.end_session(gui_relay_call_timeout_s); });
  }
  bool has_downloader = false;
  {
    vora::global_guard guard;
    has_downloader = !downloader.empty();
  }
  if (has_downloader) {
    // Its transfers are cancelled while it can still tell the relay.
    if (plugin_mgr) plugin_mgr->cancel_downloads();
    vora::global_guard guard;
    downloader.reset();
  }
  // The old state is kept because the choice below depends on it, while state 3 must already be
  // set for the fallback in on_timer.
  const int old = connection_state;
  connection_state = 3;
  if (!orx::session::peer_connected(old) || !has_channel) {
    stop_or_end(5, old < 6 ? nullptr : "faking stop message");
    return;
  }
  if (is_client || !old_peer) {
    log_gui("sending close_connection");
    orx::session::send_to_peer(*this, -1, "close_connection");
  }
  // A newer peer answers "close_connection" by stopping its side, which ends
  // this one; an older one does not, and a silent one is stopped after 5 s.
  if (peer_version < "2.3") {
    in_connection = false;
    stop_session_channel(*this, 5);
  } else {
    // This is only a fallback: end_session cancels it, and on_timer acts on it only while the
    // state is still 3.
    close_fallback.schedule(GetTickCount() + orx::session::close_answer_wait_ms);
  }
}

void CORXDialog::on_timer(WPARAM) {
  using namespace orx::session;
  // At 250 ms a tick, the remainders below stand for 1 s (4), 10 s (40) and 20 s (80). The direct
  // call from end_session counts as a tick too.
  ++tick_counter;
  const uint32_t now = GetTickCount();
  if (watchdog != nullptr) watchdog->heartbeat();
  // take_if_due stands first on purpose: a due retry is used up even when the connection is no
  // longer wanted, so it cannot fire in a later session.
  if (retry.take_if_due(now) && in_connection) queue_command("channel_start_all");
  if (close_fallback.take_if_due(now) && connection_state == 3) {
    log_gui("no answer to close_connection - stopping");
    stop_session_channel(*this, 1);
  }
  if (peer_connected(connection_state)) {
    switch (watch_peer_silence(now, last_peer_data_tick, peer_up)) {
      case peer_silence_notice::connection_down:
        add_message_line(lang_text("CONNECTION_DOWN"), false);
        break;
      case peer_silence_notice::connection_up:
        add_message_line(lang_text("CONNECTION_UP"), false);
        break;
      case peer_silence_notice::none:
        break;
    }
    vora::object<vora::rptSRMux> relay;
    bool has_control = false;
    {
      // Both are read under one lock, and the relay is closed outside it through the copied
      // handle.
      vora::global_guard guard;
      has_control = !control_rpc.empty();
      relay = mux;
    }
    if (has_control && relay_silent(now, last_control_tick)) {
      // Restarted before the close, so that the next tick, 250 ms later, does not find the same
      // silence and close again.
      last_control_tick = GetTickCount();
      log_gui("lost ping on rpc - disconnecting ...");
      if (!relay.empty()) {
        try {
          relay->close();
        } catch (...) {
        }
      }
    }
  }
  if (tick_counter % 40 == 0) with_control_rpc(*this, [](orx::control_rpc& rpc) { rpc.ping(); });
  if (tick_counter % 80 == 0 && !old_peer && peer_connected(connection_state)) send_to_peer(*this, -1, "ping_call");
  if (tick_counter % 4 == 0 && connection_state >= 6 && clock_stamp != 0) {
    const int64_t seconds = static_cast<int64_t>(std::time(nullptr));
    // Adds the real time since the last stamp instead of counting ticks, so late timer messages
    // lose nothing: stamp 1000 and now 1003 add 3. If the system clock was set back, nothing is
    // added and counting goes on from the new time.
    if (clock_stamp < seconds) session_seconds += seconds - clock_stamp;
    clock_stamp = seconds;
    if (clock_view != nullptr) clock_view->set_text_utf8(session_clock_text(session_seconds));
  }
  draw_queued_chat_lines(*this);
  if (status_changed) {
    // Cleared before the update, so a change flagged while it runs is kept for the next tick.
    status_changed = 0;
    update_status();
  }
  if (layout_changed) {
    update_status();
    update_layout();
    send_gui_status("");
  }
}

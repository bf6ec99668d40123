// The session controller headless: a main dialog without a window, its
// reliable channel paired over memory pipes with a peer whose sink records
// what arrives, the layer's test clock for the timer, and the library log's
// observer for what the log may hold.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/app/chat_pane.h"
#include "client/app/command_processor.h"
#include "client/app/connection_state.h"
#include "client/app/control_rpc.h"
#include "client/app/main_dialog.h"
#include "client/app/main_dialog_site.h"
#include "client/app/session_code.h"
#include "client/gui/gui-log.h"
#include "client/gui/gui-text.h"
#include "client/gui/rich-view.h"
#include "client/plugins/plugin-host.h"
#include "platform/kernel/clock.h"
#include "tests/app/support/app_languages.h"
#include "tests/app/support/library_start.h"
#include "tests/app/support/message_box_watcher.h"
#include "tests/conn/support/safe_channel_pair.h"
#include "tests/relay/relay_process.h"
#include "tests/relay/relay_mux.h"
#include "tests/support/temp_folder.h"
#include "vora-rpt/core/kstd-text.h"
#include "vora-rpt/core/vora-log.h"
#include "vora-rpt/core/vora-packetize.h"
#include "vora-rpt/core/vora-registry.h"
#include "vora-rpt/net/vora-rptsocket.h"
#include "vora-rpt/net/vora-socket.h"

namespace {

using conntest::recording_safe_sink;
using conntest::wait_until;
using vora::object;

// Lines of the library log, for what they may not hold.
std::mutex observed_mutex;
std::vector<std::string> observed_lines;
// The library may log from a channel's thread while the test reads, so both sides take the mutex.
void observe_log_line(const char* text) {
  std::lock_guard<std::mutex> hold(observed_mutex);
  observed_lines.emplace_back(text);
}
// Returns a copy, so a caller can walk the lines without holding the mutex that the observer
// needs.
std::vector<std::string> observed() {
  std::lock_guard<std::mutex> hold(observed_mutex);
  return observed_lines;
}

// Packs the map the way the library does, so a test can hand the result to run() as the text that
// a relay or a peer would send.
std::string map_packet(const std::map<std::string, std::string>& map) {
  std::string packet;
  vora::packet_push(packet, map);
  return packet;
}

// A text that no handler sends. peer_received() counts it to know that everything sent earlier has
// arrived, and leaves it out of its result.
constexpr const char* marker = "--marker--";

// Drives a real dialog from the test thread. run() feeds a command in with its origin, queued()
// and chat_lines() take what the handlers left behind, and peer_received() shows what went over
// the channel. Nothing runs the follow-ups by itself: a test sees them as text and decides what to
// run next. A test that acts as the desk calls be_desk() before connect_channel(), because the
// role decides which end of the pair the dialog gets.
class SessionController : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    orx::test::start_library_once();
    orx::test::use_shipped_languages();
  }

  // Also called by hand from the matrix tests, after TearDown(), to give each row a fresh dialog.
  // The registry file is named before the dialog is made, so settings come from this test's folder
  // and not from the user's. The boxes, the seen counts and the marker counts are emptied last, so
  // that nothing from an earlier row is counted in the next.
  void SetUp() override {
    ::setenv("ORX_REGISTRY_FILE", (folder_ / "registry").c_str(), 1);
    boxes_.answer("client", IDYES);
    // A box the test did not plan for is cancelled, so it can neither block the test nor agree to
    // anything.
    boxes_.answer_others(IDCANCEL);
    dialog_ = std::make_unique<CORXDialog>();
    site_ = std::make_unique<main_dialog_site>(*dialog_);
    dialog_->plugins = std::make_unique<orx::plugins::plugin_host>(*site_);
    // A window of this thread with the code field and the chat input.
    host_window_ = CreateWindowExW(0, u"STATIC", u"main", WS_POPUP, 0, 0, 400, 300, nullptr, nullptr, nullptr, nullptr);
    for (int id : {main_ids::code_field, main_ids::chat_input}) {
      CreateWindowExW(0, u"EDIT", u"", WS_CHILD, 0, 0, 100, 20, host_window_,
                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    }
    dialog_->window = host_window_;
    set_gui_log_off();
    boxes_.clear();
    seen_on_.clear();
    markers_sent_.clear();
  }

  // Takes things down in the order of their use. The log observer and the global dialog pointer go
  // first, so that late log lines do not reach a dialog that is going away. Then both channel ends
  // stop and are waited for, because their threads still report to the sinks. Only then are the
  // channel, the plugins, the window and the dialog released.
  void TearDown() override {
    vora::set_log_observer(nullptr);
    set_gui_log_off();
    host_main_dialog = nullptr;
    if (sides_) {
      sides_->desk->stop(0);
      sides_->client->stop(0);
      // At least one and not exactly one: a test may have stopped the channel already, and then
      // the count was reached before this call.
      EXPECT_TRUE(wait_until([&] { return sides_->desk_sink->count_of("stopped") >= 1; }));
      EXPECT_TRUE(wait_until([&] { return sides_->client_sink->count_of("stopped") >= 1; }));
      sides_->pair.clear();
    }
    {
      // The dialog's channel reference is changed under the library's global guard, here as in
      // connect_channel().
      vora::global_guard guard;
      dialog_->session_channel.reset();
    }
    sides_.reset();
    dialog_->plugins.reset();
    // Cleared before the window is destroyed, so the dialog does not hold a dead handle while it
    // is torn down.
    dialog_->window = nullptr;
    DestroyWindow(host_window_);
    dialog_.reset();
    ::unsetenv("ORX_REGISTRY_FILE");
  }

  CORXDialog& dialog() { return *dialog_; }

  void be_desk() {
    dialog_->is_client = false;
    dialog_->edition_name = "ORXDeskBeam";
  }

  // The dialog's reliable channel, connected to a peer that records.
  void connect_channel() {
    // Waits until both ends report connected, so a test can send at once. The dialog is given the
    // client end or the desk end by its is_client at this moment; a later change of role does not
    // swap the channel.
    sides_ = std::make_unique<conntest::two_sides>();
    sides_->start();
    ASSERT_TRUE(wait_until([&] { return sides_->desk_sink->count_of("connected") >= 1; }));
    ASSERT_TRUE(wait_until([&] { return sides_->client_sink->count_of("connected") >= 1; }));
    vora::global_guard guard;
    dialog_->session_channel = dialog_->is_client ? sides_->client : sides_->desk;
  }
  // own_sink() and peer_sink() look at is_client on each call. After a be_desk() that follows
  // connect_channel() they would name the opposite ends, so no test looks at them past that point.
  recording_safe_sink& own_sink() { return dialog_->is_client ? *sides_->client_sink.get() : *sides_->desk_sink.get(); }
  recording_safe_sink& peer_sink() { return dialog_->is_client ? *sides_->desk_sink.get() : *sides_->client_sink.get(); }

  // What the peer received on a channel since the last look, up to a marker
  // this side sends there now (so that nothing is still on its way). The
  // peer's own start packet is not this side's doing.
  std::vector<std::string> peer_received(int32_t channel = -1) {
    // The channel delivers in order, so once the peer holds as many markers as were sent there,
    // all earlier packets are there too. This also makes an empty result meaningful: it says that
    // nothing was sent, not that nothing has come yet. It needs a channel that is still running,
    // since the marker would not arrive on a stopped one.
    dialog_->session_channel->send(channel, marker);
    const auto markers = static_cast<std::ptrdiff_t>(++markers_sent_[channel]);
    EXPECT_TRUE(wait_until([&] {
      auto packets = peer_sink().packets()[channel];
      return std::count(packets.begin(), packets.end(), marker) == markers;
    }));
    const std::vector<std::string> packets = peer_sink().packets()[channel];
    // A reference into the map, so setting it below moves the starting point for the next call.
    // Each channel has its own count.
    size_t& seen = seen_on_[channel];
    std::vector<std::string> fresh;
    for (size_t i = seen; i < packets.size(); ++i) {
      // Left out only as the very first packet on channel -1; a later text that begins with
      // "version " is reported like any other.
      const bool start_packet = channel == -1 && i == 0 && packets[i].rfind("version ", 0) == 0;
      if (packets[i] != marker && !start_packet) fresh.push_back(packets[i]);
    }
    seen = packets.size();
    return fresh;
  }

  // Runs one command through the processor as it would come.
  void run(const std::string& command, command_origin origin = command_origin::local) {
    // Processes the command on the calling thread, as the GUI thread would. The handler's
    // follow-ups stay in the queue, so a test takes them with queued() before its next run(), or
    // the next call would meet an older command.
    dialog_->queue_command(command, origin);
    dialog_->process_command();
  }
  // Takes the follow-ups the handlers queued, in order.
  std::vector<std::string> queued() {
    // Empties the queue as well, so a second call returns only what was queued since. The lock is
    // needed because channel and relay threads queue commands too.
    std::vector<std::string> texts;
    vora::cs_guard guard(&dialog_->request_lock);
    for (const queued_command& c : dialog_->request_queue) texts.push_back(c.text);
    dialog_->request_queue.clear();
    return texts;
  }
  std::vector<std::string> chat_lines() {
    std::vector<std::string> lines;
    vora::cs_guard guard(&dialog_->chat_lock);
    // Each queued line begins with a mark of three characters, which is cut off here so that tests
    // compare the text alone.
    for (const std::string& line : dialog_->chat_queue) lines.push_back(line.substr(3));  // without the mark
    dialog_->chat_queue.clear();
    return lines;
  }
  bool wanted(const std::string& plugin) { return dialog_->plugins->wanted_plugins()[plugin]; }

  // The lines the timer drew since the last look.
  std::string drawn() {
    // Clears the pane's transcript only. The session's transcript goes on growing, so the two are
    // equal only while this has not been called.
    std::string text = kstd::wide_to_utf8(dialog_->pane_transcript);
    dialog_->pane_transcript.clear();
    return text;
  }

  // Declared first and so destroyed last: the registry file in it outlives the dialog and the
  // channels.
  orx::test::temp_folder folder_;
  HWND host_window_ = nullptr;
  orx::test::message_box_watcher boxes_;
  std::unique_ptr<CORXDialog> dialog_;
  std::unique_ptr<main_dialog_site> site_;
  std::unique_ptr<conntest::two_sides> sides_;
  // How many packets of each channel peer_received() has already looked at, markers included.
  std::map<int32_t, size_t> seen_on_;
  // Markers sent on each channel so far. The peer keeps all its packets, so the wait compares with
  // this total and not with one.
  std::map<int32_t, size_t> markers_sent_;
};

TEST_F(SessionController, ChainTable) {
  struct chain_case {
    std::string command;
    int state_before;
    bool in_connection;
    int state_after;
    std::vector<std::string> follow_ups;
  };
  // No channel is connected here, so the rows show the state logic alone. The two middle rows for
  // channel_status_broken differ only in in_connection: without it state 4 falls to 0, with it
  // state 4 stays.
  const std::vector<chain_case> cases = {
      {"connection_status 4", 0, true, 4, {}},
      {"connection_status 0", 4, true, 0, {}},
      {"channel_status_connect_cancelled", 4, false, 0, {}},  // becomes the end of the session
      {"channel_status_broken", 4, false, 0, {}},
      {"channel_status_broken", 4, true, 4, {}},
      {"channel_status_stopped", 0, false, 0, {}},  // idle: nothing
      {"channel_status_stopped", 6, true, 0, {}},
      {"module_file_transfer", 6, true, 6, {}},
      {"ping_call", 6, true, 6, {}},
      {"no such command", 6, true, 6, {}},
      {"co_random_relay_connected", 4, true, 4, {}},
  };
  for (const chain_case& c : cases) {
    SCOPED_TRACE(c.command + " in " + std::to_string(c.state_before));
    dialog().connection_state = c.state_before;
    dialog().in_connection = c.in_connection;
    run(c.command);
    EXPECT_EQ(dialog().connection_state, c.state_after);
    EXPECT_EQ(queued(), c.follow_ups);
  }
}

// Each command would change something if it were obeyed: the state, the queue, the worker count or
// the prompt. The state and in_connection are set again before each one, so a command that slipped
// through cannot hide behind the one before it.
TEST_F(SessionController, LocalOnlyCommandsFromTheNetworkAreRefused) {
  // Refusals are counted in the log, so the debug log has to be on before the first command runs.
  set_gui_log_debug();
  vora::set_log_observer(observe_log_line);
  std::atomic<int> workers{0};
  dialog().start_connection_worker = [&](CORXDialog&) -> vora::thread* {
    ++workers;
    return nullptr;
  };
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  const int32_t prompt = dialog().prompts.add([](bool) {}, event);
  // Whether adsl_fix is refused depends on its value: 1 is refused here, while the send tuning
  // test has 150 and normal accepted from the peer.
  const std::vector<std::string> local_only = {
      "connection_status 0",      "channel_status_stopped",   "channel_status_connected",
      "channel_start_all",        "my_intern_connected",      "my_intern_connected_old",
      "module_plugin_load",       "module_plugin_load-plugin x", "adsl_fix 1",
      orx::commands::make_relay_prompt_command(prompt)};
  for (command_origin origin : {command_origin::peer, command_origin::relay}) {
    for (const std::string& command : local_only) {
      dialog().connection_state = 6;
      dialog().in_connection = true;
      run(command, origin);
      EXPECT_EQ(dialog().connection_state, 6) << orx::commands::command_log_text(command);
      EXPECT_TRUE(queued().empty());
    }
  }
  // The relay may not send the peer's words either.
  run("close_connection", command_origin::relay);
  EXPECT_TRUE(dialog().in_connection);
  EXPECT_EQ(workers, 0);
  // An event still unset and a prompt still in the list show that the last command of the list did
  // not reach its prompt, from either origin.
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(dialog().prompts.size(), 1u);
  size_t refusals = 0;
  for (const std::string& line : observed()) refusals += line.find("refused from the ") != std::string::npos;
  // Ten commands from two origins and the relay's close_connection make 21 refusals. One line for
  // each is expected, so a refusal that is silent or logged twice fails here.
  EXPECT_EQ(refusals, 2 * local_only.size() + 1);
  // The prompt still holds the event, so it is forgotten before the handle is closed.
  dialog().prompts.forget(prompt);
  CloseHandle(event);
}

// What the dialog does when the peer's version arrives, by role and version. Versions are compared
// as text, which the rows with "10.0" fix in place: it sorts below "2.2", so that peer gets the
// file transfer notice and no file transfer plugin, exactly like "2.0". Changing this to a numeric
// comparison would change these rows.
TEST_F(SessionController, PeerConnectedMatrix) {
  struct peer_case {
    bool client;
    std::string version;
    bool file_transfer_notice, plugin_check, session_fields;
    bool wants_desktop, wants_file_transfer;
  };
  const std::vector<peer_case> cases = {
      {true, "", true, false, false, true, false},       {true, "2.0", true, false, false, true, false},
      {true, "2.2", true, false, false, true, true},     {true, "2.3", false, false, false, true, true},
      {true, "3.0.4", false, true, false, false, true},  {true, "10.0", true, false, false, true, false},
      {false, "", true, false, true, true, false},       {false, "2.2", true, false, true, true, true},
      {false, "2.3", false, false, true, true, true},    {false, "3.0.4", false, false, true, false, true},
  };
  for (const peer_case& c : cases) {
    SCOPED_TRACE((c.client ? "client, peer " : "desk, peer ") + c.version);
    // Ends what the framework or the previous row set up. The last row is ended by the framework's
    // own TearDown(), so the calls stay paired.
    TearDown();
    SetUp();
    if (!c.client) be_desk();
    connect_channel();
    dialog().session_id = "5:6";
    dialog().session_key = "the-key";
    // The state each role is in when the version is due: 4 for the client, 5 for the desk. From
    // there the version moves both to 6.
    dialog().connection_state = c.client ? 4 : 5;
    run("version " + c.version, command_origin::peer);
    EXPECT_EQ(dialog().connection_state, 6);
    EXPECT_EQ(dialog().peer_version, c.version);
    EXPECT_FALSE(dialog().old_peer);
    EXPECT_TRUE(dialog().peer_up);
    EXPECT_NE(dialog().clock_stamp, 0);
    const std::vector<std::string> sent = peer_received();
    auto has = [&](const std::string& text) { return std::find(sent.begin(), sent.end(), text) != sent.end(); };
    EXPECT_EQ(has("module_file_transfer"), c.file_transfer_notice);
    const bool check = std::any_of(sent.begin(), sent.end(),
                                   [](const std::string& s) { return s.rfind("module_plugin_check ", 0) == 0; });
    EXPECT_EQ(check, c.plugin_check);
    // The session's id and key go from the desk to the client only, as one packet that must match
    // to the byte.
    EXPECT_EQ(has(map_packet({{"m_sid_string", "5:6"}, {"m_key_string", "the-key"}})), c.session_fields);
    EXPECT_EQ(wanted("desktop"), c.wants_desktop);
    EXPECT_EQ(wanted("file_transfer"), c.wants_file_transfer);
    // Two loads are queued in each row, also where only one of the two plugins is wanted, so their
    // number does not follow from the wishes above.
    EXPECT_EQ(queued(), (std::vector<std::string>{"module_plugin_load", "module_plugin_load"}));
    // A second version text only updates the version.
    run("version 9.9", command_origin::peer);
    EXPECT_EQ(dialog().peer_version, "9.9");
    EXPECT_TRUE(queued().empty());
    EXPECT_TRUE(peer_received().empty());
  }
}

TEST_F(SessionController, OldPeerIsForwardedDisplayDesktop) {
  connect_channel();
  dialog().connection_state = 4;
  dialog().peer_version = "2.2";
  run("my_intern_connected_old");
  EXPECT_TRUE(dialog().old_peer);
  // The version set before is dropped on this path, so later version checks see an empty text and
  // not "2.2".
  EXPECT_EQ(dialog().peer_version, "");
  EXPECT_EQ(dialog().connection_state, 6);
  // No desktop plugin is loaded: the word waits for it.
  const auto& pending = dialog().plugins->pending_packets()["desktop"];
  ASSERT_EQ(pending.size(), 1u);
  // Unpacking takes the fields out of the string, so it works on a copy and leaves the waiting
  // packet as it is.
  std::string packet = pending.front();
  std::string tag, word;
  vora::packet_pop(packet, tag, word);
  EXPECT_EQ(tag, "compatibility-cmd");
  EXPECT_EQ(word, "display_desktop");
  EXPECT_EQ(queued(), std::vector<std::string>{"module_plugin_load"});
}

// Words for a plugin that is not loaded are kept under its name. In the inner packet the payload
// comes first and the target second; the stored packet has a tag first and the payload second,
// which is why the payload is read from the second field.
TEST_F(SessionController, ForwardedWordsWaitForTheirPlugin) {
  std::string inner;
  vora::packet_push(inner, std::string("payload"), std::string("whiteboard"));
  run("fwd_cmd " + inner, command_origin::peer);
  run("remote_control_enable", command_origin::peer);
  std::string empty_target;
  vora::packet_push(empty_target, std::string("payload"), std::string(""));
  run("fwd_cmd " + empty_target, command_origin::peer);
  auto& pending = dialog().plugins->pending_packets();
  ASSERT_EQ(pending["whiteboard"].size(), 1u);
  std::string packet = pending["whiteboard"].front(), tag, payload;
  vora::packet_pop(packet, tag, payload);
  EXPECT_EQ(payload, "payload");
  ASSERT_EQ(pending["desktop"].size(), 1u);
  // Asked with count(), because reading the entry with [] would create it. A forwarded word
  // without a target must leave no entry behind.
  EXPECT_EQ(pending.count(""), 0u);
}

TEST_F(SessionController, SendTuningThroughTheChain) {
  // These settings belong to the whole process and not to the dialog, so the test keeps the old
  // values to put them back.
  const int32_t piece = vora::max_send_size, buffer = vora::send_buffer_size;
  const bool nodelay = vora::tcp_nodelay;
  run("adsl_fix 150", command_origin::peer);
  EXPECT_EQ(vora::max_send_size, 150);
  // The value 150 sets more than the piece size: the buffer becomes 100 and nodelay is switched
  // on. The registry keeps the choice as a small number, "2" for 150, "1" for 451 and "0" for
  // normal.
  EXPECT_EQ(vora::send_buffer_size, 100);
  EXPECT_TRUE(vora::tcp_nodelay);
  EXPECT_EQ(registry_get_string("", "mtu_fix_v"), "2");
  run("adsl_fix 451");
  EXPECT_EQ(registry_get_string("", "mtu_fix_v"), "1");
  run("adsl_fix normal", command_origin::peer);
  EXPECT_EQ(vora::max_send_size, 2147483647);
  EXPECT_FALSE(vora::tcp_nodelay);
  EXPECT_EQ(registry_get_string("", "mtu_fix_v"), "0");
  // Put back before the channel is connected below, so that it runs with the usual sizes, and so
  // that later tests do too.
  vora::max_send_size = piece;
  vora::send_buffer_size = buffer;
  vora::tcp_nodelay = nodelay;

  // The menu ids apply it here and tell the peer, only while connected.
  connect_channel();
  // In state 0 the menu id has no effect. In state 6 the same id gives one command for this side's
  // queue and the same text for the peer.
  dialog().on_command(119);
  EXPECT_TRUE(queued().empty());
  dialog().connection_state = 6;
  dialog().on_command(119);
  EXPECT_EQ(queued(), std::vector<std::string>{"adsl_fix 450"});
  EXPECT_EQ(peer_received(), std::vector<std::string>{"adsl_fix 450"});
}

TEST_F(SessionController, OpenAtEndTakesOnlyWebAddresses) {
  // The refused address comes first, while the field is still empty, so taking it would show at
  // once.
  run("open_at_end javascript:alert(1)", command_origin::peer);
  EXPECT_EQ(dialog().open_at_end_url, "");
  run("open_at_end https://a.example/survey", command_origin::peer);
  EXPECT_EQ(dialog().open_at_end_url, "https://a.example/survey");
  run("send_chat_transcript", command_origin::peer);
  EXPECT_TRUE(dialog().send_transcript);
}

TEST_F(SessionController, RelayNotices) {
  boxes_.answer("Message from Vantelo", IDOK);
  dialog().connection_state = 4;
  // The seconds are joined to the message, "a" and 30 giving "a 30s.", and shown both as a chat
  // line and in a box. With 30 seconds left the state stays at 4.
  run(map_packet({{"message", "a"}, {"disconnect", "30"}}), command_origin::relay);
  EXPECT_EQ(chat_lines(),
            std::vector<std::string>{"<font color=e0137c><b>Vantelo:</b><font color=000000> a 30s."});
  EXPECT_EQ(dialog().connection_state, 4);
  // The chat field counts by being there, even when empty: this notice goes to the chat and opens
  // no box. Its cp_label replaces the usual label, and both kinds of line break become <br>.
  run(map_packet({{"message", "line1\r\nline2\nline3"}, {"chat", ""}, {"cp_label", "L: "}}), command_origin::relay);
  EXPECT_EQ(chat_lines(), std::vector<std::string>{"L: line1<br>line2<br>line3"});
  // The box need not be up when run() returns, so the test waits for it.
  ASSERT_TRUE(wait_until([&] { return boxes_.seen().size() == 1; }));
  EXPECT_NE(boxes_.seen()[0].text.find("a 30s."), std::string::npos);

  // 0 seconds, or a value that is not a number, closes the session.
  for (const std::string seconds : {"0", "soon"}) {
    dialog().connection_state = 6;
    dialog().in_connection = true;
    run(map_packet({{"disconnect", seconds}}), command_origin::relay);
    EXPECT_FALSE(dialog().in_connection);
    EXPECT_EQ(dialog().connection_state, 3);
    const std::vector<std::string> lines = chat_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(lang_text("CONNECTION_WAS_CLOSED")), std::string::npos);
    EXPECT_EQ(queued(), std::vector<std::string>{"channel_status_stopped"});  // no channel to stop
  }

  run(map_packet({{"dialog", "<dialog/>"}}), command_origin::relay);
  EXPECT_EQ(dialog().eos_description, "<dialog/>");
  run(map_packet({{"m_sid_string", "7:8"}, {"m_key_string", "k2"}}), command_origin::relay);
  EXPECT_EQ(dialog().session_id, "7:8");
  EXPECT_EQ(dialog().session_key, "k2");
  // Taking the id and the key does not touch the session number, which is -1 while there is none.
  EXPECT_EQ(dialog().session_number, -1);

  // The desk keeps the customer's notice for the customer.
  const std::string for_customer = map_packet({{"client_dialog", "hello customer"}});
  run(for_customer, command_origin::relay);
  EXPECT_EQ(dialog().peer_notice, "");
  be_desk();
  run(for_customer, command_origin::relay);
  // The whole packet is kept and not only its text, so it can be sent on unchanged once the peer
  // is there.
  EXPECT_EQ(dialog().peer_notice, for_customer);
  connect_channel();
  dialog().connection_state = 5;
  run("version 3.0.4", command_origin::peer);
  const std::vector<std::string> sent = peer_received();
  ASSERT_FALSE(sent.empty());
  // The notice goes out ahead of everything else that the arrival of a version sends, and it is
  // dropped after that, so it is sent once.
  EXPECT_EQ(sent.front(), for_customer);
  EXPECT_EQ(dialog().peer_notice, "");
}

TEST_F(SessionController, LogLinesHoldNoSessionKey) {
  set_gui_log_debug();
  vora::set_log_observer(observe_log_line);
  const std::string key = "k-9f3a-secret";
  // The key takes three ways in: from the relay, from the peer, and, for the proxy password,
  // inside a command the dialog gives itself. A packet's text goes into the request log line, so
  // each way has to hide it there.
  run(map_packet({{"m_sid_string", "1:2"}, {"m_key_string", key}}), command_origin::relay);
  connect_channel();
  run(map_packet({{"m_sid_string", "1:2"}, {"m_key_string", key}}), command_origin::peer);
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  run(orx::commands::make_proxy_prompt_command("proxy-password", false, dialog().prompts.add([](bool) {}, event)));
  // Guards against an empty success: with the log off, no line would hold the key either. At least
  // one packet request has to have been logged.
  bool logged_request = false;
  for (const std::string& line : observed()) {
    EXPECT_EQ(line.find(key), std::string::npos) << line;
    EXPECT_EQ(line.find("proxy-password"), std::string::npos) << line;
    logged_request = logged_request || line.find("new request :packet") != std::string::npos;
  }
  EXPECT_TRUE(logged_request);
  CloseHandle(event);
}

// A worker waits on the event while the GUI thread shows its prompt. The event must therefore be
// set even when the prompt is told not to show, or the worker would wait for good.
TEST_F(SessionController, PromptsRunByIdAndAlwaysRelease) {
  HANDLE shown_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE hidden_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::vector<bool> asked;
  const int32_t shown = dialog().prompts.add([&](bool show) { asked.push_back(show); }, shown_event);
  const int32_t hidden = dialog().prompts.add([&](bool show) { asked.push_back(show); }, hidden_event);
  // Larger than both ids, so it matches neither. It must call no callback, which the list of two
  // answers below shows.
  run(orx::commands::make_relay_prompt_command(shown + hidden + 50));  // unknown: nothing
  run(orx::commands::make_relay_prompt_command(shown));
  run(orx::commands::make_proxy_prompt_command("", false, hidden));
  EXPECT_EQ(asked, (std::vector<bool>{true, false}));
  EXPECT_EQ(WaitForSingleObject(shown_event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(hidden_event, 0), WAIT_OBJECT_0);
  CloseHandle(shown_event);
  CloseHandle(hidden_event);
}

TEST_F(SessionController, CloseConnectionFromThePeerStopsTheChannel) {
  connect_channel();
  dialog().connection_state = 6;
  dialog().in_connection = true;
  dialog().peer_version = "3.0.4";
  run("close_connection", command_origin::peer);
  EXPECT_FALSE(dialog().in_connection);
  EXPECT_EQ(dialog().connection_state, 3);
  // The side that is told to close stops the channel itself. This is the other half of the rule in
  // the disconnect matrix, where the side that closes towards a 3.0.4 peer only sends the word.
  EXPECT_TRUE(wait_until([&] { return own_sink().count_of("stopped") == 1; }));
}

TEST_F(SessionController, DisconnectMatrix) {
  struct disconnect_case {
    bool client;
    int state;
    bool channel;
    std::string peer_version;
    bool old_peer;
    bool sends_close, stops_channel, queues_stopped;
  };
  // Without a channel there is nothing to stop, so the end of the session is queued directly.
  // Below state 6 a channel is just stopped. From state 6 on, a peer of "2.3" or later is sent
  // close_connection and left to stop the channel, while a "2.2" peer is sent the word and the
  // channel is stopped here too. An old peer is never sent the word: with "2.2" the channel is
  // stopped, with "3.0.4" nothing happens at once.
  const std::vector<disconnect_case> cases = {
      {true, 0, false, "", false, false, false, true},       {true, 0, true, "", false, false, true, false},
      {true, 3, true, "", false, false, true, false},        {false, 1, false, "", false, false, false, true},
      {true, 4, true, "", false, false, true, false},        {false, 5, true, "", false, false, true, false},
      {true, 6, true, "2.2", false, true, true, false},      {true, 6, true, "2.3", false, true, false, false},
      {true, 7, true, "3.0.4", false, true, false, false},   {false, 6, true, "3.0.4", true, false, false, false},
      {false, 6, true, "2.2", true, false, true, false},     {true, 0x14, false, "", false, false, false, true},
  };
  for (const disconnect_case& c : cases) {
    SCOPED_TRACE((c.client ? "client " : "desk ") + std::to_string(c.state) + " " + c.peer_version);
    TearDown();
    SetUp();
    if (!c.client) be_desk();
    if (c.channel) connect_channel();
    dialog().connection_state = c.state;
    dialog().in_connection = true;
    dialog().peer_version = c.peer_version;
    dialog().old_peer = c.old_peer;
    dialog().peer_notice = "kept";
    dialog().disconnect();
    EXPECT_FALSE(dialog().in_connection);
    EXPECT_EQ(dialog().peer_notice, "");
    // State 0 stays 0, as no session was running; the other states go to 3, where the end is
    // awaited.
    EXPECT_EQ(dialog().connection_state, c.state == 0 ? 0 : 3);
    EXPECT_EQ(queued(), c.queues_stopped ? std::vector<std::string>{"channel_status_stopped"} : std::vector<std::string>{});
    if (!c.channel) continue;
    if (c.stops_channel) {
      EXPECT_TRUE(wait_until([&] { return own_sink().count_of("stopped") == 1; }));
    } else {
      // The marker's way to the peer also gives a wrong stop time to show before the count is
      // checked.
      const std::vector<std::string> sent = peer_received();
      EXPECT_EQ(sent, c.sends_close ? std::vector<std::string>{"close_connection"} : std::vector<std::string>{});
      EXPECT_EQ(own_sink().count_of("stopped"), 0);
    }
    // peer_received() cannot be used here, because its marker would not get through a stopped
    // channel. The word is looked for among the peer's packets instead, which shows that it was
    // sent before the stop took effect.
    if (c.sends_close && c.stops_channel) {
      EXPECT_TRUE(wait_until([&] {
        auto packets = peer_sink().packets()[-1];
        return std::find(packets.begin(), packets.end(), "close_connection") != packets.end();
      }));
    }
  }
}

TEST_F(SessionController, EndOfSession) {
  connect_channel();
  struct results {
    std::string dialog_result, transcript;
    bool auto_close;
  };
  std::vector<results> started;
  // Records what the worker would have been given and returns null, so no thread is started.
  dialog().start_results_worker = [&](CORXDialog&, const std::string& result, const std::string& transcript,
                                      bool auto_close) -> vora::thread* {
    started.push_back({result, transcript, auto_close});
    return nullptr;
  };
  // Each field that the end of a session has to reset gets a value other than its idle one, so a
  // reset that is left out fails below. The retry is scheduled too, since a late one would start a
  // new connection after the end.
  dialog().connection_state = 6;
  dialog().in_connection = true;
  dialog().retry.schedule(5);
  dialog().peer_version = "3.0.4";
  dialog().session_number = 77;
  dialog().clock_stamp = 100;
  dialog().session_seconds = 61;
  dialog().send_transcript = true;
  dialog().auto_close = true;
  dialog().session_transcript = u"<b>hi</b>";
  dialog().pane_transcript = u"<b>hi</b>";
  run("channel_status_stopped");
  EXPECT_EQ(dialog().connection_state, 0);
  EXPECT_FALSE(dialog().in_connection);
  EXPECT_FALSE(dialog().retry.due);
  EXPECT_TRUE(dialog().session_channel.empty());
  EXPECT_EQ(dialog().peer_version, "");
  EXPECT_EQ(dialog().session_number, -1);
  EXPECT_EQ(dialog().clock_stamp, 0);
  EXPECT_EQ(dialog().session_seconds, 0);
  EXPECT_TRUE(dialog().session_transcript.empty());
  EXPECT_TRUE(dialog().pane_transcript.empty());
  EXPECT_FALSE(dialog().send_transcript);
  ASSERT_EQ(started.size(), 1u);
  // auto_close and the transcript have to reach the worker before the fields are reset, as it gets
  // them as arguments and not through the dialog.
  EXPECT_TRUE(started[0].auto_close);
  std::string packet = started[0].transcript, side;
  std::map<std::string, std::string> transcript;
  // The map comes first in the packet and the side second. The transcript is in it twice, with its
  // tags and as plain text, so "<b>hi</b>" is also there as "hi".
  vora::packet_pop(packet, transcript, side);
  EXPECT_EQ(side, "client_chat");
  EXPECT_EQ(transcript["CHAT_TRANSCRIPT_PLAIN"], "hi");
  EXPECT_EQ(transcript["CHAT_TRANSCRIPT"], "<b>hi</b>");
  // Idle: a second stop does nothing.
  run("channel_status_stopped");
  EXPECT_EQ(started.size(), 1u);
}

TEST_F(SessionController, OnlyOneConnectionWorkerAtATime) {
  // Stands in for a connection that is still going on: the dialog keeps the pointer it was given
  // and takes it as busy.
  class idle_worker : public vora::thread {
   public:
    idle_worker() : vora::thread(false) {}
    void run() override {}
  } worker;
  int started = 0;
  dialog().start_connection_worker = [&](CORXDialog&) -> vora::thread* {
    ++started;
    return &worker;
  };
  run("channel_start_all");
  run("channel_start_all");
  EXPECT_EQ(started, 1);
  EXPECT_EQ(dialog().connection_worker, &worker);
  // The worker lives on this function's stack, so the dialog must let go of it before the test
  // ends and TearDown() runs.
  dialog().connection_worker = nullptr;
}

// The clock is stopped near the 32-bit wrap; retries come due on the timer.
class SessionTimer : public SessionController {
 protected:
  void SetUp() override {
    // The clock is stopped only after the common part is done. It then stands 3000 ms before the
    // largest tick value: twelve ticks of 250 ms reach 0xFFFFFFFF, and the thirteenth wraps to
    // 249.
    SessionController::SetUp();
    orx::platform::test_clock::stop();
    orx::platform::test_clock::set_tick_count(0xFFFFFFFFu - 3000);
  }
  void TearDown() override {
    // Time has to run again before the common part, which stops the channels and waits for them.
    orx::platform::test_clock::resume();
    SessionController::TearDown();
  }
  // Ticks the timer for that long, 250 ms a tick; the follow-ups queued.
  std::vector<std::string> tick_for(uint32_t milliseconds) {
    std::vector<std::string> follow_ups;
    // A span that is no multiple of 250 is rounded up to a whole tick. The queue is emptied after
    // each tick, so follow-ups are reported and not run: a channel_start_all in the result starts
    // nothing.
    for (uint32_t t = 0; t < milliseconds; t += 250) {
      orx::platform::test_clock::advance(250);
      dialog().on_timer(dialog().timer_id);
      for (const std::string& text : queued()) follow_ups.push_back(text);
    }
    return follow_ups;
  }
};

TEST_F(SessionTimer, FailurePolicyAcrossTheTickWrap) {
  dialog().connection_state = 4;
  dialog().in_connection = true;
  // The first failure of a run turns the debug log on and retries at the next tick.
  run("channel_status_connect_failed");
  EXPECT_EQ(current_gui_log_mode(), gui_log_mode::debug);
  // This first failure does not count, so the waits below begin at 2 s and not at 4 s.
  EXPECT_EQ(dialog().failure_count, 0);
  EXPECT_EQ(tick_for(250), std::vector<std::string>{"channel_start_all"});
  // Once the peer was reached: 2, 4, 6 ... s, over the wrap of the tick count.
  dialog().connection_state = 7;
  // Failure n waits n times 2000 ms. The retry comes on the first tick after that span and not on
  // the tick that completes it, hence the empty result before each single tick. The second failure
  // comes 2500 ms into the test and its 4000 ms run past the wrap at about 3000 ms, so comparing
  // plain tick values would retry far too early or too late.
  for (int failure = 1; failure <= 9; ++failure) {
    run("channel_status_connect_failed");
    EXPECT_EQ(dialog().failure_count, failure);
    EXPECT_TRUE(tick_for(static_cast<uint32_t>(failure) * 2000).empty()) << failure;
    EXPECT_EQ(tick_for(250), std::vector<std::string>{"channel_start_all"}) << failure;
  }
  EXPECT_TRUE(boxes_.seen().empty());
  // The tenth asks; Yes retries after 20 s and the eleventh asks again.
  boxes_.answer_others(IDOK);
  run("channel_status_connect_failed");
  ASSERT_EQ(boxes_.seen().size(), 1u);
  EXPECT_NE(boxes_.seen()[0].text.find(lang_text("RETRY_RECONNECT").substr(0, 10)), std::string::npos);
  EXPECT_TRUE(tick_for(20000).empty());
  EXPECT_EQ(tick_for(250), std::vector<std::string>{"channel_start_all"});
  // No stops the channel and ends the command.
  boxes_.answer_others(IDCANCEL);
  run("channel_status_connect_failed");
  EXPECT_EQ(boxes_.seen().size(), 2u);
  EXPECT_FALSE(dialog().in_connection);
  // The refusal must also cancel the wait: 30 s is longer than the 20 s before, so a retry still
  // scheduled would come due in it.
  EXPECT_TRUE(tick_for(30000).empty());
  // With the debug log on and the peer never reached, a failure ends the session.
  dialog().connection_state = 4;
  dialog().in_connection = true;
  run("channel_status_connect_failed");
  EXPECT_EQ(dialog().connection_state, 0);
}

TEST_F(SessionTimer, SilenceOfThePeerAndPings) {
  connect_channel();
  dialog().connection_state = 6;
  dialog().peer_up = true;
  // Taken from the stopped clock, so the silence is measured from here and runs over the wrap
  // about 3 s later.
  dialog().last_peer_data_tick = GetTickCount();
  // Counts the places and does not just look for one, so a notice drawn on each tick would fail as
  // well.
  auto count_of = [](const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
  };
  const std::string down = lang_text("CONNECTION_DOWN"), up = lang_text("CONNECTION_UP");
  // In silence from here: no notice up to 40000 ms, one by 41000, none more up to 79750, and the
  // second at 80000. Each drawn() clears the pane, so each count covers only the ticks since the
  // last one.
  tick_for(40000);
  EXPECT_EQ(count_of(drawn(), down), 0u);
  tick_for(1000);
  EXPECT_EQ(count_of(drawn(), down), 1u);
  tick_for(38750);
  EXPECT_EQ(count_of(drawn(), down), 0u);
  tick_for(250);
  EXPECT_EQ(count_of(drawn(), down), 1u);
  dialog().last_peer_data_tick = GetTickCount();
  tick_for(250);
  const std::string after_data = drawn();
  EXPECT_EQ(count_of(after_data, up), 1u);
  EXPECT_EQ(count_of(after_data, down), 0u);
  // 80 s of ticks sent "ping_call" every 20 s.
  const std::vector<std::string> sent = peer_received();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "ping_call"), 4);
}

TEST_F(SessionTimer, QueuedLinesAreDrawnIntoBothTranscripts) {
  dialog().add_chat_line("one", false, "message");
  dialog().add_chat_line("see http://a.example", false, "message");
  tick_for(250);
  // The tick took the lines out of the queue, so they are drawn once and do not come again on the
  // next tick.
  EXPECT_TRUE(chat_lines().empty());
  const std::string drawn = kstd::wide_to_utf8(dialog().pane_transcript);
  EXPECT_NE(drawn.find("<font color=aaaaaa>"), std::string::npos);
  EXPECT_NE(drawn.find("<cl> one"), std::string::npos);
  EXPECT_NE(drawn.find("<a href=\"http://a.example\">"), std::string::npos);
  EXPECT_EQ(dialog().session_transcript, dialog().pane_transcript);
}

TEST_F(SessionController, ChatSendPathByPeerVersion) {
  connect_channel();
  // The comparison stops at the character after the point, where '1' is less than '3'. The two
  // bytes C3 A9 therefore go out as the single byte E9.
  dialog().peer_version = "2.10";  // below "2.3" as text: ANSI
  dialog().add_chat_line("caf\xC3\xA9", true, "client");
  EXPECT_EQ(peer_received(2), std::vector<std::string>{"caf\xE9"});
  dialog().peer_version = "3.0.4";
  dialog().add_chat_line("caf\xC3\xA9 http://a.example", true, "client");
  // A newer peer gets UTF-8 with a byte order mark in front. The literal is in two parts because
  // the letters c, a and f are hex digits and would otherwise be read as part of the escape. The
  // link is added to this side's own line only; the peer gets the plain text.
  EXPECT_EQ(peer_received(2), std::vector<std::string>{"\xEF\xBB\xBF" "caf\xC3\xA9 http://a.example"});
  const std::vector<std::string> lines = chat_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("<a href="), std::string::npos);
  // A peer's huge line is cut before it is drawn.
  dialog().add_chat_line(std::string(1 << 20, 'x'), false, "desk");
  const std::vector<std::string> cut = chat_lines();
  ASSERT_EQ(cut.size(), 1u);
  // The limit includes the three characters of the mark, which chat_lines() has taken off, and the
  // cut marker is added after the limit. So the text is longest_line less 3, plus the marker.
  EXPECT_EQ(cut[0].size(), orx::chat::longest_line - 3 + std::string(orx::chat::cut_marker).size());
  // The desk's side line is not shown to an old peer.
  be_desk();
  dialog().old_peer = true;
  dialog().add_message_line("x", true);
  EXPECT_TRUE(chat_lines().empty());
}

TEST_F(SessionController, DebugConsoleLinesComeThroughTheFilters) {
  // log_to_chat() has no dialog argument and finds it through this pointer. TearDown() sets it
  // back to null.
  host_main_dialog = &dialog();
  orx::chat::clear_debug_filters();
  orx::chat::add_debug_filter("wanted");
  log_to_chat("a wanted line");
  log_to_chat("another line");
  EXPECT_EQ(chat_lines(), std::vector<std::string>{"[C] a wanted line"});
  // The filters are shared by the whole process, so they are cleared before and after, or a later
  // test would lose its lines to this one.
  orx::chat::clear_debug_filters();
}

TEST_F(SessionController, ClipboardIsClosedOnEveryPath) {
  dialog().pane_transcript = u"<b>caf\u00e9</b>";
  dialog().on_command(111);
  // Opening works only when the dialog has closed the clipboard again, so this is the check
  // itself, both after a copy and after the command with nothing to copy.
  ASSERT_TRUE(OpenClipboard(nullptr));
  HANDLE text = GetClipboardData(CF_UNICODETEXT);
  ASSERT_NE(text, nullptr);
  // The copy is the text without its tags. The handle still belongs to the clipboard, so it is
  // unlocked and not freed.
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(GlobalLock(text))), u"caf\u00e9");
  GlobalUnlock(text);
  CloseClipboard();
  dialog().pane_transcript.clear();
  dialog().on_command(111);
  ASSERT_TRUE(OpenClipboard(nullptr));
  CloseClipboard();
}

TEST_F(SessionController, ActionByStateAndCode) {
  // Empty, not digits, outside the range: the description, and nothing starts.
  for (const char* code : {"", "12ab", "999", "1049576"}) {
    SetDlgItemTextA(dialog().window, main_ids::code_field, code);
    dialog().on_action();
  }
  EXPECT_TRUE(queued().empty());
  EXPECT_FALSE(dialog().in_connection);
  EXPECT_EQ(boxes_.seen().size(), 4u);
  // The number the dialog takes from the code is the port, so the code for 4321 has to give
  // session number 4321, whichever nibble was used.
  const uint32_t code = orx::session_code_for(4321, 3, orx::default_session_code_scheme());
  SetDlgItemTextA(dialog().window, main_ids::code_field, std::to_string(code).c_str());
  dialog().on_action();
  EXPECT_TRUE(dialog().in_connection);
  EXPECT_EQ(dialog().session_number, 4321);
  // The follow-ups are taken here and not run, so the state is still 0 and the desk part below
  // starts idle.
  EXPECT_EQ(queued(), (std::vector<std::string>{"connection_status 4", "channel_start_all"}));
  dialog().in_connection = false;
  be_desk();
  // The desk needs no code: with the field empty it starts at once, with connection_status 1 where
  // the client has 4.
  SetDlgItemTextA(dialog().window, main_ids::code_field, "");
  dialog().on_action();
  EXPECT_TRUE(dialog().in_connection);
  EXPECT_EQ(queued(), (std::vector<std::string>{"connection_status 1", "channel_start_all"}));
  boxes_.clear();
  dialog().connection_state = 4;
  dialog().on_action();
  EXPECT_EQ(boxes_.seen().size(), 1u);
  dialog().connection_state = 5;
  dialog().on_action();
  EXPECT_EQ(dialog().connection_state, 3);
  // The queue was last read before both of these actions, so this also shows that the one in state
  // 4 queued nothing.
  EXPECT_EQ(queued(), std::vector<std::string>{"channel_status_stopped"});
}

// With no session there is nothing to ask about, so no box opens. The end of the session is still
// queued, with auto_close set.
TEST_F(SessionController, CloseWhileIdleEndsTheDialog) {
  EXPECT_EQ(dialog().ask_close(), 0);
  EXPECT_TRUE(dialog().auto_close);
  EXPECT_EQ(dialog().end_code, dialog_cancelled);
  EXPECT_EQ(queued(), std::vector<std::string>{"channel_status_stopped"});
  EXPECT_TRUE(boxes_.seen().empty());
}

TEST_F(SessionController, DisconnectFromAWorkerWaitsForTheGuiThread) {
  dialog().connection_state = 6;
  dialog().in_connection = true;
  // Away from the GUI thread, disconnect() only queues a command and leaves the dialog's fields
  // alone. The join ensures that the call is over before the checks, and the work is then done by
  // the run() below, on the test's thread.
  std::thread worker([&] { dialog().disconnect(); });
  worker.join();
  EXPECT_TRUE(dialog().in_connection);
  EXPECT_EQ(queued(), std::vector<std::string>{"my_intern_disconnect"});
  run("my_intern_disconnect");
  EXPECT_FALSE(dialog().in_connection);
  EXPECT_EQ(dialog().connection_state, 3);
  EXPECT_EQ(queued(), std::vector<std::string>{"channel_status_stopped"});  // there is no channel
  dialog().connection_state = 6;
  run("my_intern_disconnect", command_origin::peer);  // local only
  EXPECT_EQ(dialog().connection_state, 6);
}

}  // namespace

namespace {

// The control layer to the test relay with the dialog's sink on it.
class SessionAgainstTheRelay : public SessionController {
 protected:
  // Puts the dialog's own sink on the connection, so a call from the relay lands in the request
  // queue with the relay as its origin, the same way as in the program. The dialog has to exist
  // first because the sink refers to it.
  void SetUp() override {
    SessionController::SetUp();
    mux_ = orx_test::connect_relay_mux(
        relay_.mux_port(), object<vora::rpcWrapperSink>(new orx::session::DialogRpcSink(dialog())));
    vora::global_guard guard;
    dialog().mux = mux_;
    dialog().control_rpc = orx::make_control_rpc(mux_);
  }
  void TearDown() override {
    {
      // The dialog gives up the control calls and then the connection under the global guard. The
      // connection is closed before the common part destroys the dialog, which its sink still
      // refers to.
      vora::global_guard guard;
      dialog().control_rpc.reset();
      dialog().mux.reset();
    }
    mux_->close();
    SessionController::TearDown();
  }
  // Waits for the next command the relay's call queued and runs it.
  void run_relay_call() {
    // The call arrives on another thread, so the queue is looked at under its lock. The command
    // itself is run here, on the test's thread, where the dialog expects it.
    ASSERT_TRUE(wait_until([&] {
      vora::cs_guard guard(&dialog().request_lock);
      return !dialog().request_queue.empty();
    }));
    dialog().process_command();
  }

  // A member, so the relay process is up before SetUp() connects to it and lasts until after
  // TearDown().
  orx_test::relay_process relay_{ORX_SOURCE_DIR, {"--keepalive", "10"}};
  object<vora::rptSRMux> mux_;
};

TEST_F(SessionAgainstTheRelay, TheRelayMaySendOnlyItsNotices) {
  dialog().connection_state = 6;
  dialog().in_connection = true;
  // The state and in_connection are not set again between the calls, as a refused one must leave
  // both alone.
  for (const char* call : {"close_connection", "channel_status_stopped", "connection_status 0", "version 3.0.4"}) {
    relay_.command(std::string("call c1 ") + call);
    run_relay_call();
    EXPECT_EQ(dialog().connection_state, 6) << call;
    EXPECT_TRUE(dialog().in_connection) << call;
  }
  relay_.command(R"(notice c1 {"message":"maintenance","chat":"1"})");
  run_relay_call();
  EXPECT_EQ(chat_lines(), std::vector<std::string>{"<font color=e0137c><b>Vantelo:</b><font color=000000> maintenance"});
  // Every call was answered.
  EXPECT_NE(relay_.command("wait call_result 5 10").find("\"reply\":\"ok\""), std::string::npos);
}

TEST_F(SessionAgainstTheRelay, RepliesToOurCallsStampTheControlClock) {
  dialog().last_control_tick = 0;
  be_desk();
  dialog().connection_state = 6;
  dialog().disconnect();  // the desk ends the relay session (method 22) on the way
  EXPECT_NE(relay_.command("wait call 1 10").find("\"method\":22"), std::string::npos);
  EXPECT_NE(dialog().last_control_tick, 0u);
  // A relay silent for more than 20 s is closed by the timer.
  orx::platform::test_clock::stop();
  // The disconnect above left state 3, so the session is made to look connected again for the
  // timer.
  dialog().connection_state = 6;
  dialog().last_control_tick = GetTickCount();
  orx::platform::test_clock::advance(21000);
  dialog().on_timer(dialog().timer_id);
  orx::platform::test_clock::resume();
  EXPECT_NE(relay_.command("wait closed 1 10").find("closed"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(SessionController, PluginButtonsAskThePeerVersionFirst) {
  struct button_case {
    WPARAM id;
    std::string version;
    bool unsupported;
  };
  // The limits differ by plugin: file transfer is refused at "2.0" and allowed at "2.2", where
  // video and audio are still refused. The desktop is allowed even with no version known.
  const std::vector<button_case> cases = {
      {main_ids::video_button, "2.2", true},         {main_ids::audio_button, "2.2", true},
      {main_ids::file_transfer_button, "2.0", true}, {main_ids::file_transfer_button, "2.2", false},
      {main_ids::video_button, "3.0.4", false},      {main_ids::desktop_button, "", false},
  };
  for (const button_case& c : cases) {
    boxes_.clear();
    dialog().peer_version = c.version;
    dialog().on_command(c.id);
    // Either way a box: the plugin is not in the relay's list here.
    const auto seen = boxes_.seen();
    ASSERT_EQ(seen.size(), 1u) << c.id << " " << c.version;
    // Which of the two boxes came is told by how its text begins, so the version check has to run
    // before the look into the relay's list.
    EXPECT_EQ(seen[0].text.rfind("PLUGIN_UNSUPORTED_", 0) == 0, c.unsupported)
        << c.id << " " << c.version << ": " << seen[0].text;
  }
}

TEST_F(SessionController, TheDeskReappliesItsSavedSendTuning) {
  be_desk();
  connect_channel();
  // "2" is what adsl_fix 150 leaves in the registry, so this is the reverse of the send tuning
  // test: the saved number becomes the command again, for this side's queue and for the peer.
  registry_set_string("", "mtu_fix_v", "2");
  dialog().connection_state = 5;
  run("version 3.0.4", command_origin::peer);
  const std::vector<std::string> follow_ups = queued();
  EXPECT_NE(std::find(follow_ups.begin(), follow_ups.end(), "adsl_fix 150"), follow_ups.end());
  const std::vector<std::string> sent = peer_received();
  EXPECT_NE(std::find(sent.begin(), sent.end(), "adsl_fix 150"), sent.end());
}

TEST_F(SessionController, TypedChatIsCutAndSent) {
  connect_channel();
  dialog().peer_version = "3.0.4";
  HWND input = GetDlgItem(dialog().window, main_ids::chat_input);
  SetWindowTextW(input, std::u16string(600, u'a').c_str());
  dialog().send_chat();
  EXPECT_EQ(get_window_text_wide(input), u"");
  const std::vector<std::string> sent = peer_received(2);
  ASSERT_EQ(sent.size(), 1u);
  // Of the 600 letters 512 are kept. The cut applies to what was typed, before typed_line() adds
  // to it and the byte order mark goes in front, so the packet is longer than 512 bytes.
  EXPECT_EQ(sent[0], std::string("\xEF\xBB\xBF") + orx::chat::typed_line(true, std::string(512, 'a')));
  dialog().send_chat();  // nothing typed: nothing sent
  EXPECT_TRUE(peer_received(2).empty());
}

TEST_F(SessionAgainstTheRelay, ProxyLogTextsGoToTheRelaysLog) {
  be_desk();
  HWND input = GetDlgItem(dialog().window, main_ids::chat_input);
  // A text typed as "proxylog ..." goes to the relay as a call of method 13 and not into the chat.
  // Menu id 121 sends whatever is in the field the same way and puts "proxylog :" in front itself.
  SetWindowTextW(input, u"proxylog route check");
  dialog().send_chat();
  SetWindowTextW(input, u"slow here");
  dialog().on_command(121);
  EXPECT_TRUE(chat_lines().empty());
  const std::string first = relay_.command("wait call 1 10"), second = relay_.command("wait call 2 10");
  EXPECT_NE(first.find("\"method\":13"), std::string::npos);
  EXPECT_NE(first.find("proxylog route check"), std::string::npos);
  EXPECT_NE(second.find("proxylog :slow here"), std::string::npos);
}

// A plugin that logs from its chat hook would log into the chat again.
TEST_F(SessionController, LogLinesThatComeWhileALineIsDrawnIntoTheChatDoNotRecurse) {
  host_main_dialog = &dialog();
  set_gui_log_debug();
  // Closes the loop: each log line becomes a chat line, and adding a chat line can log again.
  // Exactly one line below shows that lines logged during the adding are not added in turn.
  vora::set_log_observer(log_to_chat);
  // In debug mode every command logs a line, which becomes a chat line.
  run("no such command");
  const std::vector<std::string> lines = chat_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[C] "), std::string::npos);
  EXPECT_NE(lines[0].find("new request :no such command"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(SessionTimer, ASilentNewerPeerIsStoppedFiveSecondsAfterTheClose) {
  connect_channel();
  dialog().connection_state = 6;
  // This version makes disconnect() send the word and leave the stop to the peer. The recording
  // peer never acts on it, so the timer has to stop the channel.
  dialog().peer_version = "3.0.4";
  dialog().disconnect();
  EXPECT_EQ(peer_received(), std::vector<std::string>{"close_connection"});
  // Nothing happens up to and including 5000 ms; the stop comes on the next tick. The clock wraps
  // about 3 s into this wait, so the limit has to hold across the wrap as well.
  tick_for(5000);
  EXPECT_EQ(own_sink().count_of("stopped"), 0);
  tick_for(250);
  orx::platform::test_clock::resume();  // the stop checks its queues in real time
  EXPECT_TRUE(wait_until([&] { return own_sink().count_of("stopped") == 1; }));
}

}  // namespace

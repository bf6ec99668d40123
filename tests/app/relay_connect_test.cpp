// The road to the relay and the session on it, against the test relay: a
// desk and a client as main dialogs without their windows (a plain window
// of this thread holds the controls they use), their workers and sinks for
// real, this thread as their GUI thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/app/app_resources.h"
#include "client/app/chat_pane.h"
#include "client/app/connection_state.h"
#include "client/app/dialog_streams.h"
#include "client/app/main_dialog.h"
#include "client/app/proxy_auth_dialog.h"
#include "client/app/relay_target.h"
#include "client/app/session_code.h"
#include "client/app/start_up.h"
#include "client/gui/gui-log.h"
#include "client/gui/gui-text.h"
#include "client/gui/lang-store.h"
#include "tests/app/support/app_languages.h"
#include "tests/app/support/library_start.h"
#include "tests/app/support/message_box_watcher.h"
#include "tests/relay/relay_process.h"
#include "tests/support/temp_folder.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/core/vora-log.h"
#include "vora-rpt/core/vora-packetize.h"
#include "vora-rpt/core/vora-registry.h"
#include "vora-rpt/net/vora-ssl.h"

namespace {

using orx::relay::is_host_port;
using orx::relay::make_target_options;
using orx::relay::target_settings;

// --- what needs no relay ---------------------------------------------------------------

TEST(RelayTarget, OptionsOfAConnectAddress) {
  target_settings settings;
  settings.relay_address = "relay.example";
  settings.httpt_port = "7615";
  // The window handle is written as a signed decimal number, so a negative one has to come through
  // with its sign.
  settings.window = -5;
  auto options = make_target_options(settings, "relay.example");
  // The whole map is compared, so this also shows that http, https and additional are absent when
  // they are off or empty. The address has no port of its own and gets the one in httpt_port.
  EXPECT_EQ(options, (orx::relay::target_options{{"original", "relay.example"},
                                                 {"connect", "relay.example:7615"},
                                                 {"httpt_port", "7615"},
                                                 {"hwnd", "-5"}}));
  settings.use_http = settings.use_https = true;
  settings.additional_servers = "a.example,b.example";
  // A port in the address wins over httpt_port. "original" keeps the configured relay even when
  // the connection goes elsewhere, which is how a redirected client still knows where it started.
  options = make_target_options(settings, "other.example:443");
  EXPECT_EQ(options["connect"], "other.example:443");
  EXPECT_EQ(options["original"], "relay.example");
  EXPECT_EQ(options["http"], "true");
  EXPECT_EQ(options["https"], "true");
  EXPECT_EQ(options["additional"], "a.example,b.example");
}

// A port is optional but must lie between 1 and 65535, and a star is accepted as the first label.
// Blanks, separators, schemes and line breaks are refused; later tests have the relay itself send
// addresses that break these rules.
TEST(RelayTarget, HostPortSyntax) {
  for (const char* good : {"relay.example", "relay.example:7615", "127.0.0.1:1", "*.lb.example:65535", "r-1.example"})
    EXPECT_TRUE(is_host_port(good)) << good;
  for (const char* bad : {"", ":7615", "relay.example:", "relay.example:0", "relay.example:65536", "a:1:2",
                          "relay example", "relay.example;rm", "a,b", "a..b", ".a", "-a", "a/b:1",
                          "relay.example:12a", "http://relay.example", "a\nb"})
    EXPECT_FALSE(is_host_port(bad)) << bad;
}

TEST(DialogSinks, PostedMessageIsLoggedInPushOrder) {
  std::string data;
  vora::packet_push(data, std::string("first"), std::string("second"));
  // The values come out in the order they were pushed. With no data the line ends at the colon,
  // without a trailing blank.
  EXPECT_EQ(PostDataSink::log_line("message", data), "Post message function [message]: [first] [second]");
  EXPECT_EQ(PostDataSink::log_line("empty", ""), "Post message function [empty]:");
}

TEST(DialogSinks, PeerChatHonoursTheByteOrderMark) {
  // The lengths are given because the text contains zero bytes, at which a plain string literal
  // would be cut. All three inputs of this test, UTF-16, UTF-8 and ANSI, must end as the same
  // UTF-8 text with its mark in front.
  const std::string utf16 = std::string("\xFF\xFE", 2) + std::string("h\0\xE9\0", 4);  // "hé"
  EXPECT_EQ(orx::relay::chat_line_from_peer(utf16), "\xEF\xBB\xBFh\xC3\xA9");
  EXPECT_EQ(orx::relay::chat_line_from_peer("\xEF\xBB\xBFh\xC3\xA9"), "\xEF\xBB\xBFh\xC3\xA9");
  EXPECT_EQ(orx::relay::chat_line_from_peer("h\xE9"), "\xEF\xBB\xBFh\xC3\xA9");  // the ANSI code page
}

// The sinks stamp the clocks on the network threads while the timer holds
// its own reading of now: a stamp newer than that is no silence (it once
// closed a live relay connection as "lost ping").
TEST(RelaySilence, AStampNewerThanTheTimersNowIsNoSilence) {
  // Now is 1000 and the stamp 1005. Subtracted as unsigned numbers that would be a silence of over
  // four billion ticks, so a newer stamp has to be recognised first.
  EXPECT_FALSE(orx::session::relay_silent(1000, 1005));
  // Counting across the wrap, 5 is 21 ticks after 0xFFFFFFF0, so this stamp is newer although its
  // number is smaller.
  EXPECT_FALSE(orx::session::relay_silent(0xFFFFFFF0u, 5));  // newer, across the wrap
  uint32_t last_data = 1005;
  bool peer_up = true;
  EXPECT_EQ(orx::session::watch_peer_silence(1000, last_data, peer_up), orx::session::peer_silence_notice::none);
  EXPECT_TRUE(peer_up);
}

// The refusal comes from the constructor, before any transport is used. The session test further
// down meets the same rule from the user's side, when UseSSL is on and no CA file is given.
TEST(EndToEndTls, ChainOnlyClientNeedsAContextTrustingAGivenCaAlone) {
  // The library has to be started before any of its objects is made. The call may be repeated, as
  // the fixture below makes it too.
  orx::test::start_library_once();
  vora::object<vora::ssl_ctx> system_store(new vora::ssl_ctx(false));
  try {
    vora::rptSSL refused(vora::object<rptTransportSink>(), system_store, vora::rptSSL::chain_only);
    ADD_FAILURE() << "a chain-only client over the system store was made";
  } catch (const vora::exception& failure) {
    EXPECT_EQ(failure.code(), 20005);
  }
}

// --- the relay's call log --------------------------------------------------------------

// One entry of the relay's log a text: entries begin with {"seq": (inside a
// string that would be escaped).
std::vector<std::string> log_entries(orx_test::relay_process& relay) {
  const std::string log = relay.command("log");
  std::vector<std::string> entries;
  const std::string start = "{\"seq\":";
  for (size_t at = log.find(start); at != std::string::npos;) {
    const size_t next = log.find(start, at + 1);
    // An entry runs up to the start of the next one, and the last to the end of the log, so a text
    // may carry separators after its closing brace. The field lookup is not disturbed by them.
    entries.push_back(log.substr(at, next == std::string::npos ? std::string::npos : next - at));
    at = next;
  }
  return entries;
}

std::string field(const std::string& entry, const std::string& name) {
  // This is a plain text search and no JSON parser: the first place where the name occurs counts.
  // A quoted value ends at the next quote, so it suits values without escaped quotes, and any
  // other ends at a comma or brace. From {"seq":3,"method":11} the method is "11"; an absent name
  // gives an empty text.
  const std::string key = "\"" + name + "\":";
  const size_t at = entry.find(key);
  if (at == std::string::npos) return {};
  size_t begin = at + key.size();
  if (entry[begin] == '"') {
    const size_t end = entry.find('"', begin + 1);
    return entry.substr(begin + 1, end - begin - 1);
  }
  const size_t end = entry.find_first_of(",}", begin);
  return entry.substr(begin, end - begin);
}

// The methods one connection called, in order.
std::vector<int> methods_of(orx_test::relay_process& relay, const std::string& conn) {
  std::vector<int> methods;
  // The log is fetched anew on each call, so the result holds what the relay has recorded up to
  // this moment.
  for (const std::string& entry : log_entries(relay))
    if (field(entry, "kind") == "call" && field(entry, "conn") == conn) methods.push_back(std::atoi(field(entry, "method").c_str()));
  return methods;
}

// The connection that first called the method.
std::string caller_of(orx_test::relay_process& relay, int method) {
  // An empty result means that no connection has called the method yet, which makes this usable as
  // a condition to wait for.
  for (const std::string& entry : log_entries(relay))
    if (field(entry, "kind") == "call" && field(entry, "method") == std::to_string(method)) return field(entry, "conn");
  return {};
}

std::vector<std::string> entries_of(orx_test::relay_process& relay, const std::string& kind) {
  std::vector<std::string> found;
  for (const std::string& entry : log_entries(relay))
    if (field(entry, "kind") == kind) found.push_back(entry);
  return found;
}

// --- lines of the library log ------------------------------------------------------------

std::mutex observed_mutex;
// Guarded by observed_mutex, because lines can arrive from the network and worker threads while
// the test thread searches them.
std::vector<std::string> observed_lines;
void observe_log_line(const char* text) {
  std::lock_guard<std::mutex> hold(observed_mutex);
  observed_lines.emplace_back(text);
}
// Covers all lines since SetUp emptied the list, so a text logged at any time during the test is
// found.
bool log_holds(const std::string& text) {
  std::lock_guard<std::mutex> hold(observed_mutex);
  for (const std::string& line : observed_lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// --- certificates for the session's own TLS ------------------------------------------

struct session_pki {
  std::string ca, other_ca, desk_cert, desk_key, dh;
};

// Only the exit status matters. The output of both streams is dropped to keep the test log
// readable.
bool run_quietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

const session_pki& pki_in(const orx::test::temp_folder& folder) {
  // The files are made on the first call, in that call's folder, and later calls get the same
  // paths whatever folder they pass. If the making throws, the static stays unset and the next
  // call tries again.
  static session_pki made = [&] {
    session_pki pki;
    const std::string dir = folder.path().string();
    pki.ca = dir + "/ca.pem";
    pki.other_ca = dir + "/other-ca.pem";
    pki.desk_cert = dir + "/desk.pem";
    pki.desk_key = dir + "/desk-key.pem";
    pki.dh = dir + "/dh.pem";
    // The paths are quoted for the shell, as the temporary folder's name may contain blanks.
    const std::string q = "'";
    bool ok = true;
    // Two unrelated authorities are made. Only the first signs the desk's certificate below, so a
    // client that is given the other one must fail the check.
    for (const std::string& ca : {std::string("ca"), std::string("other-ca")}) {
      ok = ok && run_quietly("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=" + ca + " -keyout " + q +
                             dir + "/" + ca + "-key.pem" + q + " -out " + q + dir + "/" + ca + ".pem" + q);
    }
    ok = ok && run_quietly("openssl req -newkey rsa:2048 -nodes -subj /CN=desk -keyout " + q + pki.desk_key + q +
                           " -out " + q + dir + "/desk.csr" + q);
    ok = ok && run_quietly("openssl x509 -req -days 2 -in " + q + dir + "/desk.csr" + q + " -CA " + q + pki.ca + q +
                           " -CAkey " + q + dir + "/ca-key.pem" + q + " -CAcreateserial -out " + q + pki.desk_cert + q);
    // A named group is used because it needs no search for primes, which can take very long.
    ok = ok && run_quietly("openssl genpkey -genparam -algorithm DH -pkeyopt group:ffdhe2048 -out " + q + pki.dh + q);
    if (!ok) throw std::runtime_error("openssl could not make the test certificates");
    return pki;
  }();
  return made;
}

// --- two sides on this thread --------------------------------------------------------------

class RelaySession : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    orx::test::start_library_once();
    orx::test::use_shipped_languages();
    register_app_resources();
  }

  // The registry goes to a file in the test's own folder, so servers remembered by one test do not
  // reach the next. Message boxes are answered with OK, since nobody is there to close them.
  void SetUp() override {
    ::setenv("ORX_REGISTRY_FILE", (folder_ / "registry").c_str(), 1);
    boxes_.answer_others(IDOK);
    {
      std::lock_guard<std::mutex> hold(observed_mutex);
      observed_lines.clear();
    }
    // In debug mode the GUI log goes to the library log, where the observer below sees it. That is
    // what lets log_holds search the lines of both.
    set_gui_log_debug();
    vora::set_log_observer(observe_log_line);
  }

  void TearDown() override {
    // All sides are ended before any is taken apart, because end pumps every side in the list. The
    // windows have to outlive this loop, since workers and timers still use them.
    for (auto& side : sides_) end(*side.dialog);
    vora::set_log_observer(nullptr);
    set_gui_log_off();
    for (auto& side : sides_) {
      // The dialog loses its handle before the window goes, so it cannot act on a destroyed one.
      side.dialog->window = nullptr;
      DestroyWindow(side.window);
    }
    sides_.clear();
    ::unsetenv("ORX_REGISTRY_FILE");
  }

  CORXDialog& make_side(bool client, orx_test::relay_process& relay) {
    side made;
    made.dialog = std::make_unique<CORXDialog>(client ? executable_role::client : executable_role::desk);
    made.window = CreateWindowExW(0, u"STATIC", u"main", WS_POPUP, 0, 0, 400, 300, nullptr, nullptr, nullptr, nullptr);
    // These fields are found by their ids, as in the real dialog. Without them the session code
    // could be neither shown nor read.
    for (int id : {main_ids::code_field, main_ids::chat_input, main_ids::description}) {
      CreateWindowExW(0, u"EDIT", u"", WS_CHILD, 0, 0, 100, 20, made.window,
                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    }
    CORXDialog& dialog = *made.dialog;
    dialog.window = made.window;
    relay_at(dialog, relay);
    // No tunnel port: every attempt goes to the relay's own port.
    dialog.config.httpt_port = "0";
    dialog.attach_channel_factory();
    // With this cleared, the end of a session starts no results worker. The test about that worker
    // starts one directly.
    dialog.start_results_worker = nullptr;
    // The reference returned below stays valid when a further side is added: the vector moves only
    // the pointer, and the dialog itself stays where it is on the heap.
    sides_.push_back(std::move(made));
    return dialog;
  }

  static void relay_at(CORXDialog& dialog, orx_test::relay_process& relay) {
    dialog.config.relay_address = "127.0.0.1:" + std::to_string(relay.mux_port());
    // Name and address are the same here, so the error texts the tests expect can be built from
    // either.
    dialog.config.relay_display_name = dialog.config.relay_address;
  }

  // What the Action does, then the command it queues.
  static void press_action(CORXDialog& dialog, int session_port = -1) {
    // Nothing connects yet at the end of this call; the commands only wait in the queue until
    // pump_until runs them. A pending retry is cancelled first, so that it cannot start a second
    // attempt beside this one.
    dialog.retry.cancel();
    dialog.in_connection = true;
    dialog.update_target(dialog.config.relay_address);
    // With id and key gone the desk creates a new session. It is their presence after a break that
    // lets it return to the old one.
    dialog.session_id.clear();
    dialog.session_key.clear();
    if (dialog.is_client) {
      // Only a client needs the number, as it joins an existing session; a desk receives its own
      // from the relay.
      dialog.session_number = session_port;
      dialog.queue_command("connection_status 4");
    } else {
      dialog.queue_command("connection_status 1");
    }
    dialog.queue_command("channel_start_all");
  }

  // This thread as the sides' GUI thread until the condition holds.
  bool pump_until(const std::function<bool()>& condition,
                  std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    // Each round dispatches the thread's window messages, then empties every side's command queue
    // and calls its timer, and only then looks at the condition. The timer is called by hand, so a
    // test that stops pumping also stops retries and silence checks.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
      for (auto& side : sides_) {
        for (;;) {
          {
            // The lock covers only the look at the queue and is released before the command runs,
            // so that workers can queue more in the meantime.
            vora::cs_guard guard(&side.dialog->request_lock);
            if (side.dialog->request_queue.empty()) break;
          }
          side.dialog->process_command();
        }
        side.dialog->on_timer(main_timer_id);
      }
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look, for a condition that came true during the final pause.
    return condition();
  }

  static bool worker_running(CORXDialog& dialog) {
    // The pointer is also changed while workers come and go, so it is read under the global guard.
    vora::global_guard guard;
    return dialog.connection_worker != nullptr;
  }

  // The chat lines drawn since the last look.
  static std::string drawn(CORXDialog& dialog) {
    std::string text = kstd::wide_to_utf8(dialog.pane_transcript);
    // Each chat line is handed out once. Callers that wait for a text therefore append the results
    // of successive calls, or they would lose the lines seen in an earlier round.
    dialog.pane_transcript.clear();
    return text;
  }

  // Ends the side's session and waits until its workers and channel are gone.
  void end(CORXDialog& dialog) {
    // The connection mark goes first, so that the ending session is not taken for a lost one and
    // reconnected. The worker is waited for before the channel is stopped, because it could
    // otherwise still store a new channel.
    dialog.in_connection = false;
    dialog.eos_description.clear();
    pump_until([&] { return !worker_running(dialog); });
    orx::session::stop_session_channel(dialog, 0);
    pump_until([&] {
      vora::global_guard guard;
      return dialog.session_channel.empty() || dialog.session_channel->state() == vora::rptSafeChannel::stopped;
    });
    // This wait has a shorter limit, and its result is not checked: the teardown goes on even if
    // the state does not reach 0.
    pump_until([&] { return dialog.connection_state == 0; }, std::chrono::seconds(5));
    // The references are taken out under the global guard, but the mux is closed only after it is
    // released, so that closing does not hold up threads that need the guard.
    vora::object<vora::rptSRMux> mux;
    {
      vora::global_guard guard;
      mux = dialog.mux;
      dialog.mux.reset();
      dialog.session_channel.reset();
      dialog.control_rpc.reset();
      dialog.message_channel.reset();
      dialog.downloader.reset();
    }
    if (mux) mux->close();
  }

  struct side {
    std::unique_ptr<CORXDialog> dialog;
    HWND window = nullptr;
  };

  // Members are destroyed in reverse order, so the sides go first and the folder with the registry
  // file last.
  orx::test::temp_folder folder_;
  orx::test::message_box_watcher boxes_;
  std::vector<side> sides_;
};

TEST_F(RelaySession, DeskCreatesClientJoinsTheyChat) {
  orx_test::relay_process relay(ORX_SOURCE_DIR, {"--seed", "1"});
  relay.command("login desk-user desk-secret-pw");
  // Three further servers are offered, of which two contain a blank or a semicolon and must not be
  // remembered.
  relay.command("servers [\"relay2.example:7615\",\"bad host\",\"x;rm -rf\"]");
  CORXDialog& desk = make_side(false, relay);
  desk.relay_user_name = "desk-user";
  desk.relay_password = "desk-secret-pw";
  desk.get_code = true;
  desk.code_file_name = folder_ / "code_file.orx";
  desk.session_message = {{"ticket", "T-42"}};
  press_action(desk);
  // A desk rests in state 5 once its session exists and no client has joined, and both sides reach
  // 6 when they are connected. The worker must also be gone, so that its list of calls is
  // complete.
  ASSERT_TRUE(pump_until([&] { return desk.connection_state == 5 && !worker_running(desk); }));

  const std::string desk_conn = caller_of(relay, 11);
  // The whole sequence is compared, so an added, missing or moved call fails here. A desk that
  // rejoins makes a shorter one, checked further down.
  EXPECT_EQ(methods_of(relay, desk_conn), (std::vector<int>{27, 10, 8, 9, 25, 11, 23, 31, 18}));
  // The relay takes the login (9) only with MD5(password + its challenge);
  // a refused one would have led to the prompt (a second 8), then no 11.
  // The session message went out once, after the session's properties.
  std::vector<std::string> names;
  for (const std::string& message : entries_of(relay, "message"))
    if (field(message, "conn") == desk_conn) names.push_back(field(message, "name"));
  EXPECT_EQ(names, (std::vector<std::string>{"id", "software_type", "message"}));
  // The message is used up by sending it, so a later rejoin cannot deliver it twice.
  EXPECT_TRUE(desk.session_message.empty());
  // Only the further server of host:port form is kept.
  EXPECT_EQ(registry_get_string("", "additional_srv_" + desk.config.relay_address), "relay2.example:7615");

  // The code file: the code, a blank and the session id; removed at exit.
  FILE* file = std::fopen(desk.code_file_name.c_str(), "r");
  ASSERT_NE(file, nullptr);
  char code[64] = {}, id[64] = {};
  // The widths leave room for the terminating zero in the 64-byte buffers.
  ASSERT_EQ(std::fscanf(file, "%63s %63s", code, id), 2);
  std::fclose(file);
  EXPECT_EQ(id, desk.session_id);
  EXPECT_EQ(get_window_text(GetDlgItem(desk.window, main_ids::code_field)), code);
  // The name is entered here because this run wrote the file. The command line alone does not do
  // that, since removal at exit would then delete a file of somebody else's.
  EXPECT_EQ(exit_files::get(exit_files::output_file), desk.code_file_name);
  // The request for a code is cleared once it is served, which is why the rejoin below writes no
  // second file.
  EXPECT_FALSE(desk.get_code);

  // The typed code leads to the port the client asks for, and the request below must carry the
  // same number.
  const std::optional<uint16_t> port = orx::parse_typed_session_code(code);
  ASSERT_TRUE(port.has_value());
  CORXDialog& client = make_side(true, relay);
  SetWindowTextA(GetDlgItem(client.window, main_ids::code_field), code);
  press_action(client, *port);
  ASSERT_TRUE(pump_until(
      [&] { return client.connection_state == 6 && desk.connection_state == 6 && !worker_running(client); }));
  EXPECT_EQ(client.peer_version, "3.0.4");
  EXPECT_EQ(desk.peer_version, "3.0.4");

  const std::string client_conn = caller_of(relay, 30);
  // The client's connection has no login calls, 8 and 9, in it. What admits it is the port from
  // the code.
  EXPECT_EQ(methods_of(relay, client_conn), (std::vector<int>{27, 30, 18}));
  bool asked_by_port = false;
  for (const std::string& request : entries_of(relay, "session_request")) {
    if (field(request, "conn") != client_conn) continue;
    asked_by_port = field(request, "request").find("Port: " + std::to_string(*port)) != std::string::npos;
    EXPECT_EQ(field(request, "outcome"), "accepted");
  }
  EXPECT_TRUE(asked_by_port);

  desk.add_chat_line(orx::chat::typed_line(false, "hello from the desk"), true, "desk");
  client.add_chat_line(orx::chat::typed_line(true, "hello from the client"), true, "client");
  std::string client_pane, desk_pane;
  // Both panes are read in every round, even when one text has already been found, because reading
  // empties them.
  EXPECT_TRUE(pump_until([&] {
    client_pane += drawn(client);
    desk_pane += drawn(desk);
    return client_pane.find("hello from the desk") != std::string::npos &&
           desk_pane.find("hello from the client") != std::string::npos;
  }));

  // The relay loses the desk: both come back to the same session, the desk
  // by rejoining it (no new code, no second code file), and chat goes on.
  const std::string code_file_before = orx::test::read_binary_file(desk.code_file_name);
  relay.command("drop desk");
  ASSERT_TRUE(pump_until([&] {
    // Right after the drop both sides may still show state 6 from before it. Call 21 is made only
    // on the way back, so waiting for it keeps the test from passing too early.
    return !caller_of(relay, 21).empty() && desk.connection_state == 6 && client.connection_state == 6 &&
           !worker_running(desk) && !worker_running(client);
  }));
  // The login is repeated with a new challenge, but call 11, which created the session, does not
  // appear: the desk keeps its session.
  EXPECT_EQ(methods_of(relay, caller_of(relay, 21)), (std::vector<int>{10, 8, 9, 21, 23}));
  EXPECT_EQ(get_window_text(GetDlgItem(desk.window, main_ids::code_field)), code);
  EXPECT_EQ(orx::test::read_binary_file(desk.code_file_name), code_file_before);
  desk.add_chat_line(orx::chat::typed_line(false, "after the break"), true, "desk");
  EXPECT_TRUE(pump_until([&] {
    client_pane += drawn(client);
    return client_pane.find("after the break") != std::string::npos;
  }));

  // Secrets stay out of the log and the chat.
  ASSERT_FALSE(desk.session_key.empty());
  for (const std::string& secret : {std::string("desk-secret-pw"), desk.session_key}) {
    EXPECT_FALSE(log_holds(secret));
    EXPECT_EQ(client_pane.find(secret), std::string::npos);
    EXPECT_EQ(desk_pane.find(secret), std::string::npos);
  }
}

TEST_F(RelaySession, LoginPromptAnswersAWrongPassword) {
  orx_test::relay_process relay(ORX_SOURCE_DIR, {"--seed", "2"});
  relay.command("login desk-user right-one");
  CORXDialog& desk = make_side(false, relay);
  desk.relay_user_name = "desk-user";
  desk.relay_password = "wrong-one";
  desk.proxy_notification = "note=1";
  // The login dialog is typed into and confirmed (it is no message box).
  const std::string title = kstd::wide_to_utf8(lang_text_w("VANTELO_AUTH_TITLE", true));
  boxes_.answer(title, 0);
  std::atomic<bool> typed{false};
  // The login dialog is operated from a second thread, because this one is busy pumping while the
  // dialog is up. It looks every 10 ms and gives up after 2000 tries, about 20 seconds, so a
  // dialog that does not appear cannot hang the test.
  std::thread user([&] {
    for (int i = 0; i < 2000 && !typed; ++i) {
      if (HWND login = FindWindowW(nullptr, kstd::utf8_to_wide(title).c_str()); login && IsWindowVisible(login)) {
        SetWindowTextW(GetDlgItem(login, login_ids::password), u"right-one");
        // Posted and not sent, so this thread does not wait for the dialog to finish. The password
        // has to be in the field before the confirmation arrives.
        PostMessageW(login, WM_COMMAND, IDOK, 0);
        typed = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  press_action(desk);
  const bool created = pump_until([&] { return desk.connection_state == 5 && !worker_running(desk); });
  // The join comes before the assertions: a failed ASSERT leaves the function, and destroying a
  // thread that was not joined ends the whole process.
  user.join();
  ASSERT_TRUE(typed);
  ASSERT_TRUE(created);
  // The accepted password replaces the wrong one in the dialog, so a later reconnection can log in
  // without asking.
  EXPECT_EQ(desk.relay_password, "right-one");
  // The command line's login fails, a fresh challenge for the prompt's.
  EXPECT_EQ(methods_of(relay, caller_of(relay, 11)), (std::vector<int>{27, 10, 8, 9, 8, 9, 25, 11, 23, 31, 24, 18}));
  const std::string code = get_window_text(GetDlgItem(desk.window, main_ids::code_field));
  // The notification is the code followed by the text from the command line, joined with &. Call
  // 24 is missing from the first test's sequence, where no such text was set.
  bool notified = false;
  for (const std::string& call : entries_of(relay, "call"))
    notified = notified || (field(call, "method") == "24" && call.find("CODE=" + code + "&note=1") != std::string::npos);
  EXPECT_TRUE(notified);
  EXPECT_FALSE(log_holds("right-one"));
  EXPECT_FALSE(log_holds("wrong-one"));
}

TEST_F(RelaySession, RefusedSessionRequestShowsTheReason) {
  orx_test::relay_process relay(ORX_SOURCE_DIR, {"--seed", "3"});
  relay.command("session refuse 403 Session locked");
  CORXDialog& client = make_side(true, relay);
  press_action(client, 20001);
  ASSERT_TRUE(pump_until([&] { return !boxes_.seen().empty() && client.connection_state == 0; }));
  // The expected text is the translated sentence with the server's name filled in, followed by the
  // relay's reason. The number 403 is not part of what the user sees.
  std::string running = lang_text("ERROR_E_RUNNING");
  replace_all(running, "@server@", client.config.relay_display_name);
  EXPECT_EQ(boxes_.seen().front().text, running + "Session locked");
  // The attempt is over for good: with the mark cleared, no retry follows a refusal.
  EXPECT_FALSE(client.in_connection);
}

TEST_F(RelaySession, RedirectMovesTheTargetWithoutABox) {
  orx_test::relay_process first(ORX_SOURCE_DIR, {"--seed", "4"});
  orx_test::relay_process second(ORX_SOURCE_DIR, {"--seed", "5"});
  const std::string second_address = "127.0.0.1:" + std::to_string(second.mux_port());
  first.command("session redirect " + second_address);
  // The redirect comes while the worker still waits for its language call:
  // that call must not break with it.
  first.command("delay 18 1");
  CORXDialog& client = make_side(true, first);
  // An earlier successful address is planted here. It must not take precedence over the one in the
  // redirect, as the target checked below shows.
  client.relay_target.set_last_success("stale");
  press_action(client, 20001);
  // The second relay's own log is the proof that the client moved; the first relay can only show
  // that it sent the redirect.
  ASSERT_TRUE(pump_until([&] { return !entries_of(second, "session_request").empty(); }));
  EXPECT_EQ(client.relay_target.options()["connect"], second_address);
  EXPECT_EQ(client.relay_target.options()["original"], client.config.relay_address);
  EXPECT_EQ(field(entries_of(first, "session_request").front(), "outcome"), "redirect");
  EXPECT_EQ(field(entries_of(second, "session_request").front(), "outcome"), "accepted");
  EXPECT_TRUE(boxes_.seen().empty());
  EXPECT_TRUE(client.in_connection);
  EXPECT_FALSE(log_holds("broken connection"));
}

TEST_F(RelaySession, RedirectToSomethingNotAnAddressIsRefused) {
  orx_test::relay_process relay(ORX_SOURCE_DIR, {"--seed", "6"});
  relay.command("session redirect 127.0.0.1:99999");
  CORXDialog& client = make_side(true, relay);
  press_action(client, 20001);
  ASSERT_TRUE(pump_until([&] { return !boxes_.seen().empty() && client.connection_state == 0; }));
  // A port of 99999 lies beyond 65535, so the redirect is treated as a server error and shown in a
  // box. The target stays at the configured relay, as the last check confirms.
  EXPECT_EQ(boxes_.seen().front().text, orx::format_server_error(client.config.relay_display_name, 1));
  EXPECT_EQ(client.relay_target.options()["connect"], client.config.relay_address);
}

TEST_F(RelaySession, SessionChannelIsOwnedWhenTheLanguageCallFails) {
  orx_test::relay_process relay(ORX_SOURCE_DIR, {"--seed", "7"});
  // Call 18 is made to fail with code 2. As the last call of a desk's start it comes when the
  // session channel is already stored, so the failure has something to clean up.
  relay.command("result 18 fail 2");
  CORXDialog& desk = make_side(false, relay);
  press_action(desk);
  ASSERT_TRUE(pump_until([&] { return !boxes_.seen().empty(); }));
  ASSERT_TRUE(pump_until([&] { return !worker_running(desk); }));
  EXPECT_EQ(boxes_.seen().front().text, orx::format_server_error(desk.config.relay_display_name, 2));
  // The failed first connection disconnects: the stored channel is stopped
  // and the session ends with it.
  ASSERT_TRUE(pump_until([&] { return desk.connection_state == 0; }));
  // The guard is held while the channel is read, as other threads may set or clear it.
  vora::global_guard guard;
  EXPECT_TRUE(desk.session_channel.empty());
}

TEST_F(RelaySession, EndToEndTlsTrustsTheConfiguredCaOnly) {
  const session_pki& pki = pki_in(folder_);
  orx_test::relay_process relay(ORX_SOURCE_DIR, {"--seed", "8"});
  CORXDialog& desk = make_side(false, relay);
  desk.config.use_ssl = true;
  desk.config.cert_path = pki.desk_cert;
  desk.config.key_path = pki.desk_key;
  desk.config.dh_path = pki.dh;
  // No code file is wanted here; the code is read from the dialog's field instead.
  desk.get_code = false;
  press_action(desk);
  ASSERT_TRUE(pump_until([&] { return desk.connection_state == 5; }));
  const std::string code = get_window_text(GetDlgItem(desk.window, main_ids::code_field));
  const uint16_t port = *orx::parse_typed_session_code(code);

  struct tls_case {
    std::string ca;
    bool connects;
    std::string failure_seen;  // in the log (a wrong CA) or the box (none)
  };
  // All three clients try the same desk session. The failing ones come first, because a desk that
  // is already connected could not show that a refused client leaves it in state 5.
  for (const tls_case& c : {tls_case{pki.other_ca, false, "certificate verify failed"},
                            tls_case{"", false, "UseSSL needs the CA file"}, tls_case{pki.ca, true, ""}}) {
    SCOPED_TRACE("CA file '" + c.ca + "'");
    CORXDialog& client = make_side(true, relay);
    client.config.use_ssl = true;
    client.config.ca_cert_path = c.ca;
    client.config.dh_path = pki.dh;
    press_action(client, port);
    if (c.connects) {
      ASSERT_TRUE(pump_until([&] { return client.connection_state == 6 && desk.connection_state == 6; }));
      // Reaching state 6 shows that the handshake went through; the chat line shows that data also
      // passes over the encrypted channel.
      client.add_chat_line(orx::chat::typed_line(true, "over tls"), true, "client");
      std::string pane;
      EXPECT_TRUE(pump_until([&] { return (pane += drawn(desk)).find("over tls") != std::string::npos; }));
    } else {
      // This wait is expected to run out. Six seconds give the client time to try and fail, and
      // the desk must not count it as joined either.
      EXPECT_FALSE(pump_until([&] { return client.connection_state == 6; }, std::chrono::seconds(6)));
      EXPECT_NE(desk.connection_state, 6);
      bool in_a_box = false;
      for (const auto& box : boxes_.seen()) in_a_box = in_a_box || box.text.find(c.failure_seen) != std::string::npos;
      EXPECT_TRUE(in_a_box || log_holds(c.failure_seen));
      // The failed client is ended at once, so that its retries do not run on beside the next
      // case.
      end(client);
    }
  }
  EXPECT_TRUE(log_holds("Trying SSL connection..."));
}

TEST_F(RelaySession, ResultsWorkerPostsOnAConnectionOfItsOwn) {
  orx_test::relay_process relay(ORX_SOURCE_DIR, {"--seed", "10"});
  CORXDialog& desk = make_side(false, relay);
  // No session is created in this test. The id and key are set by hand, since the worker
  // identifies itself with them.
  desk.session_id = "7:20008";
  desk.session_key = "results-key";
  desk.update_target(desk.config.relay_address);
  std::string transcript;
  // A posted text is packed as its name followed by its fields, the form in which the worker
  // splits it.
  vora::packet_push(transcript, std::string("desk_chat"), std::map<std::string, std::string>{{"CHAT_TRANSCRIPT", "hi"}});
  {
    vora::global_guard guard;
    // The pointer is stored under the same guard that the wait below reads it with, and that wait
    // takes its return to null as the end of the worker.
    desk.results_worker = orx::relay::start_results_worker(desk, "", transcript, false);
  }
  ASSERT_TRUE(pump_until([&] {
    vora::global_guard guard;
    return desk.results_worker == nullptr;
  }));
  // The worker can be gone before the relay has recorded everything it sent, so the relay is asked
  // to wait for the messages before its log is read.
  relay.command("wait message 3 10");
  std::vector<std::string> names;
  for (const std::string& message : entries_of(relay, "message")) names.push_back(field(message, "name"));
  // The empty first text is not sent; no relay calls, no box.
  EXPECT_EQ(names, (std::vector<std::string>{"id", "software_type", "message"}));
  EXPECT_TRUE(entries_of(relay, "call").empty());
  EXPECT_TRUE(boxes_.seen().empty());
  vora::global_guard guard;
  // The worker keeps its connection to itself: the dialog's own call channel and downloader stay
  // empty, so results can go out without disturbing a session.
  EXPECT_TRUE(desk.control_rpc.empty());
  EXPECT_TRUE(desk.downloader.empty());
}

TEST_F(RelaySession, WorkerNeverWaitsUnboundedForABusyGuiThread) {
  // Nothing listens there: every transport fails, which sends the debug
  // switch to the GUI thread. This thread does not pump meanwhile.
  orx_test::relay_process relay(ORX_SOURCE_DIR, {"--seed", "9"});
  CORXDialog& client = make_side(true, relay);
  // This replaces the address that make_side took from the test relay. It has to happen before
  // update_target, which builds the options for the connection from it.
  client.config.relay_address = "127.0.0.1:1";
  set_gui_log_off();
  client.in_connection = true;
  client.update_target(client.config.relay_address);
  client.session_number = 20001;
  // Started directly and not through the command queue, because queued commands run only in
  // pump_until, which this test must not call.
  orx::session::start_connections(client);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  // This thread just sleeps and dispatches nothing, so a worker that waited without a limit for an
  // answer from it would still be running at the deadline.
  while (worker_running(client) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_FALSE(worker_running(client));
  ASSERT_FALSE(boxes_.seen().empty());
  const std::string text = boxes_.seen().front().text;
  // The box shows what was tried as well as the failure, so the user can see which address and
  // transports were involved.
  EXPECT_NE(text.find("Connecting through:"), std::string::npos) << text;
  EXPECT_NE(text.find("127.0.0.1:1"), std::string::npos) << text;
}

}  // namespace

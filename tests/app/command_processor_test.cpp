/*
 * Checks the gate that decides which commands may arrive from the network, how commands are
 * written to the log, the send limits behind adsl_fix, and the table of waiting prompts. Commands
 * are plain words or packed maps and values, built here with the same packet_push the program
 * uses. A command is judged by its origin and its content together. The prompt table links an id
 * carried in a command to an action and to the event a waiting thread sleeps on.
 */
#include "client/app/command_processor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "client/app/main_dialog.h"
#include "vora-rpt/core/vora-packetize.h"
#include "vora-rpt/net/vora-socket.h"

namespace {

namespace commands = orx::commands;

std::string map_packet(const std::map<std::string, std::string>& map) {
  std::string packet;
  vora::packet_push(packet, map);
  return packet;
}

// The word and the target are packed as two separate values behind the plain text prefix, so this
// command is part text and part packet.
std::string fwd_cmd(const std::string& word, const std::string& target) {
  std::string packet;
  vora::packet_push(packet, word, target);
  return "fwd_cmd " + packet;
}

TEST(CommandOrigins, WhatThePeerAndTheRelayMaySend) {
  const std::string session_fields = map_packet({{"m_sid_string", "1:2"}, {"m_key_string", "k"}});
  const std::string notice = map_packet({{"message", "hello"}, {"chat", "1"}});
  const std::string prompt = commands::make_relay_prompt_command(1);
  struct origin_case {
    std::string command;
    bool from_peer, from_relay;
  };
  // The two flags are what the peer and the relay may send. For adsl_fix the whole argument
  // counts: 450 passes, but 4500 and 1 do not. A map with m_sid_string is accepted from both
  // sides, while one with message or client_dialog is accepted from the relay alone. Prompt
  // commands are refused from both, although they are packets too.
  const std::vector<origin_case> cases = {
      {"version 3.0.4", true, false},
      {"close_connection", true, false},
      {"ping_call", true, false},
      {"module_file_transfer", true, false},
      {"adsl_fix normal", true, false},
      {"adsl_fix 450", true, false},
      {"adsl_fix 150", true, false},
      {"adsl_fix 1", false, false},
      {"adsl_fix 4500", false, false},
      {"module_plugin_req desktop", true, false},
      {"module_plugin_check " + map_packet({{"a", "b"}}), true, false},
      {"module_plugin_load", false, false},
      {"module_plugin_load-plugin x", false, false},
      {"display_desktop", true, false},
      {"WhiteboardTimeout=5", true, false},
      {fwd_cmd("go", "desktop"), true, false},
      {"open_at_end http://a.example/", true, false},
      {"send_chat_transcript", true, false},
      {session_fields, true, true},
      {map_packet({{"m_sid_string", "1:2"}}), true, true},
      {notice, false, true},
      {map_packet({{"client_dialog", "x"}}), false, true},
      {"connection_status 0", false, false},
      {"channel_status_stopped", false, false},
      {"channel_status_connected", false, false},
      {"channel_start_all", false, false},
      {"my_intern_connected", false, false},
      {"my_intern_connected_old", false, false},
      {"my_intern_disconnect", false, false},
      {"co_random_relay_connected", false, false},
      {prompt, false, false},
      {commands::make_proxy_prompt_command("t", true, 2), false, false},
      {"anything else", false, false},
      {"", false, false},
  };
  for (const origin_case& c : cases) {
    SCOPED_TRACE(commands::command_log_text(c.command));
    // Local commands pass whatever they hold, including unknown words and the empty string; the
    // restrictions apply to the two network origins.
    EXPECT_TRUE(commands::network_may_send(command_origin::local, c.command));
    EXPECT_EQ(commands::network_may_send(command_origin::peer, c.command), c.from_peer);
    EXPECT_EQ(commands::network_may_send(command_origin::relay, c.command), c.from_relay);
  }
}

TEST(CommandLog, PacketsOnlyByTagAndSize) {
  EXPECT_EQ(commands::command_log_text("version 3.0.4"), "version 3.0.4");
  // A packet that starts with a map has no tag to show, so its log text gives the size alone. The
  // prompt further down starts with a tag, which is logged, while the user and password behind it
  // are not.
  const std::string notice = map_packet({{"m_sid_string", "1:2"}, {"m_key_string", "secret-key"}});
  const std::string logged = commands::command_log_text(notice);
  EXPECT_EQ(logged.find("secret-key"), std::string::npos);
  EXPECT_EQ(logged, "packet of " + std::to_string(notice.size()) + " bytes");
  const std::string prompt = commands::make_proxy_prompt_command("user:password", true, 7);
  EXPECT_EQ(commands::command_log_text(prompt),
            "packet \"get_httpt_proxy_code\" of " + std::to_string(prompt.size()) + " bytes");
}

TEST(SendTuning, ArgumentsGiveLimitsAndSavedValues) {
  struct tuning_case {
    std::string argument;
    int32_t piece, buffer;
    bool nodelay;
    int saved;
  };
  // The buffer is two thirds of the piece size, rounded down: 100 gives 66 and 451 gives 300.
  // Zero, negative numbers and the word normal give the largest 32-bit piece size, buffer 0 and
  // saved value 0.
  const std::vector<tuning_case> cases = {
      {"100", 100, 66, true, 2},       {"150", 150, 100, true, 2}, {"451", 451, 300, true, 1},
      {"450", 450, 300, true, 1},      {"normal", 2147483647, 0, false, 0},
      {"0", 2147483647, 0, false, 0},  {"-5", 2147483647, 0, false, 0},
  };
  for (const tuning_case& c : cases) {
    const commands::send_tuning t = commands::send_tuning_for(c.argument);
    EXPECT_EQ(t.max_send_size, c.piece) << c.argument;
    EXPECT_EQ(t.send_buffer_size, c.buffer) << c.argument;
    EXPECT_EQ(t.tcp_nodelay, c.nodelay) << c.argument;
    EXPECT_EQ(t.saved_value, c.saved) << c.argument;
  }
  // The limits are global variables of the socket library, so they are kept here and put back at
  // the end. The checks in between are EXPECT, which does not leave the test early and skip that.
  const int32_t piece = vora::max_send_size, buffer = vora::send_buffer_size;
  const bool nodelay = vora::tcp_nodelay;
  commands::apply_send_tuning(commands::send_tuning_for("100"));
  EXPECT_EQ(vora::max_send_size, 100);
  EXPECT_EQ(vora::send_buffer_size, 66);
  EXPECT_TRUE(vora::tcp_nodelay);
  vora::max_send_size = piece;
  vora::send_buffer_size = buffer;
  vora::tcp_nodelay = nodelay;
}

TEST(PromptTable, RunsByIdOnceAndAlwaysSetsTheEvent) {
  commands::prompt_table table;
  // Manual-reset events stay signalled after a wait, and they start unsignalled, so a successful
  // wait at the end proves that the table set them.
  HANDLE asked_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE failing_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE forgotten_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::vector<bool> shown;
  const int32_t asked = table.add([&](bool show) { shown.push_back(show); }, asked_event);
  // The exception must stay inside run: the call still returns true and the event is still set, or
  // a thread waiting on it would hang.
  const int32_t failing = table.add([](bool) { throw std::runtime_error("dialog failed"); }, failing_event);
  const int32_t forgotten = table.add([](bool) {}, forgotten_event);
  EXPECT_NE(asked, failing);
  // As long as ids are not negative, this sum is larger than each of them and so matches no entry.
  EXPECT_FALSE(table.run(asked + failing + forgotten + 100, true));  // unknown: ignored
  EXPECT_TRUE(table.run(asked, false));
  EXPECT_FALSE(table.run(asked, false));  // once
  EXPECT_TRUE(table.run(failing, true));
  table.forget(forgotten);
  EXPECT_EQ(shown, std::vector<bool>{false});
  // A wait of zero polls without blocking. The three events cover the three ways out of the table:
  // an action that ran, one that threw, and one that was forgotten.
  for (HANDLE event : {asked_event, failing_event, forgotten_event}) {
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    CloseHandle(event);
  }
  EXPECT_EQ(table.size(), 0u);
}

}  // namespace

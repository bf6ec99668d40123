// The main dialog's way into the network stack: the two workers that do the
// blocking connection work off the GUI thread, and the sinks that turn the
// stack's events into commands, chat lines, plugin data or log lines. Each
// keeps a plain pointer to the dialog, which lives for the whole run. The
// relay's control calls come in through DialogRpcSink (connection_state.h),
// its downloads through the plugin host's download sink (plugin-downloads.h).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "vora-rpt/conn/vora-channel.h"
#include "vora-rpt/conn/vora-safechannel.h"
#include "vora-rpt/core/vora-thread.h"

class CORXDialog;

// Brings a session up (or back after a break): the road to the relay, the
// login or join, and the reliable channel to the peer. Deletes itself.
class ConnectionThreadClass : public vora::thread {
 public:
  explicit ConnectionThreadClass(CORXDialog* dialog);
  void run() override;

 private:
  CORXDialog* dialog_;
};

// Posts the end-of-session results to the relay on a fresh connection of its
// own: the session's properties and up to two message texts. Deletes itself.
class PostResultsThread : public vora::thread {
 public:
  PostResultsThread(CORXDialog* dialog, std::string first_text, std::string second_text, bool auto_close);
  void run() override;

 private:
  CORXDialog* dialog_;
  std::string first_text_;
  std::string second_text_;
  int auto_close_;
};

// The relay's named-message sub-channel: what comes in is only logged.
class PostDataSink : public vora::rptMsgSink {
 public:
  explicit PostDataSink(CORXDialog* dialog) : dialog_(dialog) {}
  void broken() override;
  void message(vora::object<vora::rptMsg> channel, std::string name, std::string& data) override;
  void writable() override {}

  // "Post message function [NAME]:" and " [TEXT]" for each string of the
  // data, in the order the sender pushed them.
  static std::string log_line(const std::string& name, std::string data);

 private:
  CORXDialog* dialog_;
};

// The reliable channel to the peer: control texts (channel -1) become
// commands of the peer, chat (channel 2) chat lines, other channels plugin
// data; status words become "channel_status_" commands. Runs on the thread
// that delivers, with the global lock held.
class DialogChannelSink : public vora::rptSafeChannelSink {
 public:
  explicit DialogChannelSink(CORXDialog* dialog) : dialog_(dialog) {}
  void raw_received(const std::string& data) override { on_raw_received(data); }
  void received(int32_t channel, const std::string& data) override { on_message(channel, data); }
  void status(const std::string& word) override { on_status(word); }
  void writable() override { on_writable(); }

  void on_raw_received(const std::string& data);
  void on_message(int32_t channel, const std::string& data);
  void on_status(const std::string& word);
  void on_writable();

 private:
  CORXDialog* dialog_;
};

namespace orx::relay {

// Longest a worker waits for the GUI thread to take a sent message: the GUI
// thread may itself be waiting for that worker, so a send is never unbounded.
inline constexpr UINT gui_send_timeout_ms = 2000;

// SendMessageTimeout to a window of the GUI thread, bounded as above; false
// when it was not taken in time (or failed).
bool send_to_gui_thread(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// The dialog's two workers, started (and handed back) as its seams expect.
vora::thread* start_connection_worker(CORXDialog& dialog);
vora::thread* start_results_worker(CORXDialog& dialog, const std::string& first_text, const std::string& second_text,
                                   bool auto_close);

// The language text of the key with every "@server@" made the server's name
// ("ERROR_E_RUNNING", "ERROR_E_START").
std::string server_text(const char* key, const std::string& server_name);

// The peer's chat bytes as a chat line: a byte-order mark is honoured,
// unmarked text is in the ANSI code page; the line is UTF-8 with the mark.
std::string chat_line_from_peer(const std::string& bytes);

}  // namespace orx::relay

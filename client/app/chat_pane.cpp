// The chat pane: the one queue of lines any thread adds to, the send path to
// the peer, the drawing of queued lines, the chat menus and the hidden debug
// console; and the texts of each kind of line.
#include "client/app/chat_pane.h"

#include <windows.h>

#include <algorithm>
#include <ctime>
#include <list>
#include <set>

#include "client/app/connection_state.h"
#include "client/app/main_dialog.h"
#include "client/gui/gui-text.h"
#include "client/gui/lang-store.h"
#include "client/gui/rich-view.h"
#include "client/plugins/plugin.h"
#include "vora-rpt/core/kstd-text.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/core/vora-log.h"
#include "vora-rpt/core/vora-packetize.h"

namespace orx::chat {

namespace {

// Where a cut may fall: not inside a UTF-8 sequence.
size_t character_boundary_at_or_before(const std::string& text, size_t position) {
  while (position > 0 && (static_cast<unsigned char>(text[position]) & 0xC0) == 0x80) --position;
  // Stepping back over UTF-8 continuation bytes (bit pattern 10xxxxxx) drops a split character
  // whole. If a two-byte character starts at 16383, position 16384 holds its second byte, so the
  // result is 16383.
  return position;
}

// Hands out an unguarded reference to the one set, so callers must hold vora::global_guard for as
// long as they use it.
std::set<std::string>& debug_filters() {
  static std::set<std::string> filters;
  return filters;
}

}  // namespace

// The search is anchored at position 0, so a line that already has the mark does not get a second
// one. An empty line becomes the mark alone.
std::string with_byte_order_mark(std::string line) {
  if (line.rfind(byte_order_mark, 0) != 0) line.insert(0, byte_order_mark);
  return line;
}

// The result can exceed longest_line by the six bytes of the marker, and link_markup, which runs
// afterwards, can lengthen it further.
std::string cut_long_line(std::string line) {
  if (line.size() <= longest_line) return line;
  line.resize(character_boundary_at_or_before(line, longest_line));
  return line + cut_marker;
}

// Copies the text before each match, wraps the match and resumes at its end, so the scan always
// moves forward. Only a blank ends an address; punctuation or a line break right after it becomes
// part of the link.
std::string link_markup(const std::string& line) {
  static const std::string scheme = "http://";
  std::string out;
  size_t position = 0;
  for (size_t found; (found = line.find(scheme, position)) != std::string::npos;) {
    size_t end = line.find(' ', found);
    if (end == std::string::npos) end = line.size();
    const std::string link = line.substr(found, end - found);
    out.append(line, position, found - position);
    out += "<font color=0000ff><a href=\"" + link + "\">" + link + "</a>";
    position = end;
  }
  out.append(line, position, std::string::npos);
  return out;
}

std::string typed_line(bool is_client, const std::string& text) {
  return (is_client ? "<b><font color=ff8040>Client<font color=000000> : </b>"
                    : "<b><font color=007cC3>Desk<font color=000000> : </b>") +
         text;
}

std::string debug_line(bool is_client, const std::string& log_line) {
  return std::string(is_client ? "[C] " : "[D] ") + log_line;
}

// Called with an empty line it yields just the time stamp prefix, which draw_queued_chat_lines
// builds once and puts before each line of a batch.
std::string drawn_line(const std::string& line, const std::string& time_text) {
  return "<cl><br><font size=89><font color=aaaaaa>" + time_text + "<cl> " + line;
}

std::string local_time_text() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

// Tests the start only, so what follows the word does not matter. On the desk this decides whether
// send_chat gives a typed text to the relay or to the peer.
bool is_proxy_log_text(const std::string& text) { return text.rfind("proxylog", 0) == 0; }

std::string proxy_log_text(const std::string& text) {
  return is_proxy_log_text(text) ? text : "proxylog :" + text;
}

void add_debug_filter(const std::string& text) {
  vora::global_guard guard;
  debug_filters().insert(text);
}

void clear_debug_filters() {
  vora::global_guard guard;
  debug_filters().clear();
}

// Filters are alternatives: with "rpc" and "sock" set, a line holding either one passes. The match
// is a case-sensitive substring search. The guard is held through the whole scan because another
// thread may change the set.
bool passes_debug_filters(const std::string& log_line) {
  vora::global_guard guard;
  const std::set<std::string>& filters = debug_filters();
  if (filters.empty()) return true;
  return std::any_of(filters.begin(), filters.end(),
                     [&](const std::string& filter) { return log_line.find(filter) != std::string::npos; });
}

}  // namespace orx::chat

// --- members -----------------------------------------------------------------------------

namespace {

// Set while this thread hands a line to the chat hooks or writes a log line
// to the chat: a plugin that logs from its chat hook, or a log line about
// drawing a log line, must not come round again.
thread_local bool in_chat_hook = false;

// Restores the previous value instead of clearing the flag, because scopes nest: log_to_chat opens
// one and add_chat_line opens a second inside it. When the inner one ends, the thread must still
// count as being in the hook.
class chat_hook_scope {
 public:
  chat_hook_scope() : outer_(in_chat_hook) { in_chat_hook = true; }
  ~chat_hook_scope() { in_chat_hook = outer_; }
  chat_hook_scope(const chat_hook_scope&) = delete;
  chat_hook_scope& operator=(const chat_hook_scope&) = delete;

 private:
  bool outer_;
};

constexpr int32_t chat_channel = 2;

std::u16string chat_input_text(HWND input) {
  std::u16string text = get_window_text_wide(input);
  // The limit counts UTF-16 units, so the UTF-8 text made from it can be up to three times as many
  // bytes.
  if (text.size() > orx::chat::longest_typed_text) text.resize(orx::chat::longest_typed_text);
  return text;
}

}  // namespace

// The order of steps decides who sees what: the peer gets the full line without link markup, while
// the plugins and the queue get the cut line with links. Drawing happens later, in
// draw_queued_chat_lines.
void CORXDialog::add_chat_line(std::string line, bool send, const std::string& sender) {
  line = orx::chat::with_byte_order_mark(std::move(line));
  if (send) {
    // Peers older than 2.3 read the ANSI code page (the versions compare as text).
    const std::string sent = peer_version < "2.3" ? wide_to_ansi(text_to_wide_utf8(line)) : line;
    // A peer that connected in the old form has an empty version, which sorts before "2.3", so it
    // is sent ANSI text as well.
    orx::session::send_to_peer(*this, chat_channel, sent);
  }
  // Cutting comes first so that the cut cannot fall inside the markup added for a link.
  line = orx::chat::link_markup(orx::chat::cut_long_line(std::move(line)));
  {
    // This scope ends before chat_lock is taken, so the plugins are called without that lock and a
    // slow one does not block other threads that queue or draw lines.
    chat_hook_scope hook;
    orx::plugins::send_to_plugin(orx::plugins::host_packet("plugin-command", line, sender, std::string("chat"),
                                                           std::string("record-data"), std::string("ORXBeam")),
                                 "recording");
  }
  vora::cs_guard guard(&chat_lock);
  chat_queue.push_back(std::move(line));
}

// With side set, the line gets the side's name in front and also goes to the peer: "paused" on the
// client becomes "Client paused". Otherwise it stays local. On the desk, an old peer suppresses
// both forms.
void CORXDialog::add_message_line(const std::string& text, bool side) {
  if (!is_client && old_peer) return;
  if (side) {
    add_chat_line((is_client ? "Client " : "Desk ") + text, true, is_client ? "client" : "desk");
  } else {
    add_chat_line(text, false, "message");
  }
}

void CORXDialog::send_chat() {
  HWND input = GetDlgItem(window, main_ids::chat_input);
  const std::u16string typed = chat_input_text(input);
  SetWindowTextW(input, u"");
  if (!typed.empty()) {
    const std::string text = kstd::wide_to_utf8(typed);
    // On the desk such a text goes to the relay alone and is neither shown in the pane nor sent to
    // the peer. On the client the same text is ordinary chat.
    if (!is_client && orx::chat::is_proxy_log_text(text)) {
      orx::session::with_control_rpc(*this, [&](orx::control_rpc& rpc) { rpc.send_proxy_log(text, gui_relay_call_timeout_s); });
    } else {
      add_chat_line(orx::chat::typed_line(is_client, text), true, is_client ? "client" : "desk");
    }
  }
  // Runs even when nothing was typed, since clicking the send button moves the focus away from the
  // input.
  SetFocus(input);
}

void CORXDialog::show_chat_menu(WPARAM control_id, LPARAM screen_point) {
  // The coordinates are signed 16-bit halves: on a monitor left of the primary one, 0xFFF6 must
  // become -10, not 65526.
  const POINT point{static_cast<int16_t>(LOWORD(screen_point)), static_cast<int16_t>(HIWORD(screen_point))};
  auto track = [&](HMENU menu) {
    // An empty menu is not opened; this is the send button's case on the client or with an old
    // peer.
    if (menu != nullptr && GetMenuItemCount(menu) > 0) {
      // Without TPM_RETURNCMD the choice reaches the window as WM_COMMAND with the item's id, such
      // as 110 or 111.
      TrackPopupMenu(menu, TPM_LEFTBUTTON, point.x, point.y, 0, window, nullptr);
    }
  };
  switch (control_id) {
    case main_ids::chat_pane: {
      orx_MENU menu(CreatePopupMenu());
      AppendMenuW(menu.menu, MF_STRING, 110, lang_text_w("CLEAR", true).c_str());
      AppendMenuW(menu.menu, MF_STRING, 111, lang_text_w("COPY", true).c_str());
      track(menu.menu);
      break;
    }
    case main_ids::send_button: {
      orx_MENU menu(CreatePopupMenu());
      if (!is_client && !old_peer) AppendMenuW(menu.menu, MF_STRING, 121, lang_text_w("PROXY_LOG", true).c_str());
      track(menu.menu);
      break;
    }
    case main_ids::settings_button:
    case main_ids::settings_button_connected:
      if (main_menu) track(main_menu->menu);
      break;
    default:
      // The plugin buttons' menus come with the plugin windows and menus.
      break;
  }
}

bool CORXDialog::pre_translate_message(MSG* message) {
  // The hang watchdog's WM_CLOSE to the thread: close without a question.
  if (message->hwnd == nullptr && message->message == WM_CLOSE) {
    ask_questions = 0;
    PostMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    return true;
  }
  // The high bit of GetKeyState means the key is down. Letter keys have their upper-case ASCII
  // value as key code, so 'D' and 'F' match whatever the case typed.
  if (message->message == WM_KEYDOWN && (GetKeyState(VK_CONTROL) & 0x8000) && (GetKeyState(VK_SHIFT) & 0x8000)) {
    if (message->wParam == 'D') {
      add_message_line("vora debug mode enabled", false);
      vora::set_log_observer(log_to_chat);
    } else if (message->wParam == 'F') {
      HWND input = GetDlgItem(window, main_ids::chat_input);
      std::string filter;
      {
        // The guard covers only the reading of the text and is left before add_message_line, which
        // calls plugins.
        vora::global_guard guard;
        filter = get_window_text(input);
      }
      if (filter.size() > 512) filter.resize(512);
      if (!filter.empty()) {
        orx::chat::add_debug_filter(filter);
        add_message_line("filter added: [" + filter + "]", false);
      } else {
        orx::chat::clear_debug_filters();
        add_message_line("filters cleared", false);
      }
      SetWindowTextW(input, u"");
    }
  }
  // The shortcuts do not return early, so their key message still goes through the base dialog's
  // handling.
  return CBaseDialog::pre_translate_message(message);
}

void log_to_chat(const char* log_line) {
  // The flag is tested before anything that takes a lock or could log. The scope below then covers
  // the filter check and the queuing, so lines logged by this thread during either are dropped.
  if (in_chat_hook || log_line == nullptr) return;
  chat_hook_scope hook;
  CORXDialog* dialog = host_main_dialog;
  if (dialog == nullptr || !orx::chat::passes_debug_filters(log_line)) return;
  // Passing false keeps log lines on this side; they are not sent to the peer.
  dialog->add_message_line(orx::chat::debug_line(dialog->is_client, log_line), false);
}

void draw_queued_chat_lines(CORXDialog& dialog) {
  {
    vora::cs_guard guard(&dialog.chat_lock);
    // Looking first keeps an idle timer tick from restoring a minimised window when there is
    // nothing to show.
    if (dialog.chat_queue.empty()) return;
  }
  // The "--custom" modes set expand=manual, which leaves the window minimised when lines arrive.
  const bool stay_small = dialog.action_equals("connect", "expand", "manual");
  if (!stay_small && dialog.window != nullptr && (IsIconic(dialog.window) || dialog.iconized)) {
    // The value is saved and put back so that a restore caused by a chat line leaves
    // layout_changed as it was.
    const int layout_changed = dialog.layout_changed;
    dialog.on_sys_command(SC_RESTORE);
    dialog.layout_changed = layout_changed;
  }
  std::list<std::string> lines;
  {
    vora::cs_guard guard(&dialog.chat_lock);
    // Lines queued while this batch is being drawn land in the emptied queue and wait for the next
    // call.
    lines.swap(dialog.chat_queue);
  }
  // One stamp serves the whole batch and gives the time of drawing, not of queuing.
  const std::u16string time_stamp = text_to_wide_utf8(orx::chat::drawn_line("", orx::chat::local_time_text()));
  for (const std::string& line : lines) {
    const std::u16string drawn = time_stamp + text_to_wide_utf8(line);
    dialog.session_transcript += drawn;
    dialog.pane_transcript += drawn;
    if (dialog.chat_view != nullptr) dialog.chat_view->append_text(drawn);
  }
}

std::string make_debug_log_packet(bool on) {
  std::string packet;
  // Values come off a packet in reverse order, so the tag is pushed last and the receiver reads it
  // first.
  vora::packet_push(packet, on, std::string("debug-log"));
  return packet;
}

// The chat pane's texts: the markup of each kind of line, web links, long
// incoming lines, the debug console's filters and the plugins' debug-log
// packet. The CORXDialog members that queue, send and draw the lines live in
// chat_pane.cpp.
#pragma once

#include <cstddef>
#include <string>

class CORXDialog;

namespace orx::chat {

// Lines are kept and drawn as UTF-8 that starts with the byte-order mark.
inline constexpr const char* byte_order_mark = "\xEF\xBB\xBF";
// Longer lines are cut before they are drawn: laying out megabytes of markup
// on the GUI thread would stall it past the hang watchdog.
inline constexpr size_t longest_line = 16 * 1024;
inline constexpr const char* cut_marker = " [...]";
// Characters taken of a typed text.
inline constexpr size_t longest_typed_text = 512;

std::string with_byte_order_mark(std::string line);
// At most longest_line bytes, cut at a character boundary, followed by the
// marker; shorter lines unchanged.
std::string cut_long_line(std::string line);
// Every "http://" up to the next blank (or the end) becomes a link whose text
// and target are the address.
std::string link_markup(const std::string& line);
// "Client : " or "Desk : " in the side's colour, followed by the text.
std::string typed_line(bool is_client, const std::string& text);
// "[C] " or "[D] " followed by the log line.
std::string debug_line(bool is_client, const std::string& log_line);
// The line as the pane shows it: a grey time stamp ("HH:MM:SS") on a line of
// its own, then the text.
std::string drawn_line(const std::string& line, const std::string& time_text);
// The local time as "HH:MM:SS".
std::string local_time_text();
// A text for the relay's log: "proxylog :" in front unless it starts with
// "proxylog".
std::string proxy_log_text(const std::string& text);
bool is_proxy_log_text(const std::string& text);

// The debug console's filters: while any is set, only log lines that hold
// one of them reach the chat. Process-wide, under the global lock.
void add_debug_filter(const std::string& text);
void clear_debug_filters();
bool passes_debug_filters(const std::string& log_line);

}  // namespace orx::chat

// The library log's observer the debug console installs: each line (that
// passes the filters) becomes a status line of the one main dialog. A line
// logged while this thread hands a chat line to its hooks is dropped, so a
// plugin logging from its chat hook cannot recurse.
void log_to_chat(const char* log_line);

// The timer's drawing of the queued lines: taken in one swap under the chat
// lock, drawn outside it, appended to both transcripts and the chat pane.
void draw_queued_chat_lines(CORXDialog& dialog);

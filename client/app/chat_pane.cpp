// The chat pane: the one queue of lines any thread adds to, the send path to
// the peer, the drawing of queued lines, the chat menus and the hidden debug
// console; and the texts of each kind of line.
#include "client/app/chat_pane.h"

#include <algorithm>
#include <ctime>
#include <set>

#include "vora-rpt/core/vora-lock.h"

namespace orx::chat {

namespace {

// Where a cut may fall: not inside a UTF-8 sequence.
size_t character_boundary_at_or_before(const std::string& text, size_t position) {
  while (position > 0 && (static_cast<unsigned char>(text[position]) & 0xC0) == 0x80) --position;
  return position;
}

std::set<std::string>& debug_filters() {
  static std::set<std::string> filters;
  return filters;
}

}  // namespace

std::string with_byte_order_mark(std::string line) {
  if (line.rfind(byte_order_mark, 0) != 0) line.insert(0, byte_order_mark);
  return line;
}

std::string cut_long_line(std::string line) {
  if (line.size() <= longest_line) return line;
  line.resize(character_boundary_at_or_before(line, longest_line));
  return line + cut_marker;
}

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

bool passes_debug_filters(const std::string& log_line) {
  vora::global_guard guard;
  const std::set<std::string>& filters = debug_filters();
  if (filters.empty()) return true;
  return std::any_of(filters.begin(), filters.end(),
                     [&](const std::string& filter) { return log_line.find(filter) != std::string::npos; });
}

}  // namespace orx::chat

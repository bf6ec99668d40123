// The process log: one line per call, appended to the log file when one is
// set, always echoed to standard error, and handed to the observer (without
// the time) when the application installed one.
#pragma once

#include <string>
#include <string_view>

#include "vora-rpt/core/kstd-format.h"

namespace vora {

class log_channel;

// Receives the text of each line (tag and message, no time).
using log_observer = void (*)(const char* text);

// Writes one line for the channel. Never throws.
void log_write(const log_channel& channel, std::string_view text) noexcept;
// The same for a formatted text, rendered straight into the line.
void log_write(const log_channel& channel, const kstd::format& text) noexcept;

// Where a component logs: its tag (null or empty for none) and whether the
// log lock serialises its lines.
class log_channel {
 public:
  constexpr log_channel(const char* tag, bool take_lock) : tag_(tag), take_lock_(take_lock) {}

  // Formats the positional pattern ("%1%", "%2%") with the arguments and
  // writes the result as one line. Never throws: an argument whose rendering
  // fails costs the line, not the caller.
  template <class... Args>
  void log(std::string_view pattern, const Args&... args) const noexcept {
    try {
      kstd::format text(pattern);
      ((void)(text % args), ...);
      log_write(*this, text);
    } catch (...) {
    }
  }

  const char* tag() const { return tag_; }
  bool take_lock() const { return take_lock_; }

 private:
  const char* tag_;
  bool take_lock_;
};

// Replaces the log file name; an empty name means no file.
void set_log_file(const std::string& name);
// Replaces the observer; null removes it.
void set_log_observer(log_observer observer);
// Creates the log lock. The lock also comes into being on first use, so
// logging before start-up is safe; a second call changes nothing.
void create_log_lock();
// The local wall-clock time in whole seconds, as asctime writes it
// ("Mon Dec 21 09:05:03 2026"), without the line feed.
std::string log_time_text();

}  // namespace vora

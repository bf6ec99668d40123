#include "vora-rpt/core/vora-log.h"

#include "vora-rpt/core/vora-file.h"
#include "vora-rpt/core/vora-tick.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <mutex>

namespace vora {

namespace {

// Serialises the output of whole lines (file and standard error). Leaf lock.
std::mutex& log_lock() {
  static std::mutex lock;
  return lock;
}

// The file name and the observer, replaced by any thread while others log.
// Guarded by a leaf lock of their own, held only to copy or replace them.
struct log_settings {
  std::mutex lock;
  std::string file_name;
  log_observer observer = nullptr;
};

log_settings& settings() {
  static log_settings instance;
  return instance;
}

std::string current_file_name() {
  std::lock_guard<std::mutex> hold(settings().lock);
  return settings().file_name;
}

// The log file, kept open between lines. Before each line the name is
// checked to still lead to the open file, so a log file moved away or
// removed between lines is made afresh under its name, as it would be if it
// were opened for every line. Failures are skipped silently. Its own leaf
// lock: channels that do not take the log lock still write whole lines.
class open_log_file {
 public:
  // To the file named now: a line that raced a change of the name never
  // makes the former file again once set_log_file has returned.
  void append(const std::string& line) {
    std::lock_guard<std::mutex> hold(lock_);
    const std::string name = current_file_name();
    if (name.empty()) return;
    if (!current(name)) reopen(name);
    if (!file_.is_open()) return;
    if (file_.write_line(line)) {
      std::fflush(file_.stream());
    } else {
      // A full disk or a broken file: try afresh on the next line.
      file_.close();
    }
  }

  // Closes the file unless it is the one named (empty: always).
  void keep_only(const std::string& name) {
    std::lock_guard<std::mutex> hold(lock_);
    if (file_.is_open() && file_.name() != name) file_.close();
  }

 private:
  bool current(const std::string& name) const {
    if (!file_.is_open() || file_.name() != name) return false;
    struct stat by_name {};
    return ::stat(name.c_str(), &by_name) == 0 && by_name.st_dev == identity_.st_dev &&
           by_name.st_ino == identity_.st_ino;
  }

  void reopen(const std::string& name) {
    file_.close();
    if (!file_.open(name, kfile::mode_append)) return;
    if (::fstat(::fileno(file_.stream()), &identity_) != 0) file_.close();
  }

  std::mutex lock_;
  kfile file_;
  struct stat identity_ {};
};

open_log_file& log_file() {
  static open_log_file instance;
  return instance;
}

void echo_to_stderr(const std::string& line) {
  std::string record = line + "\n";
  std::fwrite(record.data(), 1, record.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void log_write(const log_channel& channel, const std::string& message) {
  log_observer observer;
  try {
    std::lock_guard<std::mutex> hold(settings().lock);
    observer = settings().observer;
  } catch (...) {
    return;
  }

  std::string text;
  std::string time_text;
  try {
    // Read before the log lock: the clock has a leaf lock of its own.
    time_text = log_time_text();
  } catch (...) {
  }
  {
    std::unique_lock<std::mutex> hold(log_lock(), std::defer_lock);
    if (channel.take_lock()) hold.lock();
    try {
      const char* tag = channel.tag();
      text = (tag != nullptr && *tag != '\0') ? std::string(tag) + ": " + message : message;
      std::string line = time_text + " " + text;
      log_file().append(line);
      echo_to_stderr(line);
    } catch (...) {
      // Logging never fails its caller.
    }
  }

  if (observer != nullptr) observer(text.c_str());
}

void set_log_file(const std::string& name) {
  {
    std::lock_guard<std::mutex> hold(settings().lock);
    settings().file_name = name;
  }
  // From here no line goes to a former file: it may be removed at once.
  log_file().keep_only(name);
}

void set_log_observer(log_observer observer) {
  std::lock_guard<std::mutex> hold(settings().lock);
  settings().observer = observer;
}

void create_log_lock() {
  log_lock();
  settings();
  log_file();
}

std::string log_time_text() {
  static const char* const weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t now = static_cast<std::time_t>(get_time_s());
  // Made once a second per thread: a busy transport logs thousands of lines a
  // second, and localtime_r with the formatting was most of a line's cost.
  thread_local std::time_t made_for = -1;
  thread_local std::string made;
  if (now == made_for) return made;
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) return {};
  char text[64];
  std::snprintf(text, sizeof text, "%.3s %.3s%3d %.2d:%.2d:%.2d %d", weekdays[local.tm_wday % 7],
                months[local.tm_mon % 12], local.tm_mday, local.tm_hour, local.tm_min,
                local.tm_sec, 1900 + local.tm_year);
  made = text;
  made_for = now;
  return made;
}

}  // namespace vora

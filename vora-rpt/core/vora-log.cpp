#include "vora-rpt/core/vora-log.h"

#include "vora-rpt/core/vora-file.h"
#include "vora-rpt/core/vora-tick.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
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

std::atomic<log_observer> installed_observer{nullptr};

// The log file, kept open between lines. Before each line the name is
// checked to still lead to the open file, so a log file moved away or
// removed between lines is made afresh under its name, as it would be if it
// were opened for every line. Failures are skipped silently. Its own leaf
// lock: channels that do not take the log lock still write whole lines.
class open_log_file {
 public:
  // Appends the record (a line with its CR LF) to the file named now.
  void append(std::string_view record) {
    std::lock_guard<std::mutex> hold(lock_);
    if (name_.empty()) return;
    if (!current()) reopen();
    if (!file_.is_open()) return;
    if (file_.write(record.data(), record.size())) {
      std::fflush(file_.stream());
    } else {
      // A full disk or a broken file: try afresh on the next line.
      file_.close();
    }
  }

  // Replaces the name (empty: no file) and closes a file of another name. A
  // line being written finishes first, so none goes to a former file once
  // this has returned: it may be removed at once.
  void rename(const std::string& name) {
    std::lock_guard<std::mutex> hold(lock_);
    name_ = name;
    if (file_.is_open() && file_.name() != name) file_.close();
  }

 private:
  // A file's device and inode. Only the inode is asked for: a query for the
  // times would make the kernel stamp the next write with a fine-grained time
  // and dirty the inode on every line (multigrain timestamps), which costs
  // more than the query.
  struct file_identity {
    uint32_t device_major = 0;
    uint32_t device_minor = 0;
    uint64_t inode = 0;
    bool operator==(const file_identity&) const = default;
  };

  static bool identify(int folder, const char* path, int flags, file_identity& identity) {
    struct statx found {};
    if (::statx(folder, path, flags, STATX_INO, &found) != 0) return false;
    identity = {found.stx_dev_major, found.stx_dev_minor, found.stx_ino};
    return true;
  }

  // Whether the open file is the one name_ leads to now.
  bool current() const {
    if (!file_.is_open() || file_.name() != name_) return false;
    file_identity by_name;
    return identify(AT_FDCWD, name_.c_str(), 0, by_name) && by_name == identity_;
  }

  void reopen() {
    file_.close();
    if (!file_.open(name_, kfile::mode_append)) return;
    if (!identify(::fileno(file_.stream()), "", AT_EMPTY_PATH, identity_)) file_.close();
  }

  std::mutex lock_;
  std::string name_;  // the log file's name, empty for none
  kfile file_;
  file_identity identity_;
};

open_log_file& log_file() {
  static open_log_file instance;
  return instance;
}

// The local time text, made once a second per thread: a busy transport logs
// thousands of lines a second, and localtime_r with the formatting was most
// of a line's cost. Plain storage, so lines logged while the thread's other
// objects are destroyed still find it.
std::string_view time_text_now() {
  static const char* const weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  thread_local std::time_t made_for = -1;
  thread_local char made[64];
  thread_local size_t made_size = 0;
  std::time_t now = static_cast<std::time_t>(get_time_s());
  if (now == made_for) return {made, made_size};
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) return {};
  int size = std::snprintf(made, sizeof made, "%.3s %.3s%3d %.2d:%.2d:%.2d %d",
                           weekdays[local.tm_wday % 7], months[local.tm_mon % 12], local.tm_mday,
                           local.tm_hour, local.tm_min, local.tm_sec, 1900 + local.tm_year);
  if (size < 0) return {};
  made_size = std::min(static_cast<size_t>(size), sizeof made - 1);
  made_for = now;
  return {made, made_size};
}

// The buffer a thread composes its lines in, kept between lines so that a
// line allocates nothing once the buffer has grown. A line logged while the
// buffer is in use (the observer may log) or after the thread's objects were
// destroyed gets a buffer of its own.
class line_buffer {
 public:
  line_buffer() {
    if (thread_buffer::gone) return;
    thread_buffer& kept = thread_buffer::of_this_thread();
    if (kept.in_use) return;
    kept.in_use = true;
    kept_ = &kept;
    text_ = &kept.text;
    text_->clear();
  }
  ~line_buffer() {
    if (kept_ == nullptr) return;
    // A rare long line does not pin its room for the life of the thread.
    if (text_->capacity() > max_kept_capacity) std::string().swap(*text_);
    kept_->in_use = false;
  }
  line_buffer(const line_buffer&) = delete;
  line_buffer& operator=(const line_buffer&) = delete;

  std::string& text() { return *text_; }

 private:
  static constexpr size_t max_kept_capacity = 64 * 1024;

  struct thread_buffer {
    std::string text;
    bool in_use = false;
    ~thread_buffer() { gone = true; }
    static thread_buffer& of_this_thread() {
      thread_local thread_buffer buffer;
      return buffer;
    }
    static thread_local bool gone;
  };

  thread_buffer* kept_ = nullptr;
  std::string own_;
  std::string* text_ = &own_;
};

thread_local bool line_buffer::thread_buffer::gone = false;

// The log core, for a message that append_message adds to the line.
template <class AppendMessage>
void write_line(const log_channel& channel, AppendMessage&& append_message) noexcept {
  const log_observer observer = installed_observer.load();
  line_buffer buffer;
  std::string& line = buffer.text();
  // Where the text (tag and message, no time) starts; none when the line
  // could not be composed.
  size_t text_start = std::string::npos;
  try {
    // Read before the log lock: the clock has a leaf lock of its own.
    line.append(time_text_now());
    line += ' ';
    text_start = line.size();
    const char* tag = channel.tag();
    if (tag != nullptr && *tag != '\0') {
      line.append(tag);
      line.append(": ");
    }
    append_message(line);
  } catch (...) {
    text_start = std::string::npos;
  }
  if (text_start != std::string::npos) {
    std::unique_lock<std::mutex> hold(log_lock(), std::defer_lock);
    if (channel.take_lock()) hold.lock();
    const size_t line_size = line.size();
    try {
      line.append("\r\n");
      log_file().append(line);
      line.resize(line_size + 1);
      line.back() = '\n';
      std::fwrite(line.data(), 1, line.size(), stderr);
      std::fflush(stderr);
    } catch (...) {
      // Logging never fails its caller.
    }
    line.resize(line_size);
  }

  if (observer != nullptr) observer(text_start != std::string::npos ? line.c_str() + text_start : "");
}

}  // namespace

void log_write(const log_channel& channel, std::string_view message) noexcept {
  write_line(channel, [message](std::string& line) { line.append(message); });
}

void log_write(const log_channel& channel, const kstd::format& message) noexcept {
  write_line(channel, [&message](std::string& line) { message.append_to(line); });
}

void set_log_file(const std::string& name) { log_file().rename(name); }

void set_log_observer(log_observer observer) { installed_observer.store(observer); }

void create_log_lock() {
  log_lock();
  log_file();
}

std::string log_time_text() { return std::string(time_text_now()); }

}  // namespace vora

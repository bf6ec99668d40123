/*
 * Routes each line to the current target, which one shared record describes: a mode, an open file
 * and the lock over both. A writer checks the mode, prepares the line without the lock, then takes
 * the lock again to write. Each switch of target first closes the file and turns the log off, then
 * sets the new mode.
 */
#include "client/gui/gui-log.h"

#include "vora-rpt/core/kstd-string.h"
#include "vora-rpt/core/vora-log.h"

#include <cstdio>
#include <memory>
#include <mutex>

namespace {

constexpr vora::log_channel dialog_log("dialog", true);

struct file_closer {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Leaf lock: held while the target is read or replaced and while a line is
// written to the file, never around the library log.
struct gui_log_target {
  std::mutex lock;
  gui_log_mode mode = gui_log_mode::off;
  std::unique_ptr<std::FILE, file_closer> file;
};

gui_log_target& target() {
  static gui_log_target instance;
  return instance;
}

// The caller must hold the lock. Resetting the pointer closes the file through file_closer.
void close_file_locked(gui_log_target& log) {
  log.file.reset();
  log.mode = gui_log_mode::off;
}

}  // namespace

void log_gui(const char* text) {
  if (text == nullptr) return;
  try {
    gui_log_target& log = target();
    {
      // An early look that spares the formatting work when the log is off. The mode may change
      // once this lock is gone, so it is read again before writing.
      std::lock_guard<std::mutex> hold(log.lock);
      if (log.mode == gui_log_mode::off) return;
    }
    std::string line(text);
    kstd::trim(line);
    std::string time_text = vora::log_time_text();
    if (time_text.empty()) time_text.push_back('N');

    std::unique_lock<std::mutex> hold(log.lock);
    if (log.mode == gui_log_mode::file && log.file) {
      std::fprintf(log.file.get(), "%s : %s\n", time_text.c_str(), line.c_str());
      std::fflush(log.file.get());
    } else if (log.mode == gui_log_mode::debug) {
      // Released first, because the library log must not be entered with this lock held.
      hold.unlock();
      dialog_log.log("%1%", line);
    }
  } catch (...) {
    // Logging never fails its caller.
  }
}

void log_gui_string(const std::string& text) { log_gui(text.c_str()); }

gui_log_mode current_gui_log_mode() {
  gui_log_target& log = target();
  std::lock_guard<std::mutex> hold(log.lock);
  return log.mode;
}

void set_gui_log_off() {
  gui_log_target& log = target();
  std::lock_guard<std::mutex> hold(log.lock);
  close_file_locked(log);
}

void set_gui_log_debug() {
  gui_log_target& log = target();
  std::lock_guard<std::mutex> hold(log.lock);
  close_file_locked(log);
  log.mode = gui_log_mode::debug;
}

bool rotate_gui_log_file(const std::string& path, const std::string& keep_as) {
  gui_log_target& log = target();
  std::lock_guard<std::mutex> hold(log.lock);
  // Closed before the rename, since Windows normally refuses to rename a file that is still open
  // this way.
  close_file_locked(log);
  if (!keep_as.empty()) std::rename(path.c_str(), keep_as.c_str());
  // Append mode keeps the old lines when the rename failed or was not asked for. If opening fails,
  // the log stays off from the close above.
  std::FILE* file = std::fopen(path.c_str(), "a+");
  if (file == nullptr) return false;
  log.file.reset(file);
  log.mode = gui_log_mode::file;
  return true;
}

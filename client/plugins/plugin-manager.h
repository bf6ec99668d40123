// The plugin manager and its download window (dialog 142): the plugin list
// with its states, the one package check or transfer running at a time, the
// progress bars of this side's downloads (key 0) and of the peer's (key 1),
// and the progress reports to the peer. Everything runs on the GUI thread, in
// the window's dialog procedure; check threads and the downloader reach it
// only through window messages.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace orx::plugins {

class plugin_host;
class plugin_module;
class plugin_check_thread;

// The download window's controls and messages.
namespace download_window {
inline constexpr WORD template_id = 142;
inline constexpr int list_id = 1070;
inline constexpr int progress_id = 1002;
inline constexpr UINT refresh_progress = WM_USER + 1;  // wParam: key
inline constexpr UINT start_downloads = WM_USER + 2;
inline constexpr UINT check_finished = WM_USER + 99;   // lParam: the check thread
inline constexpr UINT transfer_event = WM_USER + 100;  // + list index; lParam: bytes
// Transfer events stay below WM_APP.
inline constexpr size_t max_list_entries = 1000;
static_assert(transfer_event + max_list_entries < 0x8000);
// Menu commands.
inline constexpr UINT menu_download = 100, menu_auto_load = 101, menu_server_settings = 102;
inline constexpr UINT relayout = 105, toggle_list = 106, toggle_list_button = 1071;
}  // namespace download_window

// The entry's "size" when it is one a transfer may have: decimal digits, above
// 0 and not beyond what a package may be.
std::optional<uint64_t> package_size(const plugin_module& entry);

// The smallest shift that brings the total to at most 16384 (a progress
// bar's range is 16 bits).
int progress_shift(uint64_t total);

class plugin_manager {
 public:
  // Creates the download window, hidden, with its list hidden.
  explicit plugin_manager(plugin_host& host);
  virtual ~plugin_manager();
  plugin_manager(const plugin_manager&) = delete;
  plugin_manager& operator=(const plugin_manager&) = delete;

  HWND window() const { return window_; }

  void fill_list();
  void update_row(size_t index);
  void show_downloading(int show);
  // Progress of a key: done == total or done == -1 ends it.
  void set_progress(int64_t total, int64_t done, int key);
  // Starts the next check of a selected entry; whether a check or transfer runs.
  bool next_download();
  // Cancels every running transfer (the session is going).
  void cancel_downloads();
  // "module_plugin_download ": the peer's progress (total, then done popped).
  void on_peer_progress(std::string payload);

  // Observers for tests and the automation interface.
  bool busy() const { return busy_; }
  int active_checks() const { return active_checks_; }
  bool has_progress(int key) const { return progress_.count(key) != 0; }
  HWND progress_bar(int key) const;

 private:
  struct progress_record {
    HWND bar = nullptr;
    int shift = -1;
    int64_t done = 0;
    int64_t total = 0;
    int64_t reported = 0;
  };

  static INT_PTR CALLBACK dialog_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  bool on_message(UINT message, WPARAM wparam, LPARAM lparam);
  void init_window();
  void on_command(UINT id);
  void on_notify(const NMHDR& header, LPARAM lparam);
  void apply();
  void cancel();
  void lay_out();
  void refresh_progress(int key);
  void start_downloads();
  void on_check_result(plugin_check_thread& thread);
  void on_download_event(size_t index, LPARAM bytes);
  bool drop_orphaned_transfers();
  void start_transfer(size_t index, plugin_module& entry);
  void send_download_progress(int64_t total, int64_t done);
  void hide_when_idle();
  void redraw_row(size_t index);
  int selected_row() const;
  HWND list() const;

  plugin_host& host_;
  HWND window_ = nullptr;
  HMENU popup_ = nullptr;
  bool list_hidden_ = true;
  RECT progress_rect_{};
  RECT original_rect_{};
  int active_checks_ = 0;
  bool busy_ = false;
  std::map<int, progress_record> progress_;
};

}  // namespace orx::plugins

// The settings window (template 143): a tree of pages on the left, the
// selected page on the right. The program brings the general page
// (template 144, run on a thread of its own); plugins asked with
// "show_settings" make their own pages as children of the window, which
// adopts them. OK and Cancel reach every page; the window ends when a page
// goes away, and at once when it has none.
#pragma once

#include <windows.h>

#include "vora-rpt/core/vora-thread.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

inline constexpr int settings_tree_id = 1074;
inline constexpr UINT settings_adopt_queued = WM_USER + 10;  // 1034: wParam a new page
inline constexpr UINT settings_to_front = WM_USER + 11;      // 1035
// Posted by a page's thread: wParam the page to select. Replaces a posted
// TVN_SELCHANGED, whose NMTREEVIEW would have to outlive the post.
inline constexpr UINT settings_select_page = WM_USER + 12;
// Posted by a page's thread when its page ended or could not be made
// (wParam the page or null).
inline constexpr UINT settings_page_ended = WM_USER + 13;
inline constexpr UINT_PTR settings_plugin_timer = 500;

// The general page's commands to the main window.
inline constexpr int first_language_command_id = 230;
inline constexpr int first_speed_command_id = 118;
inline constexpr int debug_log_command_id = 200;
inline constexpr int open_log_command_id = 1012;

// The setting that holds the connection speed's position.
inline constexpr const char* speed_setting = "mtu_fix_v";

// What a page publishes in its window property "SETTINGS_STRUCT".
struct settings_page_record {
  HWND window = nullptr;
  HICON icon = nullptr;
  std::u16string title;  // a language key, at most 1024 characters
  RECT rect{};
};

// A plugin's entry as the general page lists it.
struct listed_plugin {
  std::map<std::string, std::string> header;
  int state = 0;
};

// Everything the general page shows, copied on the GUI thread so that the
// page's thread never reads the main dialog.
struct general_page_input {
  HWND main_window = nullptr;
  std::vector<std::string> languages;  // menu order: position n is command 230 + n
  int current_language = 0;
  std::string relay_address;
  bool debug_log_on = false;
  std::u16string about_text;
};

// The version line, the relay's plugins and the loaded plugins the relay
// does not list, in rich-text markup. Header values are escaped.
std::u16string general_about_text(const std::vector<listed_plugin>& server_plugins,
                                  const std::vector<std::map<std::string, std::string>>& loaded_headers);

// What the settings window needs of the main dialog.
class settings_host {
 public:
  virtual ~settings_host() = default;
  virtual HWND main_window() const = 0;
  virtual general_page_input general_page() const = 0;
  virtual std::vector<std::string> loaded_plugins() const = 0;
  // Sends the plugin a packet of the window's handle and "show_settings".
  virtual void ask_for_page(const std::string& plugin, HWND settings_window) = 0;
};

// The settings window's state for the time it is open; lives on the GUI
// thread and is used only there.
struct settings_record {
  explicit settings_record(settings_host& owner) : host(owner) {}
  settings_host& host;
  HWND window = nullptr;
  HWND current_page = nullptr;
  std::vector<HWND> queue;  // pages waiting to be adopted
  bool queue_busy = false;
  std::set<std::string> asked_plugins;
  HIMAGELIST images = nullptr;
  SIZE largest_page{};
};

// Runs the settings window modally over the host's main window.
int run_settings_window(settings_host& host);

INT_PTR CALLBACK settings_tree_dlg_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
INT_PTR CALLBACK general_settings_dlg_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT CALLBACK settings_page_subclass_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Turns a top-level dialog into a child page of `parent`.
void embed_dialog_as_child(HWND dialog, HWND parent);
void add_settings_page(const settings_page_record& page, settings_record& settings);
// The procedure an adopted page had before; null when it is not adopted.
WNDPROC find_settings_page_proc(HWND page);
// The adopted pages, for tests and the OK and Cancel broadcast.
std::vector<HWND> adopted_settings_pages();

// The general page on a thread of its own (deletes itself when done).
class general_settings_thread : public vora::thread {
 public:
  general_settings_thread(HWND settings_window, general_page_input input);
  ~general_settings_thread() override;
  void run() override;

  // The page's state, owned by the thread object (never on a stack that
  // another thread could outlive).
  struct page_state {
    HWND settings_window = nullptr;
    general_page_input input;
    settings_page_record record;
  };

 private:
  std::unique_ptr<page_state> state_;
};

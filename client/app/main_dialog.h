// The main window and session controller: one CORXDialog per process, built
// by WinMain on its stack and run until the program ends. Besides the window
// it holds the role of this side, the connection state the command processor
// and the timer drive, the handles of the session's network objects (swapped
// only under the global lock), the command and chat queues other threads
// reach the GUI thread through, and the plugin host.
//
// Its operations are spread over the files of their topic (start-up,
// configuration, command line, commands, connection state, chat, look,
// languages, settings); this header declares them all.
#pragma once

#include <windows.h>

#include "client/app/command_processor.h"
#include "client/app/connection_state.h"
#include "client/app/control_rpc.h"
#include "client/app/relay_target.h"
#include "client/gui/base-dialog.h"
#include "client/gui/lang-menu.h"
#include "vora-rpt/conn/vora-channel.h"
#include "vora-rpt/conn/vora-safechannel.h"
#include "vora-rpt/conn/vora-srdownloader.h"
#include "vora-rpt/conn/vora-srmux.h"
#include "vora-rpt/core/vora-object.h"
#include "vora-rpt/core/vora-thread.h"

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

class rich_view;
class skin_frame;
class hang_watchdog;
namespace orx::plugins {
class plugin_host;
class host_site;
class plugin_manager;
}  // namespace orx::plugins

// Where a queued command came from: texts of the peer or the relay may only
// name the commands those may send.
enum class command_origin { local, peer, relay };

struct queued_command {
  std::string text;
  command_origin origin = command_origin::local;
};

// A plugin's window in the bottom dock area: its owner and height in pixels.
struct plugin_dock {
  std::string owner;
  int height = 0;
};

// Action table: module -> event -> key -> value.
using action_keys = std::map<std::string, std::string>;
using action_table = std::map<std::string, std::map<std::string, action_keys>>;

// Window ids of resource 205 the dialog keeps handles of.
namespace main_ids {
constexpr int close_button = 1004;
constexpr int action_button = 1005;
constexpr int disconnect_button = 1006;
constexpr int code_field = 1007;
constexpr int description = 1008;
constexpr int desktop_button = 1009;
constexpr int logo = 1012;
constexpr int file_transfer_button = 1013;
constexpr int audio_button = 1014;
constexpr int video_button = 1015;
constexpr int chat_pane = 1016;
constexpr int chat_input = 1017;
constexpr int send_button = 1018;
constexpr int code_label = 1019;
constexpr int clock = 1020;
constexpr int status_text = 1021;
constexpr int settings_button = 1059;
constexpr int settings_button_connected = 1061;
constexpr int dock_area = 1068;
constexpr int chat_input_template = 1090;  // replaced by a wide edit 1017 at start
}  // namespace main_ids

constexpr int main_dialog_template = 205;
constexpr UINT main_timer_id = 1607;
constexpr UINT main_timer_ms = 250;
constexpr UINT msg_process_command = WM_USER + 66;  // 0x442
constexpr UINT msg_right_click = 0x600;

struct main_controls {
  HWND code_field = nullptr;
  HWND action = nullptr;
  HWND settings = nullptr;
  HWND settings_connected = nullptr;
  HWND close = nullptr;
  HWND disconnect = nullptr;
  HWND chat_input = nullptr;
  HWND send = nullptr;
  HWND desktop = nullptr;
  HWND file_transfer = nullptr;
  HWND audio = nullptr;
  HWND video = nullptr;
  HWND chat_pane = nullptr;
  HWND code_label = nullptr;
  HWND description = nullptr;
  HWND dock_area = nullptr;
  HWND clock = nullptr;
  HWND status_text = nullptr;
  HWND logo = nullptr;
};

// What "ORXConfiguration.ini" sets (read once at start).
struct main_configuration {
  std::string path;                 // full path of the file
  std::string relay_address = "-1";  // "ProxyHost", else "ProxyServer"
  std::string relay_display_name;   // the address without any '*'
  std::string log_file_name;        // absolute; "gui_start.out" in debug start mode
  bool use_ssl = false;
  std::string ca_cert_path, cert_path, key_path, dh_path;
  std::string key_pass;             // secret: never logged
  bool topmost = true;              // false with "DisableTopMostWindow"
  std::string httpt_port = "7615";
  bool use_https = false;
  bool use_http = false;
  bool touch_pad = false;
  std::map<std::string, std::string> client_info;  // "flavor"
};

// The role an executable's path gives: only its file name counts (split at
// both separators), lower-cased; "orxdesk" anywhere in it is the desk (also
// when "orxclient" is there too), else "orxclient" the client.
enum class executable_role { client, desk, unknown };
executable_role role_of_executable(const std::string& executable_path);

class CORXDialog : public CBaseDialog {
 public:
  // Decides the role from the executable (may ask); creates no window.
  CORXDialog();
  // In the role given; unknown asks the question.
  explicit CORXDialog(executable_role role);
  ~CORXDialog() override;

  // --- window (main_dialog.cpp) -------------------------------------------
  bool on_init() override;
  void on_destroy() override;
  bool on_message(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) override;
  // Disconnects, waits 100 ms, tells the host "idle".
  virtual void restart();
  // Moves the button to the rectangle and shapes it from the texture's cell.
  void make_navig_button(HWND button, const RECT& rectangle, int texture, int cell);

  // --- host notification (start_up.cpp) -----------------------------------
  // One thread message to the host; a failed post stops all further ones.
  bool notify_host(WPARAM event, LPARAM value);

  // --- configuration (configuration.cpp) ----------------------------------
  void read_configuration();
  // The configuration file's value of a key of this edition's section.
  std::string config_value(const std::string& key, const std::string& fallback) const;

  // --- command line and actions (command_line.cpp) ------------------------
  void parse_command_line(const std::vector<std::string>& arguments);
  void add_action(const std::string& action_text, const std::string& event);
  bool get_action_value(const std::string& event, const std::string& key, std::string* value = nullptr) const;
  bool action_equals(const std::string& event, const std::string& key, const std::string& text) const;
  void run_main_actions(const std::string& event);

  // --- command queue and processor (command_processor.cpp) ----------------
  BOOL queue_command(const std::string& command, command_origin origin = command_origin::local);
  void process_command();

  // --- connection state, timer, disconnect (connection_state.cpp) ---------
  void on_timer(WPARAM timer_id) override;
  void disconnect();

  // --- commands and the Action (main_commands.cpp) ------------------------
  WPARAM on_command(WPARAM command) override;
  bool on_sys_command(WPARAM command);
  void on_action();
  int ask_close();
  void ask_disconnect();

  // --- chat pane, status lines, debug console (chat_pane.cpp) -------------
  bool pre_translate_message(MSG* message) override;
  void add_chat_line(std::string line, bool send, const std::string& sender);
  void add_message_line(const std::string& text, bool side);
  void send_chat();
  void show_chat_menu(WPARAM control_id, LPARAM screen_point);

  // --- look, logo (main_window_look.cpp) ----------------------------------
  void cache_controls();
  void apply_role_skins();
  void update_status();
  void update_layout();
  void update_window_state();
  void set_position(const std::string& spec);
  void load_logo(const std::string& spec);
  void on_logo_downloaded(const std::string& url, const std::string& data);

  // --- languages and menus (main_dialog_languages.cpp) --------------------
  int load_languages(const std::vector<std::string>& names);
  void change_language(UINT command_id);
  void select_font(int factor_percent);

  // --- settings, message box, number pad (settings_dialogs.cpp, num_pad.cpp)
  void show_settings_dialog();
  // Creates the number pad hidden, owned by this dialog (number_pad).
  void create_number_pad();

  // --- the relay session and the plugins (seams; see main_dialog.cpp) -----
  void send_session_message();
  void on_plugin_message(const std::string& command);
  void send_gui_status(const std::string& plugin_name);
  void send_command_event(const std::string& plugin_name, const std::string& event_text);
  void disable_plugin_button(const std::string& plugin_name);
  void unload_pin(const std::string& plugin_name);
  void layout_bottom_dock();
  void broadcast_to_loaded_plugins(const std::string& packet);
  void notify_window_status(const std::string& status);
  void notify_video_dock(int32_t value);

  // --- the road to the relay (relay_connection.cpp) ----------------------
  // Fills the target options from the configuration and the connect address.
  void update_target(const std::string& connect_address);
  // On a worker: transport, multiplexer and the channels on it; throws the
  // user's text when the relay cannot be reached.
  void establish_mux_channels(bool results_only);

  // --- the relay session (relay_session.cpp) ------------------------------
  bool join_relay_session();
  void client_join();
  void start_session_channel();
  void send_session_properties();
  void send_proxy_notification(const std::string& session_code);

  // --- parts of on_init whose packages are not on main yet (main_dialog.cpp)
  // The session channel factory and the two connection workers.
  void attach_channel_factory();
  void build_menus();

  // === role and identity ===================================================
  bool is_client = true;
  std::string edition_name;  // "ORXClientBeam" or "ORXDeskBeam"
  bool old_peer = false;
  std::string peer_version;

  // === connection ===========================================================
  int connection_state = 0;
  int status_bits = 0;
  bool in_connection = false;
  orx::session::retry_schedule retry;  // when the next connection attempt is due
  // A newer peer answers "close_connection" by stopping; without it the
  // channel is stopped here when this comes due.
  orx::session::retry_schedule close_fallback;
  int failure_count = 0;
  uint32_t tick_counter = 0;  // timer ticks since start
  int status_changed = 0;
  int layout_changed = 0;
  bool peer_up = false;
  uint32_t last_peer_data_tick = 0;  // plain stores by the poller thread
  uint32_t last_control_tick = 0;
  int64_t session_seconds = 0;
  int64_t clock_stamp = 0;
  int session_number = -1;
  std::string session_id, session_key;  // the key is a secret: never logged
  std::string peer_notice;
  std::string eos_description;
  bool send_transcript = false;
  std::string open_at_end_url;
  bool auto_close = false;
  int ask_questions = 1;
  bool iconized = false;
  bool starting = true;

  // === host notification and command line ==================================
  DWORD notify_thread_id = 0;
  UINT notify_message = WM_USER;
  bool get_code = false;
  // Absolute once parsed. Whoever writes a "--output-file" name also hands it
  // to exit_files::output_file, so only a file this run wrote is removed.
  std::string code_file_name = "code_file.orx";
  bool output_file_given = false;
  std::map<std::string, std::string> session_message;
  std::string proxy_notification;
  std::string connect_code;
  bool touch_pad_requested = false;
  std::string relay_user_name;
  std::string relay_password;  // secret: never logged
  action_table actions;

  // === configuration ========================================================
  main_configuration config;
  int language_index = 0;

  // === session handles (swapped under the global lock) =====================
  vora::object<vora::rptSafeChannel> session_channel;
  vora::object<vora::rptMsg> message_channel;
  vora::object<vora::rptChannelFactory> channel_factory;
  vora::object<orx::control_rpc> control_rpc;
  vora::object<vora::SRDownloader> downloader;
  vora::object<vora::rptSRMux> mux;
  vora::thread* connection_worker = nullptr;  // deletes itself when it ends
  bool connection_start_pending = false;      // asked for while it ran (global lock)
  vora::thread* results_worker = nullptr;
  // The connection package's workers: each starts its thread for this dialog
  // and returns it (it deletes itself when it ends). Unset: none is started
  // (the end of a session then closes as without end-of-session results).
  std::function<vora::thread*(CORXDialog&)> start_connection_worker;
  std::function<vora::thread*(CORXDialog&, const std::string& dialog_result, const std::string& transcript_packet,
                              bool auto_close)>
      start_results_worker;
  // Credential prompts of the workers, asked on this thread by id.
  orx::commands::prompt_table prompts;

  // === the road to the relay ================================================
  orx::relay::target relay_target;
  // Once per process (there is one dialog): the relay's further servers are
  // asked for, and the desk's tunnel settings announced, until one succeeds.
  bool additional_servers_fetched = false;
  bool tunnel_announced = false;

  // === queues and transcripts ==============================================
  CRITICAL_SECTION request_lock;
  std::list<queued_command> request_queue;
  CRITICAL_SECTION chat_lock;
  std::list<std::string> chat_queue;
  std::u16string session_transcript;
  std::u16string pane_transcript;

  // === plugins ==============================================================
  // The plugin list, wishes, routing and loaded plugins live in the host.
  std::unique_ptr<orx::plugins::host_site> plugin_site;
  std::unique_ptr<orx::plugins::plugin_host> plugins;
  // The download window; goes before the host it works on.
  std::unique_ptr<orx::plugins::plugin_manager> plugin_mgr;
  std::map<UINT, std::string> plugin_commands;  // menu id -> plugin name
  UINT next_plugin_command = 2000;
  std::map<HWND, plugin_dock> bottom_docks;
  std::map<std::string, HWND> plugin_buttons;
  std::map<std::string, HMENU> plugin_menus;    // menu path -> popup ("SETTINGS": the main popup)

  // === windows and menus ====================================================
  main_controls controls;
  rich_view* description_view = nullptr;
  rich_view* chat_view = nullptr;
  rich_view* clock_view = nullptr;
  rich_view* status_view = nullptr;
  language_menu languages;  // the Language popup and its entries
  HMENU advanced_menu = nullptr;
  std::unique_ptr<orx_MENU> main_menu;
  std::unique_ptr<CBaseDialog> number_pad;  // created hidden
  HFONT code_font = nullptr;
  HBITMAP logo_bitmap = nullptr;
  skin_frame* frame = nullptr;  // the dialog's skinned frame (owned by the window)
  bool sticky = false;
  std::string position_spec;
  std::string window_state;  // "minimized", "iconized" or "normal"
  UINT_PTR timer_id = 0;
  hang_watchdog* watchdog = nullptr;  // runs for the rest of the process
};

// Remote calls the GUI thread makes wait at most this long, well under the
// hang watchdog's 20 s.
constexpr int64_t gui_relay_call_timeout_s = 8;

// The skin texture of that number as the button's bitmap, and its tip key.
void set_button_image(HWND window, int control_id, int texture, const std::string& tip_key);
void apply_running_priority();
void open_log_in_notepad();
// The plugins' "debug-log" packet: the flag, then the text.
std::string make_debug_log_packet(bool on);

// The one main dialog, set by WinMain before it runs and never cleared; read
// by the plugin host's functions and the end-session notification.
extern CORXDialog* host_main_dialog;

// The main dialog's buttons, menus and window commands, the Action that
// starts or ends a session, and the close and disconnect confirmations.
#include <windows.h>

#include <cstring>
#include <optional>
#include <string>

#include "client/app/chat_pane.h"
#include "client/app/connection_state.h"
#include "client/app/control_rpc.h"
#include "client/app/main_dialog.h"
#include "client/app/message_box.h"
#include "client/app/session_code.h"
#include "client/gui/described-dialog.h"
#include "client/gui/gui-log.h"
#include "client/gui/gui-text.h"
#include "client/gui/lang-store.h"
#include "client/gui/rich-text.h"
#include "client/gui/rich-view.h"
#include "client/plugins/plugin-host.h"
#include "client/plugins/plugin.h"
#include "vora-rpt/core/kstd-text.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/core/vora-log.h"
#include "vora-rpt/core/vora-registry.h"

namespace {

constexpr UINT plain_box = MB_TOPMOST | MB_SETFOREGROUND;
constexpr UINT question_box = MB_YESNO | MB_TOPMOST | MB_SETFOREGROUND;

// The clipboard, open for this scope: closed on every way out.
class open_clipboard {
 public:
  explicit open_clipboard(HWND owner) : open_(OpenClipboard(owner) != FALSE) {}
  ~open_clipboard() {
    if (open_) CloseClipboard();
  }
  // A copy would close the clipboard a second time when it went out of scope.
  open_clipboard(const open_clipboard&) = delete;
  open_clipboard& operator=(const open_clipboard&) = delete;
  explicit operator bool() const { return open_; }

 private:
  bool open_;
};

// A movable, zero-filled block holding the bytes, handed to the clipboard;
// false when it cannot be made (the clipboard then owns nothing of it).
bool put_on_clipboard(UINT format, const void* bytes, size_t length, size_t block_size) {
  // SetClipboardData wants a movable block. The zero fill supplies the terminator, so block_size
  // must exceed length: the ANSI text "abc" puts 3 bytes into a 5-byte block and ends in two zero
  // bytes.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, block_size);
  if (block == nullptr) return false;
  void* target = GlobalLock(block);
  if (target == nullptr) {
    GlobalFree(block);
    return false;
  }
  std::memcpy(target, bytes, length);
  GlobalUnlock(block);
  // Once this succeeds the system owns the block and it must not be freed here; after a failure it
  // is still ours to free.
  if (SetClipboardData(format, block) == nullptr) {
    GlobalFree(block);
    return false;
  }
  return true;
}

// Offers the transcript as ANSI and as UTF-16 text, both made from the same plain text. If the
// ANSI block fails, the UTF-16 one is not tried.
void copy_chat_to_clipboard(CORXDialog& dialog) {
  open_clipboard clipboard(dialog.window);
  if (!clipboard) return;
  // Besides dropping the old contents this makes the dialog's window the clipboard's owner, so it
  // has to come between opening and setting data.
  EmptyClipboard();
  const std::u16string plain = rich_text_to_plain(dialog.pane_transcript);
  const std::string ansi = wide_to_ansi(plain);
  if (!put_on_clipboard(CF_TEXT, ansi.data(), ansi.size(), ansi.size() + 2)) return;
  put_on_clipboard(CF_UNICODETEXT, plain.data(), plain.size() * sizeof(char16_t), plain.size() * 2 + 4);
}

// The field is emptied before the relay is called, so the typed text is gone from it even when the
// call fails. The lambda holds text by reference and has to run before this function returns.
void send_typed_text_to_relay_log(CORXDialog& dialog) {
  HWND input = GetDlgItem(dialog.window, main_ids::chat_input);
  const std::string text = orx::chat::proxy_log_text(kstd::wide_to_utf8(get_window_text_wide(input)));
  SetWindowTextW(input, u"");
  orx::session::with_control_rpc(dialog, [&](orx::control_rpc& rpc) { rpc.send_proxy_log(text, gui_relay_call_timeout_s); });
  SetFocus(input);
}

void enable_debug_log(CORXDialog& dialog) {
  if (current_gui_log_mode() == gui_log_mode::debug) return;
  set_gui_log_debug();
  vora::set_log_file(dialog.config.log_file_name);
  orx::plugins::broadcast_to_plugins(make_debug_log_packet(true));
}

struct plugin_button {
  int id;
  const char* module;
  const char* event_text;  // empty: the button only asks for its plugin
};
// The event is what a plugin that is already registered gets on a press. Audio and video have
// none, which turns their buttons into on/off switches.
constexpr plugin_button plugin_buttons_table[] = {
    {main_ids::desktop_button, "desktop", "IDC_DESKTOP"},
    {main_ids::file_transfer_button, "file_transfer", "IDC_FILE_TRANSFER"},
    {main_ids::audio_button, "audio", ""},
    {main_ids::video_button, "video", ""},
};

const plugin_button* plugin_button_of(WPARAM id) {
  for (const plugin_button& button : plugin_buttons_table) {
    if (static_cast<WPARAM>(button.id) == id) return &button;
  }
  return nullptr;
}

constexpr int plugin_state_loaded = 8;
constexpr int plugin_state_failed = 9;

// Checks the peer's version, then the plugin's state, and only then acts: a registered plugin with
// an event text gets the event, otherwise the module's wish is changed and a load command queued.
// The first press on desktop stores IDC_DESKTOP as pending and sets the wish to true; each press
// on audio flips its wish, so a second one turns it off.
void press_plugin_button(CORXDialog& dialog, const plugin_button& button) {
  const std::string module = button.module;
  const bool audio_or_video = button.id == main_ids::audio_button || button.id == main_ids::video_button;
  if ((dialog.peer_version < "2.3" && audio_or_video) ||
      (dialog.peer_version < "2.1" && button.id == main_ids::file_transfer_button)) {
    show_message(("PLUGIN_UNSUPORTED_" + module).c_str(), dialog.window, nullptr, plain_box);
    return;
  }
  if (!dialog.plugins) return;
  bool listed = false, loaded = false, wanted = false, routed = false, registered = false;
  {
    // The plugin list, wishes and routes are reduced to local flags under the global lock, which
    // is released before a message box opens; a box left open under it would stall the threads
    // that need the lock.
    vora::global_guard guard;
    for (const orx::plugins::plugin_module& entry : dialog.plugins->plugin_list()) {
      if (entry.name() != module || entry.state() == plugin_state_failed) continue;
      listed = true;
      loaded = loaded || entry.state() == plugin_state_loaded;
    }
    wanted = dialog.plugins->wanted_plugins()[module];
    routed = dialog.plugins->router().channel_of(module.c_str()) != -1;
  }
  registered = !dialog.plugins->loaded_plugin(module).empty();
  if (!listed) {
    show_message("PLUGIN_DISABLED", dialog.window, nullptr, plain_box);
    return;
  }
  const char* busy = nullptr;
  // At most one of the three holds. Two steady states pass: wanted, loaded and routed, or neither
  // wanted nor routed. Anything between is a change still under way, and a press must not flip the
  // wish in the middle of it.
  if (wanted && !loaded) busy = "PLUGIN_LOADING";
  if (wanted && loaded && !routed) busy = "PLUGIN_INIT";
  if (!wanted && routed) busy = "PLUGIN_DOWN";
  if (busy != nullptr) {
    show_message(busy, dialog.window, nullptr, plain_box);
    return;
  }
  const std::string event_text = button.event_text;
  if (registered && !event_text.empty()) {
    dialog.send_command_event(module, event_text);
    return;
  }
  {
    vora::global_guard guard;
    if (!registered && !event_text.empty()) {
      dialog.plugins->pending_events()[module] = event_text;
      // Forced to false so that the flip below gives true: with an event waiting, the press can
      // only ask for the plugin, never drop it.
      dialog.plugins->wanted_plugins()[module] = false;
    }
    bool& wish = dialog.plugins->wanted_plugins()[module];
    wish = !wish;
  }
  dialog.queue_command("module_plugin_load");
}

// A plugin's menu item: to the plugin, or to its library once the plugin left.
bool send_plugin_menu_event(CORXDialog& dialog, WPARAM id) {
  auto found = dialog.plugin_commands.find(static_cast<UINT>(id));
  // False is kept for ids no plugin registered, so that on_command tries its own cases. From here
  // on the answer is true even when nobody is left to take the event.
  if (found == dialog.plugin_commands.end()) return false;
  if (!dialog.plugins) return true;
  const auto command_id = static_cast<uint32_t>(id);
  if (vora::object<orx::plugins::plugin> pin = dialog.plugins->loaded_plugin(found->second); !pin.empty()) {
    orx::plugins::call_packet(pin->table(), orx::plugins::host_packet("menu-event", command_id));
    return true;
  }
  const std::string full_name = orx::plugins::library_registry::instance().full_name_of(found->second);
  if (full_name.empty()) return true;
  if (vora::object<orx::plugins::plugin_lib> library = orx::plugins::library_registry::instance().find(full_name);
      !library.empty()) {
    orx::plugins::call_packet(library->table(), orx::plugins::host_packet("menu-event-lib", command_id));
  }
  return true;
}

}  // namespace

// Tries the id as a language, a settings item, a plugin's menu item, a plugin button and last a
// command of the dialog. System menu items come in here too, through on_sys_command. The value
// returned is the command as it came, not the remapped id.
WPARAM CORXDialog::on_command(WPARAM command) {
  WPARAM id = LOWORD(command);
  if (id >= 230 && id <= 330) {
    change_language(static_cast<UINT>(id));
    return command;
  }
  // The sixteen ids 0x10 to 0x1F all mean settings; the Settings item in both menus is 16.
  if ((id & 0xFFF0) == 0x10) id = main_ids::settings_button;
  if (send_plugin_menu_event(*this, id)) return command;
  if (const plugin_button* button = plugin_button_of(id)) {
    press_plugin_button(*this, *button);
    return command;
  }
  switch (id) {
    case 110:
      if (chat_view != nullptr) chat_view->set_text(lang_text_w("CHAT_WELCOME2", false));
      pane_transcript.clear();
      break;
    case 111:
      copy_chat_to_clipboard(*this);
      break;
    case 118:
    case 119:
    case 120:
      if (orx::session::peer_connected(connection_state)) {
        static const char* const tunings[] = {"adsl_fix normal", "adsl_fix 450", "adsl_fix 150"};
        // The id picks the tuning: 119 gives index 1, "adsl_fix 450". The text is queued here and,
        // unless old_peer is set, also sent to the peer on the control channel, -1.
        const std::string text = tunings[id - 118];
        queue_command(text);
        if (!old_peer) orx::session::send_to_peer(*this, -1, text);
      }
      break;
    case 121:
      send_typed_text_to_relay_log(*this);
      break;
    case 123:
      if (number_pad) ShowWindow(number_pad->window, SW_SHOW);
      break;
    case 200:
      enable_debug_log(*this);
      break;
    case 206:
    case 207:
      registry_set_string("", "running_priority", id == 206 ? "normal" : "high");
      apply_running_priority();
      break;
    case main_ids::close_button:
      ask_close();
      break;
    case main_ids::action_button:
      on_action();
      break;
    case main_ids::disconnect_button:
      ask_disconnect();
      break;
    case main_ids::logo:
      open_log_in_notepad();
      break;
    case main_ids::send_button:
      send_chat();
      break;
    case main_ids::settings_button:
    case main_ids::settings_button_connected:
      show_settings_dialog();
      break;
    case 1075:
      load_languages({});
      InvalidateRect(window, nullptr, TRUE);
      break;
    case 1085:
    case 1086:
      ShowWindow(GetDlgItem(window, main_ids::logo), id == 1085 ? SW_SHOW : SW_HIDE);
      break;
    default:
      break;
  }
  return command;
}

// True means the command was dealt with here, false leaves it to the default handling. The
// dialog's own items in the system menu arrive as system commands and are sorted out first.
bool CORXDialog::on_sys_command(WPARAM command) {
  if ((command >= 230 && command <= 330) || (command >= 118 && command <= 123) || (command & 0xFFF0) == 0x10) {
    on_command(command);
    return true;
  }
  const bool minimized = window != nullptr && IsIconic(window);
  // Windows uses the low four bits of a system command itself, so they are masked off before the
  // comparison.
  switch (command & 0xFFF0) {
    case SC_MINIMIZE:
      ShowWindow(window, SW_MINIMIZE);
      update_window_state();
      return true;
    case SC_MAXIMIZE:
      // A minimized window is left to the default handling. Otherwise no real maximizing takes
      // place: the command flips iconized and the layout is redone.
      if (minimized) {
        update_window_state();
        return false;
      }
      iconized = !iconized;
      update_status();
      update_layout();
      update_window_state();
      return true;
    case SC_CLOSE:
      ask_close();
      return true;
    case SC_RESTORE:
      if (!minimized && !IsZoomed(window) && connection_state < 6) {
        update_window_state();
        return true;
      }
      iconized = false;
      if (minimized) ShowWindow(window, SW_RESTORE);
      update_status();
      update_layout();
      update_window_state();
      return true;
    default:
      return false;
  }
}

// Acts on the connection state: 0 starts a session, 1 and 4 only show a message, 5 disconnects at
// once, 6 and 7 after a question if ask_questions is set; other states do nothing. A client's code
// is checked first, so a bad one leaves the session fields as they were.
void CORXDialog::on_action() {
  log_gui("on action");
  std::optional<uint16_t> port;
  if (is_client && connection_state == 0) {
    std::string code = get_window_text(GetDlgItem(window, main_ids::code_field));
    if (code.size() > 254) code.resize(254);
    port = orx::parse_typed_session_code(code);
    if (!port) {
      // An empty code, or one no session can have.
      const std::string description =
          kstd::wide_to_utf8(rich_text_to_plain(lang_text_w("cli_dis_IDC_DESCRIPTION_TEXT", false)));
      show_message(description.c_str(), window, nullptr, plain_box);
      return;
    }
  }
  switch (connection_state) {
    case 0: {
      const std::string start_dialog = dialog_description("sos_dialog");
      if (!start_dialog.empty()) {
        CDescribedDialog dialog(window);
        if (!dialog.load_description(start_dialog) || dialog.run_description() != 1) return;
      }
      // A retry left from an earlier session must not break into this one; the old session's id
      // and key are cleared before the new start is queued.
      retry.cancel();
      in_connection = true;
      update_target(config.relay_address);
      session_id.clear();
      session_key.clear();
      if (is_client) {
        // port has a value here: a client in state 0 without one has already returned above.
        session_number = *port;
        queue_command("connection_status 4");
      } else {
        queue_command("connection_status 1");
      }
      queue_command("channel_start_all");
      break;
    }
    case 1:
    case 4:
      show_message("CONNECTING_DESCRIPTION", window, nullptr, plain_box);
      break;
    case 6:
    case 7:
      if (ask_questions && show_message("DO_DISCONNECT", window, "QUESTION", question_box) != IDYES) return;
      disconnect();
      break;
    case 5:
      disconnect();
      break;
    default:
      break;
  }
}

int CORXDialog::ask_close() {
  if (in_connection && ask_questions && connection_state != 3) {
    const int answer = show_message("DO_CLOSE_DISCONNECT", window, "QUESTION", question_box);
    if (answer != IDYES) return answer;
  }
  // Taken before disconnect, which may change the state: the end code and the returned value go by
  // the state at the time of the request.
  const int old = connection_state;
  auto_close = true;
  disconnect();
  if ((old & 0xF) < 6 && eos_description.empty()) end_code = dialog_cancelled;
  return old & 0xF;
}

// The question is put only with a peer connected; an attempt still under way is dropped without
// one.
void CORXDialog::ask_disconnect() {
  if (ask_questions && orx::session::peer_connected(connection_state) &&
      show_message("DO_DISCONNECT", window, "QUESTION", question_box) != IDYES) {
    return;
  }
  disconnect();
}

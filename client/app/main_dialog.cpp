// The main dialog's object: construction (the role), initialisation in its
// fixed order, the window messages it answers itself, and restart.
#include "client/app/main_dialog.h"

#include "client/app/dialog_streams.h"
#include "client/app/hang_watchdog.h"
#include "client/app/main_dialog_site.h"
#include "client/app/main_window_look.h"
#include "client/app/relay_channel_factory.h"
#include "client/app/start_up.h"
#include "client/gui/described-dialog.h"
#include "client/gui/gui-font.h"
#include "client/gui/gui-log.h"
#include "client/gui/lang-store.h"
#include "client/gui/rich-view.h"
#include "client/gui/skin-button.h"
#include "client/gui/skin-draw.h"
#include "client/gui/skin-frame.h"
#include "client/gui/skin-store.h"
#include "client/gui/tool-tip.h"
#include "client/plugins/plugin-host.h"
#include "client/plugins/plugin-manager.h"
#include "vora-rpt/core/kstd-platform.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/core/vora-packetize.h"
#include "vora-rpt/core/vora-registry.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>

CORXDialog* host_main_dialog = nullptr;

// Takes the role from the file name alone, ignoring case and folders: "C:\Apps\ORXDesk.exe"
// becomes "orxdesk.exe" and gives desk. Without a slash find_last_of yields npos, which plus 1 is
// 0, so the whole string is the name. A name holding both words counts as desk, the first test.
executable_role role_of_executable(const std::string& executable_path) {
  std::string name = executable_path.substr(executable_path.find_last_of("/\\") + 1);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (name.find("orxdesk") != std::string::npos) return executable_role::desk;
  if (name.find("orxclient") != std::string::npos) return executable_role::client;
  return executable_role::unknown;
}

namespace {

bool role_question_answers_client() {
  // Before the main window exists, so the box has no owner.
  return MessageBoxA(nullptr, "client ?", "client", MB_YESNO | MB_TOPMOST | MB_SETFOREGROUND) == IDYES;
}

void log_line(const char* text) { log_gui(text); }

// The control's rectangle in the dialog's client coordinates.
RECT child_rect(HWND dialog, HWND control) {
  RECT rect{};
  GetWindowRect(control, &rect);
  // Screen to client coordinates; the RECT goes in as its two corner points, hence the 2.
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

}  // namespace

CORXDialog::CORXDialog() : CORXDialog(role_of_executable(executable_path())) {}

// Sets up the locks first, then the registry key and the role. With an unknown role this blocks on
// a message box, and any answer but Yes makes the program the desk.
CORXDialog::CORXDialog(executable_role role) : CBaseDialog(main_dialog_template, nullptr) {
  vora::cs_init(&request_lock);
  vora::cs_init(&chat_lock);
  set_registry_product_key("Beam");
  switch (role) {
    case executable_role::client:
      is_client = true;
      break;
    case executable_role::desk:
      is_client = false;
      break;
    case executable_role::unknown:
      is_client = role_question_answers_client();
      break;
  }
  edition_name = is_client ? "ORXClientBeam" : "ORXDeskBeam";
}

CORXDialog::~CORXDialog() {
  // Torn down against the order of construction in on_init: the manager was built on the host and
  // the host on the site. The locks go last, after the objects released here.
  plugin_mgr.reset();
  plugins.reset();
  plugin_site.reset();
  number_pad.reset();
  main_menu.reset();
  if (code_font) DeleteObject(code_font);
  if (logo_bitmap) DeleteObject(logo_bitmap);
  vora::cs_delete(&chat_lock);
  vora::cs_delete(&request_lock);
}

// Workers waiting for a credential prompt go on (as cancelled): nobody is
// left to answer it.
void CORXDialog::on_destroy() { prompts.close(); }

// Builds the window's parts in an order later steps rely on: controls before skins and fonts,
// configuration and command line before menus and plugin host, watchdog, timer and automatic start
// near the end. It returns false before a plugin host, watchdog or timer exists, so a refused
// start-up dialog leaves none of them running.
bool CORXDialog::on_init() {
  // 1. The chat input: a wide edit in place of the template's control.
  if (HWND old_input = GetDlgItem(window, main_ids::chat_input_template)) {
    // Either way the input answers to main_ids::chat_input afterwards. The new edit takes the old
    // one's rectangle, read before that is destroyed, and lacks WS_VISIBLE, so it stays hidden
    // until something shows it.
    if (is_unicode_os()) {
      RECT rect = child_rect(window, old_input);
      DestroyWindow(old_input);
      HWND input = CreateWindowExW(WS_EX_CLIENTEDGE | WS_EX_NOPARENTNOTIFY, u"EDIT", u"",
                                   WS_CHILD | WS_TABSTOP | ES_AUTOVSCROLL | ES_MULTILINE, rect.left, rect.top,
                                   rect.right - rect.left, rect.bottom - rect.top, window,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(main_ids::chat_input)),
                                   GetModuleHandleA(nullptr), nullptr);
      SendMessageW(input, WM_SETFONT, reinterpret_cast<WPARAM>(gui_font()), 0);
    } else {
      SetWindowLongPtrA(old_input, GWLP_ID, main_ids::chat_input);
    }
  }
  // 2-4.
  log_line("Starting GUI");
  // Comes after the swap above, so that no handle of the destroyed control can be kept.
  cache_controls();
  // 5. The relay channel factory joins here (see the seam block below).
  attach_channel_factory();
  // 6. Skinned controls: the narrow-text mode only off the NT family.
  {
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof version;
    const bool narrow = !is_unicode_os() && GetVersionExA(&version) && version.dwMajorVersion >= 4;
    skin_texture strip;
    init_skin_controls(narrow, get_skin_texture(20, strip) ? strip.bitmap() : nullptr);
  }
  // 7. The program's icon, small and big.
  if (HICON icon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(128))) {
    SendMessageA(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    SendMessageA(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
  }
  // 8. Tool tips and the skinned frame.
  tool_tip_create(window);
  skin_dialog(window);
  frame = skin_frame::find(window);
  skin_frame::set_control_color(window, 0x1FFFFFF);
  // 9. Rich views.
  description_view = rich_view::attach(GetDlgItem(window, main_ids::description), true);
  chat_view = rich_view::attach(GetDlgItem(window, main_ids::chat_pane), true);
  clock_view = rich_view::attach(GetDlgItem(window, main_ids::clock), true);
  status_view = rich_view::attach(GetDlgItem(window, main_ids::status_text), true);
  // 10. The code field: a font half as big again; the client's sits in a frame
  // under the description.
  if (HWND code = controls.code_field) {
    LOGFONTW font{};
    HFONT current = reinterpret_cast<HFONT>(SendMessageW(code, WM_GETFONT, 0, 0));
    if (!current || !GetObjectW(current, sizeof font, &font)) GetObjectW(gui_font(), sizeof font, &font);
    // The sign carries through, so negative heights grow too: -12 becomes -18, and -11 becomes -16
    // by integer division.
    font.lfHeight = font.lfHeight * 3 / 2;
    // A control does not own the font it is given: code_font has to outlive its use by the field
    // and is deleted in the destructor.
    code_font = CreateFontIndirectW(&font);
    if (is_client)
      skin_frame::apply(code, "cli-border", 1, 3, 0);
    else
      skin_frame::apply(code, "", 1, 0, 0);
    if (is_client && controls.description) {
      RECT field = child_rect(window, code);
      RECT description = child_rect(window, controls.description);
      // The field gets the description's left edge and width. Its top moves down 4 and its height
      // shrinks by 5: a field from 100 to 130 then runs from 104 to 129.
      SetWindowPos(code, nullptr, description.left, field.top + 4, description.right - description.left,
                   field.bottom - field.top - 5, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    SendMessageW(code, WM_SETFONT, reinterpret_cast<WPARAM>(code_font), TRUE);
  }
  // 11. The chat pane reaches 10 pixels short of the right edge and the bottom.
  if (HWND pane = controls.chat_pane) {
    RECT client{}, rect = child_rect(window, pane);
    GetClientRect(window, &client);
    // SWP_NOMOVE voids the two zeros, so only the size changes. In a client area of 400 by 300, a
    // pane at 10, 50 becomes 380 wide and 250 high, ending at 390 and 300.
    SetWindowPos(pane, nullptr, 0, 0, client.right - 10 - rect.left, client.bottom - rect.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // 12-13.
  languages.menu = CreatePopupMenu();
  read_configuration();
  {
    std::vector<std::string> arguments = program_arguments();
    parse_command_line(arguments);
    // Arguments can carry secrets, so this copy is wiped once the parser is done with it, before
    // its memory is given back.
    wipe_strings(arguments);
    forget_secret_arguments();
  }
  // 14. The start-up dialog: anything but OK ends the program.
  std::string start_up = dialog_description("sod_dialog");
  if (!start_up.empty()) {
    CDescribedDialog dialog(window);
    if (!dialog.load_description(start_up) || dialog.run_description() != dialog_ok) {
      end_code = dialog_cancelled;
      return false;
    }
  }
  // 15-16.
  log_line("check gui");
  log_line("num pad");
  create_number_pad();
  if (current_gui_log_mode() == gui_log_mode::debug) broadcast_to_loaded_plugins(make_debug_log_packet(true));
  // 17-18. Menus.
  build_menus();
  // 19-23.
  if (config.topmost) SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  if (is_client) {
    SetWindowTextA(window, "Selvanticor     ");
  } else {
    SetWindowTextA(window, "ORX Beam Desk");
    SendMessageA(controls.code_field, EM_SETREADONLY, TRUE, 0);
  }
  ShowWindow(controls.desktop, SW_HIDE);
  // Plugin commands are numbered from 2000, above the language ids and the literal ids in
  // on_command, which end at 1086. That matters because on_command looks for a plugin's item
  // before its own cases.
  next_plugin_command = 2000;
  plugin_commands.clear();
  plugin_menus.clear();
  // 24. The plugin host.
  log_line("plugin mgr");
  {
    // Made under the global lock, which press_plugin_button also takes to read the host's lists.
    // The site comes first because the host is built on it.
    vora::global_guard guard;
    plugin_site = std::make_unique<main_dialog_site>(*this);
    plugins = std::make_unique<orx::plugins::plugin_host>(*plugin_site);
  }
  // The manager is constructed without the lock and only put in place under it. If construction
  // throws, plugin_mgr stays null and start-up goes on.
  try {
    auto manager = std::make_unique<orx::plugins::plugin_manager>(*plugins);
    vora::global_guard guard;
    plugin_mgr = std::move(manager);
  } catch (...) {
    log_line("no plugin manager: the download window could not be made");
  }
  ShowWindow(controls.code_label, SW_HIDE);
  // 25. The desk's plugin buttons share the desktop button's place.
  if (!is_client && controls.desktop) {
    plugin_buttons = {{"audio", controls.audio},
                      {"video", controls.video},
                      {"file_transfer", controls.file_transfer},
                      {"desktop", controls.desktop}};
    // The four differ only in their cell of texture 100: audio 0, file transfer 1, video 2,
    // desktop 3. Textures 105 and 106 are resampled to the same size.
    RECT place = child_rect(window, controls.desktop);
    make_navig_button(controls.desktop, place, 100, 3);
    make_navig_button(controls.audio, place, 100, 0);
    make_navig_button(controls.video, place, 100, 2);
    make_navig_button(controls.file_transfer, place, 100, 1);
    resample_texture(105, place.right - place.left, place.bottom - place.top);
    resample_texture(106, place.right - place.left, place.bottom - place.top);
  }
  // 26.
  set_button_image(window, main_ids::close_button, 101, "TIP_CLOSE");
  set_button_image(window, main_ids::disconnect_button, 101, "TIP_CLOSE");
  set_button_image(window, main_ids::settings_button, 103, "TIP_SETTINGS");
  set_button_image(window, main_ids::settings_button_connected, 103, "TIP_SETTINGS");
  set_button_image(window, main_ids::send_button, 102, "TIP_SEND_CHAT");
  // 27-30.
  log_line("Update UI");
  layout_changed = 0;
  update_status();
  update_layout();
  run_main_actions("load");
  // Started only now, so a start-up dialog left waiting for the user is not taken for a hang. It
  // has to be called on this thread, whose id it keeps, and the timer must follow soon, as 20 s
  // without a heartbeat bring a WM_CLOSE.
  watchdog = hang_watchdog::start();
  timer_id = SetTimer(window, main_timer_id, main_timer_ms, nullptr);
  // 31.
  if (is_client) {
    if (!connect_code.empty()) {
      // on_action reads the code back from the field, so the text must be set first; a bad code
      // gets the same message as a typed one.
      SetWindowTextA(controls.code_field, connect_code.c_str());
      on_action();
    } else if ((touch_pad_requested || config.touch_pad) && number_pad) {
      ShowWindow(number_pad->window, SW_SHOW);
    }
  } else if (get_code) {
    on_action();
  }
  // 32-33.
  update_window_state();
  log_line("Starting GUI 3.0.4 compiled on Jun 20 2007");
  starting = false;
  return true;
}

// Fills the system menu and the main menu with ids that on_command handles; the one language popup
// hangs in both and must exist by now. System menu items come back as WM_SYSCOMMAND, whose low
// four bits belong to Windows, and 16 has these clear.
void CORXDialog::build_menus() {
  HMENU system = GetSystemMenu(window, FALSE);
  if (system) {
    AppendMenuA(system, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(system, MF_POPUP, reinterpret_cast<UINT_PTR>(languages.menu), "Language");
    AppendMenuA(system, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(system, MF_STRING, 16, "Settings");
  }
  advanced_menu = CreatePopupMenu();
  AppendMenuA(advanced_menu, MF_STRING, 206, "Set Normal Priority");
  AppendMenuA(advanced_menu, MF_STRING, 207, "Set High Priority");
  AppendMenuA(advanced_menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuA(advanced_menu, MF_STRING, 200, "Enable Debug Log");
  main_menu = std::make_unique<orx_MENU>(CreatePopupMenu());
  HMENU popup = main_menu->menu;
  AppendMenuA(popup, MF_STRING, 1012, "Log");
  AppendMenuA(popup, MF_SEPARATOR, 0, nullptr);
  AppendMenuA(popup, MF_POPUP, reinterpret_cast<UINT_PTR>(languages.menu), "Language");
  AppendMenuA(popup, MF_POPUP, reinterpret_cast<UINT_PTR>(advanced_menu), "Advanced");
  if (is_client) AppendMenuA(popup, MF_STRING, 123, "Show Touch Pad");
  AppendMenuA(popup, MF_SEPARATOR, 0, nullptr);
  AppendMenuA(popup, MF_STRING, 16, "Settings");
}

// True means the message was answered here, false passes it on. WM_CLOSE and the end of the
// Windows session are posted on as SC_CLOSE, so they reach ask_close through on_sys_command after
// this handler has returned, not inside it.
bool CORXDialog::on_message(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) {
  switch (message) {
    case WM_CLOSE:
      PostMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);
      return true;
    case WM_QUERYENDSESSION:
    case WM_ENDSESSION:
      log_line("logoff event");
      *result = message == WM_QUERYENDSESSION ? 0 : 1;
      ask_questions = 0;
      PostMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);
      return true;
    case WM_SYSCOMMAND:
      return on_sys_command(wparam);
    case WM_DRAWITEM:
      return wparam == static_cast<WPARAM>(main_ids::dock_area);
    case WM_PARENTNOTIFY:
      if (LOWORD(wparam) == WM_DESTROY) {
        HWND child = reinterpret_cast<HWND>(lparam);
        // The notice comes before the child is gone, so its rectangle can still be read. The child
        // leaves bottom_docks before the layout runs, and a new layout is made only if it
        // overlapped the dock area.
        if (bottom_docks.erase(child)) {
          RECT dock{}, area{}, overlap{};
          GetWindowRect(child, &dock);
          GetWindowRect(controls.dock_area, &area);
          if (IntersectRect(&overlap, &dock, &area)) layout_bottom_dock();
        }
      }
      return true;
    case WM_CTLCOLOR:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
      // Only the code field gets the white brush. The null test matters: with no field, a message
      // whose handle is null would match.
      if (reinterpret_cast<HWND>(lparam) != controls.code_field || !controls.code_field) return false;
      *result = reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
      return true;
    case msg_process_command:
      process_command();
      return true;
    case msg_right_click:
      show_chat_menu(wparam, lparam);
      return true;
    default:
      return false;
  }
}

void CORXDialog::restart() {
  disconnect();
  Sleep(100);
  notify_host(0, 0);
}

// Gives a button its place, shape and skin; a missing button is skipped. SetWindowRgn takes over
// the region on success, so it is deleted only when the call fails and must not be used after a
// success.
void CORXDialog::make_navig_button(HWND button, const RECT& rectangle, int texture, int cell) {
  if (!button) return;
  const int width = rectangle.right - rectangle.left, height = rectangle.bottom - rectangle.top;
  SetWindowPos(button, nullptr, rectangle.left, rectangle.top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  SetWindowTextA(button, "");
  // What of the cell stretched over the button differs from its key colour
  // is the button's shape.
  if (HRGN region = texture_cell_region(texture, cell, width, height); region && !SetWindowRgn(button, region, TRUE))
    DeleteObject(region);
  skin_button::set_skin(button, "navig");
}

// ============================================================================
// Seams: what the window needs of packages that are not on main yet. Each
// body is the idle form; the package that builds the real one replaces it.
// ============================================================================

// The session channel factory, and the workers the command processor starts.
void CORXDialog::attach_channel_factory() {
  {
    vora::global_guard guard;
    channel_factory = vora::object<vora::rptChannelFactory>(new relay_channel_factory(this));
  }
  // Only the functions are stored; no worker starts here. on_init gets here well before its
  // automatic on_action, so a command queued by that finds both set.
  start_connection_worker = orx::relay::start_connection_worker;
  start_results_worker = orx::relay::start_results_worker;
}

// The host pointer is null until step 24 of on_init, so this and the broadcast below test it
// first.
void CORXDialog::unload_pin(const std::string& plugin_name) {
  if (plugins) plugins->unload_pin(plugin_name);
}

void CORXDialog::broadcast_to_loaded_plugins(const std::string& packet) {
  if (plugins) plugins->broadcast_to_loaded_plugins(packet, false);
}

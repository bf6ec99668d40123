/*
 * Turns the dialog's role, connection state and status bits into what the window shows, and
 * handles its size, place and logo. CORXDialog::update_status derives a code with status_code, and
 * the code's name then selects the picture, the texts and the frame skin. update_layout sizes the
 * window and ends in update_window_state, which may place it again through set_position. A logo
 * from the web takes a round trip: load_logo starts a url_download_thread, which hands the bytes
 * to on_logo_downloaded, which writes a file and calls load_logo again with a local path. The
 * control handles from cache_controls are shared by these methods.
 */
#include "client/app/main_window_look.h"

#include "vora-rpt/core/kstd-exception.h"
#include "vora-rpt/core/kstd-string.h"
#include "vora-rpt/core/kstd-text.h"
#include "vora-rpt/core/kstd-url.h"
#include "vora-rpt/core/vora-exception.h"
#include "vora-rpt/core/vora-file.h"
#include "vora-rpt/core/vora-registry.h"
#include "vora-rpt/net/vora-wininet.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <mutex>

#include "client/app/main_dialog.h"
#include "client/gui/gui-log.h"
#include "client/gui/lang-apply.h"
#include "client/gui/lang-store.h"
#include "client/gui/memory-dc.h"
#include "client/gui/rect-size.h"
#include "client/gui/rich-view.h"
#include "client/gui/skin-button.h"
#include "client/gui/skin-frame.h"
#include "client/gui/skin-store.h"
#include "client/plugins/plugin-host.h"

namespace {

// These bits may be combined. status_code looks at the control bit only when the streaming bit is
// set too, so 0x200 alone changes nothing.
constexpr int status_bit_streaming = 0x100;
constexpr int status_bit_control = 0x200;
constexpr int status_bit_viewing = 0x800;
constexpr int status_picture_id = 1011;
constexpr int client_frame_mode = 2;
constexpr int desk_frame_mode = 1;

// Dialog units depend on the dialog's font, so the pixel sizes have to be computed for the actual
// window and cannot be constants.
RECT dialog_units(HWND dialog, int left, int top, int right, int bottom) {
  RECT r{left, top, right, bottom};
  MapDialogRect(dialog, &r);
  return r;
}

// GetWindowRect gives screen coordinates. The null source window means "from the screen", and the
// RECT is mapped as its two corner points, hence the count of 2.
RECT rect_in_client(HWND dialog, HWND control) {
  RECT r{};
  GetWindowRect(control, &r);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// SW_SHOWNA shows the control without activating it, so refreshing the window does not move the
// activation. A null handle is ignored, which lets callers pass controls the dialog lacks.
void show(HWND control, bool visible) {
  if (control) ShowWindow(control, visible ? SW_SHOWNA : SW_HIDE);
}

// Succeeds only when the whole text is one decimal number that fits an int: "10" passes, while
// "10px", " 10" and an empty text fail. A minus sign is accepted, so the caller has to check the
// range.
bool parse_int(std::string_view text, int& value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// Each source counts only if it succeeds and gives a width above zero; the last resort is the
// primary screen's size, starting at 0,0.
RECT work_area() {
  RECT work{};
  if (SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0) && width_of(work) > 0) return work;
  if (GetWindowRect(GetDesktopWindow(), &work) && width_of(work) > 0) return work;
  return RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

// The caption button whose tip is one of the title button's.
void set_title_button_tip(HWND window, const char* tip) {
  skin_frame* frame = skin_frame::find(window);
  if (!frame) return;
  const auto& buttons = frame->caption_buttons();
  for (size_t i = 0; i < buttons.size(); ++i) {
    const caption_button& b = buttons[i];
    // Either tip identifies the button, because the tip is swapped each time the window changes
    // between its iconized and full forms.
    if (b.tip_key != "TIP_TITLE_ICONIZE" && b.tip_key != "TIP_TITLE_RESTORE") continue;
    // The index is passed negative and counted from one, so the button at i = 1 goes in as -2 and
    // the first one never becomes an ambiguous 0. The other properties are handed back as they
    // were; only the tip differs.
    frame->set_caption_button(-static_cast<int>(i + 1), b.image, b.message, b.command, b.required_style,
                              b.excluded_style, tip, b.text);
    return;
  }
}

// The program's fetch: WinINet's one-shot download.
class wininet_logo_fetch : public logo_fetch {
 public:
  int64_t get(const std::string& host, uint16_t port, bool secure, HWND parent, const std::string& target) override {
    return download_.get(host, port, secure, parent, target);
  }
  // The piece starts out empty, so a receive that delivers nothing returns an empty string, which
  // read_logo_body takes as the end of the body.
  std::string receive() override {
    std::string piece;
    download_.receive(piece);
    return piece;
  }

 private:
  vora::wininet_simple download_;
};

// Guards the factory returned by fetch_factory(): set_logo_fetch_factory writes it and the
// download thread copies it, possibly at the same time.
std::mutex fetch_factory_lock;
logo_fetch_factory& fetch_factory() {
  static logo_fetch_factory factory;
  return factory;
}

// A file of our own for a logo whose name cannot be used: created new,
// readable by this user only.
std::string private_logo_file(const std::string& data) {
  char folder[MAX_PATH] = {};
  DWORD length = GetTempPathA(sizeof folder, folder);
  std::string pattern = std::string(folder, length ? length : 0);
  if (pattern.empty()) pattern = "/tmp/";
  if (pattern.back() != '/') pattern += '/';
  pattern += "orx-logo-XXXXXX.bmp";
  // The 4 is the length of the ".bmp" suffix; the six X characters must stand directly before it.
  // mkstemps writes the chosen name into pattern itself, so the string returned at the end is the
  // real path, and the caller has to remove the file.
  int fd = mkstemps(pattern.data(), 4);
  if (fd < 0) throw std::runtime_error("cannot create a temporary file");
  size_t written = 0;
  // A write may take only part of the data, so the loop goes on from the count reached so far. On
  // failure the file is closed and removed before the throw, since the caller never learns its
  // name.
  while (written < data.size()) {
    ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n <= 0) {
      ::close(fd);
      ::unlink(pattern.c_str());
      throw std::runtime_error("cannot write the temporary file");
    }
    written += static_cast<size_t>(n);
  }
  ::close(fd);
  return pattern;
}

// Rethrows the stored exception just to sort it by type. The vora::exception handler stands first
// so that its description() is preferred over what(). The pointer must not be null; the callers
// pass std::current_exception() from inside a catch block.
std::string error_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const vora::exception& e) {
    return e.description();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

// Every value status_code can return has a name here. A code added there needs a case here as
// well, or status_icon_name would work with an empty name.
std::string status_name(int code) {
  switch (code) {
    case 0: return "cli_dis";
    case 1: return "cli_con";
    case 2: return "cli_str";
    case 3: return "cli_ctr";
    case 10: return "dsk_dis";
    case 11: return "dsk_prg";
    case 12: return "dsk_con";
    case 13: return "dsk_str";
    case 14: return "dsk_ctr";
    case 16: return "dsk_vie";
    case status_reconnecting: return "gen_rec";
    default: return "";
  }
}

// Only the low four bits count: 6 and 0x16 are both connected, 5 and 0x15 are not.
bool is_connected_state(int connection_state) { return (connection_state & 0xF) >= 6; }

int status_code(bool is_client, int connection_state, int status_bits) {
  bool connected = is_connected_state(connection_state);
  // Reconnecting is tested before the role, so it hides the role and all status bits.
  if (connected && connection_state == 7) return status_reconnecting;
  if (is_client) {
    if (!connected) return 0;
    // For a client with state 6, bits 0x100 give 2, 0x300 give 3, and 0x200 without streaming
    // stays at 1.
    if (!(status_bits & status_bit_streaming)) return 1;
    return (status_bits & status_bit_control) ? 3 : 2;
  }
  // Without a connection, state 5 has a code of its own, 11; the other states share 10.
  if (!connected) return connection_state == 5 ? 11 : 10;
  int code = 12;
  if (status_bits & status_bit_streaming) code = (status_bits & status_bit_control) ? 14 : 13;
  // Viewing is tested last and overrides the streaming codes: 0x900 gives 16, not 13.
  if (status_bits & status_bit_viewing) code = 16;
  return code;
}

int host_status_event(int status_bits) {
  // For example, 0x900 gives 2 + 4 + 8 = 14. The control bit has no part in the sum.
  return 2 + ((status_bits & status_bit_streaming) ? 4 : 0) + ((status_bits & status_bit_viewing) ? 8 : 0);
}

// The picture changes only if both the control and a bitmap for the name exist; otherwise the old
// one stays. The texts follow the real status even in the iconized form, where just the returned
// frame name differs.
std::string status_icon_name(int code, CORXDialog& dialog) {
  std::string name = status_name(code);
  HWND picture = GetDlgItem(dialog.window, status_picture_id);
  skin_texture texture;
  if (picture && find_skin_texture(name, texture) && texture.bitmap())
    SendMessageW(picture, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(texture.bitmap()));
  apply_status_texts(dialog.window, name);
  return dialog.iconized ? "iconized" : name;
}

void set_default_button(HWND window, int old_default_id, int new_default_id) {
  // Owner-drawn and default push button are values of the same style field, so a button cannot be
  // both. Both buttons therefore stay owner-drawn, and which one is the default is held only by
  // the dialog's default id.
  SendDlgItemMessageW(window, old_default_id, BM_SETSTYLE, BS_OWNERDRAW, TRUE);
  SendDlgItemMessageW(window, new_default_id, BM_SETSTYLE, BS_OWNERDRAW, TRUE);
  SendMessageW(window, DM_SETDEFID, new_default_id, 0);
}

std::optional<POINT> position_for_spec(const std::string& spec, const RECT& work, SIZE window) {
  std::string name = spec;
  int x = 0, y = 0;
  auto open = spec.find('(');
  if (open != std::string::npos) {
    auto comma = spec.find(',', open);
    if (spec.back() != ')' || comma == std::string::npos) return std::nullopt;
    name = spec.substr(0, open);
    // In "rightbottom(10,20)" the bracket is at 11 and the comma at 14, so inner is "10,20" and
    // split is 2, giving x = 10 and y = 20. Blanks inside the brackets make parse_int fail and the
    // spec invalid.
    std::string_view inner(spec.data() + open + 1, spec.size() - open - 2);
    size_t split = comma - open - 1;
    if (!parse_int(inner.substr(0, split), x) || !parse_int(inner.substr(split + 1), y)) return std::nullopt;
  }
  // Offsets may reach at most half the work area in each direction. The check comes before the
  // names, so "center" is also refused with an offset out of range, although it does not use the
  // offset.
  if (x < 0 || y < 0 || x > width_of(work) / 2 || y > height_of(work) / 2) return std::nullopt;
  if (name == "center") {
    // A window larger than the work area starts at 0 instead of a position that would put its left
    // or top edge outside.
    LONG left = window.cx > width_of(work) ? 0 : work.left + (width_of(work) - window.cx) / 2;
    LONG top = window.cy > height_of(work) ? 0 : work.top + (height_of(work) - window.cy) / 2;
    return POINT{left, top};
  }
  if (name == "lefttop") return POINT{x, y};
  // With a work area of 1920 x 1040 from 0,0, a 300 x 400 window and offsets 10,20, this gives
  // 1610,620.
  if (name == "rightbottom") return POINT{work.right - window.cx - x, work.bottom - window.cy - y};
  if (name == "righttop") return POINT{work.right - window.cx - x, y};
  if (name == "leftbottom") return POINT{x, work.bottom - window.cy - y};
  return std::nullopt;
}

SIZE fit_logo(SIZE bitmap, SIZE box) {
  if (bitmap.cx <= 0 || bitmap.cy <= 0) return SIZE{0, 0};
  // The smaller ratio wins so that both sides fit: 200 x 100 in a 100 x 100 box has ratios 0.5 and
  // 1 and becomes 100 x 50. Small bitmaps are enlarged the same way. The minimum of 1 keeps a very
  // thin picture from losing a side altogether.
  double scale = std::min(static_cast<double>(box.cx) / bitmap.cx, static_cast<double>(box.cy) / bitmap.cy);
  return SIZE{std::max<LONG>(1, static_cast<LONG>(bitmap.cx * scale)),
              std::max<LONG>(1, static_cast<LONG>(bitmap.cy * scale))};
}

// The name comes from a remote address and is used as a local file name, so only letters, digits,
// dot, underscore and hyphen pass, with no leading dot and at most 200 characters. An empty result
// sends on_logo_downloaded to a private temporary file.
std::string logo_file_name(const std::string& url_path) {
  std::string name = vora::filename_part(url_path);
  if (name.empty() || name.size() > 200 || name[0] == '.') return {};
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '.' && c != '_' && c != '-') return {};
  // The lower-case copy serves the suffix test only; "Logo.BMP" is accepted and returned with its
  // case kept.
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower.size() < 5 || lower.compare(lower.size() - 4, 4, ".bmp") != 0) return {};
  return name;
}

std::string read_logo_body(logo_fetch& fetch, const std::string& url, HWND parent) {
  kstd::url parsed(url);
  int64_t length = fetch.get(parsed.host, static_cast<uint16_t>(parsed.port()), parsed.scheme == "https", parent,
                             parsed.to_string());
  if (length == -1) throw std::runtime_error("failed to start download");
  // Checked before the reserve below, so an announced length cannot make the program set aside
  // more than max_logo_size.
  if (length < 0 || length > max_logo_size) throw std::runtime_error("logo too large");
  std::string data;
  data.reserve(static_cast<size_t>(length));
  while (static_cast<int64_t>(data.size()) < length) {
    std::string piece = fetch.receive();
    if (piece.empty()) throw std::runtime_error("download ended before the announced length");
    // Bytes beyond the announced length are dropped. With a length of 10 and pieces of 6 and 8
    // bytes, the second adds only 4. A length of 0 returns empty data without a receive.
    size_t wanted = static_cast<size_t>(length) - data.size();
    data.append(piece, 0, std::min(wanted, piece.size()));
  }
  return data;
}

void set_logo_fetch_factory(logo_fetch_factory factory) {
  std::lock_guard hold(fetch_factory_lock);
  fetch_factory() = std::move(factory);
}

// Keeps its own copy of the URL, because load_logo returns while the detached thread is still
// running. The dialog is held by reference and must still exist when run uses it.
url_download_thread::url_download_thread(CORXDialog& dialog, std::string url)
    : vora::thread(true), dialog_(dialog), url_(std::move(url)) {}

void url_download_thread::run() {
  log_gui_string("starting url download :" + url_);
  try {
    // The factory is copied under the lock and called after its release, so a slow download never
    // blocks set_logo_fetch_factory.
    logo_fetch_factory make;
    {
      std::lock_guard hold(fetch_factory_lock);
      make = fetch_factory();
    }
    std::unique_ptr<logo_fetch> fetch = make ? make() : std::make_unique<wininet_logo_fetch>();
    std::string data = read_logo_body(*fetch, url_, dialog_.window);
    // A direct call, not a posted message: the file is written and the logo set from this thread.
    // Failures from the download or this call end up in the log below.
    dialog_.on_logo_downloaded(url_, data);
  } catch (...) {
    log_gui_string("error downloading file " + error_text(std::current_exception()));
  }
}

DWORD priority_class_for(const std::string& setting) {
  return setting == "high" ? HIGH_PRIORITY_CLASS : NORMAL_PRIORITY_CLASS;
}

// Reads the setting anew on each call, so a changed value takes effect with the next call.
void apply_running_priority() {
  SetPriorityClass(GetCurrentProcess(), priority_class_for(registry_get_string("", "running_priority")));
}

// Does nothing unless logging goes to a file, the main dialog exists and a log name is set. The
// "open" verb leaves the choice of program to the system, so it need not be Notepad.
void open_log_in_notepad() {
  if (current_gui_log_mode() != gui_log_mode::file || !host_main_dialog) return;
  const std::string& file = host_main_dialog->config.log_file_name;
  if (file.empty()) return;
  // The user's opener, with the file as its one argument.
  ShellExecuteA(nullptr, "open", vora::expand_filename(file).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void set_button_image(HWND window, int control_id, int texture, const std::string& tip_key) {
  HWND button = GetDlgItem(window, control_id);
  skin_button::set_image(button, texture, 0);
  skin_button::set_tip(button, tip_key);
}

// Has to run after the dialog's controls exist and before update_status or update_layout uses
// them. An id the dialog lacks gives a null handle, which those methods test for or pass to show,
// where it is ignored.
void CORXDialog::cache_controls() {
  auto item = [this](int id) { return GetDlgItem(window, id); };
  controls.chat_input = item(main_ids::chat_input);
  controls.description = item(main_ids::description);
  controls.chat_pane = item(main_ids::chat_pane);
  controls.clock = item(main_ids::clock);
  controls.status_text = item(main_ids::status_text);
  controls.code_field = item(main_ids::code_field);
  controls.code_label = item(main_ids::code_label);
  controls.settings = item(main_ids::settings_button);
  controls.settings_connected = item(main_ids::settings_button_connected);
  controls.close = item(main_ids::close_button);
  controls.disconnect = item(main_ids::disconnect_button);
  controls.send = item(main_ids::send_button);
  controls.action = item(main_ids::action_button);
  controls.audio = item(main_ids::audio_button);
  controls.video = item(main_ids::video_button);
  controls.file_transfer = item(main_ids::file_transfer_button);
  controls.desktop = item(main_ids::desktop_button);
  controls.logo = item(main_ids::logo);
  controls.dock_area = item(main_ids::dock_area);
}

// The action button takes the role's larger skin, "client-big" or "desk-big"; the others share the
// plain role skin.
void CORXDialog::apply_role_skins() {
  std::string role = is_client ? "client" : "desk";
  for (HWND button : {controls.settings, controls.settings_connected, controls.close, controls.disconnect,
                      controls.send})
    if (button) skin_button::set_skin(button, role);
  if (controls.action) skin_button::set_skin(controls.action, role + "-big");
}

void CORXDialog::update_status() {
  bool connected = is_connected_state(connection_state);
  int code = status_code(is_client, connection_state, status_bits);
  std::string frame = status_icon_name(code, *this);
  skin_frame::set_skin(window, is_client ? client_frame_mode : desk_frame_mode, frame);
  apply_role_skins();
  if (connected && controls.code_field) SetWindowTextW(controls.code_field, u"");

  // The description reaches down to the code label's bottom when connected
  // (the label is hidden then), else it stops above the label.
  if (controls.description && controls.code_label) {
    RECT description = rect_in_client(window, controls.description);
    RECT label = rect_in_client(window, controls.code_label);
    // The height is computed from the description's unchanged top each time, so repeated calls do
    // not add up. With the top at 40 and a label from 100 to 115, it is 75 when connected and 60
    // when not.
    int bottom = connected ? label.bottom : label.top;
    SetWindowPos(controls.description, nullptr, 0, 0, width_of(description),
                 std::max<int>(1, bottom - description.top), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  bool shown_connected = connected && !iconized;
  for (HWND control : {controls.clock, controls.status_text, controls.code_field, controls.settings_connected,
                       controls.disconnect})
    show(control, shown_connected);
  if (!is_client)
    for (HWND control : {controls.desktop, controls.video, controls.audio, controls.file_transfer})
      show(control, shown_connected);
  bool shown_idle = !connected && !iconized;
  // The code field is in both lists. When connected, this loop must skip it, or it would hide what
  // the first loop has just shown; when not connected, this loop decides and shows it again.
  for (HWND control : {controls.close, controls.settings, controls.action, controls.code_field})
    if (control != controls.code_field || !connected) show(control, shown_idle);

  // Setting the text replaces the pane's whole content, so the transcript is added after the
  // welcome text; without it each status change would wipe the chat.
  if (controls.chat_pane) rich_view::set_window_text(controls.chat_pane, lang_text_w("CHAT_WELCOME2", true) + pane_transcript);
  if (notify_thread_id && connected) notify_host(host_status_event(status_bits), 0);
  InvalidateRect(window, nullptr, TRUE);
}

void CORXDialog::update_layout() {
  bool chat_visible = !old_peer && connection_state >= 6;
  // While the frame is busy nothing is resized; layout_changed records that a layout was asked
  // for.
  if (skin_frame* frame = skin_frame::find(window); frame && frame->busy()) {
    layout_changed = 1;
    return;
  }
  LONG style = GetWindowLongW(window, GWL_STYLE);
  LONG boxes = WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
  SetWindowLongW(window, GWL_STYLE, (chat_visible || iconized) ? (style | boxes) : (style & ~boxes));

  RECT client{};
  GetClientRect(window, &client);
  SIZE wanted{};
  if (iconized) {
    RECT small = dialog_units(window, 0, 0, 71, 74);
    wanted = SIZE{width_of(small), height_of(small)};
    show(controls.description, false);
    if (!is_client)
      for (HWND control : {controls.desktop, controls.video, controls.audio, controls.file_transfer})
        show(control, false);
    show(controls.disconnect, false);
    show(controls.settings_connected, false);
    set_title_button_tip(window, "TIP_TITLE_RESTORE");
    if (plugins)
      for (const std::string& name : plugins->loaded_names()) send_gui_status(name);
  } else {
    bool connected = is_connected_state(connection_state);
    show(controls.description, true);
    if (!is_client)
      for (HWND control : {controls.desktop, controls.video, controls.audio, controls.file_transfer})
        show(control, connected);
    set_title_button_tip(window, "TIP_TITLE_ICONIZE");
    RECT full = dialog_units(window, 0, 0, 176, 239);
    // These rectangles are relative to the client area's top, so a control's bottom edge serves
    // directly as the wanted client height. With the chat visible, 6 pixels are left below the
    // dock area.
    int bottom = 0;
    if (chat_visible && controls.dock_area)
      bottom = rect_in_client(window, controls.dock_area).bottom + 6;
    else if (controls.close)
      bottom = rect_in_client(window, controls.close).bottom;
    wanted = SIZE{width_of(full), bottom};
    show(controls.send, chat_visible);
    show(controls.chat_input, chat_visible);
    if (chat_visible) {
      // The default button follows the chat, so Enter sends a line while the chat is visible and
      // triggers the action button otherwise.
      set_default_button(window, main_ids::action_button, main_ids::send_button);
      if (controls.chat_input) SetFocus(controls.chat_input);
    } else {
      set_default_button(window, main_ids::send_button, main_ids::action_button);
    }
  }
  RECT frame{};
  GetWindowRect(window, &frame);
  // SetWindowPos takes the outer size, so the present border and caption are added. With a frame
  // width of 300 and a client width of 290, a wanted 200 becomes 210.
  int width = wanted.cx + width_of(frame) - width_of(client);
  int height = wanted.cy + height_of(frame) - height_of(client);
  // The frame rectangle was taken before the resize, so this compares the old outer size with the
  // new one.
  bool shrank = width < width_of(frame) || height < height_of(frame);
  SetWindowPos(window, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  if (shrank) {
    HWND behind = GetParent(window) ? GetParent(window) : GetDesktopWindow();
    RedrawWindow(behind, &frame, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
  }
  // Must follow the resize, because a sticky position is worked out from the window's current
  // size.
  update_window_state();
}

void CORXDialog::update_window_state() {
  bool minimized = GetWindowLongW(window, GWL_STYLE) & WS_MINIMIZE;
  std::string state = minimized ? "minimized" : iconized ? "iconized" : "normal";
  // Stands before the test for an unchanged state, so a sticky window is placed again after every
  // resize, not only when its state changes. A minimized window is left alone.
  if (sticky && !minimized && !position_spec.empty()) {
    // set_position takes a reference and assigns position_spec, so it gets a copy and not the
    // member it overwrites.
    std::string spec = position_spec;
    set_position(spec);
  }
  if (state == window_state) return;
  window_state = state;
  notify_window_status(state);
}

void CORXDialog::set_position(const std::string& spec) {
  position_spec = spec;
  RECT frame{};
  // The right, bottom and center positions depend on the window's size, so it is measured at each
  // call. An invalid spec is logged and the window stays where it is.
  GetWindowRect(window, &frame);
  auto place = position_for_spec(spec, work_area(), SIZE{width_of(frame), height_of(frame)});
  if (!place) {
    log_gui_string("invalid position " + spec);
    return;
  }
  SetWindowPos(window, nullptr, place->x, place->y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CORXDialog::load_logo(const std::string& spec) {
  log_gui_string("loading logo " + spec);
  try {
    kstd::url url(spec);
    std::string path = spec;
    // Any scheme other than "file" goes to the download thread and returns at once; the logo
    // appears later, when on_logo_downloaded calls back with a local path.
    if (!url.scheme.empty() && url.scheme != "file") {
      (new url_download_thread(*this, spec))->detach();
      return;
    }
    if (url.scheme == "file") path = url.path;
    path = path.empty() ? std::string() : vora::expand_filename(path);
    if (path.empty()) {
      log_gui_string("failed to find file");
      return;
    }
    // Loaded once at its natural size just to learn the dimensions, then freed. The second load
    // asks for the fitted size and lets LoadImageA do the scaling.
    auto loaded = static_cast<HBITMAP>(LoadImageA(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
    if (!loaded) throw std::runtime_error("unreadable bitmap");
    BITMAP bm{};
    GetObject(loaded, sizeof bm, &bm);
    DeleteObject(loaded);
    RECT limit = dialog_units(window, 0, 0, 53, 49);
    SIZE size = fit_logo(SIZE{bm.bmWidth, bm.bmHeight}, SIZE{width_of(limit), height_of(limit)});
    auto scaled =
        static_cast<HBITMAP>(LoadImageA(nullptr, path.c_str(), IMAGE_BITMAP, size.cx, size.cy, LR_LOADFROMFILE));
    if (!scaled) throw std::runtime_error("unreadable bitmap");
    RECT box = dialog_units(window, 103, 1, 103 + 67, 1 + 57);
    HWND picture = controls.logo ? controls.logo : GetDlgItem(window, main_ids::logo);
    // The logo is limited to 53 x 49 dialog units but centered in an area of 67 x 57, which leaves
    // a margin even at full size.
    SetWindowPos(picture, nullptr, box.left + (width_of(box) - size.cx) / 2, box.top + (height_of(box) - size.cy) / 2,
                 size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
    auto previous = reinterpret_cast<HBITMAP>(
        SendMessageW(picture, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(scaled)));
    // The control gives back the bitmap it showed until now, which is no longer needed.
    // logo_bitmap is usually that same handle, so it is deleted separately only if it differs;
    // otherwise one handle would be deleted twice.
    if (previous && previous != scaled) DeleteObject(previous);
    if (logo_bitmap && logo_bitmap != previous) DeleteObject(logo_bitmap);
    logo_bitmap = scaled;
  } catch (...) {
    log_gui_string("failed to load logo");
  }
}

void CORXDialog::on_logo_downloaded(const std::string& url, const std::string& data) {
  kstd::url parsed(url);
  try {
    std::string name = logo_file_name(parsed.path);
    if (name.empty()) {
      std::string file = private_logo_file(data);
      // load_logo has read the bitmap into memory by the time it returns, and it catches loading
      // failures itself, so the temporary file can be removed right after it.
      load_logo(file);
      ::unlink(file.c_str());
      return;
    }
    {
      // The inner block ends the kfile's life before load_logo opens the same name for reading.
      vora::kfile out(name, vora::kfile::mode_write, true);
      out.write(data.data(), data.size());
    }
    load_logo(name);
  } catch (...) {
    log_gui_string("error setting bmp:" + parsed.path + " " + error_text(std::current_exception()));
  }
}

HRGN texture_cell_region(int texture, int cell, int width, int height) {
  skin_texture cells;
  // The cheap checks come first, and the texture is fetched into cells before its bitmap is
  // tested.
  if (width <= 0 || height <= 0 || cell < 0 || !get_skin_texture(texture, cells) || !cells.bitmap()) return nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP shape = CreateCompatibleBitmap(screen, width, height);
  HRGN region = nullptr;
  {
    // Both DCs let go of their bitmaps before the shape is deleted.
    memory_dc source(screen), target(screen);
    if (shape && source && target) {
      source.select(cells.bitmap());
      target.select(shape);
      // Steps locate the cell and frame sizes give its extent: with an x_step of 20 and a y_step
      // of 0, cell 2 is read from x = 40, y = 0. The region is then taken from the stretched copy,
      // so it fits the requested size.
      StretchBlt(target.get(), 0, 0, width, height, source.get(), cell * cells.x_step, cell * cells.y_step,
                 cells.frame_width, cells.frame_height, SRCCOPY);
      region = CreateRectRgn(0, 0, width, height);
      region_from_bitmap(RECT{0, 0, width, height}, region, target.get(), nullptr);
    }
  }
  ReleaseDC(nullptr, screen);
  if (shape) DeleteObject(shape);
  return region;
}

/*
 * Runs the plugin download window: the plugin list, the progress bars of this side and the peer,
 * and the queue that fetches packages. Choosing OK marks entries as selected and posts a start
 * message. Each selected entry is first looked up among stored packages on a check thread, is
 * transferred only if that fails, and is then unpacked on a second check thread. Results and
 * transfer events come back as window messages through dialog_proc, so the entry states, busy_,
 * active_checks_ and progress_ change on the window's thread. Every result or ended transfer calls
 * next_download, which keeps the queue moving.
 */
#include "client/plugins/plugin-manager.h"

#include "client/plugins/plugin-downloads.h"
#include "client/plugins/plugin-host.h"
#include "client/plugins/plugin-log.h"
#include "client/plugins/plugin-package.h"
#include "vora-rpt/core/vora-exception.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/core/vora-packetize.h"

#include <commctrl.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>

namespace orx::plugins {
namespace {

namespace dw = download_window;

constexpr const char* caption = "Downloading plugins ...";
constexpr int64_t report_step = 30000;  // bytes of progress between two reports to the peer
// Compared with the low four bits of the connection state; below it no progress is sent to the
// peer.
constexpr int connected_state = 6;

// One column of the list view: its heading, the key under which on_notify looks up the cell's text
// in the plugin entry, and its width in pixels.
struct column {
  const char* title;
  const char* key;
  int width;
};
// The position in this array is the sub-item number of the list view, so reordering the rows here
// moves headings and cell texts together.
constexpr column columns[] = {
    {"Name", "visible_name", 150}, {"Version", "version", 50}, {"State", "dest_state", 50}, {"Size", "size", 50}};

}  // namespace

// Reads the entry's size as plain decimal digits; a sign, a space, an empty text, zero or a value
// above max_package_size gives no size. Twenty digits are let through because the largest 64-bit
// value has that many.
std::optional<uint64_t> package_size(const plugin_module& entry) {
  const std::string text = entry.value("size");
  if (text.empty() || text.size() > 20 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  uint64_t size = 0;
  for (char c : text) {
    // Checked before the multiplication, leaving room for a last digit of 9: at
    // 1844674407370955160 the next step gives at most 18446744073709551609, which still fits,
    // while one more would be refused.
    if (size > (std::numeric_limits<uint64_t>::max() - 9) / 10) return std::nullopt;
    size = size * 10 + static_cast<uint64_t>(c - '0');
  }
  if (size == 0 || size > max_package_size) return std::nullopt;
  return size;
}

// Finds how many bits to drop so that a byte count fits the 16-bit range of a progress bar. A
// total of 30000000 gives 11: shifted by 10 it is still 29296, shifted by 11 it is 14648. Totals
// up to 16384 give 0.
int progress_shift(uint64_t total) {
  int shift = 0;
  while ((total >> shift) > 16384) ++shift;
  return shift;
}

plugin_manager::plugin_manager(plugin_host& host) : host_(host) {
  InitCommonControls();  // the list view and the progress bars
  // WM_INITDIALOG is delivered before this call returns, so dialog_proc has already stored window_
  // and built the controls. That is why the result is not kept and window_ is tested instead.
  CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(dw::template_id), nullptr, dialog_proc,
                     reinterpret_cast<LPARAM>(this));
  if (window_ == nullptr)
    throw vora::exception("plugin_manager::plugin_manager", 20005, nullptr, __FILE__, __LINE__,
                          "the download window could not be made");
  LONG extended = GetWindowLongA(window_, GWL_EXSTYLE);
  SetWindowLongA(window_, GWL_EXSTYLE, extended & ~(WS_EX_CONTROLPARENT | WS_EX_NOPARENTNOTIFY));
}

plugin_manager::~plugin_manager() {
  // A check thread still to answer finds no window and drops its result;
  // the downloader's records post to a window that is gone, which is nothing.
  if (window_ != nullptr) {
    // Must come before DestroyWindow: the messages sent during destruction then find a null
    // pointer in dialog_proc and no longer reach this object.
    SetWindowLongPtrA(window_, DWLP_USER, 0);
    DestroyWindow(window_);
  }
  if (popup_ != nullptr) DestroyMenu(popup_);
}

HWND plugin_manager::list() const { return GetDlgItem(window_, dw::list_id); }

// Gives null when no progress is on record for the key. Key 0 is this side's downloads, key 1 the
// peer's.
HWND plugin_manager::progress_bar(int key) const {
  auto found = progress_.find(key);
  return found == progress_.end() ? nullptr : found->second.bar;
}

// Ties the window to its object: the pointer passed at creation is kept in DWLP_USER and read back
// for each later message. Exceptions end here because they must not unwind through the system's
// window code.
INT_PTR CALLBACK plugin_manager::dialog_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrA(window, DWLP_USER, lparam);
    auto* self = reinterpret_cast<plugin_manager*>(lparam);
    self->window_ = window;
    try {
      self->init_window();
    } catch (...) {
    }
    return TRUE;
  }
  auto* self = reinterpret_cast<plugin_manager*>(GetWindowLongPtrA(window, DWLP_USER));
  // Messages that arrive before WM_INITDIALOG or after the destructor has cleared the pointer get
  // the default handling.
  if (self == nullptr) return FALSE;
  try {
    return self->on_message(message, wparam, lparam) ? TRUE : FALSE;
  } catch (...) {
    return TRUE;
  }
}

void plugin_manager::init_window() {
  SetWindowTextA(window_, caption);
  HWND view = list();
  SendMessageA(view, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_INFOTIP | LVS_EX_FULLROWSELECT);
  int number = 0;
  for (const column& each : columns) {
    LVCOLUMNA entry{};
    entry.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    entry.pszText = const_cast<char*>(each.title);
    entry.cx = each.width;
    // Read before number is advanced below, so the sub-item number and the insert position of a
    // column are the same.
    entry.iSubItem = number;
    SendMessageA(view, LVM_INSERTCOLUMNA, static_cast<WPARAM>(number++), reinterpret_cast<LPARAM>(&entry));
  }
  popup_ = CreatePopupMenu();
  AppendMenuA(popup_, MF_STRING, dw::menu_download, "Download Plugin");
  AppendMenuA(popup_, MF_STRING, dw::menu_auto_load, "Auto Load Plugin");
  AppendMenuA(popup_, MF_STRING, dw::menu_server_settings, "Use Server Settings");
  HWND bar = GetDlgItem(window_, dw::progress_id);
  GetWindowRect(bar, &progress_rect_);
  // Two points are mapped because a RECT is two corners; this turns screen coordinates into client
  // coordinates. lay_out takes every bar's size and position from this rectangle, so it has to be
  // measured before the first layout.
  MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&progress_rect_), 2);
  GetWindowRect(window_, &original_rect_);
  lay_out();
}

// Returns true for a handled message, which dialog_proc passes on as TRUE; false leaves the
// message to the dialog's default handling.
bool plugin_manager::on_message(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND:
      on_command(LOWORD(wparam));
      return true;
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lparam);
      if (header != nullptr && header->idFrom == static_cast<UINT_PTR>(dw::list_id)) on_notify(*header, lparam);
      return true;
    }
    case dw::refresh_progress:
      refresh_progress(static_cast<int>(wparam));
      return true;
    case dw::start_downloads: {
      start_downloads();
      auto own = progress_.find(0);
      // While a package is still being looked up or transferred nothing is started here; its
      // result message calls next_download and picks up the newly selected entries.
      if (own != progress_.end() && own->second.total != 0 && !busy_) next_download();
      return true;
    }
    case dw::check_finished:
      if (lparam != 0) on_check_result(*reinterpret_cast<plugin_check_thread*>(lparam));
      return true;
    case WM_SYSCOMMAND:
      // The system uses the low four bits of the command itself, so they are masked off. Closing
      // only hides the window: transfers and checks carry on.
      if ((wparam & 0xFFF0) != SC_CLOSE) return false;
      ShowWindow(window_, SW_HIDE);
      return true;
    default:
      break;
  }
  // The message number carries the list index given out by start_transfer: transfer_event + 3 is
  // the entry at index 3.
  if (message >= dw::transfer_event && message < dw::transfer_event + dw::max_list_entries) {
    on_download_event(message - dw::transfer_event, lparam);
    return true;
  }
  return false;
}

void plugin_manager::on_command(UINT id) {
  switch (id) {
    case IDOK:
      apply();
      break;
    case IDCANCEL:
      cancel();
      break;
    case dw::menu_server_settings:
      if (int row = selected_row(); row >= 0 && static_cast<size_t>(row) < host_.plugin_list().size()) {
        update_row(static_cast<size_t>(row));
        redraw_row(static_cast<size_t>(row));
      }
      break;
    case dw::toggle_list:
    case dw::toggle_list_button:
      list_hidden_ = !list_hidden_;
      lay_out();
      break;
    case dw::relayout:
      lay_out();
      break;
    default:  // 100 and 101 do nothing
      break;
  }
}

// Supplies the cell texts on demand from the plugin list, so a changed entry needs only a redraw,
// and opens the popup menu on a right click when a row is selected.
void plugin_manager::on_notify(const NMHDR& header, LPARAM lparam) {
  if (header.code == LVN_GETDISPINFOA) {
    auto& info = *reinterpret_cast<NMLVDISPINFOA*>(lparam);
    const auto& entries = host_.plugin_list();
    const auto index = static_cast<size_t>(info.item.lParam);
    const int sub = info.item.iSubItem;
    if (!(info.item.mask & LVIF_TEXT) || info.item.pszText == nullptr || info.item.cchTextMax <= 0) return;
    // The index was stored when the row was inserted, and the plugin list may have become shorter
    // since; such a row shows empty text.
    if (index >= entries.size() || sub < 0 || sub >= static_cast<int>(std::size(columns))) {
      info.item.pszText[0] = '\0';
      return;
    }
    const std::string text = entries[index].value(columns[sub].key);
    // One character is kept back for the terminating zero, so longer texts are cut: a buffer of
    // 260 shows at most 259 characters.
    const size_t length = std::min(text.size(), static_cast<size_t>(info.item.cchTextMax) - 1);
    std::memcpy(info.item.pszText, text.data(), length);
    info.item.pszText[length] = '\0';
  } else if (header.code == NM_RCLICK && selected_row() >= 0 && popup_ != nullptr) {
    POINT cursor{};
    GetCursorPos(&cursor);
    TrackPopupMenu(popup_, TPM_LEFTALIGN | TPM_RIGHTBUTTON, cursor.x, cursor.y, 0, window_, nullptr);
  }
}

// Gives -1 when no row is selected, which callers have to test before using it as an index.
int plugin_manager::selected_row() const {
  return static_cast<int>(SendMessageA(list(), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

void plugin_manager::redraw_row(size_t index) {
  SendMessageA(list(), LVM_REDRAWITEMS, index, static_cast<LPARAM>(index));
}

// Rebuilds the rows from the plugin list. Each row holds only its list index and callback texts,
// so this has to run again when entries are added, removed or reordered.
void plugin_manager::fill_list() {
  HWND view = list();
  SendMessageA(view, LVM_DELETEALLITEMS, 0, 0);
  const size_t count = host_.plugin_list().size();
  for (size_t index = 0; index < count; ++index) {
    LVITEMA item{};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = static_cast<int>(index);
    item.pszText = LPSTR_TEXTCALLBACKA;
    item.lParam = static_cast<LPARAM>(index);
    SendMessageA(view, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
    // Sub-item 0 is the row's own text, set with the insert above, so the callback texts begin at
    // 1.
    for (int sub = 1; sub < static_cast<int>(std::size(columns)); ++sub) {
      LVITEMA text{};
      text.iSubItem = sub;
      text.pszText = LPSTR_TEXTCALLBACKA;
      SendMessageA(view, LVM_SETITEMTEXTA, index, reinterpret_cast<LPARAM>(&text));
    }
    update_row(index);
  }
}

// Fills in the two display values the columns read: the plain name where no visible name is set,
// and the planned action. An entry with both flags shows "Start", since auto start is tested
// first. An index outside the list throws.
void plugin_manager::update_row(size_t index) {
  plugin_module& entry = host_.plugin_list().at(index);
  if (entry.value("visible_name").empty()) entry.set_value("visible_name", entry.name());
  entry.set_value("dest_state", entry.auto_start() ? "Start" : entry.auto_dl() ? "Download" : "");
  SendMessageA(list(), LVM_UPDATE, index, 0);
}

void plugin_manager::show_downloading(int show) {
  if (show == SW_HIDE) ShowWindow(window_, SW_HIDE);
  ShowWindow(GetDlgItem(window_, dw::progress_id), SW_SHOW);
  EnableWindow(GetDlgItem(window_, IDOK), FALSE);
  EnableWindow(list(), FALSE);
  LVITEMA none{};
  none.stateMask = LVIS_SELECTED;
  // Item -1 addresses all rows; with a zero state and only the selected bit in the mask, this
  // clears the selection and nothing else.
  SendMessageA(list(), LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&none));
  SetWindowTextA(window_, caption);
  lay_out();
  ShowWindow(window_, show);
}

// Stacks the bars and fits the window around them. With a bar 20 high, a left margin of 10 and the
// list hidden, the first bar covers 10 to 30 and the second 40 to 60, giving a client height of
// 70. With the list shown the stack starts at the bar's original top. Without bars the original
// bar's space is kept.
void plugin_manager::lay_out() {
  ShowWindow(list(), list_hidden_ ? SW_HIDE : SW_SHOW);
  const int margin = progress_rect_.left;
  const int width = progress_rect_.right - progress_rect_.left;
  const int height = progress_rect_.bottom - progress_rect_.top;
  int top = list_hidden_ ? margin : progress_rect_.top;
  int bottom = progress_rect_.bottom;
  for (const auto& [key, record] : progress_) {
    SetWindowPos(record.bar, nullptr, progress_rect_.left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    bottom = top + height;
    top += height + margin;
  }
  RECT frame{}, client{};
  GetWindowRect(window_, &frame);
  GetClientRect(window_, &client);
  // Borders and caption, the difference between outer and client size; SetWindowPos takes outer
  // sizes, while the bars are measured in client coordinates.
  const int extra_width = (frame.right - frame.left) - client.right;
  const int extra_height = (frame.bottom - frame.top) - client.bottom;
  const int frame_width =
      list_hidden_ ? progress_rect_.right + margin + extra_width : original_rect_.right - original_rect_.left;
  SetWindowPos(window_, nullptr, 0, 0, frame_width, bottom + margin + extra_height,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void plugin_manager::apply() {
  bool selected = false;
  for (plugin_module& entry : host_.plugin_list()) {
    // Only entries still in the listed state are taken, so those already under way, finished or
    // failed are not queued again.
    if (entry.state() != state_listed || !entry.auto_dl()) continue;
    entry.set_state(state_selected);
    selected = true;
  }
  show_downloading(SW_HIDE);
  // Posted rather than called, so the downloads start from the message loop after this command has
  // returned.
  if (selected) PostMessageA(window_, dw::start_downloads, 0, 0);
  host_.site().queue_command("module_plugin_load");
}

void plugin_manager::cancel() {
  ShowWindow(window_, SW_HIDE);
  cancel_downloads();
}

void plugin_manager::cancel_downloads() {
  for (plugin_module& entry : host_.plugin_list()) {
    if (entry.state() != state_transferring) continue;
    host_.cancel_plugin_download(entry.value("download_ticket"));
    // Back to listed, so a later apply can select the entry again.
    entry.set_state(state_listed);
  }
  // Transfers whose entries are gone go too.
  for (const std::string& ticket : host_.downloads().tickets()) host_.cancel_plugin_download(ticket);
  // A running check cannot be stopped here; busy_ then stays set until its result arrives and
  // next_download works it out again.
  if (active_checks_ == 0) busy_ = false;
}

// Creates, updates or ends the bar of a key. It ends when done equals total or is -1, so the
// peer's closing report of -1 and -1 removes its bar. Otherwise a missing bar is created on first
// use.
void plugin_manager::set_progress(int64_t total, int64_t done, int key) {
  auto found = progress_.find(key);
  if (done == total || done == -1) {
    if (found != progress_.end()) {
      // Control 1002 stays for the next round of downloads; bars of our own go.
      HWND bar = found->second.bar;
      if (bar == GetDlgItem(window_, dw::progress_id)) {
        ShowWindow(bar, SW_HIDE);
      } else {
        DestroyWindow(bar);
      }
      progress_.erase(found);
      lay_out();
    }
    hide_when_idle();
    return;
  }
  if (found == progress_.end()) {
    HWND bar = CreateWindowExA(WS_EX_STATICEDGE | WS_EX_NOPARENTNOTIFY, PROGRESS_CLASSA, "",
                               WS_CHILD | WS_VISIBLE | PBS_SMOOTH, progress_rect_.left, progress_rect_.top,
                               progress_rect_.right - progress_rect_.left, progress_rect_.bottom - progress_rect_.top,
                               window_, nullptr, GetModuleHandleA(nullptr), nullptr);
    found = progress_.emplace(key, progress_record{bar, -1, 0, total, 0}).first;
    lay_out();
    ShowWindow(window_, SW_SHOW);
  }
  if (total != found->second.total) {
    found->second.total = total;
    // -1 marks the bar's range as not yet set; a new total needs a new shift, which
    // refresh_progress works out.
    found->second.shift = -1;
  }
  found->second.done = done;
  SendMessageA(window_, dw::refresh_progress, static_cast<WPARAM>(key), 0);
  if (key != 0) ShowWindow(window_, SW_SHOW);
}

// Moves the bar to the recorded progress, setting its range first if the total is new. With a
// total of 30000000 the shift is 11 and the range 0 to 14648, so 15000000 bytes done puts the bar
// at 7324.
void plugin_manager::refresh_progress(int key) {
  auto found = progress_.find(key);
  if (found == progress_.end()) return;
  progress_record& record = found->second;
  // The peer's values come from outside: nothing below 0 or past the total.
  const uint64_t total = record.total > 0 ? static_cast<uint64_t>(record.total) : 0;
  if (record.shift == -1) {
    record.shift = progress_shift(total);
    SendMessageA(record.bar, PBM_SETRANGE, 0, MAKELPARAM(0, static_cast<WORD>(total >> record.shift)));
  }
  // Range and position are scaled by the same shift, so done equal to total lands exactly on the
  // end of the bar.
  const uint64_t done = std::min<uint64_t>(record.done > 0 ? static_cast<uint64_t>(record.done) : 0, total);
  SendMessageA(record.bar, PBM_SETPOS, static_cast<WPARAM>(done >> record.shift), 0);
}

void plugin_manager::start_downloads() {
  uint64_t total = 0;
  std::set<std::string> counted;
  for (const plugin_module& entry : host_.plugin_list()) {
    // The name is recorded only for selected entries, and a name counts once: of two selected
    // entries with the same name only the first adds its size, as next_download holds the second
    // back while the first is in use.
    if (entry.state() != state_selected || !counted.insert(entry.name()).second) continue;
    total += package_size(entry).value_or(0);
  }
  HWND control = GetDlgItem(window_, dw::progress_id);
  // A bar that set_progress made itself would be left behind when its record is overwritten below;
  // the dialog's own control is reused.
  if (auto old = progress_.find(0); old != progress_.end() && old->second.bar != control) DestroyWindow(old->second.bar);
  progress_[0] = progress_record{control, -1, 0, static_cast<int64_t>(total), 0};
  refresh_progress(0);
  if (host_.site().is_client_side() && total != 0) send_download_progress(static_cast<int64_t>(total), 0);
}

// Starts the lookup of the next selected entry and returns whether a package is under way. An
// entry whose downloaded package is being unpacked does not hold up the queue, so the next
// transfer can run meanwhile.
bool plugin_manager::next_download() {
  busy_ = false;
  auto& entries = host_.plugin_list();
  for (const plugin_module& entry : entries) {
    if (entry.state() == state_checking_stored || entry.state() == state_transferring) {
      busy_ = true;  // one package at a time
      return busy_;
    }
  }
  for (plugin_module& entry : entries) {
    if (entry.state() != state_selected) continue;
    // An entry waits while another of the same name is being checked, transferred or already
    // unpacked. If that other one fails, its state no longer matches and this entry gets its turn.
    const bool same_name_busy = std::any_of(entries.begin(), entries.end(), [&](const plugin_module& other) {
      const int state = other.state();
      return &other != &entry && other.name() == entry.name() &&
             (state == state_checking_stored || state == state_transferring || state == state_checking_download ||
              state == state_unpacked);
    });
    if (same_name_busy) continue;
    entry.set_state(state_checking_stored);
    busy_ = true;
    ++active_checks_;
    (new plugin_check_thread(window_, entry))->detach();
    return true;
  }
  // Nothing is left to start: two equal values of -1 make the peer's set_progress remove its bar.
  if (host_.site().is_client_side()) send_download_progress(-1, -1);
  return busy_;
}

// Takes the outcome of either check. A stored package that was not found leads to a transfer, a
// prepared one replaces the list entry and queues loading, and a failed download marks the entry
// as failed.
void plugin_manager::on_check_result(plugin_check_thread& thread) {
  if (active_checks_ > 0) --active_checks_;
  auto& entries = host_.plugin_list();
  const bool stored = thread.mode() == plugin_check_thread::stored_mode;
  std::string message;
  bool load = false;
  // Looked up by signature, not by index, because the list may have changed while the thread ran.
  auto found = std::find_if(entries.begin(), entries.end(), [&](const plugin_module& entry) {
    return entry.value("signature") == thread.expected_signature();
  });
  if (found == entries.end()) {
    plugin_log.log("dropping the check of plugin %1%: its list entry is gone", thread.expected_full_name());
  } else {
    plugin_module& entry = *found;
    const auto index = static_cast<size_t>(found - entries.begin());
    const std::string full_name = entry.full_name();
    if (thread.result()) {
      plugin_log.log("prepared plugin %1%", full_name);
      // Read before assign replaces the entry's values.
      const uint64_t size = package_size(entry).value_or(0);
      entry.assign(*thread.result());
      load = true;
      // Only a stored package adds its size here; the bytes of a downloaded one were already
      // counted by on_download_event as they arrived.
      if (auto own = progress_.find(0); stored && own != progress_.end())
        set_progress(own->second.total, own->second.done + static_cast<int64_t>(size), 0);
    } else if (stored) {
      if (entry.state() == state_checking_stored) {
        ShowWindow(window_, SW_SHOW);
        plugin_log.log("starting plugin transfer %1%", full_name);
        start_transfer(index, entry);
      } else {
        plugin_log.log("ignoring plugin transfer %1%", full_name);
      }
    } else if (entry.state() != state_checking_download) {
      plugin_log.log("ignoring the check of plugin %1%: its entry moved on", full_name);
    } else if (thread.status_text() == "DlError") {
      plugin_log.log("%1%  DlError - ignoring", full_name);
      entry.set_state(state_failed);
    } else {
      plugin_log.log("unable to extract plugin %1%", full_name);
      message += thread.error_text();
      entry.set_state(state_failed);
      // The button stays enabled when a plugin of that name is already in the session, since that
      // one is not affected by the failed package.
      if (host_.loaded_plugin(entry.name()).empty()) host_.site().disable_plugin_button(entry.name());
    }
    redraw_row(index);
  }
  if (!message.empty())
    host_.site().show_message_box(window_, message, "Error", MB_OK | MB_ICONWARNING | MB_TOPMOST | MB_SETFOREGROUND);
  // Comes before hide_when_idle, which reads the busy_ and active_checks_ values that this call
  // updates.
  next_download();
  if (load) host_.site().queue_command("module_plugin_load");
  hide_when_idle();
}

void plugin_manager::start_transfer(size_t index, plugin_module& entry) {
  const std::optional<uint64_t> size = package_size(entry);
  if (!size) {
    plugin_log.log("refusing plugin transfer %1%: its size \"%2%\" is not between 1 and %3% bytes",
                   entry.full_name(), entry.value("size"), max_package_size);
    entry.set_state(state_failed);
    return;
  }
  // Set before the transfer starts, because on_download_event looks only at transferring entries
  // and a transfer that cannot start ends at once.
  entry.set_state(state_transferring);
  host_.start_plugin_download(window_, dw::transfer_event + static_cast<UINT>(index), entry.value("download_ticket"),
                              *size);
}

// Adds newly received bytes to this side's progress, then looks at every transferring entry, not
// just the one at index, so an ended transfer is found even if its entry has moved in the list.
void plugin_manager::on_download_event(size_t index, LPARAM bytes) {
  auto& entries = host_.plugin_list();
  if (auto own = progress_.find(0); index < entries.size() && bytes > 0 && own != progress_.end()) {
    progress_record& record = own->second;
    record.done += bytes;
    refresh_progress(0);
    // With events of 16384 bytes the first sends nothing, the second reaches 32768 and is
    // reported, and the next report follows at 65536.
    if (busy_ && host_.site().is_client_side() && record.done - record.reported > report_step) {
      send_download_progress(record.total, record.done);
      record.reported = record.done;
    }
  }
  download_map& downloads = host_.downloads();
  bool changed = false;
  for (size_t each = 0; each < entries.size(); ++each) {
    plugin_module& entry = entries[each];
    if (entry.state() != state_transferring) continue;
    const std::string ticket = entry.value("download_ticket");
    std::optional<std::string> status = downloads.status(ticket);
    // No record means the transfer is lost and the entry fails; an empty status means it is still
    // running; any other text means it has ended, and its data goes to a check thread.
    if (!status) {
      entry.set_state(state_failed);
      changed = true;
      continue;
    }
    if (status->empty()) continue;
    std::optional<download_record> record = downloads.take(ticket);
    if (!record) continue;
    entry.set_state(state_checking_download);
    ++active_checks_;
    (new plugin_check_thread(window_, entry,
                             {std::move(record->data), std::move(record->error_text), std::move(record->status_text)}))
        ->detach();
    host_.cancel_plugin_download(ticket);
    redraw_row(each);
    changed = true;
  }
  if (drop_orphaned_transfers()) changed = true;
  if (changed) next_download();
}

// Cancels transfers whose ticket belongs to no transferring entry, as happens when the list is
// replaced during a download. Returns true if any was dropped, so the caller can start the next
// package.
bool plugin_manager::drop_orphaned_transfers() {
  std::set<std::string> running;
  for (const plugin_module& entry : host_.plugin_list())
    if (entry.state() == state_transferring) running.insert(entry.value("download_ticket"));
  bool dropped = false;
  for (const std::string& ticket : host_.downloads().tickets()) {
    if (running.count(ticket)) continue;
    plugin_log.log("dropping plugin transfer %1%: its list entry is gone", ticket);
    host_.cancel_plugin_download(ticket);
    dropped = true;
  }
  return dropped;
}

void plugin_manager::send_download_progress(int64_t total, int64_t done) {
  host_site& site = host_.site();
  if ((site.connection_state() & 0xF) < connected_state || site.peer_speaks_old_protocol()) return;
  // The peer reads 32-bit values: larger totals go over scaled down, both alike.
  while (total > std::numeric_limits<int32_t>::max()) {
    total >>= 1;
    if (done > 0) done >>= 1;
  }
  std::string payload;
  // The order is done, then total; on_peer_progress pops total first. Both sides have to change
  // together.
  vora::packet_push(payload, static_cast<int32_t>(done), static_cast<int32_t>(total));
  // A report that cannot be sent is dropped, so it does not interrupt the download that triggered
  // it.
  try {
    vora::global_guard hold;
    site.send_session_data(-1, "module_plugin_download " + payload);
  } catch (...) {
  }
}

// Shows the peer's download under key 1, apart from this side's key 0, so both bars can stand in
// the window together.
void plugin_manager::on_peer_progress(std::string payload) {
  int32_t total = 0;
  int32_t done = 0;
  vora::packet_pop(payload, total, done);
  set_progress(total, done, 1);
}

void plugin_manager::hide_when_idle() {
  // One remaining record does not keep the window open: record 0 can outlast its round, because
  // on_download_event advances it without ending it.
  if (progress_.size() <= 1 && active_checks_ == 0 && !busy_) ShowWindow(window_, SW_HIDE);
}

}  // namespace orx::plugins

/*
 * Shows the settings window, a tree beside one visible page at a time, and supplies its general
 * page. The general page runs on a thread of its own, and a timer asks each loaded plugin once for
 * a page. A page that turns up as a child window is subclassed, entered in a table guarded by the
 * global lock and given a tree item that carries its window handle. OK or Cancel hides the window
 * and is posted to the pages; the first page to end then closes the window. Choices on the general
 * page reach the main window as posted commands.
 */
#include "client/app/settings_dialogs.h"

#include <commctrl.h>

#include "vora-rpt/core/kstd-text.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/core/vora-registry.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <thread>

#include "client/app/app_resources.h"
#include "client/app/main_dialog.h"
#include "client/gui/gui-log.h"
#include "client/gui/gui-text.h"
#include "client/gui/lang-apply.h"
#include "client/gui/lang-store.h"
#include "client/gui/rect-size.h"
#include "client/gui/rich-view.h"
#include "client/gui/skin-frame.h"
#include "client/plugins/plugin-host.h"
#include "client/plugins/plugin-package.h"
#include "client/plugins/plugin.h"

namespace {

constexpr const char16_t* page_property = u"SETTINGS_STRUCT";
constexpr int language_combo_id = 1078;
constexpr int speed_combo_id = 1080;
constexpr int relay_field_id = 1081;
constexpr int debug_box_id = 1082;
constexpr int about_text_id = 1077;
constexpr int page_margin = 7;  // pixels between the tree, the page and the buttons
constexpr const char* speed_names[] = {"Normal", "Slow", "Slowest"};

// The adopted pages and the one shown, shared by the settings window's
// thread and the pages' threads; used under the global lock only.
struct page_table {
  std::map<HWND, WNDPROC> procedures;
  // Pages taken out of the table whose windows still get their last
  // messages (WM_NCDESTROY frees what their dialog procedure holds).
  std::map<HWND, WNDPROC> leaving;
  HWND selected = nullptr;
};

page_table& pages() {
  static page_table table;
  return table;
}

settings_record* record_of(HWND window) {
  return reinterpret_cast<settings_record*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// MapWindowPoints takes the rectangle as its two corner points, so the result is in the parent's
// client coordinates, which SetWindowPos expects for a child.
RECT rect_in_parent(HWND parent, HWND child) {
  RECT r{};
  GetWindowRect(child, &r);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// A key without a translation is shown as it stands, so a page with a title of its own still gets
// a readable tree item.
std::u16string text_or_key(const std::string& key) {
  std::u16string text = lang_text_w(key, true);
  return text.empty() ? kstd::utf8_to_wide(key) : text;
}

void select_page(settings_record& settings, HWND page) {
  HWND old = settings.current_page;
  {
    vora::global_guard hold;
    // The new page is marked before it is shown, because the subclass procedure strips the show
    // request from a page that is not the selected one. The lock is released before ShowWindow,
    // which sends messages to the page's thread, where that procedure takes the same lock.
    pages().selected = page;
  }
  settings.current_page = page;
  if (old && old != page) ShowWindow(old, SW_HIDE);
  if (!page) return;
  ShowWindow(page, SW_SHOW);
  if (!IsWindowVisible(settings.window)) ShowWindow(settings.window, SW_SHOW);
  SetActiveWindow(settings.window);
  SetFocus(page);
}

// Selects the tree item whose data is the page; the tree's notice then
// shows it.
void select_tree_item_of(settings_record& settings, HWND page) {
  HWND tree = GetDlgItem(settings.window, settings_tree_id);
  for (auto item = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0)); item;
       item = reinterpret_cast<HTREEITEM>(
           SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(item)))) {
    TVITEMW data{};
    data.mask = TVIF_PARAM | TVIF_HANDLE;
    data.hItem = item;
    SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&data));
    if (reinterpret_cast<HWND>(data.lParam) == page) {
      SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
      // Selecting the current item again brings no change notice, yet its page may be hidden:
      // settings_adopt_queued hides a page after adopt_page has already added and selected it.
      // This call shows it again.
      select_page(settings, page);  // also when it was selected already
      return;
    }
  }
}

// Subclasses the page and brings it into the tree by one of two routes. A page that carries a
// settings_page_record as a window property is added at once. Any other waits in the queue for the
// posted message, since a window created as a child is announced before its creation has ended and
// its title and icon may not be set yet.
void adopt_page(settings_record& settings, HWND page) {
  {
    vora::global_guard hold;
    if (pages().procedures.count(page)) return;  // adopted once
  }
  auto previous = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(page, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(settings_page_subclass_proc)));
  {
    vora::global_guard hold;
    pages().procedures[page] = previous;
  }
  LONG style = GetWindowLongW(page, GWL_STYLE);
  // Without caption and frame the page fits inside the window, and without WS_VISIBLE it counts as
  // hidden until select_page shows it.
  SetWindowLongW(page, GWL_STYLE, style & ~static_cast<LONG>(WS_CAPTION | WS_VISIBLE | DS_MODALFRAME));
  skin_frame::apply(page, "ca-", skin_frame_paints_background, -1, -1);
  if (auto* record = static_cast<settings_page_record*>(GetPropW(page, page_property)))
    add_settings_page(*record, settings);
  else
    settings.queue.push_back(page);
  PostMessageW(settings.window, settings_adopt_queued, reinterpret_cast<WPARAM>(page), 0);
}

void adopt_queued(settings_record& settings) {
  if (settings.queue_busy) return;
  settings.queue_busy = true;
  std::vector<HWND> queued;
  // The list is swapped out because messages sent to a page can let another one in through
  // adopt_page; that page then goes to settings.queue and does not disturb this loop.
  queued.swap(settings.queue);
  for (HWND page : queued) {
    // A page may have been destroyed between its queueing and the posted message.
    if (!IsWindow(page)) continue;
    settings_page_record record;
    record.window = page;
    record.icon = reinterpret_cast<HICON>(SendMessageW(page, WM_GETICON, ICON_BIG, 0));
    record.title = get_window_text_wide(page).substr(0, 1024);
    GetWindowRect(page, &record.rect);
    add_settings_page(record, settings);
  }
  settings.queue_busy = false;
}

// The procedure moves to the leaving table, since the window still has messages to come that must
// be forwarded. The end of any one page ends the whole dialog. This can run twice for a page, from
// the destroy notice and from settings_page_ended; the second run finds no entry to move.
void page_gone(settings_record& settings, HWND page) {
  {
    vora::global_guard hold;
    auto found = pages().procedures.find(page);
    if (found != pages().procedures.end()) {
      pages().leaving[page] = found->second;
      pages().procedures.erase(found);
    }
    if (pages().selected == page) pages().selected = nullptr;
  }
  EndDialog(settings.window, 0);
}

void send_to_every_page(WPARAM command) {
  vora::global_guard hold;
  // Posting does not wait for the pages' threads, so the lock may be held here. Sending could
  // deadlock, as the subclass procedure needs the same lock.
  for (const auto& [page, procedure] : pages().procedures) PostMessageW(page, WM_COMMAND, command, 0);
}

INT_PTR tree_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    auto* settings = reinterpret_cast<settings_record*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, lparam);
    settings->window = window;
    {
      vora::global_guard hold;
      // The leaving table is kept, because windows of an earlier run may still be getting their
      // last messages.
      pages().procedures.clear();
    pages().selected = nullptr;
    }
    SetWindowLongW(window, GWL_STYLE, GetWindowLongW(window, GWL_STYLE) | WS_CLIPCHILDREN);
    skin_dialog(window);
    apply_window_texts(window);
    // The thread pointer is not kept: after detach the page is known by its window messages alone.
    try {
      (new general_settings_thread(window, settings->host.general_page()))->detach();
    } catch (...) {
      log_gui("settings: the general page could not start");
      EndDialog(window, 0);  // no page to show
      return TRUE;
    }
    HWND tree = GetDlgItem(window, settings_tree_id);
    skin_frame::attach(tree, "");
    SetFocus(tree);
    SetTimer(window, settings_plugin_timer, 300, nullptr);
    // FALSE tells the dialog manager to leave the focus on the tree, where it was just set.
    return FALSE;
  }
  settings_record* settings = record_of(window);
  if (!settings) return FALSE;
  switch (message) {
    case WM_TIMER:
      if (wparam != settings_plugin_timer) return FALSE;
      for (const std::string& plugin : settings->host.loaded_plugins())
        if (settings->asked_plugins.insert(plugin).second) settings->host.ask_for_page(plugin, window);
      return TRUE;
    case WM_PARENTNOTIFY: {
      auto child = reinterpret_cast<HWND>(lparam);
      if (LOWORD(wparam) == WM_CREATE) {
        int id = GetDlgCtrlID(child);
        if (id != settings_tree_id && id != IDOK && id != IDCANCEL) adopt_page(*settings, child);
      } else if (LOWORD(wparam) == WM_DESTROY) {
        bool adopted;
        {
          vora::global_guard hold;
          // This notice also arrives for controls inside a page and for the window's own controls,
          // so the table decides whether a page has gone.
          adopted = pages().procedures.count(child) != 0;
        }
        if (adopted) page_gone(*settings, child);
      }
      return TRUE;
    }
    case settings_adopt_queued:
      // Hiding comes before adoption, since adding a queued page selects and shows it. The general
      // page was added earlier and is shown again by the settings_select_page it posts next.
      ShowWindow(reinterpret_cast<HWND>(wparam), SW_HIDE);
      adopt_queued(*settings);
      return TRUE;
    case settings_to_front:
      SetForegroundWindow(window);
      RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
      return TRUE;
    case settings_select_page:
      select_tree_item_of(*settings, reinterpret_cast<HWND>(wparam));
      return TRUE;
    case settings_page_ended:
      page_gone(*settings, reinterpret_cast<HWND>(wparam));
      return TRUE;
    case WM_NOTIFY: {
      auto* notice = reinterpret_cast<const NMHDR*>(lparam);
      // The tree sends the wide or the narrow notice, depending on the format agreed with its
      // parent. The item's data sits at the same place in both structures, so the wide one serves
      // for either.
      if (notice->idFrom != settings_tree_id ||
          (notice->code != TVN_SELCHANGEDW && notice->code != TVN_SELCHANGEDA))
        return FALSE;
      auto* change = reinterpret_cast<const NMTREEVIEWW*>(lparam);
      select_page(*settings, reinterpret_cast<HWND>(change->itemNew.lParam));
      return TRUE;
    }
    case WM_COMMAND:
      if (LOWORD(wparam) != IDOK && LOWORD(wparam) != IDCANCEL) return FALSE;
      // The timer stops first, so no plugin is asked for a page while the window closes. The
      // dialog is not ended here: the pages handle OK or Cancel on their side, and page_gone ends
      // it when the first of them is done.
      KillTimer(window, settings_plugin_timer);
      ShowWindow(window, SW_HIDE);
      send_to_every_page(LOWORD(wparam));
      return TRUE;
    case WM_SYSCOMMAND:
      // The system uses the low four bits of the command itself, so they are masked off. Closing
      // then takes the same path as the Cancel button.
      if ((wparam & 0xFFF0) != SC_CLOSE) return FALSE;
      PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
      return TRUE;
    case WM_DESTROY:
      KillTimer(window, settings_plugin_timer);
      // With the window and the user data cleared, later messages find no record and go unhandled,
      // and run_settings_window sees that nothing is left to destroy.
      settings->window = nullptr;
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      return FALSE;
    default: return FALSE;
  }
}

// The general page: state on the thread object, reached through the
// window's user data on the page's own thread.
using page_state = general_settings_thread::page_state;

page_state* page_of(HWND window) {
  return reinterpret_cast<page_state*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// The whole text must be a number from 0 to 2: "2" gives 2, while "3", "2x" and an empty value
// fall back to 0, the normal speed.
int stored_speed() {
  std::string text = registry_get_string("", speed_setting);
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return value >= 0 && value < static_cast<int>(std::size(speed_names)) ? value : 0;
}

void fill_general_page(HWND window, page_state& state) {
  HWND languages = GetDlgItem(window, language_combo_id);
  for (const std::string& name : state.input.languages) {
    std::u16string shown = lang_native_name(name);
    if (shown.empty()) shown = kstd::utf8_to_wide(name);
    SendMessageW(languages, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(shown.c_str()));
  }
  // The combo box must keep the order of state.input.languages: this index and the one
  // finish_general_page reads back both count in that order.
  SendMessageW(languages, CB_SETCURSEL, state.input.current_language, 0);
  HWND speeds = GetDlgItem(window, speed_combo_id);
  for (const char* name : speed_names)
    SendMessageW(speeds, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text_or_key(name).c_str()));
  SendMessageW(speeds, CB_SETCURSEL, stored_speed(), 0);
  // The box works one way: with the debug log on it is checked and disabled, and
  // finish_general_page posts nothing for a clear box.
  if (state.input.debug_log_on) {
    CheckDlgButton(window, debug_box_id, BST_CHECKED);
    EnableWindow(GetDlgItem(window, debug_box_id), FALSE);
  }
  HWND about = GetDlgItem(window, about_text_id);
  rich_view::attach(about, true);
  SetWindowTextW(about, state.input.about_text.c_str());
  SendMessageW(about, WM_VSCROLL, SB_TOP, 0);
  SetDlgItemTextW(window, relay_field_id, kstd::utf8_to_wide(state.input.relay_address).c_str());
}

void finish_general_page(HWND window, page_state& state) {
  HWND main = state.input.main_window;
  auto language = static_cast<int>(SendDlgItemMessageW(window, language_combo_id, CB_GETCURSEL, 0, 0));
  // A combo box without a selection answers -1, and then no command is posted.
  if (language >= 0) PostMessageW(main, WM_COMMAND, first_language_command_id + language, 0);
  auto speed = static_cast<int>(SendDlgItemMessageW(window, speed_combo_id, CB_GETCURSEL, 0, 0));
  if (speed >= 0) {
    // The list index is both the stored value and the command offset: "Slowest" is stored as "2"
    // and posted as first_speed_command_id + 2, so names and command ids must keep the same order.
    registry_set_string("", speed_setting, std::to_string(speed));
    PostMessageW(main, WM_COMMAND, first_speed_command_id + speed, 0);
  }
  if (IsDlgButtonChecked(window, debug_box_id) == BST_CHECKED)
    PostMessageW(main, WM_COMMAND, debug_log_command_id, 0);
}

INT_PTR general_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    auto* state = reinterpret_cast<page_state*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, lparam);
    // Without a settings window the page stays a window of its own, with its own buttons, and
    // shows itself at the end of this block.
    if (state->settings_window) embed_dialog_as_child(window, state->settings_window);
    skin_dialog(window);
    auto icon = static_cast<HICON>(LoadImageA(nullptr, MAKEINTRESOURCEA(program_icon_id), IMAGE_ICON, 0, 0, 0));
    SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    state->record.window = window;
    state->record.icon = icon;
    // The title is taken before apply_window_texts runs, so the record holds the untranslated
    // text, which add_settings_page looks up for the tree.
    state->record.title = get_window_text_wide(window).substr(0, 1024);
    GetWindowRect(window, &state->record.rect);
    SetPropW(window, page_property, &state->record);
    fill_general_page(window, *state);
    apply_window_texts(window);
    if (state->settings_window) {
      // The page was created without a parent, so the creation notice is sent by hand. The record
      // must be filled and attached by now, because adopt_page reads it during this call. The send
      // returns after the tree item has been added, so the selection posted next can find it.
      SendMessageW(state->settings_window, WM_PARENTNOTIFY, MAKEWPARAM(WM_CREATE, 0),
                   reinterpret_cast<LPARAM>(window));
      PostMessageW(state->settings_window, settings_select_page, reinterpret_cast<WPARAM>(window), 0);
    } else {
      ShowWindow(window, SW_SHOW);
    }
    return TRUE;
  }
  page_state* state = page_of(window);
  if (!state) return FALSE;
  switch (message) {
    case WM_COMMAND:
      switch (LOWORD(wparam)) {
        case open_log_command_id:
          PostMessageW(state->input.main_window, WM_COMMAND, open_log_command_id, 0);
          return TRUE;
        case IDOK:
          finish_general_page(window, *state);
          EndDialog(window, IDOK);
          return TRUE;
        case IDCANCEL: EndDialog(window, IDCANCEL); return TRUE;
        default: return FALSE;
      }
    case WM_SYSCOMMAND:
      if ((wparam & 0xFFF0) != SC_CLOSE) return FALSE;
      EndDialog(window, IDCANCEL);
      return TRUE;
    case WM_DESTROY:
      RemovePropW(window, page_property);
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      return FALSE;
    default: return FALSE;
  }
}

}  // namespace

std::u16string general_about_text(const std::vector<listed_plugin>& server_plugins,
                                  const std::vector<std::map<std::string, std::string>>& loaded_headers) {
  // Header values pass through escape_markup because the text around them is markup, where a "<"
  // in a plugin's name would otherwise start a tag.
  auto value = [](const std::map<std::string, std::string>& header, const char* key) {
    auto found = header.find(key);
    return found == header.end() ? std::string() : orx::plugins::escape_markup(found->second);
  };
  auto plugin_line = [&](const std::map<std::string, std::string>& header) {
    std::string name = value(header, "visible_name");
    if (name.empty()) name = value(header, "name");
    std::string line = "  " + name + " version " + value(header, "version") + " compiled on " +
                       value(header, "release_date");
    std::string revision = value(header, "revision");
    if (!revision.empty()) line += " revision " + revision;
    return line;
  };
  std::string text = "Selvanticor Remote v3.0 ";
  text += "<font color=000000>compiled on Jun 20 2007 16:00:19 revision ";
  text += "6849";
  text += "<br>" + std::string(116, ' ');
  std::set<std::string> listed;
  for (const listed_plugin& plugin : server_plugins) {
    // The set doubles as the flag for the heading: a plugin without a name still enters it, as an
    // empty string, so the heading appears once.
    if (listed.empty()) text += "Available server plugins:<br>";
    auto name = plugin.header.find("name");
    listed.insert(name == plugin.header.end() ? std::string() : name->second);
    text += plugin_line(plugin.header);
    if (plugin.state == orx::plugins::state_loaded) text += " <b>(loaded)</b>";
    text += "<br>";
  }
  bool first_loaded = true;
  for (const auto& header : loaded_headers) {
    auto name = header.find("name");
    // With a and b on the server and b and c loaded, only c comes under the second heading. A
    // loaded plugin without a name is not matched and is listed.
    if (name != header.end() && listed.count(name->second)) continue;
    if (first_loaded) text += "Loaded plugins (not available in session):<br>";
    first_loaded = false;
    text += plugin_line(header) + " <b>(loaded)</b><br>";
  }
  return kstd::utf8_to_wide(text);
}

// The record can live on this stack frame because DialogBoxParamW returns only after the dialog
// has ended. The image list is freed after the window, as a tree control does not destroy the list
// it was given.
int run_settings_window(settings_host& host) {
  settings_record settings(host);
  INT_PTR result = DialogBoxParamW(nullptr, MAKEINTRESOURCEW(settings_dialog_id), host.main_window(),
                                   settings_tree_dlg_proc, reinterpret_cast<LPARAM>(&settings));
  if (settings.window && IsWindow(settings.window)) DestroyWindow(settings.window);
  if (settings.images) ImageList_Destroy(settings.images);
  {
    vora::global_guard hold;
    pages().procedures.clear();
    pages().selected = nullptr;
  }
  return static_cast<int>(result);
}

// An exception must not leave a dialog procedure, since system code lies between it and the
// caller; a message that throws counts as not handled.
INT_PTR CALLBACK settings_tree_dlg_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  try {
    return tree_message(window, message, wparam, lparam);
  } catch (...) {
    return FALSE;
  }
}

INT_PTR CALLBACK general_settings_dlg_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  try {
    return general_message(window, message, wparam, lparam);
  } catch (...) {
    return FALSE;
  }
}

// Stands in front of the page's own procedure. The lock covers the table lookup alone and is
// released before the message is forwarded, because the page's procedure may send messages to
// another thread that needs the lock.
LRESULT CALLBACK settings_page_subclass_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  WNDPROC previous;
  bool selected;
  {
    vora::global_guard hold;
    auto found = pages().procedures.find(window);
    previous = found == pages().procedures.end() ? nullptr : found->second;
    if (!previous) {
      auto gone = pages().leaving.find(window);
      if (gone != pages().leaving.end()) {
        previous = gone->second;
        // WM_NCDESTROY is a window's last message, so the entry goes with it. The procedure was
        // copied just before, so this message is still forwarded.
        if (message == WM_NCDESTROY) pages().leaving.erase(gone);
      }
    }
    selected = pages().selected == window;
  }
  // A page that tries to show itself stays hidden until it is selected: the show flag is removed
  // from position changes, and a show notice reaches the page as a hide.
  if (!selected) {
    if (message == WM_WINDOWPOSCHANGING) reinterpret_cast<WINDOWPOS*>(lparam)->flags &= ~SWP_SHOWWINDOW;
    if (message == WM_SHOWWINDOW && wparam) wparam = FALSE;
  }
  if (!previous) return 1;
  return CallWindowProcW(previous, window, message, wparam, lparam);
}

// SetParent does not change styles, so the popup style must be swapped for the child style before
// it. WS_EX_CONTROLPARENT lets the Tab key reach the page's controls. The page's own buttons are
// hidden, as the settings window passes its OK and Cancel on.
void embed_dialog_as_child(HWND dialog, HWND parent) {
  LONG style = GetWindowLongW(dialog, GWL_STYLE);
  style &= ~static_cast<LONG>(WS_POPUP | WS_CAPTION | WS_THICKFRAME | DS_MODALFRAME);
  SetWindowLongW(dialog, GWL_STYLE, style | WS_CHILD);
  LONG ex_style = GetWindowLongW(dialog, GWL_EXSTYLE);
  ex_style &= ~static_cast<LONG>(WS_EX_APPWINDOW | WS_EX_TOPMOST);
  SetWindowLongW(dialog, GWL_EXSTYLE, ex_style | WS_EX_CONTROLPARENT);
  SetParent(dialog, parent);
  ShowWindow(GetDlgItem(dialog, IDOK), SW_HIDE);
  ShowWindow(GetDlgItem(dialog, IDCANCEL), SW_HIDE);
}

void add_settings_page(const settings_page_record& page, settings_record& settings) {
  HWND window = settings.window;
  HWND tree = GetDlgItem(window, settings_tree_id);
  int image = -1;
  if (page.icon) {
    // The first icon sets the size of the list, 32 by 32 if it cannot be read, and later icons are
    // fitted to that. GetIconInfo hands over bitmap copies that the caller must delete.
    if (!settings.images) {
      ICONINFO info{};
      BITMAP bm{};
      bm.bmWidth = bm.bmHeight = 32;
      if (GetIconInfo(page.icon, &info)) {
        GetObject(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bm, &bm);
        if (info.hbmColor) DeleteObject(info.hbmColor);
        if (info.hbmMask) DeleteObject(info.hbmMask);
      }
      settings.images = ImageList_Create(bm.bmWidth, bm.bmHeight, ILC_COLOR24 | ILC_MASK, 1, 1);
      SendMessageW(tree, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(settings.images));
    }
    image = ImageList_AddIcon(settings.images, page.icon);
  }
  std::u16string title = text_or_key(kstd::wide_to_utf8(page.title));
  TVINSERTSTRUCTW insert{};
  insert.hParent = TVI_ROOT;
  insert.hInsertAfter = TVI_LAST;
  // Without an icon, or when adding it failed, the image is -1 and the image flags are left out,
  // so the tree does not read the index.
  insert.item.mask = TVIF_TEXT | TVIF_PARAM | (image >= 0 ? TVIF_IMAGE | TVIF_SELECTEDIMAGE : 0);
  insert.item.pszText = title.data();
  insert.item.lParam = reinterpret_cast<LPARAM>(page.window);
  insert.item.iImage = insert.item.iSelectedImage = image;
  auto item = SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert));
  // The tree notifies the window during this call, so select_page runs before the layout below.
  SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, item);

  // The tree and the largest page side by side, OK and Cancel below.
  settings.largest_page.cx = std::max<LONG>(settings.largest_page.cx, width_of(page.rect));
  settings.largest_page.cy = std::max<LONG>(settings.largest_page.cy, height_of(page.rect));
  RECT tree_area = rect_in_parent(window, tree);
  RECT ok = rect_in_parent(window, GetDlgItem(window, IDOK));
  RECT cancel = rect_in_parent(window, GetDlgItem(window, IDCANCEL));
  int page_left = tree_area.right + page_margin;
  // Example: a tree from x 7 to 150 and y 7 to 180, a largest page of 300 by 200 and buttons of 75
  // by 23. The page starts at x 157, the buttons at y 214, and the client area is 464 by 244.
  // Cancel then starts at x 382 and OK at x 300, which leaves the margin of 7 between them.
  int buttons_top = std::max<int>(tree_area.bottom, tree_area.top + settings.largest_page.cy) + page_margin;
  int client_width = page_left + settings.largest_page.cx + page_margin;
  int client_height = buttons_top + height_of(ok) + page_margin;
  SetWindowPos(page.window, nullptr, page_left, tree_area.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  SetWindowPos(GetDlgItem(window, IDCANCEL), nullptr, client_width - page_margin - width_of(cancel), buttons_top, 0,
               0, SWP_NOSIZE | SWP_NOZORDER);
  SetWindowPos(GetDlgItem(window, IDOK), nullptr, client_width - 2 * page_margin - width_of(cancel) - width_of(ok),
               buttons_top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);

  RECT frame{}, client{};
  GetWindowRect(window, &frame);
  GetClientRect(window, &client);
  // The layout gives the client area; the difference between window and client size adds the
  // borders and the caption.
  int width = client_width + width_of(frame) - width_of(client);
  int height = client_height + height_of(frame) - height_of(client);
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  // Size is limited before position: with a window wider or higher than the work area, the upper
  // bound of clamp would fall below the lower one, which clamp does not allow.
  width = std::min(width, width_of(work));
  height = std::min(height, height_of(work));
  int x = std::clamp<int>(frame.left, work.left, work.right - width);
  int y = std::clamp<int>(frame.top, work.top, work.bottom - height);
  SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);

  skin_children(page.window);
  apply_window_texts(page.window);
}

WNDPROC find_settings_page_proc(HWND page) {
  vora::global_guard hold;
  auto found = pages().procedures.find(page);
  return found == pages().procedures.end() ? nullptr : found->second;
}

// The result is a copy made under the lock, so a page may be gone by the time the caller uses its
// handle. Pages in the leaving table are not included.
std::vector<HWND> adopted_settings_pages() {
  vora::global_guard hold;
  std::vector<HWND> out;
  for (const auto& [page, procedure] : pages().procedures) out.push_back(page);
  return out;
}

namespace {

// When the settings window is destroyed while the page's loop ends, the
// window's destruction is sent to this thread; the thread stays until that
// has arrived, as its windows' states are freed only then. Real time: the
// wait must hold on a stopped test clock too.
void finish_page_window(HWND page) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (page && IsWindow(page) && std::chrono::steady_clock::now() < give_up) {
    MSG msg;
    // A message sent from another thread is delivered inside PeekMessageW, even when the call
    // itself returns nothing, so the loop must keep calling it and not just sleep.
    if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
      DispatchMessageW(&msg);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

// The dialog gets a raw pointer to the heap state, so this object must outlive the page's window.
general_settings_thread::general_settings_thread(HWND settings_window, general_page_input input)
    : vora::thread(true), state_(std::make_unique<page_state>()) {
  state_->settings_window = settings_window;
  state_->input = std::move(input);
}

general_settings_thread::~general_settings_thread() = default;

void general_settings_thread::run() {
  INT_PTR result = DialogBoxParamW(nullptr, MAKEINTRESOURCEW(general_settings_dialog_id), nullptr,
                                   general_settings_dlg_proc, reinterpret_cast<LPARAM>(state_.get()));
  if (result == -1) log_gui("settings: the general page could not be made");
  finish_page_window(state_->record.window);
  // This is posted even when the dialog could not be made: page_gone then finds no such page but
  // still ends the settings window, so no empty window stays open.
  if (state_->settings_window)
    PostMessageW(state_->settings_window, settings_page_ended, reinterpret_cast<WPARAM>(state_->record.window), 0);
}

namespace {

// The settings window's view of the main dialog.
class main_dialog_settings : public settings_host {
 public:
  explicit main_dialog_settings(CORXDialog& dialog) : dialog_(dialog) {}

  HWND main_window() const override { return dialog_.window; }

  // The answer is a snapshot: names, address and text are copied, so the page's thread can use
  // them later without reaching into the main dialog.
  general_page_input general_page() const override {
    general_page_input input;
    input.main_window = dialog_.window;
    for (const language_menu_entry& entry : dialog_.languages.entries) input.languages.push_back(entry.name);
    input.current_language = dialog_.language_index;
    input.relay_address = dialog_.config.relay_address;
    input.debug_log_on = current_gui_log_mode() == gui_log_mode::debug;
    std::vector<listed_plugin> listed;
    if (dialog_.plugins)
      for (const orx::plugins::plugin_module& entry : dialog_.plugins->plugin_list())
        listed.push_back({entry.header_copy(), entry.state()});
    std::vector<std::map<std::string, std::string>> loaded;
    for (const auto& [key, library] : orx::plugins::library_registry::instance().entries())
      if (library && !library->parent()) loaded.push_back(library->header());
    input.about_text = general_about_text(listed, loaded);
    return input;
  }

  std::vector<std::string> loaded_plugins() const override {
    return dialog_.plugins ? dialog_.plugins->loaded_names() : std::vector<std::string>{};
  }

  void ask_for_page(const std::string& plugin, HWND settings_window) override {
    // Window handles have just 32 significant bits, even in a 64-bit process, so the narrowed
    // number still identifies the window.
    auto handle = static_cast<int32_t>(reinterpret_cast<intptr_t>(settings_window));
    orx::plugins::send_to_plugin(orx::plugins::host_packet("show_settings", handle), plugin);
  }

 private:
  CORXDialog& dialog_;
};

}  // namespace

void CORXDialog::show_settings_dialog() {
  // The host keeps a reference to this dialog and lives on the stack, which works because
  // run_settings_window blocks until the settings window has closed.
  main_dialog_settings host(*this);
  run_settings_window(host);
}

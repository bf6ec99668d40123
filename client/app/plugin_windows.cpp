/*
 * Carries out the command words plugins send: run_plugin_gui_command pops a word's arguments off a
 * packed string, in order, and changes menus, docks, skins or buttons, mostly through the helpers
 * above it. The state is kept in the dialog's maps: menus by path, command ids by owning plugin,
 * docks by window. A dock is registered first and laid out after, and the layout sends started
 * plugins the place of their windows rather than moving those itself. An argument that cannot be
 * unpacked throws, which ends the command; changes made before that point stay.
 */
#include "client/app/plugin_windows.h"

#include "client/app/main_dialog.h"
#include "client/app/main_window_look.h"
#include "client/gui/dialog-skin-hook.h"
#include "client/gui/gui-log.h"
#include "client/gui/lang-apply.h"
#include "client/gui/lang-store.h"
#include "client/gui/rich-view.h"
#include "client/gui/skin-button.h"
#include "client/gui/skin-frame.h"
#include "client/gui/skin-store.h"
#include "client/plugins/plugin-host.h"
#include "client/plugins/plugin.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/core/vora-packetize.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstdlib>
#include <set>
#include <sstream>
#include <vector>

namespace {

constexpr int video_dock_start = 1086;
constexpr int video_dock_end = 1085;
constexpr int texture_active = 105;
constexpr int texture_disabled = 106;

// Window handles travel in packets as 32-bit numbers. Windows uses only the low 32 bits of a
// handle, so the sign-extending way back in window_of gives the same window in a 64-bit process
// too.
int32_t handle_number(HWND window) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(window)); }
HWND window_of(int32_t number) { return reinterpret_cast<HWND>(static_cast<intptr_t>(number)); }

// An optional trailing argument: its default when the packet has no more.
template <class T>
T optional_argument(std::string& arguments, T fallback) {
  if (arguments.empty()) return fallback;
  // A value that is there but cannot be unpacked also gives the fallback, so an optional argument
  // does not end the command the way a required one does.
  try {
    T value{};
    vora::packet_pop(arguments, value);
    return value;
  } catch (...) {
    return fallback;
  }
}

// Without a plugin host the result is an empty object, so a caller tests it before use.
vora::object<orx::plugins::plugin> session_plugin(CORXDialog& dialog, const std::string& name) {
  return dialog.plugins ? dialog.plugins->loaded_plugin(name) : vora::object<orx::plugins::plugin>();
}

HBITMAP texture_bitmap(int number) {
  skin_texture texture;
  return get_skin_texture(number, texture) ? texture.bitmap() : nullptr;
}

// The six values of an XFORM as one text, or "none".
bool parse_xform(const std::string& text, XFORM& out) {
  std::istringstream in(text);
  // Fewer than six numbers, or one that is not finite, refuses the text; out is written only once
  // the whole text has passed.
  float values[6];
  for (float& value : values)
    if (!(in >> value) || !std::isfinite(value)) return false;
  // Anything after the sixth number refuses the text as well: "1 0 0 1 5 5 9" fails.
  std::string rest;
  if (in >> rest) return false;
  // The order is that of XFORM's fields, the two offsets last: "1 0 0 1 10 20" moves by 10 and 20
  // without scaling.
  out = XFORM{values[0], values[1], values[2], values[3], values[4], values[5]};
  return true;
}

// An unknown name gives 0, which update_gui_item takes as no control.
int control_of_gui_item(const std::string& name) {
  if (name == "IDC_DESKTOP") return main_ids::desktop_button;
  if (name == "IDC_VIDEO") return main_ids::video_button;
  if (name == "IDC_AUDIO") return main_ids::audio_button;
  if (name == "IDC_FILE_TRANSFER") return main_ids::file_transfer_button;
  return 0;
}

void skin_thread(std::string& arguments) {
  // Both arguments may be left out: an empty packet hooks the calling thread.
  const auto thread = static_cast<DWORD>(optional_argument<uint32_t>(arguments, GetCurrentThreadId()));
  const bool on = optional_argument<bool>(arguments, true);
  if (!on) {
    // A thread that already has a hook keeps it, so asking twice does not make a second one.
    remove_dialog_skin_hook(thread);
  } else if (find_dialog_skin_hook(thread) == nullptr) {
    new dialog_skin_hook(thread);  // the registry owns it
  }
}

void skin_window(std::string& arguments) {
  int32_t window = 0;
  vora::packet_pop(arguments, window);
  const std::string name = optional_argument<std::string>(arguments, "");
  const int32_t flags = optional_argument<int32_t>(arguments, 8);
  const int32_t border = optional_argument<int32_t>(arguments, -1);
  const int32_t caption = optional_argument<int32_t>(arguments, -1);
  skin_frame::apply(window_of(window), name, flags, border, caption);
  // Arguments are told apart by position alone, so a packet with a colour must also carry the
  // name, flags, border and caption before it.
  if (!arguments.empty()) {
    uint32_t colour = 0;
    vora::packet_pop(arguments, colour);
    skin_frame::set_control_color(window_of(window), colour);
  }
}

void skin_button_command(std::string& arguments) {
  int32_t button = 0;
  std::string name;
  vora::packet_pop(arguments, button, name);
  skin_button::set_skin(window_of(button), name);
  // A packet with just a button and a name changes the skin and leaves image and press offset
  // alone.
  if (arguments.empty()) return;
  int32_t texture = 0;
  vora::packet_pop(arguments, texture);
  const int32_t frame = optional_argument<int32_t>(arguments, 0);
  skin_button::set_image(window_of(button), texture, frame);
  // The offset is touched only when the packet carries one; the fallback of 1 serves for one that
  // cannot be unpacked.
  if (!arguments.empty()) skin_button::set_press_offset(window_of(button), optional_argument<int32_t>(arguments, 1));
}

void language_data(CORXDialog& dialog, std::string& arguments) {
  std::string folder;
  vora::packet_pop(arguments, folder);
  const bool overwrite = optional_argument<bool>(arguments, true);
  std::vector<std::string> names = optional_argument<std::vector<std::string>>(arguments, {});
  // Turned round in place, so both calls below get the last name first: {"a", "b"} goes on as
  // {"b", "a"}.
  std::reverse(names.begin(), names.end());
  load_language_files(folder, names, overwrite);
  // Without names the folder's files are still loaded, but the dialog's own languages stay as they
  // are.
  if (!names.empty()) dialog.load_languages(names);
}

void update_gui_item(CORXDialog& dialog, std::string& arguments) {
  std::string name;
  uint32_t mask = 0, value = 0;
  vora::packet_pop(arguments, name, mask, value);
  const int id = control_of_gui_item(name);
  HWND control = id && dialog.window ? GetDlgItem(dialog.window, id) : nullptr;
  // Only this one bit counts. The mask must have it for the command to act, and the same bit of
  // value then chooses between show and hide.
  if (!control || !(mask & 0x10000000)) return;
  ShowWindow(control, (value & 0x10000000) ? SW_SHOW : SW_HIDE);
}

void set_priority(CORXDialog& dialog, const std::string& caller, std::string& arguments) {
  int32_t priority = 0;
  vora::packet_pop(arguments, priority);
  vora::object<vora::rptSafeChannel> channel;
  {
    // The member is read under the global guard into a local object, and the code below works on
    // that one without reading the member again.
    vora::global_guard hold;
    channel = dialog.session_channel;
  }
  if (!channel || !dialog.plugins) return;
  const int32_t id = dialog.plugins->router().channel_of(caller.c_str());
  // A caller for which the router knows no channel changes nothing.
  if (id == -1) return;
  log_gui_string("Setting priority for plugin " + caller + " to " + std::to_string(priority));
  // The guard is taken a second time for the change itself, so it is not held here during the
  // router lookup or the log write.
  vora::global_guard hold;
  channel->set_channel_priority(priority, id);
}

int skin_set_xform(std::string& arguments) {
  int32_t window = 0;
  std::string spec;
  vora::packet_pop(arguments, window, spec);
  // "none" is passed on as a null transform. The result is 1 when rich_view took the change and 0
  // when it did not or the text was malformed.
  if (spec == "none") return rich_view::set_xform(window_of(window), nullptr) ? 1 : 0;
  XFORM transform{};
  if (!parse_xform(spec, transform)) return 0;
  return rich_view::set_xform(window_of(window), &transform) ? 1 : 0;
}

void plugin_active(CORXDialog& dialog, const std::string& caller, std::string& arguments) {
  bool active = false;
  vora::packet_pop(arguments, active);
  auto button = dialog.plugin_buttons.find(caller);
  if (button == dialog.plugin_buttons.end()) return;
  // An inactive plugin, or an active texture that is not found, puts a null bitmap into the
  // message.
  HBITMAP image = active ? texture_bitmap(texture_active) : nullptr;
  PostMessageA(button->second, BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(image));
}

}  // namespace

UINT allocate_plugin_commands(CORXDialog& dialog, const std::string& plugin, int32_t n) {
  // With n of 0 or less this is a plain look at the next id; nothing is reserved.
  const UINT first = dialog.next_plugin_command;
  if (n <= 0) return first;
  // The sum is made in 64 bits so that a huge n cannot wrap round. With first at 65000, n = 535
  // reaches 65535 and is allowed, its last id being 65534; n = 536 is refused whole, without
  // reserving a part.
  if (static_cast<int64_t>(first) + n > plugin_command_limit) {
    log_gui_string("no menu command ids left for " + plugin);
    return 0;
  }
  // Each id is entered under its plugin, which ties a menu command to its owner.
  for (int32_t i = 0; i < n; ++i) dialog.plugin_commands[dialog.next_plugin_command++] = plugin;
  return first;
}

int add_plugin_menu_item(CORXDialog& dialog, const std::string& plugin, const std::string& path,
                         const std::string& text, UINT flags) {
  // The path is built from its root. For "A/B/C" the function first calls itself for "A/B", and
  // that call for "A", both with an empty text, which makes popups but no item; then each level
  // hangs its popup in its parent under the last part of the path.
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    if (!dialog.plugin_menus.count(path)) {
      if (path == "SETTINGS") {
        // Without a main menu no entry is made, so a later call for the same path tries again.
        if (!dialog.main_menu || !dialog.main_menu->menu) return -1;
        // "SETTINGS" is another name for the main popup menu, not a popup of its own. The
        // separator is added only on this first use and divides the program's items from those
        // added later.
        dialog.plugin_menus[path] = dialog.main_menu->menu;
        AppendMenuA(dialog.main_menu->menu, MF_SEPARATOR, 0, nullptr);
      } else {
        // Any other root popup is held in the map alone and is not hung in a menu here.
        dialog.plugin_menus[path] = CreatePopupMenu();
      }
    }
  } else {
    add_plugin_menu_item(dialog, plugin, path.substr(0, slash), "", flags);
    auto parent = dialog.plugin_menus.find(path.substr(0, slash));
    // The parent is absent when the path starts at "SETTINGS" and there is no main menu.
    if (parent == dialog.plugin_menus.end()) return -1;
    if (!dialog.plugin_menus.count(path)) {
      HMENU popup = CreatePopupMenu();
      AppendMenuA(parent->second, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), path.substr(slash + 1).c_str());
      dialog.plugin_menus[path] = popup;
    }
  }
  // The popups exist by now; this is where the calls made only for a parent path end.
  if (text.empty()) return -1;
  const UINT id = allocate_plugin_commands(dialog, plugin, 1);
  if (id == 0) return -1;
  AppendMenuA(dialog.plugin_menus[path], flags, id, text.c_str());
  return static_cast<int>(id);
}

void set_plugin_menu_state(CORXDialog& dialog, UINT flags, const std::string& path, UINT id) {
  auto menu = dialog.plugin_menus.find(path);
  if (menu == dialog.plugin_menus.end()) return;
  // The bits are MF_GRAYED and MF_DISABLED here and MF_CHECKED below. Both states are written each
  // time, so an absent bit enables or unchecks: 9 greys and checks the item, 0 makes it usable and
  // unchecked. No position flag is given, so id is a command id.
  EnableMenuItem(menu->second, id, flags & 3);
  CheckMenuItem(menu->second, id, flags & 8);
}

void set_plugin_menu_item_state(CORXDialog& dialog, const std::string& path, const std::string& text, UINT flags) {
  auto menu = dialog.plugin_menus.find(path);
  if (menu == dialog.plugin_menus.end()) return;
  const int count = GetMenuItemCount(menu->second);
  for (int position = 0; position < count; ++position) {
    char buffer[1025] = {};
    GetMenuStringA(menu->second, static_cast<UINT>(position), buffer, 1024, MF_BYPOSITION);
    // The texts must be equal in full, and only the first match is changed.
    if (text != buffer) continue;
    set_plugin_menu_state(dialog, flags, path, GetMenuItemID(menu->second, position));
    return;
  }
}

void remove_plugin_menu(CORXDialog& dialog, const std::string& path) {
  auto found = dialog.plugin_menus.find(path);
  if (found == dialog.plugin_menus.end()) return;
  const HMENU menu = found->second;
  // The map does not say where a popup hangs, so the known menus are all searched. Positions are
  // walked downwards because RemoveMenu moves later items up, which would make an upward walk skip
  // one.
  for (const auto& [other_path, holder] : dialog.plugin_menus) {
    for (int position = GetMenuItemCount(holder) - 1; position >= 0; --position)
      if (GetSubMenu(holder, position) == menu) RemoveMenu(holder, static_cast<UINT>(position), MF_BYPOSITION);
  }
  dialog.plugin_menus.erase(path);
}

void add_bottom_dock(CORXDialog& dialog, const std::string& owner, HWND window, int height_in_dialog_units) {
  // MapDialogRect scales vertical values by the dialog's font, so the height is put in the
  // vertical fields and read back from top in pixels. Registering the same window again replaces
  // its entry.
  RECT height{0, height_in_dialog_units, 0, height_in_dialog_units};
  MapDialogRect(dialog.window, &height);
  dialog.bottom_docks[window] = plugin_dock{owner, height.top};
}

void CORXDialog::layout_bottom_dock() {
  if (!controls.dock_area || !window) return;
  RECT area{};
  GetWindowRect(controls.dock_area, &area);
  // Two points make the whole rectangle, turned from screen to client coordinates, which the
  // plugins and SetWindowPos below need.
  MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&area), 2);
  // A dock whose window went without its notice takes no place.
  for (auto it = bottom_docks.begin(); it != bottom_docks.end();)
    it = IsWindow(it->first) ? std::next(it) : bottom_docks.erase(it);
  // The set gives each owner once, in name order, and is walked backwards, so the docks of "zeta"
  // stand above those of "alpha" whatever order they were registered in.
  std::set<std::string> owners;
  for (const auto& [dock, entry] : bottom_docks) owners.insert(entry.owner);
  int h = 0;
  for (auto owner = owners.rbegin(); owner != owners.rend(); ++owner) {
    vora::object<orx::plugins::plugin> pin = session_plugin(*this, *owner);
    // The docks of an owner that is not loaded or not started are hidden and add no height.
    const bool shown = !pin.empty() && pin->started();
    for (const auto& [dock, entry] : bottom_docks) {
      if (entry.owner != *owner) continue;
      if (!shown) {
        ShowWindow(dock, SW_HIDE);
        continue;
      }
      // The packet carries height, width, top, left, the dock and its parent. With area.top at 100
      // and docks of 40 and 60, the first gets top 102 and h becomes 45; the second gets 147 and h
      // becomes 110.
      orx::plugins::call_packet(pin->table(), orx::plugins::host_packet(
                                                  "bottom-dock", int32_t{entry.height}, int32_t{area.right - area.left},
                                                  int32_t{area.top + h + 2}, int32_t{area.left}, handle_number(dock),
                                                  handle_number(window)));
      h += entry.height + 5;
    }
  }
  // The area is resized only when its height really changes, which keeps layout_changed from being
  // raised for nothing. With no dock shown h is 0 and the area closes up.
  if (area.top + h != area.bottom) {
    SetWindowPos(controls.dock_area, nullptr, area.left, area.top, area.right - area.left, h,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
    layout_changed = 1;
  }
}

void CORXDialog::disable_plugin_button(const std::string& plugin_name) {
  auto button = plugin_buttons.find(plugin_name);
  if (button == plugin_buttons.end()) return;
  log_gui_string("disable btn " + plugin_name);
  SendMessageA(button->second, BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(texture_bitmap(texture_disabled)));
  skin_button::set_tip(button->second, "PLUGIN_DISABLED");
}

void CORXDialog::notify_window_status(const std::string& status) {
  broadcast_to_loaded_plugins(orx::plugins::host_packet("window-status", status));
}

void CORXDialog::notify_video_dock(int32_t value) {
  // The plugin host may be absent; then this call and the three below do nothing.
  if (plugins) plugins->broadcast_to_loaded_plugins(orx::plugins::host_packet("current-video-dock", value), true);
}

void CORXDialog::on_plugin_message(const std::string& command) {
  if (plugins) plugins->negotiation().on_plugin_message(command);
}

void CORXDialog::send_gui_status(const std::string& plugin_name) {
  if (plugins) plugins->negotiation().send_gui_status(plugin_name);
}

void CORXDialog::send_command_event(const std::string& plugin_name, const std::string& event_text) {
  if (plugins) plugins->negotiation().send_command_event(plugin_name, event_text);
}

int run_plugin_gui_command(CORXDialog& dialog, const std::string& caller, const std::string& word,
                           std::string& arguments) {
  // The result is the first id for "allocate-command", the item's id or -1 for "append-menu", 1 or
  // 0 for "skin-set-xform", and 0 for the other words, unknown ones and commands ended by a bad
  // argument. The order of the pops is the packet format, so changing it breaks the plugins that
  // send it.
  try {
    if (word == "allocate-command") {
      int32_t n = 0;
      vora::packet_pop(arguments, n);
      return static_cast<int>(allocate_plugin_commands(dialog, caller, n));
    }
    if (word == "append-menu") {
      std::string path, text;
      vora::packet_pop(arguments, path, text);
      return add_plugin_menu_item(dialog, caller, path, text, optional_argument<uint32_t>(arguments, 0));
    }
    if (word == "update-menu-id") {
      std::string path;
      uint32_t id = 0, flags = 0;
      vora::packet_pop(arguments, path, id, flags);
      set_plugin_menu_state(dialog, flags, path, id);
    } else if (word == "update-menu-itm") {
      std::string path, text;
      uint32_t flags = 0;
      vora::packet_pop(arguments, path, text, flags);
      set_plugin_menu_item_state(dialog, path, text, flags);
    } else if (word == "remove-menu") {
      std::string path;
      vora::packet_pop(arguments, path);
      remove_plugin_menu(dialog, path);
    } else if (word == "update-gui-itm") {
      update_gui_item(dialog, arguments);
    } else if (word == "set-priority") {
      set_priority(dialog, caller, arguments);
    } else if (word == "start-dock" || word == "end-dock") {
      std::string name;
      vora::packet_pop(arguments, name);
      // Posted, not sent: the dock starts or ends from the message loop, after this command. Names
      // other than "video" are ignored.
      if (name == "video")
        PostMessageA(dialog.window, WM_COMMAND, word == "start-dock" ? video_dock_start : video_dock_end, 0);
    } else if (word == "allocate-bottom-dock") {
      int32_t window = 0, height = 0;
      vora::packet_pop(arguments, window, height);
      add_bottom_dock(dialog, caller, window_of(window), height);
      // The layout covers all docks, not just the new one, since a new dock can move those of
      // other owners.
      dialog.layout_bottom_dock();
    } else if (word == "gui-update-status") {
      int32_t mask = 0, value = 0;
      vora::packet_pop(arguments, mask, value);
      // Mask bits are cleared first, then value is added unmasked, so it can also set bits outside
      // the mask: status 6, mask 2 and value 1 give 4 | 1 = 5.
      const int bits = (dialog.status_bits & ~mask) | value;
      if (bits != dialog.status_bits) {
        dialog.status_bits = bits;
        dialog.layout_changed = 1;
      }
    } else if (word == "language-data") {
      language_data(dialog, arguments);
    } else if (word == "skin-data") {
      std::string file, folder;
      vora::packet_pop(arguments, file, folder);
      load_skin_data(folder, file, optional_argument<bool>(arguments, true));
    } else if (word == "skin-thread") {
      skin_thread(arguments);
    } else if (word == "skin-window") {
      skin_window(arguments);
    } else if (word == "skin-language") {
      int32_t window = 0;
      vora::packet_pop(arguments, window);
      // The thread's locale is set to the current language before the window's texts are applied.
      const LCID locale = MAKELCID(lang_id(current_language()), SORT_DEFAULT);
      if (GetThreadLocale() != locale) SetThreadLocale(locale);
      apply_window_texts(window_of(window));
    } else if (word == "skin-repaint") {
      int32_t window = 0;
      vora::packet_pop(arguments, window);
      skin_frame::repaint(window_of(window));
    } else if (word == "skin-enable") {
      set_skinning_enabled(optional_argument<bool>(arguments, true));
    } else if (word == "skin-static") {
      int32_t window = 0;
      vora::packet_pop(arguments, window);
      const bool opaque = optional_argument<bool>(arguments, true);
      if (rich_view* view = rich_view::attach(window_of(window), true)) view->opaque = opaque;
    } else if (word == "skin-set-xform") {
      return skin_set_xform(arguments);
    } else if (word == "skin-button") {
      skin_button_command(arguments);
    } else if (word == "skin-button-image") {
      int32_t button = 0, texture = 0;
      vora::packet_pop(arguments, button, texture);
      const int32_t frame = optional_argument<int32_t>(arguments, 0);
      std::string tip;
      // The tip is required and follows the frame, so a packet must carry the frame for the tip to
      // be read. Everything is unpacked before the button is touched; a missing tip therefore
      // leaves the image unchanged too.
      vora::packet_pop(arguments, tip);
      skin_button::set_image(window_of(button), texture, frame);
      skin_button::set_tip(window_of(button), tip);
    } else if (word == "skin-button-tip") {
      int32_t button = 0;
      std::string tip;
      vora::packet_pop(arguments, button, tip);
      skin_button::set_tip(window_of(button), tip);
    } else if (word == "rgn-window") {
      int32_t window = 0, texture = 0;
      vora::packet_pop(arguments, window, texture);
      skin_texture cells;
      const int32_t frame = optional_argument<int32_t>(arguments, 0);
      if (!get_skin_texture(texture, cells)) return 0;
      // Set without redraw.
      HRGN region = texture_cell_region(texture, frame, cells.frame_width, cells.frame_height);
      // After a successful SetWindowRgn the system owns the region and it must not be deleted;
      // only a refused one is still ours to free.
      if (region && !SetWindowRgn(window_of(window), region, FALSE)) DeleteObject(region);
    } else if (word == "plugin-active") {
      plugin_active(dialog, caller, arguments);
    }
  } catch (...) {
    // A missing or malformed argument ends the command.
  }
  return 0;
}

// Menus: items, submenus, states, the system menu; TrackPopupMenu's loop
// is in menu_tracking.cpp.
#include "platform/user/menu_internal.h"
#include "platform/user/menu_tracking.h"
#include "platform/user/window_internal.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace orx::platform::user {

// Returns the one lock over the items of every menu. find_item, holds and makes_a_loop walk those
// items without locking, so their callers take it first. destroy_menu and calls such as
// EnableMenuItem take it themselves, and since it is not recursive they must not be called with it
// held.
std::mutex& menu_mutex() {
  static std::mutex m;
  return m;
}

// The shared_ptr keeps the object alive while a caller works on it, even if another thread removes
// the handle meanwhile. Callers test for null before they touch the items.
std::shared_ptr<menu_object> menu_of(HMENU menu) { return object_of<menu_object>(menu); }

namespace {

// The item a position or command names; searches submenus by command.
menu_item* find_item(menu_object& m, UINT position, UINT flags, menu_object** owner = nullptr, size_t* index = nullptr) {
  if (flags & MF_BYPOSITION) {
    // A position counts this menu's own items and never descends: with 3 items, 0 to 2 are valid
    // and 3 gives null. On null, owner and index keep the values the caller gave them.
    if (position >= m.items.size()) return nullptr;
    if (owner) *owner = &m;
    if (index) *index = position;
    return &m.items[position];
  }
  for (size_t i = 0; i < m.items.size(); ++i) {
    auto& item = m.items[i];
    // Popup items and separators never match by command; they can be reached only by position. The
    // search is depth first and the first match wins, so an id inside the submenu of item 0 is
    // found before the same id at item 1.
    if (!(item.flags & MF_POPUP) && !(item.flags & MF_SEPARATOR) && item.id == position) {
      if (owner) *owner = &m;
      if (index) *index = i;
      return &item;
    }
    if (item.flags & MF_POPUP)
      if (auto sub = menu_of(item.submenu))
        if (auto* found = find_item(*sub, position, flags, owner, index)) return found;
  }
  return nullptr;
}

// Builds an item from the packed arguments of the append, insert and modify calls. The mask keeps
// kind and state bits and drops the rest, such as MF_BYPOSITION, which only tells find_item how to
// search.
menu_item make_item(UINT flags, UINT_PTR id, const void* text, bool unicode) {
  menu_item item;
  item.flags = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_POPUP | MF_SEPARATOR | MF_BITMAP | MF_OWNERDRAW |
                        MF_MENUBREAK | MF_MENUBARBREAK | MF_DEFAULT | MF_RIGHTJUSTIFY | MF_HILITE);
  // For a popup the id argument carries the submenu's handle, so item.id stays 0.
  if (flags & MF_POPUP) item.submenu = reinterpret_cast<HMENU>(id);
  else item.id = id;
  // With a bitmap or owner-drawn item the text argument is not a string, so it must not be read as
  // one.
  if (!(flags & (MF_SEPARATOR | MF_BITMAP | MF_OWNERDRAW)) && text)
    item.text = unicode ? std::u16string(static_cast<const char16_t*>(text)) : widen(static_cast<const char*>(text));
  // A plain item without text becomes a separator; a popup without text stays a popup with an
  // empty label.
  if (!(flags & (MF_BITMAP | MF_OWNERDRAW)) && text == nullptr && !(flags & MF_POPUP)) item.flags |= MF_SEPARATOR;
  return item;
}

// Whether `target` is `from` or one of its submenus, at any depth. Menus
// never hold themselves (insert and modify refuse that), so this ends.
bool holds(const menu_object& from, const menu_object* target) {
  if (&from == target) return true;
  for (auto& item : from.items)
    if (item.flags & MF_POPUP)
      if (auto sub = menu_of(item.submenu); sub && holds(*sub, target)) return true;
  return false;
}

// A popup item put into `owner` must not lead back to it: walking the menu
// (lookups, tracking, destruction) would never end.
bool makes_a_loop(const menu_item& item, const menu_object* owner) {
  if (!(item.flags & MF_POPUP)) return false;
  auto sub = menu_of(item.submenu);
  return sub && holds(*sub, owner);
}

// Shared by the append and insert calls. It finds the owner and index under the lock, checks for a
// loop and then inserts, all in one locked stretch, so no other thread can change the menus
// between the check and the insertion.
BOOL insert(HMENU menu, UINT position, UINT flags, UINT_PTR id, const void* text, bool unicode, bool append) {
  auto m = menu_of(menu);
  if (m == nullptr || ((flags & MF_POPUP) && menu_of(reinterpret_cast<HMENU>(id)) == nullptr)) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  std::lock_guard lock(menu_mutex());
  menu_item item = make_item(flags, id, text, unicode);
  menu_object* owner = m.get();
  // The default is the end of the named menu, which serves appending and position 0xFFFFFFFF
  // alike.
  size_t index = m->items.size();
  if (!append && position != 0xFFFFFFFFu) {
    // By command, the match may lie in a submenu, and the new item then goes in front of it there:
    // if the id is the third item of a submenu, owner becomes that submenu and index 2. By
    // position, a value past the end appends to the named menu, while an unknown command is an
    // error.
    if (!find_item(*m, position, flags, &owner, &index)) {
      if (!(flags & MF_BYPOSITION)) {
        SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
        return FALSE;
      }
      owner = m.get();
      index = m->items.size();
    }
  }
  if (makes_a_loop(item, owner)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  owner->items.insert(owner->items.begin() + static_cast<ptrdiff_t>(index), std::move(item));
  return TRUE;
}

// Destroys a menu and, through recursion, its submenus. A handle that no longer names a menu is
// skipped, so a submenu listed twice does no harm.
void destroy_menu(HMENU menu) {
  auto m = menu_of(menu);
  if (m == nullptr) return;
  std::vector<HMENU> subs;
  {
    // The submenu handles are copied out and the lock released before the recursion, because each
    // nested call takes the same lock.
    std::lock_guard lock(menu_mutex());
    for (auto& item : m->items)
      if (item.flags & MF_POPUP) subs.push_back(item.submenu);
    m->items.clear();
  }
  for (HMENU sub : subs) destroy_menu(sub);
  handle_table::instance().remove(handle_number(menu));
}

BOOL remove_item(HMENU menu, UINT position, UINT flags, bool destroy_submenu) {
  auto m = menu_of(menu);
  if (m == nullptr) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  HMENU sub = nullptr;
  {
    std::lock_guard lock(menu_mutex());
    menu_object* owner = nullptr;
    size_t index = 0;
    if (!find_item(*m, position, flags, &owner, &index)) {
      SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
      return FALSE;
    }
    // The handle has to be read before erase destroys the item. destroy_menu runs later, once the
    // lock is released.
    if (owner->items[index].flags & MF_POPUP) sub = owner->items[index].submenu;
    owner->items.erase(owner->items.begin() + static_cast<ptrdiff_t>(index));
  }
  // DeleteMenu destroys the submenu here; RemoveMenu passes false, so the submenu lives on and its
  // handle stays usable.
  if (destroy_submenu && sub) destroy_menu(sub);
  return TRUE;
}

template <class C>
int menu_string(HMENU menu, UINT id, C* out, int out_size, UINT flags) {
  auto m = menu_of(menu);
  if (m == nullptr) return 0;
  std::basic_string<C> text;
  {
    std::lock_guard lock(menu_mutex());
    auto* item = find_item(*m, id, flags);
    if (item == nullptr) return 0;
    if constexpr (sizeof(C) == 2) text = item->text;
    else text = narrow(item->text.c_str());
  }
  // Without a buffer the result is the full length, not counting the terminator, so a caller can
  // size its buffer first.
  if (out == nullptr || out_size <= 0) return static_cast<int>(text.size());
  // One place is kept for the terminator: a text of 5 characters with out_size 4 copies 3, writes
  // 0 at out[3] and returns 3.
  size_t n = std::min(text.size(), static_cast<size_t>(out_size - 1));
  std::memcpy(out, text.data(), n * sizeof(C));
  out[n] = 0;
  return static_cast<int>(n);
}

// System menus per window, made on first use.
std::mutex& system_menu_mutex() {
  static std::mutex m;
  return m;
}
// Read and changed only under system_menu_mutex, which GetSystemMenu holds.
std::vector<std::pair<HWND, HMENU>>& system_menus() {
  static std::vector<std::pair<HWND, HMENU>> list;
  return list;
}

HMENU standard_system_menu() {
  HMENU m = CreatePopupMenu();
  AppendMenuW(m, MF_STRING, SC_RESTORE, u"&Restore");
  AppendMenuW(m, MF_STRING, SC_MOVE, u"&Move");
  AppendMenuW(m, MF_STRING, SC_SIZE, u"&Size");
  AppendMenuW(m, MF_STRING, SC_MINIMIZE, u"Mi&nimize");
  AppendMenuW(m, MF_STRING, SC_MAXIMIZE, u"Ma&ximize");
  AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
  // The tab parts the label from the shortcut; paint_menu draws only what stands before it.
  AppendMenuW(m, MF_STRING, SC_CLOSE, u"&Close\tAlt+F4");
  return m;
}

// The commands the window's style and state allow, as DefWindowProc
// carries them out: the others show greyed.
void grey_system_menu(HMENU menu, HWND window) {
  auto style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
  bool minimized = IsIconic(window) != FALSE, maximized = IsZoomed(window) != FALSE;
  auto allow = [menu](UINT command, bool allowed) {
    EnableMenuItem(menu, command, MF_BYCOMMAND | (allowed ? MF_ENABLED : MF_GRAYED));
  };
  allow(SC_RESTORE, minimized || maximized);
  allow(SC_MOVE, !maximized);
  allow(SC_SIZE, (style & WS_THICKFRAME) && !minimized && !maximized);
  allow(SC_MINIMIZE, (style & WS_MINIMIZEBOX) && !minimized);
  allow(SC_MAXIMIZE, (style & WS_MAXIMIZEBOX) && !maximized);
}

}  // namespace

}  // namespace orx::platform::user

using namespace orx::platform;
using namespace orx::platform::user;

HMENU WINAPI CreateMenu() { return add_handle<HMENU>(std::make_shared<menu_object>()); }
HMENU WINAPI CreatePopupMenu() {
  auto m = std::make_shared<menu_object>();
  m->popup = true;
  return add_handle<HMENU>(m);
}
BOOL WINAPI DestroyMenu(HMENU menu) {
  // destroy_menu ignores a bad handle silently, so the error has to be reported here.
  if (menu_of(menu) == nullptr) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  destroy_menu(menu);
  return TRUE;
}
BOOL WINAPI IsMenu(HMENU menu) { return menu_of(menu) != nullptr; }

BOOL WINAPI AppendMenuA(HMENU menu, UINT flags, UINT_PTR id, LPCSTR text) {
  // The position of 0 is not used, because append is true.
  return insert(menu, 0, flags, id, text, false, true);
}
BOOL WINAPI AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text) {
  return insert(menu, 0, flags, id, text, true, true);
}
BOOL WINAPI InsertMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR id, LPCSTR text) {
  return insert(menu, position, flags, id, text, false, false);
}
BOOL WINAPI InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR id, LPCWSTR text) {
  return insert(menu, position, flags, id, text, true, false);
}

namespace {
// Replaces the whole item, not just its text: state bits absent from flags, such as MF_CHECKED,
// are cleared. The loop check runs against the menu that holds the item, which may be a submenu of
// the one named, and a refusal leaves the old item untouched.
BOOL modify(HMENU menu, UINT position, UINT flags, UINT_PTR id, const void* text, bool unicode) {
  auto m = menu_of(menu);
  if (m == nullptr) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  std::lock_guard lock(menu_mutex());
  menu_object* owner = nullptr;
  auto* item = find_item(*m, position, flags, &owner);
  if (item == nullptr) {
    SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
    return FALSE;
  }
  menu_item changed = make_item(flags, id, text, unicode);
  if (makes_a_loop(changed, owner)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *item = std::move(changed);
  return TRUE;
}
}  // namespace

BOOL WINAPI ModifyMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR id, LPCSTR text) {
  return modify(menu, position, flags, id, text, false);
}
BOOL WINAPI ModifyMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR id, LPCWSTR text) {
  return modify(menu, position, flags, id, text, true);
}
BOOL WINAPI RemoveMenu(HMENU menu, UINT position, UINT flags) { return remove_item(menu, position, flags, false); }
BOOL WINAPI DeleteMenu(HMENU menu, UINT position, UINT flags) { return remove_item(menu, position, flags, true); }

// The enable argument does two jobs: its MF_BYPOSITION bit steers find_item and its grey and
// disabled bits become the new state. The result is the old state, or -1 if the menu or item is
// not found, so 0 means the item was enabled.
BOOL WINAPI EnableMenuItem(HMENU menu, UINT id, UINT enable) {
  auto m = menu_of(menu);
  if (m == nullptr) return -1;
  std::lock_guard lock(menu_mutex());
  auto* item = find_item(*m, id, enable);
  if (item == nullptr) return -1;
  UINT old = item->flags & (MF_GRAYED | MF_DISABLED);
  item->flags = (item->flags & ~(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
  return static_cast<BOOL>(old);
}

// Works like EnableMenuItem, for the check mark: it returns the old MF_CHECKED bit, or -1 when
// nothing was found.
DWORD WINAPI CheckMenuItem(HMENU menu, UINT id, UINT check) {
  auto m = menu_of(menu);
  if (m == nullptr) return static_cast<DWORD>(-1);
  std::lock_guard lock(menu_mutex());
  auto* item = find_item(*m, id, check);
  if (item == nullptr) return static_cast<DWORD>(-1);
  DWORD old = item->flags & MF_CHECKED;
  item->flags = (item->flags & ~MF_CHECKED) | (check & MF_CHECKED);
  return old;
}

UINT WINAPI GetMenuState(HMENU menu, UINT id, UINT flags) {
  auto m = menu_of(menu);
  if (m == nullptr) return static_cast<UINT>(-1);
  std::lock_guard lock(menu_mutex());
  auto* item = find_item(*m, id, flags);
  if (item == nullptr) return static_cast<UINT>(-1);
  UINT state = item->flags & ~MF_POPUP;
  if (item->flags & MF_POPUP) {
    auto sub = menu_of(item->submenu);
    // A popup's item count goes in from bit 8 up: an enabled popup with 3 items gives 0x300 |
    // MF_POPUP, which is 0x310. A submenu handle that no longer resolves counts as 0 items.
    state |= MF_POPUP | (static_cast<UINT>(sub ? sub->items.size() : 0) << 8);
  }
  return state;
}

int WINAPI GetMenuItemCount(HMENU menu) {
  auto m = menu_of(menu);
  if (m == nullptr) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return -1;
  }
  std::lock_guard lock(menu_mutex());
  return static_cast<int>(m->items.size());
}

UINT WINAPI GetMenuItemID(HMENU menu, int position) {
  auto m = menu_of(menu);
  if (m == nullptr || position < 0) return static_cast<UINT>(-1);
  std::lock_guard lock(menu_mutex());
  if (static_cast<size_t>(position) >= m->items.size()) return static_cast<UINT>(-1);
  auto& item = m->items[static_cast<size_t>(position)];
  // A popup has no command id, so it answers -1, just as a bad position does.
  if (item.flags & MF_POPUP) return static_cast<UINT>(-1);
  return static_cast<UINT>(item.id);
}

HMENU WINAPI GetSubMenu(HMENU menu, int position) {
  auto m = menu_of(menu);
  if (m == nullptr || position < 0) return nullptr;
  std::lock_guard lock(menu_mutex());
  if (static_cast<size_t>(position) >= m->items.size()) return nullptr;
  auto& item = m->items[static_cast<size_t>(position)];
  return (item.flags & MF_POPUP) ? item.submenu : nullptr;
}

int WINAPI GetMenuStringA(HMENU menu, UINT id, LPSTR out, int out_size, UINT flags) {
  return menu_string(menu, id, out, out_size, flags);
}
int WINAPI GetMenuStringW(HMENU menu, UINT id, LPWSTR out, int out_size, UINT flags) {
  return menu_string(menu, id, out, out_size, flags);
}

HMENU WINAPI GetSystemMenu(HWND window, BOOL revert) {
  if (window_of(window) == nullptr) return nullptr;
  // Held while destroy_menu, AppendMenuW and EnableMenuItem take menu_mutex, so the order is this
  // lock first and menu_mutex second. Calling GetSystemMenu with menu_mutex held would reverse it.
  std::lock_guard lock(system_menu_mutex());
  auto& list = system_menus();
  // Windows that are gone leave their menus behind; drop those first.
  for (auto it = list.begin(); it != list.end();) {
    if (!IsWindow(it->first)) {
      destroy_menu(it->second);
      it = list.erase(it);
    } else {
      ++it;
    }
  }
  auto it = std::find_if(list.begin(), list.end(), [&](auto& e) { return e.first == window; });
  // Reverting only drops the window's menu and returns null; the next call without revert builds a
  // standard one.
  if (revert) {
    if (it != list.end()) {
      destroy_menu(it->second);
      list.erase(it);
    }
    return nullptr;
  }
  HMENU m = it != list.end() ? it->second : list.emplace_back(window, standard_system_menu()).second;
  grey_system_menu(m, window);
  return m;
}

HMENU WINAPI GetMenu(HWND) { return nullptr; }

BOOL WINAPI TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
  if (menu_of(menu) == nullptr) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  UINT chosen = track_popup_menu(menu, flags, x, y, owner);
  // Without TPM_RETURNCMD the command does not come back here: track_popup_menu posts it to the
  // owner as WM_COMMAND.
  return (flags & TPM_RETURNCMD) ? static_cast<BOOL>(chosen) : TRUE;
}

BOOL WINAPI TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, LPTPMPARAMS) {
  return TrackPopupMenu(menu, flags, x, y, 0, owner, nullptr);
}

BOOL WINAPI EndMenu() { return menu_tracking::cancel(); }

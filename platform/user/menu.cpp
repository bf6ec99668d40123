// Menus: items, submenus, states, the system menu, and TrackPopupMenu as a
// modal loop on the caller's thread that takes mouse and keyboard.
#include "platform/user/menu_tracking.h"

#include "platform/user/window_internal.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace orx::platform::user {

namespace {

struct menu_item {
  UINT flags = 0;  // MF_ state and kind bits
  UINT_PTR id = 0;
  HMENU submenu = nullptr;
  std::u16string text;
};

class menu_object : public kernel_object {
 public:
  bool popup = false;
  std::vector<menu_item> items;
};

std::mutex& menu_mutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<menu_object> menu_of(HMENU menu) { return object_of<menu_object>(menu); }

// The item a position or command names; searches submenus by command.
menu_item* find_item(menu_object& m, UINT position, UINT flags, menu_object** owner = nullptr, size_t* index = nullptr) {
  if (flags & MF_BYPOSITION) {
    if (position >= m.items.size()) return nullptr;
    if (owner) *owner = &m;
    if (index) *index = position;
    return &m.items[position];
  }
  for (size_t i = 0; i < m.items.size(); ++i) {
    auto& item = m.items[i];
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

menu_item make_item(UINT flags, UINT_PTR id, const void* text, bool unicode) {
  menu_item item;
  item.flags = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_POPUP | MF_SEPARATOR | MF_BITMAP | MF_OWNERDRAW |
                        MF_MENUBREAK | MF_MENUBARBREAK | MF_DEFAULT | MF_RIGHTJUSTIFY);
  if (flags & MF_POPUP) item.submenu = reinterpret_cast<HMENU>(id);
  else item.id = id;
  if (!(flags & (MF_SEPARATOR | MF_BITMAP | MF_OWNERDRAW)) && text)
    item.text = unicode ? std::u16string(static_cast<const char16_t*>(text)) : widen(static_cast<const char*>(text));
  if (!(flags & (MF_BITMAP | MF_OWNERDRAW)) && text == nullptr && !(flags & MF_POPUP)) item.flags |= MF_SEPARATOR;
  return item;
}

BOOL insert(HMENU menu, UINT position, UINT flags, UINT_PTR id, const void* text, bool unicode, bool append) {
  auto m = menu_of(menu);
  if (m == nullptr || ((flags & MF_POPUP) && menu_of(reinterpret_cast<HMENU>(id)) == nullptr)) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  std::lock_guard lock(menu_mutex());
  menu_item item = make_item(flags, id, text, unicode);
  if (append) {
    m->items.push_back(std::move(item));
    return TRUE;
  }
  menu_object* owner = m.get();
  size_t index = m->items.size();
  if (position != 0xFFFFFFFFu) {
    if (!find_item(*m, position, flags, &owner, &index)) {
      if (!(flags & MF_BYPOSITION)) {
        SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
        return FALSE;
      }
      owner = m.get();
      index = m->items.size();
    }
  }
  owner->items.insert(owner->items.begin() + static_cast<ptrdiff_t>(index), std::move(item));
  return TRUE;
}

void destroy_menu(HMENU menu) {
  auto m = menu_of(menu);
  if (m == nullptr) return;
  std::vector<HMENU> subs;
  {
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
    if (owner->items[index].flags & MF_POPUP) sub = owner->items[index].submenu;
    owner->items.erase(owner->items.begin() + static_cast<ptrdiff_t>(index));
  }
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
  if (out == nullptr || out_size <= 0) return static_cast<int>(text.size());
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
  AppendMenuW(m, MF_STRING, SC_CLOSE, u"&Close\tAlt+F4");
  return m;
}

// The tracked menu: one at a time per process, as a person has one mouse.
struct tracking_state {
  std::mutex mutex;
  HMENU menu = nullptr;
  DWORD thread = 0;
  HWND window = nullptr;
  int outcome = 0;  // 0 running, 1 chosen, -1 cancelled
  UINT chosen = 0;
};

tracking_state& tracking() {
  static tracking_state state;
  return state;
}

constexpr int item_height = 20;
constexpr int separator_height = 8;
constexpr int menu_width = 180;

LRESULT CALLBACK menu_window_proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(w, &ps);
    HMENU menu;
    {
      std::lock_guard lock(tracking().mutex);
      menu = tracking().menu;
    }
    if (dc) {
      RECT r;
      GetClientRect(w, &r);
      FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
      FrameRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
      SetBkMode(dc, TRANSPARENT);
      int y = 1;
      auto mo = menu_of(menu);
      std::vector<menu_item> items;
      if (mo) {
        std::lock_guard lock(menu_mutex());
        items = mo->items;
      }
      for (auto& item : items) {
        if (item.flags & MF_SEPARATOR) {
          RECT line{4, y + separator_height / 2, menu_width - 4, y + separator_height / 2 + 1};
          FillRect(dc, &line, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
          y += separator_height;
          continue;
        }
        SetTextColor(dc, (item.flags & MF_GRAYED) ? RGB(128, 128, 128) : RGB(0, 0, 0));
        RECT text{20, y, menu_width - 4, y + item_height};
        std::u16string label = item.text.substr(0, item.text.find(u'\t'));
        DrawTextW(dc, label.c_str(), static_cast<int>(label.size()), &text, DT_SINGLELINE | DT_VCENTER);
        if (item.flags & MF_CHECKED) {
          RECT mark{6, y + 6, 14, y + 14};
          FillRect(dc, &mark, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        }
        y += item_height;
      }
    }
    EndPaint(w, &ps);
    return 0;
  }
  if (m == WM_MOUSEACTIVATE) return MA_NOACTIVATE;
  return DefWindowProcW(w, m, wp, lp);
}

HWND make_menu_window(const menu_object& menu, int x, int y, UINT flags) {
  static const bool registered = [] {
    WNDCLASSW wc{};
    wc.style = CS_SAVEBITS;
    wc.lpfnWndProc = menu_window_proc;
    wc.lpszClassName = u"#32768";
    return RegisterClassW(&wc) != 0;
  }();
  (void)registered;
  int height = 2;
  for (auto& item : menu.items) height += (item.flags & MF_SEPARATOR) ? separator_height : item_height;
  if (flags & TPM_RIGHTALIGN) x -= menu_width;
  else if (flags & TPM_CENTERALIGN) x -= menu_width / 2;
  if (flags & TPM_BOTTOMALIGN) y -= height;
  else if (flags & TPM_VCENTERALIGN) y -= height / 2;
  SIZE screen{GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  x = std::clamp(x, 0, std::max(0, static_cast<int>(screen.cx) - menu_width));
  y = std::clamp(y, 0, std::max(0, static_cast<int>(screen.cy) - height));
  return CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, u"#32768", u"", WS_POPUP | WS_BORDER, x, y, menu_width,
                         height, nullptr, nullptr, nullptr, nullptr);
}

// The item under a point of the menu window's client area.
int item_at(const menu_object& menu, POINT client) {
  int y = 1;
  for (size_t i = 0; i < menu.items.size(); ++i) {
    int h = (menu.items[i].flags & MF_SEPARATOR) ? separator_height : item_height;
    if (client.y >= y && client.y < y + h && client.x >= 0 && client.x < menu_width) return static_cast<int>(i);
    y += h;
  }
  return -1;
}

bool selectable(const menu_item& item) { return !(item.flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED | MF_POPUP)); }

// The modal loop; the chosen command or 0.
UINT track(HMENU menu, UINT flags, int x, int y, HWND owner) {
  auto m = menu_of(menu);
  if (m == nullptr) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return 0;
  }
  {
    std::lock_guard lock(tracking().mutex);
    if (tracking().menu != nullptr) {
      SetLastError(ERROR_POPUP_ALREADY_ACTIVE);
      return 0;
    }
    tracking().menu = menu;
    tracking().thread = GetCurrentThreadId();
    tracking().outcome = 0;
    tracking().chosen = 0;
  }
  bool notify = !(flags & TPM_NONOTIFY) && owner != nullptr;
  if (notify) {
    SendMessageW(owner, WM_ENTERMENULOOP, TRUE, 0);
    SendMessageW(owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), 0);
  }
  menu_object snapshot;
  {
    std::lock_guard lock(menu_mutex());
    snapshot.items = m->items;
  }
  HWND window = make_menu_window(snapshot, x, y, flags);
  {
    std::lock_guard lock(tracking().mutex);
    tracking().window = window;
  }
  ShowWindow(window, SW_SHOWNA);
  UpdateWindow(window);
  HWND previous_capture = GetCapture();
  SetCapture(window);
  int highlighted = -1;
  bool quit = false;
  int quit_code = 0;
  auto done = [] {
    std::lock_guard lock(tracking().mutex);
    return tracking().outcome != 0;
  };
  auto finish = [](int outcome, UINT chosen) {
    std::lock_guard lock(tracking().mutex);
    if (tracking().outcome == 0) {
      tracking().outcome = outcome;
      tracking().chosen = chosen;
    }
  };
  MSG msg;
  while (!done()) {
    if (!GetMessageW(&msg, nullptr, 0, 0)) {
      quit = true;
      quit_code = static_cast<int>(msg.wParam);
      finish(-1, 0);
      break;
    }
    if (msg.hwnd == window && (msg.message == WM_LBUTTONUP || msg.message == WM_RBUTTONUP)) {
      POINT p{GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam)};
      int i = item_at(snapshot, p);
      if (i >= 0 && selectable(snapshot.items[static_cast<size_t>(i)]))
        finish(1, static_cast<UINT>(snapshot.items[static_cast<size_t>(i)].id));
      else if (i < 0)
        finish(-1, 0);
      continue;
    }
    if (msg.hwnd == window && (msg.message == WM_LBUTTONDOWN || msg.message == WM_RBUTTONDOWN)) {
      POINT p{GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam)};
      if (item_at(snapshot, p) < 0) finish(-1, 0);  // a click elsewhere ends the menu
      continue;
    }
    if (msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN) {
      int count = static_cast<int>(snapshot.items.size());
      auto step = [&](int direction) {
        for (int n = 0; n < count; ++n) {
          highlighted = (highlighted + direction + count) % count;
          if (selectable(snapshot.items[static_cast<size_t>(highlighted)])) return;
        }
        highlighted = -1;
      };
      switch (msg.wParam) {
        case VK_DOWN: if (count) step(1); break;
        case VK_UP: if (count) step(-1); break;
        case VK_RETURN:
          if (highlighted >= 0) finish(1, static_cast<UINT>(snapshot.items[static_cast<size_t>(highlighted)].id));
          break;
        case VK_ESCAPE:
        case VK_MENU:
        case VK_F10: finish(-1, 0); break;
        default: break;
      }
      continue;
    }
    if (msg.message == WM_KEYUP || msg.message == WM_SYSKEYUP || msg.message == WM_CHAR || msg.message == WM_SYSCHAR)
      continue;
    DispatchMessageW(&msg);
  }
  if (GetCapture() == window) ReleaseCapture();
  if (previous_capture && IsWindow(previous_capture)) SetCapture(previous_capture);
  DestroyWindow(window);
  UINT chosen;
  {
    std::lock_guard lock(tracking().mutex);
    chosen = tracking().outcome == 1 ? tracking().chosen : 0;
    tracking().menu = nullptr;
    tracking().window = nullptr;
    tracking().thread = 0;
  }
  if (notify) {
    SendMessageW(owner, WM_UNINITMENUPOPUP, reinterpret_cast<WPARAM>(menu), 0);
    SendMessageW(owner, WM_EXITMENULOOP, TRUE, 0);
  }
  if (quit) PostQuitMessage(quit_code);  // the outer loop sees WM_QUIT too
  if (chosen && !(flags & TPM_RETURNCMD) && owner) PostMessageW(owner, WM_COMMAND, chosen, 0);
  return chosen;
}

void wake_tracking_thread() {
  DWORD thread;
  HWND window;
  {
    std::lock_guard lock(tracking().mutex);
    thread = tracking().thread;
    window = tracking().window;
  }
  if (window) PostMessageW(window, WM_NULL, 0, 0);
  else if (thread) wake_thread(thread);
}

}  // namespace

namespace menu_tracking {

std::optional<std::vector<shown_item>> current_items() {
  HMENU menu;
  {
    std::lock_guard lock(tracking().mutex);
    menu = tracking().menu;
  }
  auto m = menu_of(menu);
  if (m == nullptr) return std::nullopt;
  std::vector<shown_item> out;
  std::lock_guard lock(menu_mutex());
  for (auto& item : m->items)
    out.push_back(shown_item{static_cast<UINT>(item.id), item.text, (item.flags & MF_SEPARATOR) != 0,
                             (item.flags & (MF_GRAYED | MF_DISABLED)) != 0, (item.flags & MF_CHECKED) != 0,
                             (item.flags & MF_POPUP) != 0});
  return out;
}

bool choose(UINT id) {
  {
    std::lock_guard lock(tracking().mutex);
    auto m = menu_of(tracking().menu);
    if (m == nullptr || tracking().outcome != 0) return false;
    std::lock_guard items_lock(menu_mutex());
    auto it = std::find_if(m->items.begin(), m->items.end(), [&](const menu_item& item) {
      return selectable(item) && item.id == id;
    });
    if (it == m->items.end()) return false;
    tracking().outcome = 1;
    tracking().chosen = id;
  }
  wake_tracking_thread();
  return true;
}

bool cancel() {
  {
    std::lock_guard lock(tracking().mutex);
    if (tracking().menu == nullptr || tracking().outcome != 0) return false;
    tracking().outcome = -1;
  }
  wake_tracking_thread();
  return true;
}

}  // namespace menu_tracking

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
  if (menu_of(menu) == nullptr) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  destroy_menu(menu);
  return TRUE;
}
BOOL WINAPI IsMenu(HMENU menu) { return menu_of(menu) != nullptr; }

BOOL WINAPI AppendMenuA(HMENU menu, UINT flags, UINT_PTR id, LPCSTR text) {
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
BOOL modify(HMENU menu, UINT position, UINT flags, UINT_PTR id, const void* text, bool unicode) {
  auto m = menu_of(menu);
  if (m == nullptr) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  std::lock_guard lock(menu_mutex());
  auto* item = find_item(*m, position, flags);
  if (item == nullptr) {
    SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
    return FALSE;
  }
  *item = make_item(flags, id, text, unicode);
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
  if (revert) {
    if (it != list.end()) {
      destroy_menu(it->second);
      list.erase(it);
    }
    return nullptr;
  }
  if (it != list.end()) return it->second;
  HMENU m = standard_system_menu();
  list.emplace_back(window, m);
  return m;
}

BOOL WINAPI TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
  if (menu_of(menu) == nullptr) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  UINT chosen = track(menu, flags, x, y, owner);
  return (flags & TPM_RETURNCMD) ? static_cast<BOOL>(chosen) : TRUE;
}

BOOL WINAPI TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, LPTPMPARAMS) {
  return TrackPopupMenu(menu, flags, x, y, 0, owner, nullptr);
}

BOOL WINAPI EndMenu() { return menu_tracking::cancel(); }

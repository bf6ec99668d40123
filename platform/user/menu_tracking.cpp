// TrackPopupMenu: a modal loop on the caller's thread over a cascade of
// menu windows (the popup and the submenus opened from it) that takes mouse
// and keyboard; and what the automation interface sees of it.
#include "platform/user/menu_tracking.h"

#include "platform/user/dialog_navigation.h"
#include "platform/user/menu_internal.h"
#include "platform/user/window_internal.h"

#include <algorithm>

namespace orx::platform::user {

namespace {

// The tracked menu: one at a time per process, as a person has one mouse.
struct tracking_state {
  // Guards the fields below, which the tracking thread shares with whatever thread calls choose,
  // cancel or current_items. It is released before messages are sent or posted, since an owner may
  // answer one by calling EndMenu, which takes it again.
  std::mutex mutex;
  // Null means no menu is tracked; track_popup_menu uses this to refuse a second one.
  HMENU menu = nullptr;  // the root of the cascade
  // Lets wake_tracking_thread reach the loop's thread while window is still null.
  DWORD thread = 0;
  HWND window = nullptr;  // the root's window
  int outcome = 0;        // 0 running, 1 chosen, -1 cancelled
  // Has a meaning only when outcome is 1.
  UINT chosen = 0;
};

tracking_state& tracking() {
  static tracking_state state;
  return state;
}

// item_top, item_at, paint_menu and make_menu_window all build on these sizes, so what is drawn
// and what the mouse hits stay in step.
constexpr int item_height = 20;
constexpr int separator_height = 8;
constexpr int menu_width = 180;

// A menu window's extra bytes: its menu and its highlighted item.
constexpr int extra_menu = 0;
// The second LONG_PTR slot, at byte 8 in a 64-bit build; cbWndExtra in make_menu_window reserves
// both.
constexpr int extra_highlight = static_cast<int>(sizeof(LONG_PTR));

// Returns a copy, so callers can paint, recurse or send messages without holding menu_mutex. A
// handle that is no longer a menu gives an empty list.
std::vector<menu_item> items_of(HMENU menu) {
  auto m = menu_of(menu);
  if (m == nullptr) return {};
  std::lock_guard lock(menu_mutex());
  return m->items;
}

bool enabled(const menu_item& item) { return !(item.flags & (MF_GRAYED | MF_DISABLED)); }
// What the keyboard moves to: anything but separators and grayed items.
bool navigable(const menu_item& item) { return !(item.flags & MF_SEPARATOR) && enabled(item); }
// What ends the menu with a command.
bool selectable(const menu_item& item) { return navigable(item) && !(item.flags & MF_POPUP); }
bool opens_submenu(const menu_item& item) {
  return navigable(item) && (item.flags & MF_POPUP) && menu_of(item.submenu) != nullptr;
}

int height_of(const menu_item& item) { return (item.flags & MF_SEPARATOR) ? separator_height : item_height; }

// The top of an item in its window's client area.
int item_top(const std::vector<menu_item>& items, int index) {
  // Starts at 1 to clear the frame line. With an item, a separator and another item, the top of
  // index 2 is 1 + 20 + 8 = 29.
  int y = 1;
  for (int i = 0; i < index; ++i) y += height_of(items[static_cast<size_t>(i)]);
  return y;
}

// The item under a point of a menu window's client area, or -1.
int item_at(const std::vector<menu_item>& items, POINT client) {
  if (client.x < 0 || client.x >= menu_width) return -1;
  int y = 1;
  for (size_t i = 0; i < items.size(); ++i) {
    int h = height_of(items[i]);
    // The bottom edge belongs to the next item: with two plain items, y 20 is still item 0 and y
    // 21 is item 1. The frame row at y 0 matches nothing.
    if (client.y >= y && client.y < y + h) return static_cast<int>(i);
    y += h;
  }
  return -1;
}

// Draws from the window's extra bytes, not from the cascade: highlight writes the lit index there
// before it asks for a repaint.
void paint_menu(HWND w) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(w, &ps);
  if (dc) {
    auto items = items_of(reinterpret_cast<HMENU>(GetWindowLongPtrW(w, extra_menu)));
    int highlighted = static_cast<int>(GetWindowLongPtrW(w, extra_highlight));
    RECT r;
    GetClientRect(w, &r);
    FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    FrameRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    SetBkMode(dc, TRANSPARENT);
    HBRUSH highlight = CreateSolidBrush(RGB(0, 84, 166));
    int y = 1;
    for (size_t i = 0; i < items.size(); ++i) {
      const menu_item& item = items[i];
      if (item.flags & MF_SEPARATOR) {
        // A line one pixel high, 4 pixels into the separator's 8.
        RECT line{4, y + separator_height / 2, menu_width - 4, y + separator_height / 2 + 1};
        FillRect(dc, &line, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
        y += separator_height;
        continue;
      }
      bool lit = static_cast<int>(i) == highlighted;
      if (lit) {
        RECT band{1, y, menu_width - 1, y + item_height};
        FillRect(dc, &band, highlight);
      }
      // Grey wins over the highlight, so a disabled item never turns white.
      COLORREF ink = !enabled(item) ? RGB(128, 128, 128) : lit ? RGB(255, 255, 255) : RGB(0, 0, 0);
      SetTextColor(dc, ink);
      RECT text{20, y, menu_width - 16, y + item_height};
      // Cuts the label at the tab, so "&Close\tAlt+F4" draws as "&Close". Without a tab, find
      // returns npos and substr keeps the whole text.
      std::u16string label = item.text.substr(0, item.text.find(u'\t'));
      DrawTextW(dc, label.c_str(), static_cast<int>(label.size()), &text, DT_SINGLELINE | DT_VCENTER);
      HBRUSH mark_brush = CreateSolidBrush(ink);
      if (item.flags & MF_CHECKED) {
        RECT mark{6, y + 6, 14, y + 14};
        FillRect(dc, &mark, mark_brush);
      }
      if (item.flags & MF_POPUP) {
        // The arrow that says a submenu opens here.
        for (int k = 0; k < 4; ++k) {
          // Four columns one pixel wide, shrinking from 8 pixels to 6, 4 and 2, form a triangle
          // pointing right.
          RECT column{menu_width - 12 + k, y + 6 + k, menu_width - 11 + k, y + 14 - k};
          FillRect(dc, &column, mark_brush);
        }
      }
      DeleteObject(mark_brush);
      y += item_height;
    }
    DeleteObject(highlight);
  }
  // EndPaint has to follow BeginPaint even when no dc came back, hence its place outside the if.
  EndPaint(w, &ps);
}

LRESULT CALLBACK menu_window_proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_PAINT) {
    paint_menu(w);
    return 0;
  }
  // A click must not activate the menu window, so the window that was active stays so.
  if (m == WM_MOUSEACTIVATE) return MA_NOACTIVATE;
  return DefWindowProcW(w, m, wp, lp);
}

HWND make_menu_window(HMENU menu, const std::vector<menu_item>& items, int x, int y, UINT flags) {
  // A static initialiser registers the class once per process, on the first menu opened.
  static const bool registered = [] {
    WNDCLASSW wc{};
    wc.style = CS_SAVEBITS;
    wc.lpfnWndProc = menu_window_proc;
    wc.cbWndExtra = 2 * static_cast<int>(sizeof(LONG_PTR));
    wc.lpszClassName = u"#32768";
    return RegisterClassW(&wc) != 0;
  }();
  (void)registered;
  // Two pixels for the frame lines plus the items: an item, a separator and an item make 2 + 20 +
  // 8 + 20 = 50.
  int height = 2;
  for (auto& item : items) height += height_of(item);
  // The point given is the menu's left edge unless a flag says otherwise: x 300 becomes 120 when
  // right aligned and 210 when centred.
  if (flags & TPM_RIGHTALIGN) x -= menu_width;
  else if (flags & TPM_CENTERALIGN) x -= menu_width / 2;
  if (flags & TPM_BOTTOMALIGN) y -= height;
  else if (flags & TPM_VCENTERALIGN) y -= height / 2;
  SIZE screen{GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  // The inner max keeps the upper bound from falling below 0, which std::clamp does not allow. A
  // menu taller than the screen therefore starts at y 0.
  x = std::clamp(x, 0, std::max(0, static_cast<int>(screen.cx) - menu_width));
  y = std::clamp(y, 0, std::max(0, static_cast<int>(screen.cy) - height));
  HWND window = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, u"#32768", u"", WS_POPUP | WS_BORDER, x, y,
                                menu_width, height, nullptr, nullptr, nullptr, nullptr);
  if (window) {
    // Both slots are set before the window is shown, because painting reads them. Extra bytes
    // start as zero, which would light the first item, so the highlight is set to -1 for none.
    SetWindowLongPtrW(window, extra_menu, reinterpret_cast<LONG_PTR>(menu));
    SetWindowLongPtrW(window, extra_highlight, -1);
    // Shows the window without activating it, so the focus stays where it was.
    ShowWindow(window, SW_SHOWNA);
    UpdateWindow(window);
  }
  return window;
}

// The open menus, the root first; the keyboard works on the deepest.
class cascade {
 public:
  cascade(HWND owner, bool notify) : owner_(owner), notify_(notify) {}
  // Closes every level, deepest first, and sends the owner its WM_UNINITMENUPOPUP messages, so no
  // lock the owner might need may be held when a cascade ends.
  ~cascade() { close_below(0); }
  cascade(const cascade&) = delete;
  cascade& operator=(const cascade&) = delete;

  bool open_root(HMENU menu, int x, int y, UINT flags) {
    // Sent before the items are copied, so that changes the owner makes in answer, such as greying
    // an item, are in the copy.
    if (notify_) SendMessageW(owner_, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), 0);
    auto items = items_of(menu);
    HWND window = make_menu_window(menu, items, x, y, flags);
    if (window == nullptr) return false;
    levels_.push_back(level{menu, std::move(items), window, -1});
    return true;
  }
  // Needs an open root. The loop runs only after open_root succeeds, and the handlers never close
  // level 0, so levels_ is not empty while input is handled.
  HWND root_window() const { return levels_.front().window; }
  size_t depth() const { return levels_.size(); }

  struct spot {
    size_t level;
    int item;  // -1: the window's frame or padding
  };
  // The menu window (deepest first) and item under a screen point.
  std::optional<spot> at(POINT screen) const {
    // Submenus overlap their parent by 2 pixels; looking at the deepest first gives the shared
    // strip to the window opened last.
    for (size_t k = levels_.size(); k-- > 0;) {
      RECT r;
      GetWindowRect(levels_[k].window, &r);
      if (!PtInRect(&r, screen)) continue;
      POINT client = screen;
      ScreenToClient(levels_[k].window, &client);
      return spot{k, item_at(levels_[k].items, client)};
    }
    return std::nullopt;
  }

  // Returns null for a level or index out of range, so a highlight of -1 can be passed unchecked.
  // The pointer leads into the level's own copy and dies when that level closes.
  const menu_item* item(size_t k, int index) const {
    if (k >= levels_.size() || index < 0 || static_cast<size_t>(index) >= levels_[k].items.size()) return nullptr;
    return &levels_[k].items[static_cast<size_t>(index)];
  }

  // The mouse rests on an item: it lights up and its submenu, if any, opens.
  void hover(size_t k, int index) {
    // Crossing the frame or padding changes nothing, so an open submenu stays open.
    if (index < 0) return;
    const menu_item* it = item(k, index);
    if (it == nullptr) return;
    // Has to be worked out before highlight changes the value it compares. Coming back from a
    // submenu to its parent item then neither closes nor reopens it.
    bool already_open = levels_.size() > k + 1 && levels_[k].highlighted == index;
    highlight(k, navigable(*it) ? index : -1);
    if (already_open) return;
    close_below(k + 1);
    if (opens_submenu(*it)) open_submenu(k, index);
  }

  // Opens the submenu of an item of level k (deeper levels close first).
  void open_submenu(size_t k, int index) {
    close_below(k + 1);
    highlight(k, index);
    const menu_item* it = item(k, index);
    if (it == nullptr || !opens_submenu(*it)) return;
    HMENU sub = it->submenu;
    if (notify_)
      SendMessageW(owner_, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(sub), MAKELPARAM(index, FALSE));
    auto items = items_of(sub);
    RECT parent;
    GetWindowRect(levels_[k].window, &parent);
    int x = parent.right - 2;
    // Flips to the left when the right side has no room. On a screen 1024 wide with a parent from
    // 800 to 980, x would be 978 and end at 1158, so it becomes 800 - 180 + 2 = 622.
    if (x + menu_width > GetSystemMetrics(SM_CXSCREEN)) x = parent.left - menu_width + 2;
    // The 1 taken off makes up for the child's own top frame, so its first item lines up with the
    // parent's item.
    int y = parent.top + item_top(levels_[k].items, index) - 1;
    HWND window = make_menu_window(sub, items, x, y, TPM_LEFTALIGN | TPM_TOPALIGN);
    if (window) levels_.push_back(level{sub, std::move(items), window, -1});
  }

  // Keeps the levels above k and closes the rest.
  void close_below(size_t k) {
    // Closes from the deepest up: k 1 leaves only the root and k 0 leaves nothing. The message
    // needs last.menu, so the pop comes after it.
    while (levels_.size() > k) {
      level& last = levels_.back();
      if (IsWindow(last.window)) DestroyWindow(last.window);
      if (notify_) SendMessageW(owner_, WM_UNINITMENUPOPUP, reinterpret_cast<WPARAM>(last.menu), 0);
      levels_.pop_back();
    }
  }

  void highlight(size_t k, int index) {
    // Returning early when nothing changes spares a repaint on every small mouse move over the
    // same item.
    if (k >= levels_.size() || levels_[k].highlighted == index) return;
    levels_[k].highlighted = index;
    SetWindowLongPtrW(levels_[k].window, extra_highlight, index);
    InvalidateRect(levels_[k].window, nullptr, TRUE);
    // Paints at once instead of waiting for WM_PAINT to come through the queue.
    UpdateWindow(levels_[k].window);
  }

  int highlighted(size_t k) const { return levels_[k].highlighted; }
  const std::vector<menu_item>& items(size_t k) const { return levels_[k].items; }

  // The next navigable item of level k after the highlighted one.
  void step(size_t k, int direction) {
    int count = static_cast<int>(levels_[k].items.size());
    int at = levels_[k].highlighted;
    // With nothing lit, moving up starts past the end and so lands on the last item. Moving down
    // from -1 lands on item 0.
    if (at < 0 && direction < 0) at = count;
    for (int n = 0; n < count; ++n) {
      // Adding count before the second remainder keeps the index from going negative: with 4
      // items, up from 0 gives -1, then 3. Skipped items cost one turn each, and after count turns
      // the search gives up, leaving the highlight alone. An empty menu never reaches the
      // division.
      at = ((at + direction) % count + count) % count;
      if (navigable(levels_[k].items[static_cast<size_t>(at)])) {
        highlight(k, at);
        return;
      }
    }
  }

 private:
  struct level {
    HMENU menu;
    std::vector<menu_item> items;  // as when it opened
    HWND window;
    int highlighted;
  };
  HWND owner_;
  bool notify_;
  std::vector<level> levels_;
};

// The first outcome stands: a click handled after another thread has cancelled changes nothing.
void finish(int outcome, UINT chosen) {
  std::lock_guard lock(tracking().mutex);
  if (tracking().outcome == 0) {
    tracking().outcome = outcome;
    tracking().chosen = chosen;
  }
}

bool finished() {
  std::lock_guard lock(tracking().mutex);
  return tracking().outcome != 0;
}

// An item reached by the keyboard or a mnemonic: a submenu opens with its
// first item lit, a command ends the menu.
void activate(cascade& menus, size_t k, int index) {
  const menu_item* it = menus.item(k, index);
  if (it == nullptr) return;
  if (opens_submenu(*it)) {
    menus.open_submenu(k, index);
    // The submenu's window may have failed to open, and step needs the level to exist.
    if (menus.depth() > k + 1) menus.step(k + 1, 1);
  } else if (selectable(*it)) {
    finish(1, static_cast<UINT>(it->id));
  }
}

void on_key(cascade& menus, const MSG& msg) {
  // Keys work on the deepest menu; lit is -1 if nothing is highlighted there, which item turns
  // into null.
  size_t k = menus.depth() - 1;
  int lit = menus.highlighted(k);
  switch (msg.wParam) {
    case VK_DOWN: menus.step(k, 1); break;
    case VK_UP: menus.step(k, -1); break;
    case VK_RIGHT:
      // The test keeps Right from choosing a command; only a popup reacts to it.
      if (const menu_item* it = menus.item(k, lit); it && opens_submenu(*it)) activate(menus, k, lit);
      break;
    case VK_LEFT:
      if (k > 0) menus.close_below(k);
      break;
    case VK_RETURN: activate(menus, k, lit); break;
    case VK_ESCAPE:
      // Escape closes one submenu at a time and cancels the whole menu only at the root.
      if (k > 0) menus.close_below(k);
      else finish(-1, 0);
      break;
    case VK_MENU:
    case VK_F10: finish(-1, 0); break;
    default: TranslateMessage(&msg); break;  // a mnemonic comes back as WM_CHAR
  }
}

// A typed character picks the item of the deepest menu whose mnemonic it
// is; with several such items it moves between them.
void on_char(cascade& menus, char16_t typed) {
  // Folds only A to Z: 'A' (65) becomes 'a' (97). Other characters are compared as typed.
  if (typed >= u'A' && typed <= u'Z') typed = static_cast<char16_t>(typed + 32);
  size_t k = menus.depth() - 1;
  const auto& items = menus.items(k);
  std::vector<int> matches;
  for (size_t i = 0; i < items.size(); ++i)
    if (navigable(items[i]) && text_mnemonic(items[i].text) == typed) matches.push_back(static_cast<int>(i));
  if (matches.empty()) return;
  if (matches.size() == 1) {
    activate(menus, k, matches.front());
    return;
  }
  // The matches are in rising order, so upper_bound finds the next one below the highlight. For
  // matches 1, 4 and 6, a highlight on 4 moves to 6, on 6 wraps to 1, and -1 starts at 1. Nothing
  // is chosen until Enter.
  auto next = std::upper_bound(matches.begin(), matches.end(), menus.highlighted(k));
  menus.highlight(k, next == matches.end() ? matches.front() : *next);
}

void on_mouse(cascade& menus, const MSG& msg) {
  POINT screen{GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam)};
  // With the capture set, the coordinates are relative to the root even when the mouse is over a
  // submenu, so they are turned into screen coordinates before the lookup.
  ClientToScreen(msg.hwnd, &screen);
  auto spot = menus.at(screen);
  switch (msg.message) {
    case WM_MOUSEMOVE:
      if (spot) menus.hover(spot->level, spot->item);
      break;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
      if (!spot) finish(-1, 0);  // a click elsewhere ends the menu
      break;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
      // Letting go outside the items is ignored, so releasing the button that brought the menu up
      // does not close it.
      if (!spot || spot->item < 0) break;
      // A command is chosen on release, not on press. Releasing over a popup item opens its
      // submenu through hover.
      if (const menu_item* it = menus.item(spot->level, spot->item); it && selectable(*it))
        finish(1, static_cast<UINT>(it->id));
      else
        menus.hover(spot->level, spot->item);
      break;
    default: break;
  }
}

bool is_mouse_message(UINT m) { return m >= WM_MOUSEFIRST && m <= WM_MOUSELAST; }

}  // namespace

UINT track_popup_menu(HMENU menu, UINT flags, int x, int y, HWND owner) {
  if (menu_of(menu) == nullptr) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return 0;
  }
  {
    std::lock_guard lock(tracking().mutex);
    // Testing and claiming the slot under one lock lets only one of two threads calling at once go
    // on.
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
  if (notify) SendMessageW(owner, WM_ENTERMENULOOP, TRUE, 0);
  bool quit = false;
  int quit_code = 0;
  // Remembered because the root takes the capture for the length of the loop.
  HWND previous_capture = GetCapture();
  {
    cascade menus(owner, notify);
    // The owner may already have ended the menu while answering WM_ENTERMENULOOP or
    // WM_INITMENUPOPUP; finished is then true and the loop never runs.
    if (menus.open_root(menu, x, y, flags)) {
      HWND root = menus.root_window();
      {
        std::lock_guard lock(tracking().mutex);
        tracking().window = root;
      }
      SetCapture(root);
      MSG msg;
      while (!finished()) {
        // Nothing to do: the owner hears the menu is idle (and may end it).
        if (notify && !PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
          SendMessageW(owner, WM_ENTERIDLE, MSGF_MENU, reinterpret_cast<LPARAM>(root));
          if (finished()) break;
        }
        if (!GetMessageW(&msg, nullptr, 0, 0)) {
          // GetMessageW has taken WM_QUIT off the queue, so its code is kept and posted again at
          // the end.
          quit = true;
          quit_code = static_cast<int>(msg.wParam);
          finish(-1, 0);
          break;
        }
        // Keys are taken whichever window they were meant for, as the menu never has the focus.
        // Key releases and mouse messages for other windows are dropped; the rest, such as paints
        // and timers, is dispatched so that the thread's windows keep working.
        if (is_mouse_message(msg.message) && msg.hwnd == root) on_mouse(menus, msg);
        else if (msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN) on_key(menus, msg);
        else if (msg.message == WM_CHAR || msg.message == WM_SYSCHAR) on_char(menus, static_cast<char16_t>(msg.wParam));
        else if (msg.message != WM_KEYUP && msg.message != WM_SYSKEYUP && !is_mouse_message(msg.message))
          DispatchMessageW(&msg);
      }
      if (GetCapture() == root) ReleaseCapture();
    } else {
      finish(-1, 0);
    }
    // Clears the window before the cascade destroys it, so nobody posts to a dead handle. Being
    // declared after menus, the lock is released first, and the closing messages go out without
    // it.
    std::lock_guard lock(tracking().mutex);
    tracking().window = nullptr;
  }
  if (previous_capture && IsWindow(previous_capture)) SetCapture(previous_capture);
  UINT chosen;
  {
    std::lock_guard lock(tracking().mutex);
    // Anything but outcome 1 gives 0. Setting menu to null frees the slot, so the owner may track
    // another menu from its WM_EXITMENULOOP handler.
    chosen = tracking().outcome == 1 ? tracking().chosen : 0;
    tracking().menu = nullptr;
    tracking().thread = 0;
  }
  if (notify) SendMessageW(owner, WM_EXITMENULOOP, TRUE, 0);
  if (quit) PostQuitMessage(quit_code);  // the outer loop sees WM_QUIT too
  // Posted rather than sent, so the owner handles the command from its message queue and not
  // inside this call.
  if (chosen && !(flags & TPM_RETURNCMD) && owner) PostMessageW(owner, WM_COMMAND, chosen, 0);
  return chosen;
}

namespace {

// The loop checks finished only between messages and may be blocked in GetMessageW, so a new
// outcome needs a message to be noticed. WM_NULL does no work; before the root window exists, or
// once it is cleared, the thread itself is woken.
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

// The items of a menu and, after each popup item, its submenu's (depth first).
void list_items(HMENU menu, int depth, std::vector<menu_tracking::shown_item>& out) {
  if (depth > 16) return;  // menus may be made to hold themselves
  // items_of hands back a copy with the lock already released, so the recursion can take it again.
  for (const menu_item& item : items_of(menu)) {
    out.push_back(menu_tracking::shown_item{static_cast<UINT>(item.id), item.text, (item.flags & MF_SEPARATOR) != 0,
                                            !enabled(item), (item.flags & MF_CHECKED) != 0,
                                            (item.flags & MF_POPUP) != 0, depth});
    if (item.flags & MF_POPUP) list_items(item.submenu, depth + 1, out);
  }
}

// A command a person could reach: its item and every popup item on the way
// to it are enabled.
bool reachable_command(HMENU menu, UINT id, int depth) {
  if (depth > 16) return false;
  for (const menu_item& item : items_of(menu)) {
    if (item.flags & MF_POPUP) {
      // Looks into submenus whether or not they are open on screen. If an id occurs more than
      // once, one enabled and reachable item is enough.
      if (opens_submenu(item) && reachable_command(item.submenu, id, depth + 1)) return true;
    } else if (selectable(item) && item.id == id) {
      return true;
    }
  }
  return false;
}

}  // namespace

namespace menu_tracking {

std::optional<std::vector<shown_item>> current_items() {
  HMENU menu;
  {
    std::lock_guard lock(tracking().mutex);
    menu = tracking().menu;
  }
  // With nothing tracked the result is nullopt, which a caller can tell from the empty list of a
  // menu without items.
  if (menu_of(menu) == nullptr) return std::nullopt;
  std::vector<shown_item> out;
  list_items(menu, 0, out);
  return out;
}

bool choose(UINT id) {
  HMENU menu;
  {
    std::lock_guard lock(tracking().mutex);
    if (tracking().outcome != 0) return false;
    menu = tracking().menu;
  }
  if (menu_of(menu) == nullptr || !reachable_command(menu, id, 0)) return false;
  {
    std::lock_guard lock(tracking().mutex);
    // The lock was free during the walk, so the menu may have ended or another begun meanwhile.
    // Only the same menu, still running, takes the choice.
    if (tracking().menu != menu || tracking().outcome != 0) return false;
    tracking().outcome = 1;
    tracking().chosen = id;
  }
  wake_tracking_thread();
  return true;
}

bool cancel() {
  {
    std::lock_guard lock(tracking().mutex);
    // False when no menu is tracked or its outcome is already settled; EndMenu passes this result
    // on.
    if (tracking().menu == nullptr || tracking().outcome != 0) return false;
    tracking().outcome = -1;
  }
  wake_tracking_thread();
  return true;
}

}  // namespace menu_tracking

}  // namespace orx::platform::user

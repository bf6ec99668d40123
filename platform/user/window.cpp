// Classes and windows: registration, creation and destruction, the tree,
// window longs, properties and text.
#include "platform/user/window_internal.h"
#include "platform/user/window_surface.h"
#include "platform/user/automation.h"
#include "platform/display/x11_display.h"
#include "platform/user/controls/standard_controls.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace orx::platform::user {

// Guards the child lists, the top-level list and the changeable fields of windows, and the class
// fields that class longs reach. The functions here let go of it before they send a message or run
// a callback: a handler may wait for another thread that needs the same lock.
std::recursive_mutex& tree_mutex() {
  static auto* m = new std::recursive_mutex;  // threads may end after static destruction
  return *m;
}

// Windows without a parent, in z-order with the front one first. Read and change it only under
// tree_mutex. The desktop window is not in it, so searches and enumerations of top-level windows
// do not meet it.
std::vector<HWND>& top_level_windows() {
  static std::vector<HWND> list;
  return list;
}

// The shared pointer keeps the object alive for the caller even if the handle is removed
// meanwhile, so holding one does not prove that the window still exists. After code that may
// destroy windows, ask again by handle.
std::shared_ptr<window_object> window_of(HWND window) {
  if (window == nullptr) return nullptr;
  return object_of<window_object>(window);
}

namespace {

// The registered classes and the next atom to give out. The counter only goes up, so the atom of
// an unregistered class is not handed to a later one.
struct class_table {
  std::vector<std::shared_ptr<window_class>> classes;
  ATOM next_atom = 0xC000;
};

class_table& classes() {
  static class_table table;
  return table;
}

// Guards the class list and the atom counter. It is not recursive, so nothing that looks up or
// registers a class may run while it is held. GetDesktopWindow can register a class under
// tree_mutex, so a thread needing both locks must take the tree's first.
std::mutex& class_mutex() {
  static std::mutex m;
  return m;
}

// Gives an empty string for null and for an atom, which has no characters to read. Registration
// relies on this to refuse a class whose name is given as an atom.
std::u16string class_name_of(const void* name, bool unicode) {
  if (name == nullptr || is_atom(name)) return {};
  return unicode ? std::u16string(static_cast<const char16_t*>(name)) : widen(static_cast<const char*>(name));
}

// The standard control classes are there without an explicit init: the
// first lookup of one of their names registers them.
bool is_standard_control_name(const std::u16string& name) {
  // Upper case, because the name asked for is folded to upper case before the comparison.
  static const std::u16string names[] = {u"BUTTON",  u"EDIT",      u"STATIC", u"COMBOBOX",
                                         u"LISTBOX", u"SCROLLBAR", u"#32770"};
  auto folded = fold_upper(name);
  return std::find(std::begin(names), std::end(names), folded) != std::end(names);
}

// Finds a class by atom or by name. When a standard control's name is not found, the controls are
// registered and the search is made once more, so a second miss is final. Both steps take
// class_mutex themselves, so the caller must not hold it.
std::shared_ptr<window_class> lookup_class(const void* name, bool unicode) {
  if (name == nullptr) return nullptr;
  if (is_atom(name)) return find_class_atom(static_cast<ATOM>(reinterpret_cast<uintptr_t>(name)));
  auto text = class_name_of(name, unicode);
  auto cls = find_class(text);
  if (cls == nullptr && is_standard_control_name(text)) {
    register_standard_controls();
    cls = find_class(text);
  }
  return cls;
}

// Serves the plain and the extended class structures alike; the small icon is a separate argument
// because the plain one has no field for it. The class object is filled in completely before it
// enters the list, so other threads never find a half-built class. Returns the new atom, or 0 with
// the last error set.
template <class W>
ATOM register_class(const W& wc, HICON small_icon, bool unicode) {
  if (wc.lpszClassName == nullptr || wc.lpfnWndProc == nullptr || wc.cbClsExtra < 0 || wc.cbWndExtra < 0 ||
      wc.cbClsExtra > 40960 || wc.cbWndExtra > 40960) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto cls = std::make_shared<window_class>();
  cls->name = class_name_of(wc.lpszClassName, unicode);
  if (cls->name.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  cls->style = wc.style;
  // Kept together with its character set, so that a later call from the other one can be
  // recognised.
  cls->proc = resolve_proc(wc.lpfnWndProc, unicode);
  cls->class_extra = wc.cbClsExtra;
  cls->window_extra = wc.cbWndExtra;
  cls->instance = wc.hInstance;
  cls->icon = wc.hIcon;
  cls->small_icon = small_icon;
  cls->cursor = wc.hCursor;
  cls->background = wc.hbrBackground;
  if (wc.lpszMenuName != nullptr && !is_atom(wc.lpszMenuName)) cls->menu_name = class_name_of(wc.lpszMenuName, unicode);
  cls->extra.assign(static_cast<size_t>(wc.cbClsExtra), 0);
  // The search for a duplicate and the insertion happen under one lock, so two threads cannot both
  // register the same name. Names are compared folded: "MyClass" and "MYCLASS" collide, whatever
  // instance registers them.
  std::lock_guard lock(class_mutex());
  auto folded = fold_upper(cls->name);
  for (auto& c : classes().classes)
    if (fold_upper(c->name) == folded) {
      SetLastError(ERROR_CLASS_ALREADY_EXISTS);
      return 0;
    }
  // The last atom given out is 0xFFFE. Stopping here keeps the 16-bit counter from wrapping to 0,
  // which callers read as failure.
  if (classes().next_atom == 0xFFFF) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  cls->atom = classes().next_atom++;
  classes().classes.push_back(cls);
  return cls->atom;
}

template <class W, class WEX>
BOOL class_info(const void* name, bool unicode, WEX* out) {
  auto cls = lookup_class(name, unicode);
  if (cls == nullptr || out == nullptr) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  out->style = cls->style;
  out->lpfnWndProc = proc_for_caller(cls->proc, unicode);
  out->cbClsExtra = cls->class_extra;
  out->cbWndExtra = cls->window_extra;
  out->hInstance = cls->instance;
  out->hIcon = cls->icon;
  out->hCursor = cls->cursor;
  out->hbrBackground = cls->background;
  out->lpszMenuName = nullptr;
  // The caller's own pointer goes back, atom or string, so no class storage is exposed and nothing
  // has to be freed.
  out->lpszClassName = static_cast<decltype(out->lpszClassName)>(name);
  return TRUE;
}

}  // namespace

// Asks the window procedure how much of the window rectangle is client area and stores the answer
// relative to the window's corner. For a window at 100,100..500,400, an answer of 104,120..496,396
// is stored as 4,20..396,296. The parameters are prepared under the lock, but the message goes out
// without it.
void compute_client(HWND window, bool frame_changed) {
  auto w = window_of(window);
  if (w == nullptr) return;
  NCCALCSIZE_PARAMS params{};
  WINDOWPOS pos{};
  {
    std::lock_guard lock(tree_mutex());
    // By the WM_NCCALCSIZE contract the three rectangles are the new window, the old window and
    // the old client area, all in the same coordinates. No earlier window rectangle is at hand
    // here, so the current one fills both places, and the client rectangle is shifted to match.
    params.rgrc[0] = w->window_rect;
    params.rgrc[1] = w->window_rect;
    RECT client = w->client_rect;
    OffsetRect(&client, w->window_rect.left, w->window_rect.top);
    params.rgrc[2] = client;
    pos.hwnd = window;
    pos.x = w->window_rect.left;
    pos.y = w->window_rect.top;
    pos.cx = w->window_rect.right - w->window_rect.left;
    pos.cy = w->window_rect.bottom - w->window_rect.top;
    pos.flags = frame_changed ? SWP_FRAMECHANGED : 0;
    params.lppos = &pos;
  }
  call_window(window, true, WM_NCCALCSIZE, TRUE, reinterpret_cast<LPARAM>(&params));
  std::lock_guard lock(tree_mutex());
  RECT client = params.rgrc[0];
  // A frame larger than the window would turn the rectangle inside out; it becomes empty instead.
  if (client.right < client.left) client.right = client.left;
  if (client.bottom < client.top) client.bottom = client.top;
  OffsetRect(&client, -w->window_rect.left, -w->window_rect.top);
  w->client_rect = client;
}

namespace {

// Tells the chain of parents that a child was created or destroyed. Each round sends to one parent
// and then climbs to it, ending after the first window that is not a child, or before one with
// WS_EX_NOPARENTNOTIFY. The id and handle sent are those of the original child at each level.
void send_parent_notify(HWND child, UINT event) {
  auto w = window_of(child);
  if (w == nullptr) return;
  HWND current = child;
  for (;;) {
    HWND parent;
    LONG_PTR id;
    {
      // The links are read afresh in each round, because the handler called in the round before
      // may have moved or destroyed windows.
      std::lock_guard lock(tree_mutex());
      auto cw = window_of(current);
      if (cw == nullptr || !(cw->style & WS_CHILD) || (cw->ex_style & WS_EX_NOPARENTNOTIFY)) return;
      parent = cw->parent;
      id = w->id;
    }
    if (parent == nullptr) return;
    SendMessageW(parent, WM_PARENTNOTIFY, MAKEWPARAM(event, static_cast<WORD>(id)), reinterpret_cast<LPARAM>(child));
    current = parent;
  }
}

// Takes the window out of its parent's list or the top-level list; the caller holds tree_mutex. A
// parent must still be in the handle table at this point, which is why destruction removes
// children before their parents. The window's own parent field is left as it was.
void unlink(window_object& w) {
  auto& siblings = w.parent ? window_of(w.parent)->children : top_level_windows();
  siblings.erase(std::remove(siblings.begin(), siblings.end(), w.self), siblings.end());
}

// Windows below a window in the tree, depth first, the window itself last.
void collect_descendants(HWND window, std::vector<HWND>& out) {
  auto w = window_of(window);
  if (w == nullptr) return;
  for (HWND child : w->children) collect_descendants(child, out);
  out.push_back(window);
}

// Shared body of CreateWindowExA and W. The window enters the handle table and the tree before any
// hook or message sees it, since those receive its handle. Then come the CBT hook, WM_NCCREATE,
// the client area, WM_CREATE, WM_SIZE, WM_MOVE and the parent's notice, and only then is it shown.
// The hook or either creation message can stop it, and the result is then null.
template <class C>
HWND create_window(DWORD ex_style, const void* class_name, const C* window_name, DWORD style, int x, int y,
                   int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param, bool unicode) {
  auto cls = lookup_class(class_name, unicode);
  if (cls == nullptr) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  // Replaced before the checks below, so a message window counts as one without a parent and is
  // refused if it also asks for WS_CHILD.
  if (parent == HWND_MESSAGE) parent = nullptr;
  if (parent != nullptr && window_of(parent) == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if ((style & WS_CHILD) && parent == nullptr) {
    SetLastError(ERROR_TLW_WITH_WSCHILD);
    return nullptr;
  }
  bool child = (style & WS_CHILD) != 0;
  install_window_surfaces();
  automation::start_if_asked();
  display::start_x11_if_wanted();
  ensure_queue();  // other threads may send to the window before its thread looks at its queue
  // A default x decides y as well, whatever y was passed; likewise a default width decides the
  // height. A top-level window with both defaults covers 100,100..500,400.
  if (x == CW_USEDEFAULT) x = y = child ? 0 : 100;
  if (width == CW_USEDEFAULT) {
    width = child ? 0 : 400;
    height = child ? 0 : 300;
  }
  auto w = std::make_shared<window_object>();
  w->cls = cls;
  w->thread_id = GetCurrentThreadId();
  // Visibility is held back until ShowWindow at the end, so the window counts as hidden while its
  // creation messages run. The creation structure still carries the full style the caller asked
  // for.
  w->style = style & ~WS_VISIBLE;
  w->ex_style = ex_style;
  w->instance = instance;
  // Copied from the class, so subclassing this window leaves the class alone, and a later change
  // of the class procedure reaches only windows created after it.
  w->proc = cls->proc;
  w->extra.assign(static_cast<size_t>(cls->window_extra), 0);
  if (window_name != nullptr)
    w->text = unicode ? std::u16string(reinterpret_cast<const char16_t*>(window_name))
                      : widen(reinterpret_cast<const char*>(window_name));
  if (child) {
    w->parent = parent;
    // For a child the menu argument carries the control id, the number GetDlgItem looks for.
    w->id = reinterpret_cast<LONG_PTR>(menu);
    // A child living on another thread than its parent shares input with it, so the two input
    // states have to be joined.
    if (DWORD parent_thread = GetWindowThreadProcessId(parent, nullptr); parent_thread && parent_thread != w->thread_id)
      attach_thread_input(w->thread_id, parent_thread);
  } else {
    // A child given as owner is replaced by its root, so a window created here is owned by a
    // top-level window.
    w->owner = parent ? GetAncestor(parent, GA_ROOT) : nullptr;
  }
  w->window_rect = RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)};
  w->client_rect = RECT{0, 0, std::max(width, 0), std::max(height, 0)};
  HWND self;
  {
    std::lock_guard lock(tree_mutex());
    self = add_handle<HWND>(w);
    w->self = self;
    if (child) {
      // A new child goes below its siblings: z-order is creation order (a
      // dialog's template order, hence its tab order).
      window_of(parent)->children.push_back(self);
    } else {
      auto& tops = top_level_windows();
      // Topmost windows stay in front of the others.
      auto at = (ex_style & WS_EX_TOPMOST) ? tops.begin()
                                            : std::find_if(tops.begin(), tops.end(), [](HWND h) {
                                                auto t = window_of(h);
                                                return t && !(t->ex_style & WS_EX_TOPMOST);
                                              });
      // A topmost window goes to the very front, another one before the first window that is not
      // topmost. With topmost A and B ahead of C, a new ordinary window lands between B and C.
      tops.insert(at, self);
    }
  }
  // Takes the window out of the tree and the handle table without sending a message, for a window
  // whose creation was refused early.
  auto discard = [&] {
    std::lock_guard lock(tree_mutex());
    unlink(*w);
    handle_table::instance().remove(handle_number(self));
  };
  // The creation structures point into these copies, so they must live until the last creation
  // message has returned. They also keep the strings steady if a handler changes the window's
  // text.
  std::u16string wide_name = w->text;
  std::u16string wide_class = cls->name;
  CREATESTRUCTW cs{};
  cs.lpCreateParams = param;
  cs.hInstance = instance;
  cs.hMenu = menu;
  cs.hwndParent = parent;
  cs.cx = width;
  cs.cy = height;
  cs.x = x;
  cs.y = y;
  cs.style = static_cast<LONG>(style);
  cs.lpszName = window_name ? wide_name.c_str() : nullptr;
  cs.lpszClass = wide_class.c_str();
  cs.dwExStyle = ex_style;
  CBT_CREATEWNDW cbt{&cs, HWND_TOP};
  if (cbt_blocks(HCBT_CREATEWND, reinterpret_cast<WPARAM>(self), reinterpret_cast<LPARAM>(&cbt))) {
    discard();
    return nullptr;
  }
  // The creation messages go out in the creator's character set.
  std::string narrow_name = narrow(wide_name.c_str());
  std::string narrow_class = narrow(wide_class.c_str());
  CREATESTRUCTA csa;
  // Both structures have the same layout and differ only in the type of the two string pointers,
  // which are replaced right after the copy.
  std::memcpy(&csa, &cs, sizeof csa);
  csa.lpszName = window_name ? narrow_name.c_str() : nullptr;
  csa.lpszClass = narrow_class.c_str();
  LPARAM create_param = unicode ? reinterpret_cast<LPARAM>(&cs) : reinterpret_cast<LPARAM>(&csa);
  // Zero from WM_NCCREATE refuses the window. A CBT hook may in turn refuse the DestroyWindow
  // call, so discard still takes the window out afterwards.
  if (!call_window(self, unicode, WM_NCCREATE, 0, create_param)) {
    DestroyWindow(self);
    discard();
    return nullptr;
  }
  // From here on DestroyWindow also notifies the parent; a window refused at WM_NCCREATE goes
  // without that notice.
  w->created = true;
  // Placed between the two creation messages so that a WM_CREATE handler already finds the real
  // client area when it lays out its children.
  compute_client(self, false);
  if (call_window(self, unicode, WM_CREATE, 0, create_param) == -1) {
    DestroyWindow(self);
    return nullptr;
  }
  RECT client;
  GetClientRect(self, &client);
  call_window(self, true, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));
  POINT origin{0, 0};
  {
    std::lock_guard lock(tree_mutex());
    origin = POINT{w->window_rect.left + w->client_rect.left, w->window_rect.top + w->client_rect.top};
  }
  call_window(self, true, WM_MOVE, 0, MAKELPARAM(origin.x, origin.y));
  send_parent_notify(self, WM_CREATE);
  // Any of the handlers above may have destroyed the window; its handle must not be returned then.
  if (!IsWindow(self)) return nullptr;
  if (style & WS_MAXIMIZE) ShowWindow(self, SW_MAXIMIZE);
  else if (style & WS_MINIMIZE) ShowWindow(self, SW_MINIMIZE);
  if (style & WS_VISIBLE) ShowWindow(self, SW_SHOW);
  return self;
}

// Reads a window long: an index from 0 up is a byte offset into the window's extra bytes, a
// negative one names a field. The caller's character set matters for the procedure alone, which is
// handed out in a form that caller can use.
LONG_PTR get_long(HWND window, int index, bool unicode, bool pointer_size) {
  auto w = window_of(window);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  std::lock_guard lock(tree_mutex());
  size_t width = pointer_size ? sizeof(LONG_PTR) : sizeof(LONG);
  if (index >= 0) {
    // The whole value has to fit. With 8 extra bytes, offset 4 is valid for a 4-byte LONG (4 + 4 =
    // 8), but not for an 8-byte LONG_PTR (4 + 8 = 12).
    if (static_cast<size_t>(index) + width > w->extra.size()) {
      SetLastError(ERROR_INVALID_INDEX);
      return 0;
    }
    if (pointer_size) {
      LONG_PTR value;
      // Copied bytewise because an offset need not be aligned for the value's type.
      std::memcpy(&value, w->extra.data() + index, sizeof value);
      return value;
    }
    LONG value;
    std::memcpy(&value, w->extra.data() + index, sizeof value);
    return value;
  }
  switch (index) {
    case GWL_WNDPROC: return reinterpret_cast<LONG_PTR>(proc_for_caller(w->proc, unicode));
    case GWL_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
    case GWL_HWNDPARENT: return reinterpret_cast<LONG_PTR>(w->parent ? w->parent : w->owner);
    case GWL_STYLE: return static_cast<LONG>(w->style);
    case GWL_EXSTYLE: return static_cast<LONG>(w->ex_style);
    case GWL_USERDATA: return w->user_data;
    case GWL_ID: return w->id;
    default: SetLastError(ERROR_INVALID_INDEX); return 0;
  }
}

// Writes a window long and returns the old value. Styles take a path of their own, since the
// window is told before and after the change; the other values are simply swapped under the lock.
// Success clears the last error, so a caller can tell an old value of 0 from a failure.
LONG_PTR set_long(HWND window, int index, LONG_PTR value, bool unicode, bool pointer_size) {
  auto w = window_of(window);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (index == GWL_STYLE || index == GWL_EXSTYLE) {
    // The style messages are delivered by a direct call, which must happen on the window's own
    // thread. A result here means that the whole write was carried out there.
    if (auto r = on_owner_thread<LONG_PTR>(window, [&] { return set_long(window, index, value, unicode, pointer_size); }))
      return *r;
    STYLESTRUCT change{};
    {
      std::lock_guard lock(tree_mutex());
      change.styleOld = index == GWL_STYLE ? w->style : w->ex_style;
    }
    change.styleNew = static_cast<DWORD>(value);
    // The handler gets a pointer to the change and may edit the new style; what it leaves there is
    // what gets stored.
    call_window(window, true, WM_STYLECHANGING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&change));
    {
      std::lock_guard lock(tree_mutex());
      // The layer keeps visibility to itself (ShowWindow); a style write keeps it as it was.
      if (index == GWL_STYLE) w->style = (change.styleNew & ~WS_VISIBLE) | (w->style & WS_VISIBLE);
      else w->ex_style = change.styleNew;
    }
    call_window(window, true, WM_STYLECHANGED, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&change));
    SetLastError(0);
    return static_cast<LONG>(change.styleOld);
  }
  std::lock_guard lock(tree_mutex());
  LONG_PTR old = 0;
  if (index >= 0) {
    size_t width = pointer_size ? sizeof(LONG_PTR) : sizeof(LONG);
    if (static_cast<size_t>(index) + width > w->extra.size()) {
      SetLastError(ERROR_INVALID_INDEX);
      return 0;
    }
    if (pointer_size) {
      std::memcpy(&old, w->extra.data() + index, sizeof old);
      std::memcpy(w->extra.data() + index, &value, sizeof value);
    } else {
      LONG o, v = static_cast<LONG>(value);
      std::memcpy(&o, w->extra.data() + index, sizeof o);
      std::memcpy(w->extra.data() + index, &v, sizeof v);
      old = o;
    }
    SetLastError(0);
    return old;
  }
  switch (index) {
    case GWL_WNDPROC:
      // The old procedure is returned in the caller's form, so a subclassing procedure can keep it
      // and pass messages on. The new one is taken to expect the caller's character set.
      old = reinterpret_cast<LONG_PTR>(proc_for_caller(w->proc, unicode));
      w->proc = resolve_proc(reinterpret_cast<WNDPROC>(value), unicode);
      break;
    case GWL_HINSTANCE:
      old = reinterpret_cast<LONG_PTR>(w->instance);
      w->instance = reinterpret_cast<HINSTANCE>(value);
      break;
    case GWL_HWNDPARENT:
      old = reinterpret_cast<LONG_PTR>(w->owner);
      // Only a window without a parent takes a new owner here; moving a child in the tree is the
      // work of SetParent.
      if (!w->parent) w->owner = reinterpret_cast<HWND>(value);
      break;
    case GWL_USERDATA:
      old = w->user_data;
      w->user_data = value;
      break;
    case GWL_ID:
      old = w->id;
      w->id = value;
      break;
    default:
      SetLastError(ERROR_INVALID_INDEX);
      return 0;
  }
  SetLastError(0);
  return old;
}

// Stores a handle under a name that ignores case. A name already present gets the new handle in
// place, so a window holds at most one entry per name. The handle itself stays the caller's:
// neither replacing nor removing an entry frees it.
BOOL set_prop(HWND window, std::u16string name, HANDLE data) {
  auto w = window_of(window);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  name = fold_upper(std::move(name));
  std::lock_guard lock(tree_mutex());
  for (auto& p : w->props)
    if (p.first == name) {
      p.second = data;
      return TRUE;
    }
  w->props.emplace_back(std::move(name), data);
  return TRUE;
}

// Looks up a property and, when asked, removes the entry in the same locked step, so two threads
// removing one property cannot both receive its handle. Null means that no such property, or no
// such window, was found.
HANDLE get_prop(HWND window, std::u16string name, bool remove) {
  auto w = window_of(window);
  if (w == nullptr) return nullptr;
  name = fold_upper(std::move(name));
  std::lock_guard lock(tree_mutex());
  for (auto it = w->props.begin(); it != w->props.end(); ++it)
    if (it->first == name) {
      HANDLE data = it->second;
      if (remove) w->props.erase(it);
      return data;
    }
  return nullptr;
}

// Atoms name a property by number.
std::u16string prop_name(const void* name, bool unicode) {
  // Atom 31 becomes "#31", the same key as the string "#31". Digits are peeled off from the right
  // and put in front, so they end up in reading order.
  if (is_atom(name)) return u"#" + [&] {
    std::u16string digits;
    for (auto n = reinterpret_cast<uintptr_t>(name); n; n /= 10) digits.insert(digits.begin(), u'0' + n % 10);
    return digits;
  }();
  return class_name_of(name, unicode);
}

}  // namespace

// Searches by folded name under class_mutex. The shared pointer returned stays usable even if the
// class is unregistered afterwards.
std::shared_ptr<window_class> find_class(const std::u16string& name) {
  auto folded = fold_upper(name);
  std::lock_guard lock(class_mutex());
  for (auto& c : classes().classes)
    if (fold_upper(c->name) == folded) return c;
  return nullptr;
}

std::shared_ptr<window_class> find_class_atom(ATOM atom) {
  std::lock_guard lock(class_mutex());
  for (auto& c : classes().classes)
    if (c->atom == atom) return c;
  return nullptr;
}

// Calls the window's current procedure directly on the calling thread, with no queue and no switch
// of threads; use SendMessage where the window may belong to another thread. The procedure is
// copied under the lock and called outside it, so a handler may replace it or destroy the window.
// An unknown window answers 0.
LRESULT call_window(HWND window, bool caller_unicode, UINT message, WPARAM wparam, LPARAM lparam) {
  auto w = window_of(window);
  if (w == nullptr) return 0;
  window_proc proc;
  {
    std::lock_guard lock(tree_mutex());
    proc = w->proc;
  }
  return call_proc(proc, caller_unicode, window, message, wparam, lparam);
}

// Destroys a window and all below it; DestroyWindow has already dealt with owned windows, focus
// and visibility. The list is gathered once, children before parents: read backwards it gives the
// order for WM_DESTROY, forwards the order for WM_NCDESTROY and removal. For a window P with
// children A and B the list is A, B, P.
void destroy_tree(HWND window) {
  std::vector<HWND> order;
  {
    std::lock_guard lock(tree_mutex());
    collect_descendants(window, order);
    // Marking the whole tree first makes a DestroyWindow call from one of the handlers below
    // return at once instead of starting a second destruction.
    for (HWND h : order)
      if (auto w = window_of(h)) w->destroying = true;
  }
  // A window holding the capture gives it up while it is still whole, so it
  // hears of it (WM_CAPTURECHANGED) before WM_DESTROY; a window being
  // destroyed cannot take it again.
  if (HWND capture = GetCapture(); capture && std::find(order.begin(), order.end(), capture) != order.end())
    ReleaseCapture();
  // WM_DESTROY goes to a window before its children, WM_NCDESTROY after them.
  // A child of another thread hears of it on its own thread.
  for (auto it = order.rbegin(); it != order.rend(); ++it) SendMessageW(*it, WM_DESTROY, 0, 0);
  for (HWND h : order) {
    // Still sent with the handle valid. Pending messages and input state are dropped only after
    // it, so what the handler itself leaves behind goes too.
    SendMessageW(h, WM_NCDESTROY, 0, 0);
    forget_window_messages(h);
    forget_window_input(h);
    HRGN region = nullptr;
    {
      std::lock_guard lock(tree_mutex());
      if (auto w = window_of(h)) {
        unlink(*w);
        region = w->region;
        // The window owns its region. It is detached under the lock and deleted after the lock is
        // released.
        w->region = nullptr;
      }
      handle_table::instance().remove(handle_number(h));
    }
    if (region) DeleteObject(region);
  }
}

}  // namespace orx::platform::user

using namespace orx::platform;
using namespace orx::platform::user;

ATOM WINAPI RegisterClassA(const WNDCLASSA* wc) { return wc ? register_class(*wc, nullptr, false) : 0; }
ATOM WINAPI RegisterClassW(const WNDCLASSW* wc) { return wc ? register_class(*wc, nullptr, true) : 0; }
ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* wc) {
  // The size field tells the structure's layout, so any other value is refused before further
  // fields are read.
  if (wc == nullptr || wc->cbSize != sizeof(WNDCLASSEXA)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return register_class(*wc, wc->hIconSm, false);
}
ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* wc) {
  if (wc == nullptr || wc->cbSize != sizeof(WNDCLASSEXW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return register_class(*wc, wc->hIconSm, true);
}

namespace {
// Removes a class from the list unless a window anywhere in the tree, child windows included,
// still uses it. Windows are matched by the class object itself, not by its name. The tree lock is
// released before the class lock is taken.
BOOL unregister_class(const void* name, bool unicode) {
  auto cls = lookup_class(name, unicode);
  if (cls == nullptr) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  {
    std::lock_guard lock(tree_mutex());
    std::vector<HWND> all;
    for (HWND top : top_level_windows()) collect_descendants(top, all);
    for (HWND h : all)
      if (auto w = window_of(h); w && w->cls == cls) {
        SetLastError(ERROR_CLASS_HAS_WINDOWS);
        return FALSE;
      }
  }
  std::lock_guard lock(class_mutex());
  auto& list = classes().classes;
  list.erase(std::remove(list.begin(), list.end(), cls), list.end());
  return TRUE;
}
}  // namespace

BOOL WINAPI UnregisterClassA(LPCSTR name, HINSTANCE) { return unregister_class(name, false); }
BOOL WINAPI UnregisterClassW(LPCWSTR name, HINSTANCE) { return unregister_class(name, true); }

BOOL WINAPI GetClassInfoA(HINSTANCE, LPCSTR name, LPWNDCLASSA out) { return class_info<WNDCLASSA>(name, false, out); }
BOOL WINAPI GetClassInfoW(HINSTANCE, LPCWSTR name, LPWNDCLASSW out) { return class_info<WNDCLASSW>(name, true, out); }
BOOL WINAPI GetClassInfoExA(HINSTANCE, LPCSTR name, LPWNDCLASSEXA out) {
  BOOL ok = class_info<WNDCLASSA>(name, false, out);
  // Filled in separately because class_info also serves the plain structure, which has no small
  // icon.
  if (ok) out->hIconSm = lookup_class(name, false)->small_icon;
  return ok;
}
BOOL WINAPI GetClassInfoExW(HINSTANCE, LPCWSTR name, LPWNDCLASSEXW out) {
  BOOL ok = class_info<WNDCLASSW>(name, true, out);
  if (ok) out->hIconSm = lookup_class(name, true)->small_icon;
  return ok;
}

int WINAPI GetClassNameA(HWND window, LPSTR out, int out_size) {
  auto w = window_of(window);
  if (w == nullptr || out == nullptr || out_size <= 0) {
    SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  std::string name = narrow(w->cls->name.c_str());
  // One place is kept for the terminator: a buffer of 5 receives "Butt" of "Button", and the
  // result is 4.
  size_t n = std::min(name.size(), static_cast<size_t>(out_size - 1));
  std::memcpy(out, name.data(), n);
  out[n] = 0;
  return static_cast<int>(n);
}

int WINAPI GetClassNameW(HWND window, LPWSTR out, int out_size) {
  auto w = window_of(window);
  if (w == nullptr || out == nullptr || out_size <= 0) {
    SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  size_t n = std::min(w->cls->name.size(), static_cast<size_t>(out_size - 1));
  std::memcpy(out, w->cls->name.data(), n * sizeof(WCHAR));
  out[n] = 0;
  return static_cast<int>(n);
}

namespace {
// Reads a value of the window's class, so windows of one class all see the same. As with window
// longs, indexes from 0 up are offsets into extra bytes, here those of the class.
ULONG_PTR get_class_long(HWND window, int index, bool unicode) {
  auto w = window_of(window);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  auto& c = *w->cls;
  std::lock_guard lock(tree_mutex());
  if (index >= 0) {
    if (static_cast<size_t>(index) + sizeof(ULONG_PTR) > c.extra.size()) {
      SetLastError(ERROR_INVALID_INDEX);
      return 0;
    }
    ULONG_PTR value;
    std::memcpy(&value, c.extra.data() + index, sizeof value);
    return value;
  }
  switch (index) {
    case GCL_HBRBACKGROUND: return reinterpret_cast<ULONG_PTR>(c.background);
    case GCL_HCURSOR: return reinterpret_cast<ULONG_PTR>(c.cursor);
    case GCL_HICON: return reinterpret_cast<ULONG_PTR>(c.icon);
    case GCL_HICONSM: return reinterpret_cast<ULONG_PTR>(c.small_icon);
    case GCL_CBWNDEXTRA: return static_cast<ULONG_PTR>(c.window_extra);
    case GCL_CBCLSEXTRA: return static_cast<ULONG_PTR>(c.class_extra);
    case GCL_WNDPROC: return reinterpret_cast<ULONG_PTR>(proc_for_caller(c.proc, unicode));
    case GCL_STYLE: return c.style;
    case GCW_ATOM: return c.atom;
    default: SetLastError(ERROR_INVALID_INDEX); return 0;
  }
}

ULONG_PTR set_class_long(HWND window, int index, LONG_PTR value, bool unicode) {
  auto w = window_of(window);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // Read first for the return value. An index that is out of range has its last error set by this
  // call already.
  ULONG_PTR old = get_class_long(window, index, unicode);
  auto& c = *w->cls;
  std::lock_guard lock(tree_mutex());
  if (index >= 0) {
    if (static_cast<size_t>(index) + sizeof(LONG_PTR) > c.extra.size()) return 0;
    std::memcpy(c.extra.data() + index, &value, sizeof value);
    return old;
  }
  switch (index) {
    case GCL_HBRBACKGROUND: c.background = reinterpret_cast<HBRUSH>(value); break;
    case GCL_HCURSOR: c.cursor = reinterpret_cast<HCURSOR>(value); break;
    case GCL_HICON: c.icon = reinterpret_cast<HICON>(value); break;
    case GCL_HICONSM: c.small_icon = reinterpret_cast<HICON>(value); break;
    // Windows that exist keep the procedure they copied at creation; only later ones start with
    // this.
    case GCL_WNDPROC: c.proc = resolve_proc(reinterpret_cast<WNDPROC>(value), unicode); break;
    case GCL_STYLE: c.style = static_cast<UINT>(value); break;
    // The class atom and the two extra sizes can be read but not written: they are fixed at
    // registration, and the byte storage was sized from them.
    default: SetLastError(ERROR_INVALID_INDEX); return 0;
  }
  return old;
}
}  // namespace

DWORD WINAPI GetClassLongA(HWND window, int index) { return static_cast<DWORD>(get_class_long(window, index, false)); }
DWORD WINAPI GetClassLongW(HWND window, int index) { return static_cast<DWORD>(get_class_long(window, index, true)); }
ULONG_PTR WINAPI GetClassLongPtrA(HWND window, int index) { return get_class_long(window, index, false); }
ULONG_PTR WINAPI GetClassLongPtrW(HWND window, int index) { return get_class_long(window, index, true); }
ULONG_PTR WINAPI SetClassLongPtrA(HWND window, int index, LONG_PTR value) {
  return set_class_long(window, index, value, false);
}
ULONG_PTR WINAPI SetClassLongPtrW(HWND window, int index, LONG_PTR value) {
  return set_class_long(window, index, value, true);
}

HWND WINAPI CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR window_name, DWORD style, int x, int y,
                            int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  // The last argument tells how to read the strings and in which character set the creation
  // messages go out.
  return create_window(ex_style, class_name, window_name, style, x, y, width, height, parent, menu, instance, param,
                       false);
}

HWND WINAPI CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style, int x, int y,
                            int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  return create_window(ex_style, class_name, window_name, style, x, y, width, height, parent, menu, instance, param,
                       true);
}

// Destroys a window of the calling thread. The CBT hook is asked before anything changes, so a
// refusal leaves the window untouched. Then the parent is told, owned windows are destroyed, focus
// and activation move away, the window is hidden and its tree is taken down. Each step needs the
// window still valid, so destroy_tree comes last.
BOOL WINAPI DestroyWindow(HWND window) {
  auto w = window_of(window);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (w->thread_id != GetCurrentThreadId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  {
    std::lock_guard lock(tree_mutex());
    // A handler may call this again for a window already on its way out; that counts as success
    // and does nothing.
    if (w->destroying) return TRUE;
  }
  if (cbt_blocks(HCBT_DESTROYWND, reinterpret_cast<WPARAM>(window), 0)) return FALSE;
  {
    // From here on it takes neither the activation nor the capture.
    std::lock_guard lock(tree_mutex());
    w->destroying = true;
  }
  if (w->created) send_parent_notify(window, WM_DESTROY);
  // Owned windows go first.
  std::vector<HWND> owned;
  {
    // Gathered first and destroyed after the lock is released, because each destruction edits the
    // list being walked. Windows owned by those are handled by the nested calls.
    std::lock_guard lock(tree_mutex());
    for (HWND top : top_level_windows())
      if (auto t = window_of(top); t && t->owner == window) owned.push_back(top);
  }
  for (HWND h : owned) DestroyWindow(h);
  // The focus leaves while the window is whole, so it hears WM_KILLFOCUS
  // before WM_DESTROY and nothing after.
  move_focus_out_of(window);
  if (IsWindowVisible(window)) ShowWindow(window, SW_HIDE);
  // A hidden window can be the active one too: its owner takes it back.
  if (GetActiveWindow() == window) activate_next(window);
  destroy_tree(window);
  return TRUE;
}

BOOL WINAPI IsWindow(HWND window) { return window_of(window) != nullptr; }

// Climbs from the window through its parents for as long as WS_CHILD is set, so ownership does not
// count. A window is not its own child.
BOOL WINAPI IsChild(HWND parent, HWND window) {
  std::lock_guard lock(tree_mutex());
  for (auto w = window_of(window); w && (w->style & WS_CHILD); w = window_of(w->parent))
    if (w->parent == parent) return TRUE;
  return FALSE;
}

HWND WINAPI GetParent(HWND window) {
  auto w = window_of(window);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  std::lock_guard lock(tree_mutex());
  // The style bit chooses between the two links: a child answers with its parent, another window
  // with its owner, which may be null.
  return (w->style & WS_CHILD) ? w->parent : w->owner;
}

// Moves a window to another parent, or to the top level when the new parent is null, and returns
// the old parent, with the desktop standing for none. The work is done on the window's own thread.
// The window goes to the front of its new siblings, unlike a newly created child, which goes
// behind them.
HWND WINAPI SetParent(HWND window, HWND new_parent) {
  if (auto r = on_owner_thread<HWND>(window, [&] { return SetParent(window, new_parent); })) return *r;
  auto w = window_of(window);
  if (w == nullptr || (new_parent && window_of(new_parent) == nullptr)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  std::lock_guard lock(tree_mutex());
  // Walks up from the new parent. Meeting the window itself means it would end up below itself,
  // and the walks along the tree would then never end.
  for (HWND p = new_parent; p; p = window_of(p) ? window_of(p)->parent : nullptr)
    if (p == window) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  HWND old = w->parent ? w->parent : GetDesktopWindow();
  // Must come before the parent field changes, since that field tells which list the window is in.
  unlink(*w);
  w->parent = new_parent;
  if (new_parent) {
    // Kept in step with the parent link, because IsChild, GetParent and the parent notices go by
    // this bit.
    w->style |= WS_CHILD;
    auto& kids = window_of(new_parent)->children;
    kids.insert(kids.begin(), window);
  } else {
    w->style &= ~WS_CHILD;
    top_level_windows().insert(top_level_windows().begin(), window);
  }
  return old;
}

HWND WINAPI GetAncestor(HWND window, UINT flags) {
  std::lock_guard lock(tree_mutex());
  auto w = window_of(window);
  if (w == nullptr) return nullptr;
  switch (flags) {
    case GA_PARENT: return w->parent ? w->parent : GetDesktopWindow();
    case GA_ROOT:
    case GA_ROOTOWNER: {
      while (w->parent) w = window_of(w->parent);
      if (flags == GA_ROOTOWNER)
        while (w->owner && window_of(w->owner)) w = window_of(w->owner);
      return w->self;
    }
    default: return nullptr;
  }
}

HWND WINAPI GetWindow(HWND window, UINT relation) {
  std::lock_guard lock(tree_mutex());
  auto w = window_of(window);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (relation == GW_CHILD) return w->children.empty() ? nullptr : w->children.front();
  if (relation == GW_OWNER) return w->owner;
  auto& siblings = w->parent ? window_of(w->parent)->children : top_level_windows();
  // A window in neither kind of list, such as the desktop, is not found here and has no next or
  // previous window.
  auto at = std::find(siblings.begin(), siblings.end(), window);
  switch (relation) {
    case GW_HWNDFIRST: return siblings.front();
    case GW_HWNDLAST: return siblings.back();
    case GW_HWNDNEXT: return (at == siblings.end() || at + 1 == siblings.end()) ? nullptr : *(at + 1);
    case GW_HWNDPREV: return (at == siblings.begin() || at == siblings.end()) ? nullptr : *(at - 1);
    default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
  }
}

// Null asks for the front top-level window, another window for its front child.
HWND WINAPI GetTopWindow(HWND window) {
  if (window == nullptr) {
    std::lock_guard lock(tree_mutex());
    return top_level_windows().empty() ? nullptr : top_level_windows().front();
  }
  return GetWindow(window, GW_CHILD);
}

HWND WINAPI GetDesktopWindow() {
  // The desktop is a window of its own class, made on first use.
  static HWND desktop = [] {
    static const WNDCLASSW wc{0, DefWindowProcW, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, u"#32769"};
    RegisterClassW(&wc);
    auto w = std::make_shared<window_object>();
    w->cls = find_class(u"#32769");
    w->proc = w->cls->proc;
    w->style = WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN;
    w->window_rect = RECT{0, 0, 1024, 768};
    w->client_rect = w->window_rect;
    // It gets a handle but is left out of top_level_windows, so it can be named and asked about
    // without being enumerated or found as an ordinary window.
    HWND self = add_handle<HWND>(w);
    w->self = self;
    return self;
  }();
  return desktop;
}

namespace {
// Enumerations take a snapshot: callbacks may create and destroy windows.
BOOL enumerate(const std::vector<HWND>& windows, WNDENUMPROC callback, LPARAM param) {
  // A window destroyed by an earlier callback is skipped. FALSE means that a callback ended the
  // enumeration early; an empty list gives TRUE.
  for (HWND h : windows)
    if (IsWindow(h) && !callback(h, param)) return FALSE;
  return TRUE;
}
}  // namespace

BOOL WINAPI EnumChildWindows(HWND parent, WNDENUMPROC callback, LPARAM param) {
  if (callback == nullptr) return FALSE;
  std::vector<HWND> all;
  {
    std::lock_guard lock(tree_mutex());
    auto w = window_of(parent);
    // A null parent takes the walk through the top-level windows and everything below them.
    auto& kids = w ? w->children : top_level_windows();
    for (HWND child : kids) collect_descendants(child, all);
    // Depth first, each window before its children.
    std::vector<HWND> ordered;
    std::function<void(HWND)> walk = [&](HWND h) {
      ordered.push_back(h);
      if (auto x = window_of(h)) for (HWND c : x->children) walk(c);
    };
    for (HWND child : kids) walk(child);
    all = std::move(ordered);
  }
  return enumerate(all, callback, param);
}

BOOL WINAPI EnumWindows(WNDENUMPROC callback, LPARAM param) {
  if (callback == nullptr) return FALSE;
  std::vector<HWND> tops;
  {
    std::lock_guard lock(tree_mutex());
    tops = top_level_windows();
  }
  return enumerate(tops, callback, param);
}

BOOL WINAPI EnumThreadWindows(DWORD thread_id, WNDENUMPROC callback, LPARAM param) {
  if (callback == nullptr) return FALSE;
  std::vector<HWND> tops;
  {
    std::lock_guard lock(tree_mutex());
    // The owning thread was recorded at creation. Only top-level windows are considered, not their
    // children.
    for (HWND h : top_level_windows())
      if (auto w = window_of(h); w && w->thread_id == thread_id) tops.push_back(h);
  }
  return enumerate(tops, callback, param);
}

namespace {
// Returns the first window in z-order, among the direct children of the parent or the top-level
// windows, that matches the class and the title; a null for either matches anything. The title is
// compared exactly, case included, with the stored text, so no message is sent and a busy window
// cannot hold up the search.
HWND find_window(HWND parent, HWND after, const void* class_name, const void* window_name, bool unicode) {
  std::shared_ptr<window_class> cls;
  if (class_name != nullptr) {
    cls = lookup_class(class_name, unicode);
    if (cls == nullptr) return nullptr;
  }
  std::u16string title;
  if (window_name) title = class_name_of(window_name, unicode);
  std::lock_guard lock(tree_mutex());
  auto p = window_of(parent);
  const auto& list = p ? p->children : top_level_windows();
  bool past = after == nullptr;
  for (HWND h : list) {
    // Skips up to and including the given window, so passing each result back in walks through all
    // matches. If that window is not in the list, nothing is found.
    if (!past) {
      past = h == after;
      continue;
    }
    auto w = window_of(h);
    if (w == nullptr) continue;
    if (cls && w->cls != cls) continue;
    if (window_name && w->text != title) continue;
    return h;
  }
  return nullptr;
}
}  // namespace

HWND WINAPI FindWindowA(LPCSTR class_name, LPCSTR window_name) {
  return find_window(nullptr, nullptr, class_name, window_name, false);
}
HWND WINAPI FindWindowW(LPCWSTR class_name, LPCWSTR window_name) {
  return find_window(nullptr, nullptr, class_name, window_name, true);
}
HWND WINAPI FindWindowExA(HWND parent, HWND after, LPCSTR class_name, LPCSTR window_name) {
  return find_window(parent, after, class_name, window_name, false);
}
HWND WINAPI FindWindowExW(HWND parent, HWND after, LPCWSTR class_name, LPCWSTR window_name) {
  return find_window(parent, after, class_name, window_name, true);
}

DWORD WINAPI GetWindowThreadProcessId(HWND window, LPDWORD process_id) {
  auto w = window_of(window);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (process_id) *process_id = GetCurrentProcessId();
  return w->thread_id;
}

BOOL WINAPI IsWindowUnicode(HWND window) {
  auto w = window_of(window);
  if (w == nullptr) return FALSE;
  std::lock_guard lock(tree_mutex());
  // Reports the character set of the current procedure, so subclassing with the other kind changes
  // the answer.
  return w->proc.unicode;
}

HWND WINAPI GetDlgItem(HWND dialog, int id) {
  std::lock_guard lock(tree_mutex());
  auto w = window_of(dialog);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // Direct children only. If two share an id, the one further front is returned.
  for (HWND child : w->children)
    if (auto c = window_of(child); c && static_cast<int>(c->id) == id) return child;
  SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return nullptr;
}

int WINAPI GetDlgCtrlID(HWND window) {
  auto w = window_of(window);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  std::lock_guard lock(tree_mutex());
  return (w->style & WS_CHILD) ? static_cast<int>(w->id) : 0;
}

// The last argument selects 4-byte access to the extra bytes; the Ptr variants below use the full
// pointer width.
LONG WINAPI GetWindowLongA(HWND window, int index) { return static_cast<LONG>(get_long(window, index, false, false)); }
LONG WINAPI GetWindowLongW(HWND window, int index) { return static_cast<LONG>(get_long(window, index, true, false)); }
LONG WINAPI SetWindowLongA(HWND window, int index, LONG value) {
  return static_cast<LONG>(set_long(window, index, value, false, false));
}
LONG WINAPI SetWindowLongW(HWND window, int index, LONG value) {
  return static_cast<LONG>(set_long(window, index, value, true, false));
}
LONG_PTR WINAPI GetWindowLongPtrA(HWND window, int index) { return get_long(window, index, false, true); }
LONG_PTR WINAPI GetWindowLongPtrW(HWND window, int index) { return get_long(window, index, true, true); }
LONG_PTR WINAPI SetWindowLongPtrA(HWND window, int index, LONG_PTR value) {
  return set_long(window, index, value, false, true);
}
LONG_PTR WINAPI SetWindowLongPtrW(HWND window, int index, LONG_PTR value) {
  return set_long(window, index, value, true, true);
}

// The A and W forms reach the same entries: narrow names are widened before they become keys.
BOOL WINAPI SetPropA(HWND window, LPCSTR name, HANDLE data) { return set_prop(window, prop_name(name, false), data); }
BOOL WINAPI SetPropW(HWND window, LPCWSTR name, HANDLE data) { return set_prop(window, prop_name(name, true), data); }
HANDLE WINAPI GetPropA(HWND window, LPCSTR name) { return get_prop(window, prop_name(name, false), false); }
HANDLE WINAPI GetPropW(HWND window, LPCWSTR name) { return get_prop(window, prop_name(name, true), false); }
HANDLE WINAPI RemovePropA(HWND window, LPCSTR name) { return get_prop(window, prop_name(name, false), true); }
HANDLE WINAPI RemovePropW(HWND window, LPCWSTR name) { return get_prop(window, prop_name(name, true), true); }

int WINAPI GetWindowTextA(HWND window, LPSTR out, int out_size) {
  if (out == nullptr || out_size <= 0) return 0;
  // The buffer holds an empty string even if the window never answers. The text is asked for by
  // message, so a control that keeps its own text can supply it; the size passed includes the
  // terminator.
  out[0] = 0;
  return static_cast<int>(SendMessageA(window, WM_GETTEXT, static_cast<WPARAM>(out_size), reinterpret_cast<LPARAM>(out)));
}
int WINAPI GetWindowTextW(HWND window, LPWSTR out, int out_size) {
  if (out == nullptr || out_size <= 0) return 0;
  out[0] = 0;
  return static_cast<int>(SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(out_size), reinterpret_cast<LPARAM>(out)));
}
int WINAPI GetWindowTextLengthA(HWND window) { return static_cast<int>(SendMessageA(window, WM_GETTEXTLENGTH, 0, 0)); }
int WINAPI GetWindowTextLengthW(HWND window) { return static_cast<int>(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0)); }
BOOL WINAPI SetWindowTextA(HWND window, LPCSTR text) {
  return static_cast<BOOL>(SendMessageA(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)));
}
BOOL WINAPI SetWindowTextW(HWND window, LPCWSTR text) {
  return static_cast<BOOL>(SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)));
}

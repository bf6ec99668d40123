// Menus: building and changing them, the system menu, TrackPopupMenu as a
// modal loop driven from outside (as the automation interface does) and by
// the keyboard.
#include <windows.h>

#include "platform/user/input_routing.h"
#include "platform/user/menu_tracking.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>
#include <thread>

namespace {

namespace tracking = orx::platform::user::menu_tracking;

// GetMenuStringW returns the length without the null, and 0 when there is no such item, which
// gives an empty string. Texts over 63 characters would be cut.
std::u16string item_text(HMENU menu, UINT id, UINT flags = MF_BYCOMMAND) {
  WCHAR buffer[64];
  int n = GetMenuStringW(menu, id, buffer, 64, flags);
  return std::u16string(buffer, static_cast<size_t>(n));
}

TEST(user_menu, build_modify_and_query) {
  HMENU bar = CreateMenu();
  HMENU file = CreatePopupMenu();
  ASSERT_TRUE(AppendMenuW(file, MF_STRING, 101, u"&Open"));
  ASSERT_TRUE(AppendMenuW(file, MF_SEPARATOR, 0, nullptr));
  ASSERT_TRUE(AppendMenuA(file, MF_STRING | MF_GRAYED, 102, "E&xit"));
  // With MF_POPUP the id argument carries the submenu's handle. From here on bar owns file and
  // destroys it along with itself.
  ASSERT_TRUE(AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), u"&File"));
  EXPECT_EQ(GetMenuItemCount(bar), 1);
  EXPECT_EQ(GetSubMenu(bar, 0), file);
  // An item that opens a submenu has no command id, which is reported as -1.
  EXPECT_EQ(GetMenuItemID(bar, 0), static_cast<UINT>(-1));
  EXPECT_EQ(GetMenuItemID(file, 2), 102u);
  // Commands are found in submenus too.
  EXPECT_EQ(item_text(bar, 102), u"E&xit");
  EXPECT_EQ(item_text(file, 0, MF_BYPOSITION), u"&Open");
  // Returns the state before the call, hence MF_GRAYED although the item is now enabled. The
  // search by command starts at bar and finds 102 inside file.
  EXPECT_EQ(EnableMenuItem(bar, 102, MF_ENABLED), MF_GRAYED);
  EXPECT_EQ(GetMenuState(file, 102, MF_BYCOMMAND) & MF_GRAYED, 0u);
  EXPECT_EQ(CheckMenuItem(file, 101, MF_CHECKED), MF_UNCHECKED);
  EXPECT_EQ(GetMenuState(file, 101, MF_BYCOMMAND) & MF_CHECKED, static_cast<UINT>(MF_CHECKED));
  ASSERT_TRUE(InsertMenuW(file, 0, MF_BYPOSITION | MF_STRING, 100, u"&New"));
  EXPECT_EQ(GetMenuItemID(file, 0), 100u);
  // By command, the new item goes in front of the one named. The order is now 100, 101, separator,
  // 103, 102, which puts 103 at position 3.
  ASSERT_TRUE(InsertMenuW(file, 102, MF_BYCOMMAND | MF_STRING, 103, u"Save"));  // before Exit
  EXPECT_EQ(GetMenuItemID(file, 3), 103u);
  ASSERT_TRUE(ModifyMenuW(file, 103, MF_BYCOMMAND | MF_STRING, 104, u"Save as"));
  EXPECT_EQ(item_text(file, 104), u"Save as");
  EXPECT_TRUE(RemoveMenu(file, 2, MF_BYPOSITION));  // the separator
  EXPECT_FALSE(DeleteMenu(file, 999, MF_BYCOMMAND));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MENU_ITEM_NOT_FOUND));
  // Left are 100, 101, 104 and 102: the separator is gone and the failed delete removed nothing.
  EXPECT_EQ(GetMenuItemCount(file), 4);
  // Deleting the popup item destroys the submenu with it.
  EXPECT_TRUE(DeleteMenu(bar, 0, MF_BYPOSITION));
  EXPECT_FALSE(IsMenu(file));
  EXPECT_TRUE(DestroyMenu(bar));
  // The handle is already dead, so a second destroy has to fail and not touch freed data.
  EXPECT_FALSE(DestroyMenu(bar));
}

TEST(user_menu, a_menu_cannot_be_put_inside_itself) {
  HMENU top = CreatePopupMenu();
  HMENU middle = CreatePopupMenu();
  HMENU inner = CreatePopupMenu();
  AppendMenuW(inner, MF_STRING, 1, u"Leaf");
  // Builds top > middle > inner > Leaf, the chain that each refused call below would close into a
  // ring.
  ASSERT_TRUE(AppendMenuW(top, MF_POPUP, reinterpret_cast<UINT_PTR>(middle), u"Middle"));
  ASSERT_TRUE(AppendMenuW(middle, MF_POPUP, reinterpret_cast<UINT_PTR>(inner), u"Inner"));
  // Id 1 belongs to Leaf, deep inside inner. The two calls by command start at top but would
  // change inner, so the check has to be made against the menu where the item really lives, not
  // the one passed in.
  struct case_ {
    const char* what;
    std::function<BOOL()> call;
  } refused[] = {
      {"itself", [&] { return AppendMenuW(top, MF_POPUP, reinterpret_cast<UINT_PTR>(top), u"Self"); }},
      {"its parent", [&] { return AppendMenuW(inner, MF_POPUP, reinterpret_cast<UINT_PTR>(top), u"Up"); }},
      {"by command into a submenu", [&] { return InsertMenuW(top, 1, MF_BYCOMMAND | MF_POPUP, reinterpret_cast<UINT_PTR>(middle), u"Loop"); }},
      {"by modifying an item", [&] { return ModifyMenuW(top, 1, MF_BYCOMMAND | MF_POPUP, reinterpret_cast<UINT_PTR>(top), u"Loop"); }},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(c.call());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  // A refused call must leave the menu as it was: no half-added item in inner, and Leaf not turned
  // into a popup.
  EXPECT_EQ(GetMenuItemCount(inner), 1);
  EXPECT_EQ(GetMenuState(top, 1, MF_BYCOMMAND) & MF_POPUP, 0u);  // Leaf is still a command
  // The same submenu twice side by side is no loop.
  HMENU other = CreatePopupMenu();
  EXPECT_TRUE(AppendMenuW(other, MF_POPUP, reinterpret_cast<UINT_PTR>(inner), u"Shared"));
  // RemoveMenu detaches the submenu without destroying it. Were it left in place, destroying other
  // would take inner along while middle still holds it.
  RemoveMenu(other, 0, MF_BYPOSITION);
  DestroyMenu(other);
  // Destruction runs down the whole chain, so inner goes too although only top is named.
  DestroyMenu(top);
  EXPECT_FALSE(IsMenu(inner));
}

// A plain window class for the tests; each test may run alone, so each
// registers it (a second registration fails harmlessly).
const char16_t* plain_class() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"orx-test-sysmenu";
  RegisterClassW(&wc);
  // The name is a string literal, so the pointer stays valid after wc is gone.
  return wc.lpszClassName;
}

TEST(user_menu, system_menu_has_the_standard_items) {
  HWND w = CreateWindowExW(0, plain_class(), u"", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
  // With FALSE the call returns the window's own menu, not a reset, so asking again must yield the
  // same handle.
  HMENU menu = GetSystemMenu(w, FALSE);
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(GetSystemMenu(w, FALSE), menu);
  // GetMenuState returns -1 for a missing item, so any other value proves that the command is
  // there.
  EXPECT_NE(GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND), static_cast<UINT>(-1));
  EXPECT_NE(GetMenuState(menu, SC_MOVE, MF_BYCOMMAND), static_cast<UINT>(-1));
  EXPECT_NE(GetMenuState(menu, SC_MINIMIZE, MF_BYCOMMAND), static_cast<UINT>(-1));
  DestroyWindow(w);
}

// Positions matter to the tests: 0 is One, 1 the separator, 2 the grayed Two, 3 the checked Three.
// The caller destroys the menu.
HMENU sample_menu() {
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, 1, u"One");
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING | MF_GRAYED, 2, u"Two");
  AppendMenuW(menu, MF_STRING | MF_CHECKED, 3, u"Three");
  return menu;
}

// Waits (bounded) until a menu is tracked, then runs the action.
std::thread from_outside(std::function<void()> action) {
  // The thread keeps its own copy of the action, but whatever the action captures by reference
  // must live until the thread is joined. The wait ends after 2000 rounds of 5 ms, about ten
  // seconds, and the action runs even then, so it has to cope with no menu being tracked.
  return std::thread([action] {
    for (int i = 0; i < 2000 && !tracking::current_items(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    action();
  });
}

TEST(user_menu, tracked_menu_lists_items_and_takes_a_choice_from_outside) {
  HMENU menu = sample_menu();
  std::atomic<bool> refused_grayed{false};
  size_t listed = 0;
  auto chooser = from_outside([&] {
    auto items = tracking::current_items();
    ASSERT_TRUE(items.has_value());
    listed = items->size();
    EXPECT_TRUE((*items)[1].separator);
    EXPECT_TRUE((*items)[2].grayed);
    EXPECT_TRUE((*items)[3].checked);
    // A refused choice must leave the menu open; otherwise the valid choice that follows would
    // have nothing to act on.
    refused_grayed = !tracking::choose(2);
    EXPECT_TRUE(tracking::choose(3));
  });
  // Blocks this thread in the menu's modal loop until the other thread's choice ends it.
  // TPM_RETURNCMD makes the result the command id.
  BOOL chosen = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY, 10, 10, 0, nullptr, nullptr);
  // The join comes before listed is read: it is a plain variable written by the other thread, and
  // joining makes that write visible here.
  chooser.join();
  EXPECT_EQ(chosen, 3);
  EXPECT_EQ(listed, 4u);
  EXPECT_TRUE(refused_grayed);
  EXPECT_FALSE(tracking::current_items().has_value());
  DestroyMenu(menu);
}

thread_local std::vector<UINT> owner_messages;
// Notes just the three messages whose order matters to the test; the rest would make the expected
// list depend on unrelated traffic.
LRESULT CALLBACK owner_proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_INITMENUPOPUP || m == WM_COMMAND || m == WM_EXITMENULOOP) owner_messages.push_back(m);
  return DefWindowProcW(w, m, wp, lp);
}

TEST(user_menu, without_returncmd_the_choice_arrives_as_wm_command) {
  owner_messages.clear();  // a repeated run finds the last run's messages
  WNDCLASSW wc{};
  wc.lpfnWndProc = owner_proc;
  wc.lpszClassName = u"orx-test-menu-owner";
  RegisterClassW(&wc);
  HWND owner = CreateWindowExW(0, u"orx-test-menu-owner", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  HMENU menu = sample_menu();
  auto chooser = from_outside([] { tracking::choose(1); });
  // Without TPM_RETURNCMD the result only says that the call succeeded; the command goes to the
  // owner.
  EXPECT_TRUE(TrackPopupMenu(menu, TPM_LEFTALIGN, 10, 10, 0, owner, nullptr));
  chooser.join();
  // WM_COMMAND is posted, not sent, so it reaches the owner only when the queue is pumped after
  // the menu has closed. That is why it comes last in the expected list.
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  EXPECT_EQ(owner_messages, (std::vector<UINT>{WM_INITMENUPOPUP, WM_EXITMENULOOP, WM_COMMAND}));
  DestroyMenu(menu);
  DestroyWindow(owner);
}

TEST(user_menu, keyboard_moves_over_separators_and_grayed_items) {
  HMENU menu = sample_menu();
  // The menu window is this thread's; keys go to whatever has the focus.
  auto typist = from_outside([] {
    using orx::platform::user::input_routing::key;
    for (UINT k : {VK_DOWN, VK_DOWN, VK_RETURN}) {
      key(k, true);
      key(k, false);
    }
  });
  // The typist is already running, but it waits for a tracked menu, so this window can still be
  // made and brought to the front before the first key is sent.
  HWND holder = CreateWindowExW(0, plain_class(), u"", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  if (holder == nullptr) {
    // Leaving the test with the thread still joinable would end the whole process through
    // std::terminate.
    typist.join();
    FAIL() << "no window to hold the menu";
  }
  SetForegroundWindow(holder);
  BOOL chosen = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY, 10, 10, 0, holder, nullptr);
  typist.join();
  EXPECT_EQ(chosen, 3);  // One, then past the separator and Two, to Three
  DestroyMenu(menu);
  DestroyWindow(holder);
}

TEST(user_menu, quit_during_tracking_cancels_and_is_passed_on) {
  HMENU menu = sample_menu();
  // Puts the quit in the queue before tracking starts, so the menu's own loop is the first to meet
  // it.
  PostQuitMessage(4);
  EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY, 0, 0, 0, nullptr, nullptr), 0);
  MSG msg;
  // GetMessageW returns 0 for WM_QUIT. Getting it here, with the exit code 4 intact, shows that
  // the menu loop put it back for the outer loop instead of swallowing it.
  EXPECT_FALSE(GetMessageW(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.wParam, 4u);
  DestroyMenu(menu);
}

// Open, Recent > (First, -, Gray, Last), -, Quit, with mnemonics.
HMENU cascading_menu() {
  HMENU recent = CreatePopupMenu();
  AppendMenuW(recent, MF_STRING, 11, u"&First");
  AppendMenuW(recent, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(recent, MF_STRING | MF_GRAYED, 12, u"&Gray");
  AppendMenuW(recent, MF_STRING, 13, u"&Last");
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, 1, u"&Open");
  // The outer menu now owns recent, so callers destroy only the menu they are given.
  AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(recent), u"&Recent");
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, 3, u"&Quit");
  return menu;
}

// Tracks the menu while another thread types the keys (routed to the
// focus, as a back-end's keys are); the command chosen.
UINT track_with_keys(HMENU menu, std::vector<UINT> keys) {
  HWND holder = CreateWindowExW(0, plain_class(), u"", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  // Keys are routed to the focus, so this thread's window must hold it before the typist starts.
  SetForegroundWindow(holder);
  SetFocus(holder);
  auto typist = from_outside([keys] {
    using orx::platform::user::input_routing::key;
    for (UINT k : keys) {
      key(k, true);
      key(k, false);
    }
  });
  // Whatever the keys leave open ends once the typist is done.
  std::thread closer([&typist] {
    // The typist ends once its keys are sent, perhaps before the menu has handled them. So the
    // closer first gives the menu up to about ten seconds to end by itself, and cancels only what
    // is then still open.
    typist.join();
    for (int i = 0; i < 2000 && tracking::current_items(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    tracking::cancel();
  });
  BOOL chosen = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY, 10, 10, 0, holder, nullptr);
  // The closer refers to the local typist and has already joined it, so joining the closer
  // finishes both threads before either goes out of scope.
  closer.join();
  DestroyWindow(holder);
  // 0 means that the menu ended without a choice, since no item in the tests has that id.
  return static_cast<UINT>(chosen);
}

TEST(user_menu, keyboard_opens_and_closes_submenus) {
  // The first row step by step: two downs light Recent, right opens it with First lit, down passes
  // the separator and Gray to Last, and enter returns 13. In the row that expects 0, escape has
  // already ended the menu, so the later keys must not choose anything.
  struct case_ {
    const char* what;
    std::vector<UINT> keys;
    UINT chosen;
  } cases[] = {
      {"right opens with the first item lit; down skips separator and grayed", {VK_DOWN, VK_DOWN, VK_RIGHT, VK_DOWN, VK_RETURN}, 13},
      {"enter opens a submenu too", {VK_DOWN, VK_DOWN, VK_RETURN, VK_RETURN}, 11},
      {"left closes it, the parent keeps its item", {VK_DOWN, VK_DOWN, VK_RIGHT, VK_LEFT, VK_DOWN, VK_RETURN}, 3},
      {"escape closes one level", {VK_DOWN, VK_DOWN, VK_RIGHT, VK_ESCAPE, VK_UP, VK_RETURN}, 1},
      {"up from nothing lit wraps to the last", {VK_UP, VK_RETURN}, 3},
      {"escape at the top cancels", {VK_ESCAPE, VK_DOWN, VK_RETURN}, 0},
      {"mnemonics open and choose", {'R', 'L'}, 13},
      {"a mnemonic chooses at once", {'Q'}, 3},
      {"a grayed item's mnemonic does nothing", {'R', 'G', VK_RETURN}, 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HMENU menu = cascading_menu();
    EXPECT_EQ(track_with_keys(menu, c.keys), c.chosen);
    DestroyMenu(menu);
  }
}

thread_local std::vector<std::pair<UINT, WPARAM>> popup_notes;
// Keeps wparam with each message, as it holds the handle of the popup that opens or closes; this
// lets the test tell the root from the submenu.
LRESULT CALLBACK popup_owner_proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_INITMENUPOPUP || m == WM_UNINITMENUPOPUP) popup_notes.emplace_back(m, wp);
  return DefWindowProcW(w, m, wp, lp);
}

// The menu windows on the screen, the newest first.
std::vector<HWND> menu_windows() {
  std::vector<HWND> found;
  // "#32768" is the system's class name for menu windows. Each search continues after the last
  // window found, and hidden ones are skipped so that a menu counts only once it shows.
  for (HWND w = FindWindowW(u"#32768", nullptr); w; w = FindWindowExW(nullptr, w, u"#32768", nullptr))
    if (IsWindowVisible(w)) found.push_back(w);
  return found;
}

TEST(user_menu, hovering_opens_a_submenu_and_a_click_there_chooses) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = popup_owner_proc;
  wc.lpszClassName = u"orx-test-popup-owner";
  RegisterClassW(&wc);
  HWND owner = CreateWindowExW(0, u"orx-test-popup-owner", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  HMENU menu = cascading_menu();
  HMENU recent = GetSubMenu(menu, 1);
  popup_notes.clear();
  std::atomic<bool> submenu_seen{false};
  auto pointer = from_outside([&] {
    using orx::platform::user::input_routing::mouse;
    // The menu is tracked a moment before its window shows.
    for (int i = 0; i < 2000 && menu_windows().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto windows = menu_windows();
    // Giving up early leaves the menu open, but the closer cancels it after its wait, so the test
    // fails on its checks and does not hang.
    if (windows.size() != 1) return;
    RECT root;
    GetWindowRect(windows[0], &root);
    POINT client{0, 0};
    ClientToScreen(windows[0], &client);
    // Over "Recent", the second item.
    mouse(POINT{root.left + 40, client.y + 1 + 20 + 10}, WM_MOUSEMOVE, 0);
    // Hovering need not open the submenu at once, so wait for a second menu window before asking
    // where it is.
    for (int i = 0; i < 2000 && menu_windows().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    windows = menu_windows();
    if (windows.size() != 2) return;
    submenu_seen = true;
    RECT sub;
    // The newest window is listed first, so index 0 is now the submenu and no longer the root.
    GetWindowRect(windows[0], &sub);
    POINT sub_client{0, 0};
    ClientToScreen(windows[0], &sub_client);
    // "Last": past First, the separator and Gray.
    POINT last{sub.left + 40, sub_client.y + 1 + 20 + 8 + 20 + 10};
    // 1 + 20 + 8 + 20 + 10 = 59 below the origin is the middle of Last. The pointer moves there
    // before the press, as a real one would.
    mouse(last, WM_MOUSEMOVE, 0);
    mouse(last, WM_LBUTTONDOWN, MK_LBUTTON);
    mouse(last, WM_LBUTTONUP, 0);
  });
  std::thread closer([&] {
    pointer.join();
    for (int i = 0; i < 2000 && tracking::current_items(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    tracking::cancel();
  });
  // TPM_NONOTIFY is left out here, because the owner's popup messages are part of what is tested.
  BOOL chosen = TrackPopupMenu(menu, TPM_RETURNCMD, 10, 10, 0, owner, nullptr);
  closer.join();
  EXPECT_TRUE(submenu_seen);
  EXPECT_EQ(chosen, 13);
  EXPECT_TRUE(menu_windows().empty());
  // The messages must nest: the submenu opens after the root and closes before it, each with its
  // own handle.
  std::vector<std::pair<UINT, WPARAM>> expected{{WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu)},
                                                {WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(recent)},
                                                {WM_UNINITMENUPOPUP, reinterpret_cast<WPARAM>(recent)},
                                                {WM_UNINITMENUPOPUP, reinterpret_cast<WPARAM>(menu)}};
  EXPECT_EQ(popup_notes, expected);
  DestroyMenu(menu);
  DestroyWindow(owner);
}

}  // namespace

namespace {

// A plain integer is enough, as the owner's procedure runs on the thread that tracks the menu and
// later reads the count.
int idle_calls = 0;

LRESULT CALLBACK ending_owner_proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_ENTERIDLE && wp == MSGF_MENU) {
    ++idle_calls;
    // Ends the menu from inside a message that the menu loop itself sends, so the loop has to
    // notice on return that it is over.
    EndMenu();
    return 0;
  }
  return DefWindowProcW(w, m, wp, lp);
}

TEST(user_menu, the_owner_hears_the_idle_menu_and_may_end_it_there) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = ending_owner_proc;
  wc.lpszClassName = u"orx-test-idle-owner";
  RegisterClassW(&wc);
  HWND owner = CreateWindowExW(0, wc.lpszClassName, u"", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr,
                               nullptr, nullptr);
  HMENU menu = sample_menu();
  // MF_HILITE is one of the flags an item keeps.
  EXPECT_TRUE(AppendMenuW(menu, MF_STRING | MF_HILITE, 4, u"Four"));
  EXPECT_TRUE(GetMenuState(menu, 4, MF_BYCOMMAND) & MF_HILITE);
  idle_calls = 0;
  // No other thread is there to end this menu; the call returns only because the owner is told of
  // the idle loop. Nothing was chosen, hence 0.
  EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 10, 10, 0, owner, nullptr), 0);
  // Exactly one call: the loop must stop after the EndMenu and not report itself idle again.
  EXPECT_EQ(idle_calls, 1);
  DestroyMenu(menu);
  DestroyWindow(owner);
}

}  // namespace

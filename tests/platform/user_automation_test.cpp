// The automation protocol's answers: windows and children listed, text read
// and set, a tracked menu listed and chosen, errors for unknown things.
#include <windows.h>

#include "platform/user/automation.h"
#include "platform/user/menu_tracking.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using orx::platform::user::automation::answer;

// The protocol names a window by its handle in decimal, so requests and expected lines are both
// built from this form.
std::string number(HWND w) { return std::to_string(reinterpret_cast<uintptr_t>(w)); }

TEST(user_automation, lists_windows_and_children_and_sets_text) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"orx-test-auto";
  RegisterClassW(&wc);
  HWND top = CreateWindowExW(0, u"orx-test-auto", u"Main \u00e9", WS_POPUP | WS_VISIBLE, 1, 2, 30, 40, nullptr, nullptr, nullptr, nullptr);
  // For a child window the menu argument carries the control id, so this 12 is the number that
  // starts the child's line in the "children" answer.
  HWND field = CreateWindowExW(0, u"orx-test-auto", u"x", WS_CHILD | WS_VISIBLE, 0, 0, 5, 5, top,
                               reinterpret_cast<HMENU>(static_cast<intptr_t>(12)), nullptr, nullptr);
  std::string windows = answer("windows");
  // The rectangle is left, top, right, bottom: position 1,2 with size 30x40 gives 1 2 31 42. The
  // title goes in as UTF-16 and comes out as UTF-8, so U+00E9 is expected as the bytes c3 a9.
  EXPECT_NE(windows.find(number(top) + "\torx-test-auto\tMain \xc3\xa9\t1 2 31 42\t1\n"), std::string::npos) << windows;
  std::string children = answer("children " + number(top));
  // Searching backwards from position 0 can only match at the start, so this checks the beginning
  // of the answer and leaves the rest of the line open.
  EXPECT_EQ(children.rfind("OK\n12\t" + number(field) + "\torx-test-auto\tx\t", 0), 0u) << children;
  // Each child's screen rectangle ends its line.
  MoveWindow(field, 3, 4, 10, 6, FALSE);
  // The child moved within its parent, whose client area starts at 1,2 on the screen: 3,4 becomes
  // 4,6, and the size 10x6 puts the far corner at 14,12.
  EXPECT_NE(answer("children " + number(top)).find("\t1\t1\t4 6 14 12\n"), std::string::npos)
      << answer("children " + number(top));
  // Everything after the handle is the text, spaces included.
  EXPECT_EQ(answer("settext " + number(field) + " caf\xc3\xa9 ok"), "OK\nEND\n");
  EXPECT_EQ(answer("text " + number(field)), "OK\ncaf\xc3\xa9 ok\nEND\n");
  // An error is a single ERR line with no END after it, unlike the OK answers.
  EXPECT_EQ(answer("text 999999"), "ERR no such window\n");
  EXPECT_EQ(answer("bogus"), "ERR unknown command\n");
  EXPECT_EQ(answer("menu"), "ERR no menu is open\n");
  DestroyWindow(top);
}

// TrackPopupMenu keeps this thread until the menu ends, so the requests come from a second thread.
// The strings it fills are read only after the join.
TEST(user_automation, chooses_an_item_of_the_tracked_menu) {
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, 7, u"Seven");
  AppendMenuW(menu, MF_STRING | MF_GRAYED, 8, u"Eight");
  std::string listed, refused, chosen;
  std::thread driver([&] {
    // Waits up to 2000 x 5 ms = 10 s for the menu to be tracked; a request sent earlier would be
    // answered with "no menu is open".
    for (int i = 0; i < 2000 && !orx::platform::user::menu_tracking::current_items(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    listed = answer("menu");
    // The grayed item goes first: a refused choice leaves the menu open, while the accepted one
    // ends it.
    refused = answer("choose 8");
    chosen = answer("choose 7");
  });
  // With TPM_RETURNCMD the chosen id is the return value, so no owner window is needed to receive
  // a command.
  BOOL result = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY, 0, 0, 0, nullptr, nullptr);
  driver.join();
  EXPECT_EQ(result, 7);
  EXPECT_EQ(listed, "OK\n7\tSeven\titem\t1\t0\t0\n8\tEight\titem\t0\t0\t0\nEND\n");
  EXPECT_EQ(refused, "ERR no such menu item\n");
  EXPECT_EQ(chosen, "OK\nEND\n");
  DestroyMenu(menu);
}

// Runs the menu tracked while another thread drives it through the protocol.
struct driven_menu {
  // One answer for each request, in the same order. The driver thread fills it, and the
  // constructor joins that thread before it returns.
  std::vector<std::string> answers;
  BOOL result = 0;
  driven_menu(HMENU menu, std::vector<std::string> requests) {
    std::thread driver([&] {
      for (int i = 0; i < 2000 && !orx::platform::user::menu_tracking::current_items(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      for (const auto& r : requests) answers.push_back(answer(r));
      // Without this, a list of requests that are all refused would leave TrackPopupMenu waiting
      // and the join below would never be reached.
      orx::platform::user::menu_tracking::cancel();  // ends it when nothing was chosen
    });
    result = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY, 0, 0, 0, nullptr, nullptr);
    driver.join();
  }
};

TEST(user_automation, menus_built_modified_and_tracked) {
  HMENU tools = CreatePopupMenu();
  AppendMenuW(tools, MF_STRING, 21, u"Options");
  AppendMenuW(tools, MF_STRING, 22, u"Log");
  HMENU old = CreatePopupMenu();
  AppendMenuW(old, MF_STRING, 31, u"Gone");
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, 1, u"Connect");
  AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(tools), u"Tools");
  AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(old), u"Old");
  AppendMenuW(menu, MF_STRING, 9, u"Exit");
  InsertMenuW(menu, 1, MF_BYPOSITION | MF_STRING, 2, u"Disconnect");
  InsertMenuW(menu, 9, MF_BYCOMMAND | MF_SEPARATOR, 0, nullptr);  // before Exit
  InsertMenuW(tools, 22, MF_BYCOMMAND | MF_STRING, 23, u"Proxy");
  // By now the positions are Connect 0, Disconnect 1, Tools 2, Old 3, the separator 4 and Exit 5.
  EXPECT_TRUE(DeleteMenu(menu, 3, MF_BYPOSITION));  // "Old", with its submenu
  EXPECT_FALSE(IsMenu(old));
  EXPECT_TRUE(RemoveMenu(tools, 21, MF_BYCOMMAND));
  EnableMenuItem(menu, 2, MF_BYCOMMAND | MF_GRAYED);
  CheckMenuItem(menu, 22, MF_BYCOMMAND | MF_CHECKED);  // found in the submenu
  // Item 2 is grayed and 21 is removed, so both are refused and the menu stays open for 23, which
  // sits in the submenu.
  driven_menu run(menu, {"menu", "choose 2", "choose 21", "choose 23"});
  EXPECT_EQ(run.result, 23);
  ASSERT_EQ(run.answers.size(), 4u);
  // The three numbers at the end of a line are enabled, checked and depth. Log, checked and one
  // level down, ends in 1 1 1; grayed Disconnect ends in 0 0 0. A submenu's items follow their
  // popup line.
  EXPECT_EQ(run.answers[0],
            "OK\n"
            "1\tConnect\titem\t1\t0\t0\n"
            "2\tDisconnect\titem\t0\t0\t0\n"
            "0\tTools\tpopup\t1\t0\t0\n"
            "23\tProxy\titem\t1\t0\t1\n"
            "22\tLog\titem\t1\t1\t1\n"
            "0\t\tseparator\t1\t0\t0\n"
            "9\tExit\titem\t1\t0\t0\n"
            "END\n");
  EXPECT_EQ(run.answers[1], "ERR no such menu item\n");  // grayed
  EXPECT_EQ(run.answers[2], "ERR no such menu item\n");  // removed
  EXPECT_EQ(run.answers[3], "OK\nEND\n");
  // A command under a grayed popup item cannot be reached.
  EnableMenuItem(menu, 2, MF_BYPOSITION | MF_GRAYED);
  // Item 22 is itself still enabled, so its refusal comes from the grayed Tools entry above it.
  // Choosing 9 then ends the menu.
  driven_menu blocked(menu, {"choose 22", "choose 9"});
  EXPECT_EQ(blocked.answers[0], "ERR no such menu item\n");
  EXPECT_EQ(blocked.result, 9);
  DestroyMenu(menu);
  EXPECT_FALSE(IsMenu(tools));  // destroyed with its parent
}

// The procedure runs on the thread that owns the window, which is also the test's thread, so both
// see the same copy without a lock.
thread_local std::vector<WPARAM> commands;  // from buttons
LRESULT CALLBACK command_proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  // An edit control also reports through WM_COMMAND; the check of the high word keeps its
  // notifications out of the list.
  if (m == WM_COMMAND && HIWORD(wp) == BN_CLICKED) commands.push_back(wp);
  return DefWindowProcW(w, m, wp, lp);
}

// Runs the requests on a thread of their own, as the socket server does,
// while this thread (the windows' own) takes its messages; bounded.
std::vector<std::string> drive(const std::vector<std::string>& requests) {
  std::vector<std::string> answers;
  std::atomic<bool> done{false};
  std::thread driver([&] {
    for (const auto& r : requests) answers.push_back(answer(r));
    done = true;
  });
  MSG msg;
  // Ends after 20 rounds in a row with the driver finished and the queue empty, so messages still
  // on their way from the last request are handled before the caller looks at the result.
  for (int idle = 0, i = 0; i < 5000 && idle < 20; ++i) {
    bool any = false;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      any = true;
      // Turns key presses into WM_CHAR, which the edit control needs to insert text.
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    idle = (done && !any) ? idle + 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  driver.join();
  return answers;
}

TEST(user_automation, click_and_key_commands_reach_the_window) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = command_proc;
  wc.lpszClassName = u"orx-test-auto-target";
  RegisterClassW(&wc);
  HWND top = CreateWindowExW(0, u"orx-test-auto-target", u"Target", WS_POPUP | WS_VISIBLE, 300, 300, 200, 100, nullptr,
                             nullptr, nullptr, nullptr);
  // On the screen the button covers 310,310 to 390,334, so the later click at 325,318 falls inside
  // it.
  HWND button = CreateWindowExW(0, u"Button", u"Go", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 10, 10, 80, 24, top,
                                reinterpret_cast<HMENU>(static_cast<intptr_t>(5)), nullptr, nullptr);
  HWND edit = CreateWindowExW(0, u"Edit", u"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 10, 50, 150, 24, top,
                              reinterpret_cast<HMENU>(static_cast<intptr_t>(6)), nullptr, nullptr);
  ASSERT_NE(button, nullptr);
  ASSERT_NE(edit, nullptr);
  commands.clear();
  // Keys go to the window named, which takes the focus first. The second
  // click on the button lands away from the first, so it is no double click.
  auto answers = drive({"key " + number(edit) + " 72", "click " + number(button), "key " + number(edit) + " 73",
                        "clickat 325 318", "key " + number(edit) + " 0", "click 999999"});
  ASSERT_EQ(answers.size(), 6u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(answers[i], "OK\nEND\n") << i;
  EXPECT_EQ(answers[4], "ERR bad key request\n");
  EXPECT_EQ(answers[5], "ERR no such window\n");
  // The low word is the control id, so both clicks are shown to come from button 5.
  EXPECT_EQ(commands, (std::vector<WPARAM>{MAKEWPARAM(5, BN_CLICKED), MAKEWPARAM(5, BN_CLICKED)}));
  EXPECT_EQ(GetFocus(), button);  // the last click's
  // Virtual keys 72 and 73 are H and I; with no shift pressed they arrive as lower case.
  EXPECT_EQ(drive({"text " + number(edit)}), (std::vector<std::string>{"OK\nhi\nEND\n"}));
  // A disabled window takes neither.
  EnableWindow(top, FALSE);
  // Only the top window is disabled, yet its button and edit refuse input as well.
  EXPECT_EQ(drive({"click " + number(button), "key " + number(edit) + " 72"}),
            (std::vector<std::string>{"ERR nothing took the click\n", "ERR window takes no input\n"}));
  EXPECT_EQ(commands.size(), 2u);
  DestroyWindow(top);
}

}  // namespace

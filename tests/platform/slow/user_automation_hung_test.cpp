// A screenshot of a window whose thread never looks at its queue ends with
// an error after a few seconds instead of waiting for ever.
#include <windows.h>

#include "platform/user/automation.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace {

using orx::platform::user::automation::answer;

TEST(user_automation_hung, screenshot_of_a_window_whose_thread_does_not_answer) {
  orx::test::temp_folder folder;
  std::promise<HWND> made;
  std::promise<void> release;
  std::thread owner([&] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"orx-hung";
    RegisterClassW(&wc);
    HWND w = CreateWindowExW(0, u"orx-hung", u"Hung", WS_POPUP | WS_VISIBLE, 0, 0, 50, 40, nullptr, nullptr,
                             nullptr, nullptr);
    made.set_value(w);
    release.get_future().wait_for(std::chrono::seconds(30));  // busy, not in its queue
    DestroyWindow(w);
  });
  HWND w = made.get_future().get();
  std::string shot = (folder.path() / "shot.png").string();
  for (std::string request : {"screenshot " + shot + " " + std::to_string(reinterpret_cast<uintptr_t>(w)),
                              "screenshot " + shot}) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(answer(request), "ERR window did not answer\n") << request;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << request;
  }
  release.set_value();
  owner.join();
  // Once the window is gone, the screen is pictured without it.
  EXPECT_EQ(answer("screenshot " + shot), "OK\nEND\n");
}

}  // namespace

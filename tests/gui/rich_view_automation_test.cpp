// The test automation reads what a rich view shows (its markup), asked from
// the automation's own thread while the view's thread runs its messages.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "client/gui/rich-view.h"
#include "platform/user/automation.h"

namespace {

// The automation's answer to "text <window>", asked from another thread while
// this one takes its messages.
std::string automation_text(HWND window) {
  std::string answer;
  std::atomic<bool> done{false};
  std::thread asker([&] {
    answer = orx::platform::user::automation::answer("text " + std::to_string(reinterpret_cast<intptr_t>(window)));
    done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  MSG message;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  asker.join();
  return answer;
}

TEST(RichViewAutomation, TheTextOfAViewIsItsMarkupAndOtherWindowsKeepTheirOwn) {
  HWND shown = CreateWindowExW(0, u"STATIC", u"before", WS_POPUP, 0, 0, 200, 100, nullptr, nullptr, nullptr, nullptr);
  HWND plain = CreateWindowExW(0, u"STATIC", u"plain text", WS_POPUP, 0, 0, 200, 100, nullptr, nullptr, nullptr,
                               nullptr);
  rich_view* view = rich_view::attach(shown, true);
  ASSERT_NE(view, nullptr);
  view->append_text(u"<b>caf\u00e9</b> line");
  EXPECT_EQ(automation_text(shown), "OK\nbefore<b>caf\xC3\xA9</b> line\nEND\n");
  // Longer than the first buffer the reading offers.
  const std::u16string long_text(5000, u'x');
  view->set_text(long_text);
  EXPECT_EQ(automation_text(shown), "OK\n" + std::string(5000, 'x') + "\nEND\n");
  EXPECT_EQ(automation_text(plain), "OK\nplain text\nEND\n");
  DestroyWindow(shown);
  DestroyWindow(plain);
}

}  // namespace

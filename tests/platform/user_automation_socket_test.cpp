// The automation socket driven by the Python client against another process
// that runs a window.
#include <windows.h>

#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

std::string run(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return out;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0) out.append(buffer.data(), n);
  return out;
}

// Child: a window titled "Automated" whose loop runs until it is closed.
TEST(user_automation_socket, DISABLED_window_host) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    if (m == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcW(w, m, wp, lp);
  };
  wc.lpszClassName = u"orx-automated";
  RegisterClassW(&wc);
  HWND w = CreateWindowExW(0, u"orx-automated", u"Automated", WS_POPUP | WS_VISIBLE, 5, 6, 70, 80, nullptr, nullptr,
                           nullptr, nullptr);
  SetTimer(w, 1, 20000, nullptr);  // ends a forgotten child
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0)) {
    if (msg.message == WM_TIMER) break;
    if (msg.message == WM_SETTEXT) continue;
    DispatchMessageW(&msg);
    WCHAR text[64];
    GetWindowTextW(w, text, 64);
    if (std::u16string(text) == u"close") DestroyWindow(w);
  }
  std::exit(0);
}

TEST(user_automation_socket, python_client_lists_and_drives_a_window_of_another_process) {
  orx::test::temp_folder folder;
  std::string socket = (folder.path() / "automation.sock").string();
  orx::test::child_process host("user_automation_socket.DISABLED_window_host", {{"ORX_AUTOMATION", socket}});
  std::string client = std::string("python3 ") + ORX_SOURCE_DIR + "/tests/platform/automation/orx_automation.py " + socket;
  std::string listed = run(client + " windows");
  EXPECT_NE(listed.find("\torx-automated\tAutomated\t5 6 75 86\t1"), std::string::npos) << listed;
  std::string handle = listed.substr(0, listed.find('\t'));
  EXPECT_EQ(run(client + " settext " + handle + " hello"), "");
  EXPECT_EQ(run(client + " text " + handle), "hello\n");
  std::string shot = (folder.path() / "shot.png").string();
  run(client + " screenshot " + shot);
  EXPECT_TRUE(std::filesystem::exists(shot));
  run(client + " settext " + handle + " close");
  // The host looks at its text after each message it handles: a click gives it one.
  run(client + " clickat 10 10");
  EXPECT_TRUE(host.succeeded());
}

}  // namespace

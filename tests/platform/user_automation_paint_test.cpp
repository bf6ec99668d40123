// Screenshots through the automation socket while the window's own thread
// paints: each picture is taken between two paintings, never halfway.
#include <windows.h>

#include "platform/user/automation.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tools.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>

namespace {

constexpr COLORREF kColours[] = {RGB(255, 0, 0), RGB(0, 0, 255)};

// Child: a window that fills itself with one colour after the other, as fast
// as it can, until its text becomes "close" (or 60 s pass: the test's 40
// screenshots take longer than 20 s under ThreadSanitizer on a busy machine).
TEST(user_automation_paint, DISABLED_painting_host) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"orx-painter";
  RegisterClassW(&wc);
  HWND w = CreateWindowExW(0, u"orx-painter", u"Painter", WS_POPUP | WS_VISIBLE, 10, 10, 160, 120, nullptr, nullptr,
                           nullptr, nullptr);
  HBRUSH brushes[] = {CreateSolidBrush(kColours[0]), CreateSolidBrush(kColours[1])};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (unsigned round = 0; std::chrono::steady_clock::now() < deadline; ++round) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    WCHAR text[16];
    GetWindowTextW(w, text, 16);
    if (std::u16string(text) == u"close") break;
    HDC dc = GetDC(w);
    RECT all{0, 0, 160, 120};
    FillRect(dc, &all, brushes[round % 2]);
    ReleaseDC(w, dc);
  }
  DestroyWindow(w);
  for (HBRUSH b : brushes) DeleteObject(b);
  std::exit(0);
}

// A line client of the socket; every wait is bounded.
class protocol_client {
 public:
  explicit protocol_client(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return;
      ::close(fd_);
      fd_ = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~protocol_client() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return fd_ >= 0; }

  // The whole answer: up to "END\n", or the one "ERR ..." line.
  std::string ask(const std::string& request) {
    std::string line = request + "\n";
    if (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) < 0) return "send failed";
    std::string reply;
    char buffer[4096];
    while (!(reply.rfind("ERR", 0) == 0 && reply.back() == '\n') && !reply.ends_with("END\n")) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 15000) <= 0) return reply + "(no answer)";
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return reply + "(closed)";
      reply.append(buffer, static_cast<size_t>(n));
    }
    return reply;
  }

 private:
  int fd_ = -1;
};

std::string hex(COLORREF c) {
  char text[7];
  std::snprintf(text, sizeof text, "%02x%02x%02x", GetRValue(c), GetGValue(c), GetBValue(c));
  return text;
}

// True when the picture is 160x120 of one of the two colours.
bool one_painting(const std::string& png, std::string& seen) {
  seen = orx::test::tool_output("python3 " ORX_SOURCE_DIR "/tests/fixtures/gdi/read_png.py " + png);
  std::istringstream in(seen);
  int width = 0, height = 0;
  in >> width >> height;
  if (width != 160 || height != 120) return false;
  std::string first, row;
  in >> first;
  std::string red, blue;
  for (int i = 0; i < 160; ++i) red += hex(kColours[0]), blue += hex(kColours[1]);
  if (first != red && first != blue) return false;
  for (int y = 1; y < height; ++y)
    if (!(in >> row) || row != first) return false;
  return true;
}

TEST(user_automation_paint, screenshots_while_the_window_thread_paints) {
  orx::test::temp_folder folder;
  std::string socket = (folder.path() / "automation.sock").string();
  orx::test::child_process host("user_automation_paint.DISABLED_painting_host", {{"ORX_AUTOMATION", socket}});
  protocol_client client(socket);
  ASSERT_TRUE(client.connected());
  // The server starts with the host's first window, maybe before that window is listed.
  std::string listed;
  size_t at = std::string::npos;
  for (int i = 0; i < 250 && at == std::string::npos; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    listed = client.ask("windows");
    at = listed.find("\torx-painter\t");
  }
  ASSERT_NE(at, std::string::npos) << listed;
  std::string handle = listed.substr(listed.rfind('\n', at) + 1, at - listed.rfind('\n', at) - 1);
  for (int i = 0; i < 40; ++i) {
    std::string shot = (folder.path() / ("window" + std::to_string(i % 4) + ".png")).string();
    ASSERT_EQ(client.ask("screenshot " + shot + " " + handle), "OK\nEND\n");
    if (i % 4 == 0) {
      std::string seen;
      EXPECT_TRUE(one_painting(shot, seen)) << seen.substr(0, 2000);
    }
    if (i % 8 == 0) {
      EXPECT_EQ(client.ask("screenshot " + (folder.path() / "screen.png").string()), "OK\nEND\n");
    }
  }
  EXPECT_EQ(client.ask("settext " + handle + " close"), "OK\nEND\n");
  EXPECT_TRUE(host.succeeded());
}

// The protocol's caller may own the window itself: the copy is then taken at once.
TEST(user_automation_paint, screenshot_on_the_window_thread) {
  orx::test::temp_folder folder;
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"orx-painter-here";
  RegisterClassW(&wc);
  HWND w = CreateWindowExW(0, u"orx-painter-here", u"Here", WS_POPUP | WS_VISIBLE, 10, 10, 160, 120, nullptr,
                           nullptr, nullptr, nullptr);
  HDC dc = GetDC(w);
  RECT all{0, 0, 160, 120};
  HBRUSH blue = CreateSolidBrush(kColours[1]);
  FillRect(dc, &all, blue);
  ReleaseDC(w, dc);
  std::string shot = (folder.path() / "here.png").string();
  EXPECT_EQ(orx::platform::user::automation::answer("screenshot " + shot + " " +
                                                    std::to_string(reinterpret_cast<uintptr_t>(w))),
            "OK\nEND\n");
  std::string seen;
  EXPECT_TRUE(one_painting(shot, seen)) << seen.substr(0, 200);
  DestroyWindow(w);
  DeleteObject(blue);
}

}  // namespace

#include "tests/net/support/wininet_support.h"

#include <cstdio>

namespace nettest {

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string request_head(scripted_proxy& proxy, size_t n) {
  if (!proxy.wait_for_requests(n)) return "no request " + std::to_string(n);
  return proxy.requests().at(n - 1);
}

}  // namespace nettest

#include <cstdlib>
#include <future>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "platform/inet/credential_prompt.h"
#include "tests/net/support/tls_support.h"
#include "platform/user/automation.h"
#include "vora-rpt/core/vora-lock.h"

namespace nettest {
namespace {

using orx::platform::user::automation::answer;

// The rows of an automation answer after its "OK" line, split at tabs.
std::vector<std::vector<std::string>> answer_rows(const std::string& request) {
  std::istringstream lines(answer(request));
  std::string line;
  std::vector<std::vector<std::string>> rows;
  if (!std::getline(lines, line) || line.rfind("OK", 0) != 0) return rows;
  while (std::getline(lines, line)) {
    if (line == "END") break;
    std::vector<std::string> fields;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
    rows.push_back(std::move(fields));
  }
  return rows;
}

HWND find_credential_dialog() {
  const std::u16string wide = orx::platform::inet::credential_dialog_title;
  const std::string title(wide.begin(), wide.end());
  for (const auto& row : answer_rows("windows"))
    if (row.size() >= 3 && row[2] == title) return reinterpret_cast<HWND>(std::stoull(row[0]));
  return nullptr;
}

HWND child_with_id(HWND dialog, int id) {
  for (const auto& row : answer_rows("children " + std::to_string(reinterpret_cast<uintptr_t>(dialog))))
    if (row.size() >= 2 && row[0] == std::to_string(id)) return reinterpret_cast<HWND>(std::stoull(row[1]));
  return nullptr;
}

std::string window_number(HWND window) { return std::to_string(reinterpret_cast<uintptr_t>(window)); }

bool press(HWND dialog, int id) {
  HWND button = child_with_id(dialog, id);
  return button && answer("click " + window_number(button)).rfind("OK", 0) == 0;
}

}  // namespace

owner_window::owner_window() {
  std::promise<HWND> made;
  auto result = made.get_future();
  thread_ = std::thread([this, &made] {
    thread_id_ = GetCurrentThreadId();
    HWND window = CreateWindowExW(0, u"STATIC", u"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 300, 200, nullptr,
                                  nullptr, nullptr, nullptr);
    made.set_value(window);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (IsWindow(window)) DestroyWindow(window);
  });
  window_ = result.get();
}

owner_window::~owner_window() {
  PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
  thread_.join();
}

void owner_window::destroy() {
  HWND window = window_;
  PostMessageW(window, WM_CLOSE, 0, 0);
  wait_until([&] { return !IsWindow(window); }, std::chrono::seconds(10));
}

bool credential_dialog_open() { return find_credential_dialog() != nullptr; }

HWND wait_for_credential_dialog(std::chrono::milliseconds limit) {
  HWND found = nullptr;
  wait_until([&] { return (found = find_credential_dialog()) != nullptr; }, limit);
  return found;
}

bool fill_credential_dialog(HWND dialog, const std::string& user, const std::string& password) {
  using orx::platform::inet::credential_password_id;
  using orx::platform::inet::credential_user_id;
  HWND user_edit = child_with_id(dialog, credential_user_id), password_edit = child_with_id(dialog, credential_password_id);
  if (!user_edit || !password_edit) return false;
  if (answer("settext " + window_number(user_edit) + " " + user).rfind("OK", 0) != 0) return false;
  if (answer("settext " + window_number(password_edit) + " " + password).rfind("OK", 0) != 0) return false;
  return press(dialog, IDOK);
}

bool cancel_credential_dialog(HWND dialog) { return press(dialog, IDCANCEL); }

credential_answerer::credential_answerer(std::string user, std::string password, bool cancel,
                                         std::chrono::milliseconds delay)
    : user_(std::move(user)), password_(std::move(password)), cancel_(cancel), delay_(delay) {
  thread_ = std::thread([this] {
    while (!stop_) {
      HWND dialog = wait_for_credential_dialog(std::chrono::milliseconds(100));
      if (!dialog) continue;
      std::this_thread::sleep_for(delay_);
      std::string user, password;
      {
        std::lock_guard hold(mutex_);
        user = user_;
        password = password_;
      }
      // Counted before the answer goes: the caller may see its effect (the
      // connect failing on a cancel) before this thread runs again.
      ++answered_;
      if (!(cancel_ ? cancel_credential_dialog(dialog) : fill_credential_dialog(dialog, user, password))) {
        --answered_;
        continue;
      }
      // The same dialog is not answered twice.
      wait_until([&] { return !IsWindow(dialog); }, std::chrono::seconds(10));
    }
  });
}

credential_answerer::~credential_answerer() {
  stop_ = true;
  thread_.join();
}

void credential_answerer::set_credentials(std::string user, std::string password) {
  std::lock_guard hold(mutex_);
  user_ = std::move(user);
  password_ = std::move(password);
}

fronted_relay::fronted_relay()
    : orx_test::relay_process(ORX_SOURCE_DIR, {"--tunnel-port", "0", "--tunnel-tls-port", "0", "--cert",
                                               test_pki::get().server_cert, "--key", test_pki::get().server_key}) {
  ::setenv("ORX_INET_CA_FILE", test_pki::get().ca.c_str(), 1);
}

fronted_relay::~fronted_relay() { ::unsetenv("ORX_INET_CA_FILE"); }

wininet_route fronted_relay::route(bool secure, HWND parent_window) const {
  wininet_route r;
  r.secure = secure;
  r.host = secure ? "localhost" : "127.0.0.1";
  r.configured_host = r.host;
  r.port = secure ? tunnel_tls_port() : tunnel_port();
  r.parent_window = parent_window;
  return r;
}

wininet_session::wininet_session(uint16_t relay_mux_port, const wininet_route& route, const std::string& session_id) {
  client_received = road_.client_received;
  desk_received = road_.desk_received;
  tunnel = vora::object<vora::wininet>(new vora::wininet(road_.client_mux));
  tunnel->connect(route.timeout_s, route.host, route.port, relay_mux_port, route.secure, route.configured_host,
                  route.parent_window);
  road_.pair(tunnel, relay_mux_port, session_id);
}

wininet_session::~wininet_session() {
  vora::global_guard hold;
  road_.close();
  if (!tunnel.empty()) tunnel->close();
}

}  // namespace nettest

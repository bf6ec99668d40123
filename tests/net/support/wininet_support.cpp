/*
 * Runs WinINet tunnels through the test relay and answers their credential dialog as a user would.
 * The dialog is found by polling for its title, its controls by id, and text and clicks go through
 * the automation interface. credential_answerer does this on its own thread, leaving the test's
 * thread free to connect. fronted_relay starts the relay and names the test CA in the environment,
 * and its route() supplies what wininet_session needs to connect its tunnel before pairing.
 */
#include "tests/net/support/wininet_support.h"

namespace nettest {

// On a timeout the result is a text such as "no request 2", so a test's comparison shows what was
// lacking.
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
#include "tests/support/automation_rows.h"
#include "vora-rpt/core/vora-lock.h"

namespace nettest {
namespace {

using orx::test::automation_ok;
using orx::test::child_with_id;
using orx::test::window_number;

HWND find_credential_dialog() {
  // Narrowing unit by unit is correct only while the title is plain ASCII.
  const std::u16string wide = orx::platform::inet::credential_dialog_title;
  return orx::test::window_titled(std::string(wide.begin(), wide.end()));
}

bool press(HWND dialog, int id) {
  HWND button = child_with_id(dialog, id);
  return button && automation_ok("click " + window_number(button));
}

}  // namespace

owner_window::owner_window() {
  std::promise<HWND> made;
  auto result = made.get_future();
  thread_ = std::thread([this, &made] {
    // Stored before the promise is fulfilled, so the id is valid once the constructor returns and
    // the destructor can post to it.
    thread_id_ = GetCurrentThreadId();
    HWND window = CreateWindowExW(0, u"STATIC", u"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 300, 200, nullptr,
                                  nullptr, nullptr, nullptr);
    made.set_value(window);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    // destroy() may already have removed the window, while this loop goes on until WM_QUIT.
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
  // Only the thread that created a window may destroy it, so the request is posted there; the
  // default handling of WM_CLOSE then destroys the window.
  PostMessageW(window, WM_CLOSE, 0, 0);
  wait_until([&] { return !IsWindow(window); }, std::chrono::seconds(10));
}

bool credential_dialog_open() { return find_credential_dialog() != nullptr; }

HWND wait_for_credential_dialog(std::chrono::milliseconds limit) {
  HWND found = nullptr;
  wait_until([&] { return (found = find_credential_dialog()) != nullptr; }, limit);
  return found;
}

// Both fields are looked up before anything is typed, and OK is pressed only after both texts were
// accepted, so a false result never follows a half-filled submission.
bool fill_credential_dialog(HWND dialog, const std::string& user, const std::string& password) {
  using orx::platform::inet::credential_password_id;
  using orx::platform::inet::credential_user_id;
  HWND user_edit = child_with_id(dialog, credential_user_id), password_edit = child_with_id(dialog, credential_password_id);
  if (!user_edit || !password_edit) return false;
  if (!automation_ok("settext " + window_number(user_edit) + " " + user)) return false;
  if (!automation_ok("settext " + window_number(password_edit) + " " + password)) return false;
  return press(dialog, IDOK);
}

bool cancel_credential_dialog(HWND dialog) { return press(dialog, IDCANCEL); }

credential_answerer::credential_answerer(std::string user, std::string password, bool cancel,
                                         std::chrono::milliseconds delay)
    : user_(std::move(user)), password_(std::move(password)), cancel_(cancel), delay_(delay) {
  thread_ = std::thread([this] {
    while (!stop_) {
      // The short limit lets the loop notice stop_ about every 100 ms while no dialog is open.
      HWND dialog = wait_for_credential_dialog(std::chrono::milliseconds(100));
      if (!dialog) continue;
      std::this_thread::sleep_for(delay_);
      std::string user, password;
      {
        // Copied after the delay, so credentials changed during it still apply, and the lock is
        // not held during the automation calls.
        std::lock_guard hold(mutex_);
        user = user_;
        password = password_;
      }
      // Counted before the answer goes: the caller may see its effect (the
      // connect failing on a cancel) before this thread runs again.
      ++answered_;
      if (!(cancel_ ? cancel_credential_dialog(dialog) : fill_credential_dialog(dialog, user, password))) {
        // Takes the count back when the answer failed; the loop then looks for the dialog again
        // and retries.
        --answered_;
        continue;
      }
      // The same dialog is not answered twice.
      wait_until([&] { return !IsWindow(dialog); }, std::chrono::seconds(10));
    }
  });
}

// The join waits for an answer in progress, including its delay and the wait for the dialog to
// close.
credential_answerer::~credential_answerer() {
  stop_ = true;
  thread_.join();
}

void credential_answerer::set_credentials(std::string user, std::string password) {
  std::lock_guard hold(mutex_);
  user_ = std::move(user);
  password_ = std::move(password);
}

// The base class starts the relay first; the variable is set afterwards, for this process, and
// replaces any earlier value.
fronted_relay::fronted_relay()
    : orx_test::relay_process(ORX_SOURCE_DIR, {"--tunnel-port", "0", "--tunnel-tls-port", "0", "--cert",
                                               test_pki::get().server_cert, "--key", test_pki::get().server_key}) {
  ::setenv("ORX_INET_CA_FILE", test_pki::get().ca.c_str(), 1);
}

// Removes the variable altogether, so two of these objects should not overlap in one process.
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
  // Held across both closes; road_.close() locks again on the same thread, which needs a reentrant
  // lock.
  vora::global_guard hold;
  road_.close();
  if (!tunnel.empty()) tunnel->close();
}

}  // namespace nettest

// The WinINet tests' ground: script texts for the scripted proxy, and the
// road through the test relay that pairs a WinINet tunnel's client with a
// desk on a plain connection.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "tests/net/support/tunnel_support.h"
#include "tests/relay/relay_process.h"

namespace nettest {

// The head report of the proxy's n-th request (from 1), waiting for it.
std::string request_head(scripted_proxy& proxy, size_t n);

}  // namespace nettest

#include "vora-rpt/net/vora-wininet.h"

namespace nettest {

// A top-level window on a thread of its own that serves its messages: the
// owner of credential dialogs, as the program's main window is.
class owner_window {
 public:
  owner_window();
  ~owner_window();
  owner_window(const owner_window&) = delete;
  owner_window& operator=(const owner_window&) = delete;
  HWND handle() const { return window_; }
  // Destroys the window (on its thread) and waits until it is gone.
  void destroy();

 private:
  std::thread thread_;
  DWORD thread_id_ = 0;
  HWND window_ = nullptr;
};

// The credential dialog as the automation interface sees it.
// Waits until one is open; its handle, or null when none came in time.
HWND wait_for_credential_dialog(std::chrono::milliseconds limit = std::chrono::seconds(20));
bool credential_dialog_open();
// Types the user name and password and presses OK, or presses Cancel.
bool fill_credential_dialog(HWND dialog, const std::string& user, const std::string& password);
bool cancel_credential_dialog(HWND dialog);

// Answers every credential dialog that opens while it lives, on a thread of
// its own, with the given credentials (or cancels them), after `delay`.
class credential_answerer {
 public:
  credential_answerer(std::string user, std::string password, bool cancel = false,
                      std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  ~credential_answerer();
  credential_answerer(const credential_answerer&) = delete;
  credential_answerer& operator=(const credential_answerer&) = delete;
  int answered() const { return answered_; }
  // Later dialogs get these credentials.
  void set_credentials(std::string user, std::string password);

 private:
  std::mutex mutex_;
  std::string user_, password_;
  bool cancel_;
  std::chrono::milliseconds delay_;
  std::atomic<bool> stop_{false};
  std::atomic<int> answered_{0};
  std::thread thread_;
};

// Where a WinINet tunnel goes: the relay's tunnel front (plain or TLS) by
// host and port; the proxy comes from the system's settings.
struct wininet_route {
  std::string host = "127.0.0.1";
  uint16_t port = 0;
  bool secure = false;
  std::string configured_host = "127.0.0.1";
  int64_t timeout_s = 15;
  HWND parent_window = nullptr;
};

// The test relay with its plain and TLS tunnel fronts (the test PKI's
// certificate); the WinINet layer trusts the test CA while it lives.
class fronted_relay : public orx_test::relay_process {
 public:
  fronted_relay();
  ~fronted_relay();
  // To the plain front by address, or to the TLS front by the name its
  // certificate holds.
  wininet_route route(bool secure, HWND parent_window = nullptr) const;
};

// One WinINet tunnel carrying a multiplexer connection to the relay, its
// session stream paired through the relay with a desk connected directly.
class wininet_session {
 public:
  // Throws what the tunnel's connect throws.
  wininet_session(uint16_t relay_mux_port, const wininet_route& route, const std::string& session_id);
  ~wininet_session();

  vora::object<vora::wininet> tunnel;
  vora::object<recording_sink> client_received, desk_received;

  bool exchange_both_ways(size_t size, size_t max_piece, uint32_t seed, std::string& why) {
    return road_.exchange_both_ways(size, max_piece, seed, why);
  }

 private:
  relay_session_road road_;
};

}  // namespace nettest

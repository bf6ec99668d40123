// The WinINet tunnel: one byte stream to the relay over a long GET (the
// relay's bytes) and a long POST (ours) on one path, through the system's
// HTTP stack, so that the system's proxy settings, proxy authentication and
// credential dialog apply. Each direction runs on a worker thread of its
// own (connect_thread) and renews its request when its body is used up.
// Also the one-shot download (wininet_simple) over the same loader.
#pragma once

#include <windows.h>
#include <wininet.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "vora-rpt/core/vora-byte-queue.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/core/vora-object.h"
#include "vora-rpt/core/vora-thread.h"
#include "vora-rpt/net/rpttransport.h"

namespace vora {

// The fifteen functions, looked up by name in "wininet.dll".
struct wininet_functions {
  BOOL(WINAPI* InternetCloseHandle)(HINTERNET) = nullptr;
  HINTERNET(WINAPI* InternetOpenA)(LPCSTR, DWORD, LPCSTR, LPCSTR, DWORD) = nullptr;
  HINTERNET(WINAPI* InternetConnectA)(HINTERNET, LPCSTR, INTERNET_PORT, LPCSTR, LPCSTR, DWORD, DWORD,
                                      DWORD_PTR) = nullptr;
  BOOL(WINAPI* InternetReadFile)(HINTERNET, LPVOID, DWORD, LPDWORD) = nullptr;
  BOOL(WINAPI* InternetWriteFile)(HINTERNET, LPCVOID, DWORD, LPDWORD) = nullptr;
  BOOL(WINAPI* InternetSetOptionA)(HINTERNET, DWORD, LPVOID, DWORD) = nullptr;
  BOOL(WINAPI* InternetQueryOptionA)(HINTERNET, DWORD, LPVOID, LPDWORD) = nullptr;
  BOOL(WINAPI* InternetQueryDataAvailable)(HINTERNET, LPDWORD, DWORD, DWORD_PTR) = nullptr;
  HINTERNET(WINAPI* HttpOpenRequestA)(HINTERNET, LPCSTR, LPCSTR, LPCSTR, LPCSTR, LPCSTR*, DWORD,
                                      DWORD_PTR) = nullptr;
  BOOL(WINAPI* HttpSendRequestA)(HINTERNET, LPCSTR, DWORD, LPVOID, DWORD) = nullptr;
  BOOL(WINAPI* HttpEndRequestA)(HINTERNET, LPINTERNET_BUFFERSA, DWORD, DWORD_PTR) = nullptr;
  BOOL(WINAPI* HttpQueryInfoA)(HINTERNET, DWORD, LPVOID, LPDWORD, LPDWORD) = nullptr;
  BOOL(WINAPI* HttpAddRequestHeadersA)(HINTERNET, LPCSTR, DWORD, DWORD) = nullptr;
  BOOL(WINAPI* HttpSendRequestExA)(HINTERNET, LPINTERNET_BUFFERSA, LPINTERNET_BUFFERSA, DWORD, DWORD_PTR) = nullptr;
  DWORD(WINAPI* InternetErrorDlg)(HWND, HINTERNET, DWORD, DWORD, LPVOID*) = nullptr;
};

// Loads WinINet once per process (a failed load is not tried again); throws
// 20005 naming "vora::load_lib".
void load_lib();
// The functions once load_lib succeeded.
const wininet_functions& wininet_api();
// The module handle of the loaded library (for its error texts); null before.
HMODULE wininet_module();

// One WinINet handle; replacing or destroying it closes the old one.
class inet_handle {
 public:
  inet_handle() = default;
  explicit inet_handle(HINTERNET handle) : handle_(handle) {}
  ~inet_handle() { reset(); }
  inet_handle(const inet_handle&) = delete;
  inet_handle& operator=(const inet_handle&) = delete;

  void reset(HINTERNET handle = nullptr);
  HINTERNET get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  HINTERNET handle_ = nullptr;
};

// Root, connection and request, closed in the reverse order.
struct inet_session {
  inet_handle root;
  inet_handle connection;
  inet_handle request;
  ~inet_session() {
    request.reset();
    connection.reset();
    root.reset();
  }
};

// Opens a GET or POST on the target in place of `request`'s old handle;
// 20005 naming "vora::open_request" on failure.
void open_request(HINTERNET connection, bool is_get, const std::string& target, bool secure, inet_handle& request);
// A numeric response header (HTTP_QUERY_STATUS_CODE, _CONTENT_LENGTH);
// 20005 naming "vora::query_dword" when there is none.
DWORD query_dword(HINTERNET request, DWORD info_level);

class wininet : public rptTransport {
 public:
  // Loads WinINet (its failure escapes).
  explicit wininet(object<rptTransportSink> sink);
  ~wininet() override;

  // Starts both directions and blocks until the tunnel runs, at most the
  // time limit (time the user spends in a credential dialog not counted);
  // 20005 naming "vora::wininet::connect" otherwise, and the tunnel is then
  // closed, so that none of its threads goes on.
  void connect(int64_t time_limit_s, const std::string& relay_host, uint16_t server_port, uint16_t relay_port,
               bool secure, const std::string& configured_host, HWND parent_window);

  // Buffers the bytes for the upload thread; 20005 once the tunnel is closed.
  void send(const std::string& data) override;
  void close() override;
  // Always 20005: the sink is given to the constructor.
  void set_sink(object<rptTransportSink> sink) override;

  // For the connection threads.
  // The state change: connected, or disconnected for good.
  void set_state(bool connected);
  // The next piece to upload (at most `max` bytes), waiting 5 s at a time;
  // 20005 naming "vora::wininet::wait_to_send" once disconnected.
  void wait_to_send(std::string& out, size_t max);
  // Disconnected: no further request is to be made.
  bool disconnected();
  // Delivers downloaded bytes; false once the sink is gone.
  bool deliver(const std::string& bytes);
  // Reports writable when everything sent was taken.
  void report_writable();
  // A request a thread waits on; a disconnect closes it, which ends the wait
  // (a credential dialog included). The thread forgets it before closing it.
  void watch(HINTERNET request);
  void forget(HINTERNET request);
  // Around a credential dialog (its time does not count against connect).
  void prompt_begins();
  void prompt_ends();

 private:
  semaphore started_{1, 0};
  bool connected_ = false;
  byte_queue upload_buffer_;
  semaphore send_ready_{1, 0};
  object<rptTransportSink> sink_;
  bool disconnected_ = false;
  std::set<HINTERNET> watched_;
  int prompts_ = 0;
  bool prompted_ = false;  // a dialog was open since connect last looked
};

class connect_thread : public thread {
 public:
  // Starts at once; deletes itself when done.
  connect_thread(object<wininet> tunnel, bool download, const std::string& host, uint16_t port, const std::string& uri,
                 bool first, HWND parent_window, bool secure, const std::string& configured_host);
  ~connect_thread() override;

  void run() override;

 private:
  void connect_phase(inet_session& session);
  void send_get(inet_session& session);
  void start_post(inet_session& session);
  // Asks for credentials after a 407; true when the request is to be sent again.
  bool authenticate(HINTERNET request);
  // Each returns true when the direction is to be renewed.
  bool download_body(inet_session& session);
  bool upload_body(inet_session& session);
  void renew();
  void report_connection_error(const std::string& text);
  const char* direction() const { return download_ ? "download" : "upload"; }

  object<wininet> tunnel_;
  bool download_;
  std::string host_;
  uint16_t port_;
  std::string uri_;
  bool first_;
  HWND parent_window_;
  bool secure_;
  std::string configured_host_;
  int64_t remaining_ = 0;  // body bytes left in this direction's request
};

// One GET of a file over HTTP or HTTPS.
class wininet_simple {
 public:
  // The largest body taken: a longer one (announced or read) fails.
  static constexpr int64_t max_body_bytes = 64 * 1024 * 1024;

  wininet_simple() = default;
  ~wininet_simple();
  wininet_simple(const wininet_simple&) = delete;
  wininet_simple& operator=(const wininet_simple&) = delete;

  // Sends the GET; its Content-Length, or -1 when the reply gives none.
  // 20005 naming "vora::wininet_simple::get" on failure.
  int64_t get(const std::string& host, uint16_t port, bool secure, HWND parent_window, const std::string& target);
  // The next piece of the body (at most 70000 bytes); empty once the body has
  // ended. A body shorter than its Content-Length, or longer than
  // max_body_bytes, fails with 20005 naming "vora::wininet_simple::receive".
  void receive(std::string& out);

 private:
  std::unique_ptr<inet_session> session_;
  int64_t length_ = -1;
  int64_t received_ = 0;
};

}  // namespace vora

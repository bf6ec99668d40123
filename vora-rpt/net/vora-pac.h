// Proxy auto-configuration: the one-shot proxy-detection thread and its two
// result cells, and the PAC evaluator through jsproxy with our own
// host-resolution helpers.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>

namespace vora {

// A result cell: null until written; once written it holds the value or
// nothing. Written once, under the global lock. The two holders are never
// destroyed: the detection thread is detached and may write them while the
// process exits.
using pac_cell = std::optional<std::u16string>;
extern std::unique_ptr<pac_cell>& pac_thread_proxy;  // the user's manual proxy list
extern std::unique_ptr<pac_cell>& pac_thread_url;    // the PAC script URL

// What the detection thread finds: the current user's manual proxy list and
// the PAC URL (detected when detection is on, else or failing that the
// configured one). Whatever was found before a failure is kept.
struct pac_detection {
  pac_cell proxy;
  pac_cell url;
};

// The detection thread's body, callable on its own. Never throws.
pac_detection detect_pac_settings();

// Starts the detection thread, which writes both cells and ends. When the
// thread cannot be started, both cells are set at once to hold nothing.
void start_pac_thread();

// Appends ";http=host:port" and/or ";https=host:port" to `out` for the
// proxies a PAC script names for `destination`: the detected script (and
// its "t" and "c" variants) when `detect` is set, then `pac_url`. Never
// throws; a failure leaves what was appended so far.
void get_js_http_proxy(std::string& out, const std::string& destination, const std::string& pac_url, bool detect);

// The helpers handed to the PAC engine (results are Win32 error codes).
DWORD WINAPI pac_resolve_host_name(LPSTR host, LPSTR buffer, LPDWORD length);
BOOL WINAPI pac_is_resolvable(LPSTR host);
DWORD WINAPI pac_get_ip_address(LPSTR buffer, LPDWORD length);
BOOL WINAPI pac_is_in_net(LPSTR address, LPSTR network, LPSTR mask);

// A text WinHTTP or jsproxy handed out (a GMEM_FIXED block), freed with
// GlobalFree when the holder goes.
class global_text {
 public:
  explicit global_text(LPWSTR text = nullptr) : text_(text) {}
  ~global_text() {
    if (text_) GlobalFree(text_);
  }
  global_text(const global_text&) = delete;
  global_text& operator=(const global_text&) = delete;

  LPCWSTR get() const { return text_; }
  pac_cell value() const { return text_ ? pac_cell(std::u16string(text_)) : pac_cell(); }

 private:
  LPWSTR text_;
};

// A URL as it may be logged: without a user name and password.
std::string url_for_log(const std::string& url);

}  // namespace vora

// wininet's DetectAutoProxyUrl: WPAD by DNS, when detection is configured.
#include <wininet.h>
#include <windows.h>

#include "platform/inet/wpad.h"

#include <cstring>

// Copies the discovered script address into the caller's buffer, or sets the last error and leaves
// the buffer as it was.
BOOL WINAPI DetectAutoProxyUrl(LPSTR url, DWORD url_length, DWORD flags) {
  if (!url || url_length == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::optional<std::string> found;
  if (flags & PROXY_AUTO_DETECT_TYPE_DNS_A) found = orx::platform::inet::detect_configured_wpad_url();
  if (!found) {
    SetLastError(ERROR_INTERNET_UNABLE_TO_DOWNLOAD_SCRIPT);
    return FALSE;
  }
  // The closing zero needs room too: 30 characters fail with a url_length of 30.
  if (found->size() + 1 > url_length) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(url, found->c_str(), found->size() + 1);
  return TRUE;
}

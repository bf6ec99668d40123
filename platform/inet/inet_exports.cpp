// The exports of the built-in winhttp, jsproxy, urlmon and wininet modules.
#include <urlmon.h>
#include <winhttp.h>
#include <wininet.h>
#include <windows.h>

#include "platform/inet/wininet_errors.h"
#include "platform/kernel/module_internal.h"

namespace orx::platform {

// Ties a module name and an export name to the address of the function behind it, one call per
// export. Both names are plain strings that the compiler cannot check against the function, so a
// misspelt one still builds. When a row is added, keep the string and the function name alike.
void register_inet_exports() {
  // WinHTTP takes wide text, so these names carry no A or W ending, unlike many of the wininet
  // rows below.
  register_builtin_export("winhttp", "WinHttpGetIEProxyConfigForCurrentUser", &WinHttpGetIEProxyConfigForCurrentUser);
  register_builtin_export("winhttp", "WinHttpDetectAutoProxyConfigUrl", &WinHttpDetectAutoProxyConfigUrl);
  register_builtin_export("winhttp", "WinHttpOpen", &WinHttpOpen);
  register_builtin_export("winhttp", "WinHttpGetProxyForUrl", &WinHttpGetProxyForUrl);
  register_builtin_export("winhttp", "WinHttpCloseHandle", &WinHttpCloseHandle);
  // These three work as a set on one shared script: the first loads it, the second evaluates it
  // for a URL and the third drops it.
  register_builtin_export("jsproxy", "InternetInitializeAutoProxyDll", &InternetInitializeAutoProxyDll);
  register_builtin_export("jsproxy", "InternetGetProxyInfo", &InternetGetProxyInfo);
  register_builtin_export("jsproxy", "InternetDeInitializeAutoProxyDll", &InternetDeInitializeAutoProxyDll);
  register_builtin_export("urlmon", "URLDownloadToFileA", &URLDownloadToFileA);
  register_builtin_export("wininet", "DetectAutoProxyUrl", &DetectAutoProxyUrl);
  register_builtin_export("wininet", "InternetCloseHandle", &InternetCloseHandle);
  register_builtin_export("wininet", "InternetOpenA", &InternetOpenA);
  register_builtin_export("wininet", "InternetConnectA", &InternetConnectA);
  register_builtin_export("wininet", "InternetReadFile", &InternetReadFile);
  register_builtin_export("wininet", "InternetWriteFile", &InternetWriteFile);
  register_builtin_export("wininet", "InternetSetOptionA", &InternetSetOptionA);
  register_builtin_export("wininet", "InternetQueryOptionA", &InternetQueryOptionA);
  register_builtin_export("wininet", "InternetQueryDataAvailable", &InternetQueryDataAvailable);
  register_builtin_export("wininet", "HttpOpenRequestA", &HttpOpenRequestA);
  register_builtin_export("wininet", "HttpSendRequestA", &HttpSendRequestA);
  register_builtin_export("wininet", "HttpEndRequestA", &HttpEndRequestA);
  register_builtin_export("wininet", "HttpQueryInfoA", &HttpQueryInfoA);
  register_builtin_export("wininet", "HttpAddRequestHeadersA", &HttpAddRequestHeadersA);
  // HttpSendRequestExA starts a request whose body follows through InternetWriteFile and is
  // finished by HttpEndRequestA, so the three rows belong together.
  register_builtin_export("wininet", "HttpSendRequestExA", &HttpSendRequestExA);
  register_builtin_export("wininet", "InternetErrorDlg", &InternetErrorDlg);
  inet::register_wininet_error_texts();
}

}  // namespace orx::platform

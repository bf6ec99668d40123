// The exports of the built-in winhttp, jsproxy, urlmon and wininet modules.
#include <urlmon.h>
#include <winhttp.h>
#include <wininet.h>
#include <windows.h>

#include "platform/kernel/module_internal.h"

namespace orx::platform {

void register_inet_exports() {
  register_builtin_export("winhttp", "WinHttpGetIEProxyConfigForCurrentUser", &WinHttpGetIEProxyConfigForCurrentUser);
  register_builtin_export("winhttp", "WinHttpDetectAutoProxyConfigUrl", &WinHttpDetectAutoProxyConfigUrl);
  register_builtin_export("winhttp", "WinHttpOpen", &WinHttpOpen);
  register_builtin_export("winhttp", "WinHttpGetProxyForUrl", &WinHttpGetProxyForUrl);
  register_builtin_export("winhttp", "WinHttpCloseHandle", &WinHttpCloseHandle);
  register_builtin_export("jsproxy", "InternetInitializeAutoProxyDll", &InternetInitializeAutoProxyDll);
  register_builtin_export("jsproxy", "InternetGetProxyInfo", &InternetGetProxyInfo);
  register_builtin_export("jsproxy", "InternetDeInitializeAutoProxyDll", &InternetDeInitializeAutoProxyDll);
  register_builtin_export("urlmon", "URLDownloadToFileA", &URLDownloadToFileA);
  register_builtin_export("wininet", "DetectAutoProxyUrl", &DetectAutoProxyUrl);
}

}  // namespace orx::platform

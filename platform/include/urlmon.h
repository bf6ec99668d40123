// urlmon: downloading a URL to a file.
#pragma once

#include "win/base.h"

typedef LPVOID LPUNKNOWN;
typedef LPVOID LPBINDSTATUSCALLBACK;

#ifndef S_OK
#define S_OK ((HRESULT)0)
#endif
#define E_INVALIDARG ((HRESULT)0x80070057)
#define INET_E_DOWNLOAD_FAILURE ((HRESULT)0x800C0008)

// http and https only (redirects too), at most 1 MiB; the file is created
// new (never through a link, never over an existing file), mode 0600, and
// removed again when the download fails.
HRESULT WINAPI URLDownloadToFileA(LPUNKNOWN caller, LPCSTR url, LPCSTR file, DWORD reserved,
                                  LPBINDSTATUSCALLBACK callback);

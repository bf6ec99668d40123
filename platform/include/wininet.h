// WinINet and the jsproxy PAC engine it ships: auto-proxy detection and
// script evaluation.
#pragma once

#include "win/base.h"

#ifndef ORX_HINTERNET_DEFINED
#define ORX_HINTERNET_DEFINED
typedef LPVOID HINTERNET;
#endif

#define PROXY_AUTO_DETECT_TYPE_DHCP 1
#define PROXY_AUTO_DETECT_TYPE_DNS_A 2

#define ERROR_INTERNET_INTERNAL_ERROR 12004
#define ERROR_INTERNET_NAME_NOT_RESOLVED 12007
#define ERROR_INTERNET_BAD_AUTO_PROXY_SCRIPT 12166
#define ERROR_INTERNET_UNABLE_TO_DOWNLOAD_SCRIPT 12167

#define AUTO_PROXY_VERSION 1

typedef struct {
  DWORD dwStructSize;
  LPSTR lpszScriptBuffer;
  DWORD dwScriptBufferSize;
} AUTO_PROXY_SCRIPT_BUFFER, *LPAUTO_PROXY_SCRIPT_BUFFER;

// The host-resolution functions a program hands to the PAC engine; the
// last five slots (the Ex forms and the list sorter) may be null.
typedef struct {
  BOOL(WINAPI* IsResolvable)(LPSTR host);
  DWORD(WINAPI* GetIPAddress)(LPSTR address, LPDWORD address_size);
  DWORD(WINAPI* ResolveHostName)(LPSTR host, LPSTR address, LPDWORD address_size);
  BOOL(WINAPI* IsInNet)(LPSTR address, LPSTR network, LPSTR mask);
  LPVOID IsResolvableEx;
  LPVOID GetIPAddressEx;
  LPVOID ResolveHostNameEx;
  LPVOID IsInNetEx;
  LPVOID SortIpList;
} AutoProxyHelperVtbl;

typedef struct {
  const AutoProxyHelperVtbl* lpVtbl;
} AutoProxyHelperFunctions;

// jsproxy: one script at a time per process. The answer of
// InternetGetProxyInfo is a GMEM_FIXED block freed with GlobalFree.
BOOL WINAPI InternetInitializeAutoProxyDll(DWORD version, LPSTR script_file, LPSTR mime_type,
                                           AutoProxyHelperFunctions* helpers,
                                           LPAUTO_PROXY_SCRIPT_BUFFER script_buffer);
BOOL WINAPI InternetDeInitializeAutoProxyDll(LPSTR mime_type, DWORD reserved);
BOOL WINAPI InternetGetProxyInfo(LPCSTR url, DWORD url_length, LPSTR host, DWORD host_length,
                                 LPSTR* proxy, LPDWORD proxy_length);

BOOL WINAPI DetectAutoProxyUrl(LPSTR url, DWORD url_length, DWORD flags);

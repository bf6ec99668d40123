// WinINet and the jsproxy PAC engine it ships: auto-proxy detection and
// script evaluation, and HTTP requests over the system's proxy settings
// (on libcurl; see platform/inet/wininet_request.h).
#pragma once

#include "win/base.h"

#ifndef ORX_HINTERNET_DEFINED
#define ORX_HINTERNET_DEFINED
typedef LPVOID HINTERNET;
#endif

#define PROXY_AUTO_DETECT_TYPE_DHCP 1
#define PROXY_AUTO_DETECT_TYPE_DNS_A 2

#define INTERNET_ERROR_BASE 12000
#define ERROR_INTERNET_OUT_OF_HANDLES 12001
#define ERROR_INTERNET_TIMEOUT 12002
#define ERROR_INTERNET_INTERNAL_ERROR 12004
#define ERROR_INTERNET_INVALID_URL 12005
#define ERROR_INTERNET_UNRECOGNIZED_SCHEME 12006
#define ERROR_INTERNET_NAME_NOT_RESOLVED 12007
#define ERROR_INTERNET_INVALID_OPTION 12009
#define ERROR_INTERNET_BAD_OPTION_LENGTH 12010
#define ERROR_INTERNET_OPERATION_CANCELLED 12017
#define ERROR_INTERNET_INCORRECT_HANDLE_TYPE 12018
#define ERROR_INTERNET_INCORRECT_HANDLE_STATE 12019
#define ERROR_INTERNET_CANNOT_CONNECT 12029
#define ERROR_INTERNET_CONNECTION_ABORTED 12030
#define ERROR_INTERNET_CONNECTION_RESET 12031
#define ERROR_INTERNET_FORCE_RETRY 12032
#define ERROR_INTERNET_SEC_CERT_DATE_INVALID 12037
#define ERROR_INTERNET_SEC_CERT_CN_INVALID 12038
#define ERROR_INTERNET_INVALID_CA 12045
#define ERROR_INTERNET_SECURITY_CHANNEL_ERROR 12157
#define ERROR_INTERNET_SEC_INVALID_CERT 12169
#define ERROR_HTTP_HEADER_NOT_FOUND 12150
#define ERROR_HTTP_INVALID_SERVER_RESPONSE 12152
#define ERROR_HTTP_INVALID_HEADER 12153
#define ERROR_HTTP_INVALID_QUERY_REQUEST 12154
#define ERROR_INTERNET_BAD_AUTO_PROXY_SCRIPT 12166
#define ERROR_INTERNET_UNABLE_TO_DOWNLOAD_SCRIPT 12167

typedef WORD INTERNET_PORT;

#define INTERNET_OPEN_TYPE_PRECONFIG 0
#define INTERNET_OPEN_TYPE_DIRECT 1
#define INTERNET_OPEN_TYPE_PROXY 3

#define INTERNET_DEFAULT_HTTP_PORT 80
#define INTERNET_DEFAULT_HTTPS_PORT 443
#define INTERNET_SERVICE_HTTP 3

#define INTERNET_FLAG_RELOAD 0x80000000
#define INTERNET_FLAG_SECURE 0x00800000
#define INTERNET_FLAG_KEEP_CONNECTION 0x00400000
#define INTERNET_FLAG_NO_CACHE_WRITE 0x04000000

#define INTERNET_OPTION_HANDLE_TYPE 9
#define INTERNET_OPTION_MAX_CONNS_PER_SERVER 73
#define INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER 74

#define INTERNET_HANDLE_TYPE_INTERNET 1
#define INTERNET_HANDLE_TYPE_CONNECT_HTTP 3
#define INTERNET_HANDLE_TYPE_HTTP_REQUEST 13

#define HTTP_QUERY_CONTENT_LENGTH 5
#define HTTP_QUERY_STATUS_CODE 19
#define HTTP_QUERY_STATUS_TEXT 20
#define HTTP_QUERY_RAW_HEADERS_CRLF 22
#define HTTP_QUERY_SERVER 37
#define HTTP_QUERY_WWW_AUTHENTICATE 40
#define HTTP_QUERY_PROXY_AUTHENTICATE 41
#define HTTP_QUERY_FLAG_NUMBER 0x20000000
#define HTTP_QUERY_MODIFIER_FLAGS_MASK 0xF0000000
#define HTTP_QUERY_HEADER_MASK 0x0000FFFF

#define HTTP_ADDREQ_FLAG_ADD 0x20000000
#define HTTP_ADDREQ_FLAG_REPLACE 0x80000000

#define HSR_ASYNC 0x00000001
#define HSR_SYNC 0x00000004
#define HSR_USE_CONTEXT 0x00000008
#define HSR_INITIATE 0x00000008

#define FLAGS_ERROR_UI_FILTER_FOR_ERRORS 0x01
#define FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS 0x02
#define FLAGS_ERROR_UI_FLAGS_GENERATE_DATA 0x04
#define FLAGS_ERROR_UI_FLAGS_NO_UI 0x08

typedef struct {
  DWORD dwStructSize;
  LPCSTR lpcszHeader;
  DWORD dwHeadersLength;
  DWORD dwHeadersTotal;
  LPVOID lpvBuffer;
  DWORD dwBufferLength;
  DWORD dwBufferTotal;
  DWORD dwOffsetLow;
  DWORD dwOffsetHigh;
} INTERNET_BUFFERSA, *LPINTERNET_BUFFERSA;

// Handles: a root from InternetOpenA, a connection to one server from
// InternetConnectA, a request from HttpOpenRequestA; closing a parent closes
// its children. Closing a handle from another thread ends the calls that
// wait on it (a send, a read, a credential dialog) with
// ERROR_INTERNET_OPERATION_CANCELLED. Every call blocks (no asynchronous mode).
HINTERNET WINAPI InternetOpenA(LPCSTR agent, DWORD access_type, LPCSTR proxy, LPCSTR proxy_bypass, DWORD flags);
HINTERNET WINAPI InternetConnectA(HINTERNET internet, LPCSTR server, INTERNET_PORT port, LPCSTR user,
                                  LPCSTR password, DWORD service, DWORD flags, DWORD_PTR context);
BOOL WINAPI InternetCloseHandle(HINTERNET handle);
// The options of a null handle are the process's (connections per server).
BOOL WINAPI InternetSetOptionA(HINTERNET handle, DWORD option, LPVOID buffer, DWORD length);
BOOL WINAPI InternetQueryOptionA(HINTERNET handle, DWORD option, LPVOID buffer, LPDWORD length);
HINTERNET WINAPI HttpOpenRequestA(HINTERNET connection, LPCSTR verb, LPCSTR object, LPCSTR version,
                                  LPCSTR referrer, LPCSTR* accept_types, DWORD flags, DWORD_PTR context);
BOOL WINAPI HttpAddRequestHeadersA(HINTERNET request, LPCSTR headers, DWORD length, DWORD modifiers);
// Blocks until the response head is there. A proxy's 407 (also on a CONNECT)
// is a response like any other, with the proxy's Proxy-Authenticate lines.
BOOL WINAPI HttpSendRequestA(HINTERNET request, LPCSTR headers, DWORD headers_length, LPVOID optional,
                             DWORD optional_length);
// A streamed request body of the length a "Content-Length" header gave:
// InternetWriteFile the bytes, then HttpEndRequestA waits for the head.
BOOL WINAPI HttpSendRequestExA(HINTERNET request, LPINTERNET_BUFFERSA buffers_in, LPINTERNET_BUFFERSA buffers_out,
                               DWORD flags, DWORD_PTR context);
BOOL WINAPI HttpEndRequestA(HINTERNET request, LPINTERNET_BUFFERSA buffers_out, DWORD flags, DWORD_PTR context);
BOOL WINAPI HttpQueryInfoA(HINTERNET request, DWORD info_level, LPVOID buffer, LPDWORD buffer_length,
                           LPDWORD index);
BOOL WINAPI InternetQueryDataAvailable(HINTERNET request, LPDWORD available, DWORD flags, DWORD_PTR context);
// Returns as soon as some of the body is there; TRUE with 0 bytes at its end.
BOOL WINAPI InternetReadFile(HINTERNET request, LPVOID buffer, DWORD to_read, LPDWORD read);
BOOL WINAPI InternetWriteFile(HINTERNET request, LPCVOID buffer, DWORD to_write, LPDWORD written);
// The layer's credential dialog for a request that got 407: OK keeps the user
// name and password for that proxy (in memory only) and answers
// ERROR_INTERNET_FORCE_RETRY; cancel, the owner window going away or the
// request being closed answer ERROR_CANCELLED.
DWORD WINAPI InternetErrorDlg(HWND parent, HINTERNET request, DWORD error, DWORD flags, LPVOID* data);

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

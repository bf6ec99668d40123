// netapi32: the workstation's names (NetWkstaGetInfo level 100).
#pragma once

#include "win/base.h"

typedef DWORD NET_API_STATUS;
typedef LPWSTR LMSTR;

#define NERR_Success 0u
#define PLATFORM_ID_NT 500u

typedef struct _WKSTA_INFO_100 {
  DWORD wki100_platform_id;
  LMSTR wki100_computername;
  LMSTR wki100_langroup;
  DWORD wki100_ver_major;
  DWORD wki100_ver_minor;
} WKSTA_INFO_100, *PWKSTA_INFO_100, *LPWKSTA_INFO_100;

// Level 100 only; server_name null or empty means this computer. The buffer
// is released with NetApiBufferFree.
NET_API_STATUS WINAPI NetWkstaGetInfo(LMSTR server_name, DWORD level, LPBYTE* buffer);
NET_API_STATUS WINAPI NetApiBufferFree(LPVOID buffer);

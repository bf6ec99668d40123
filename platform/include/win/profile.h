// Profile (".ini") files, read only.
#pragma once

#include "win/base.h"

// The value of key in [section] of the file: sections and keys match without
// regard to case, the value is trimmed and one pair of matching quotes around
// it removed, lines starting with ';' are comments. A missing file, section
// or key gives the default (trimmed). At most size - 1 characters are copied,
// always zero-terminated; returns the number copied. A null section or key
// gives the default too (listing names is not offered).
DWORD WINAPI GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR default_value, LPSTR buffer,
                                      DWORD size, LPCSTR file_name);

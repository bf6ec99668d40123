// Code pages and locales: MultiByteToWideChar/WideCharToMultiByte, the
// thread locale and the few locale facts the program reads.
#pragma once

#include "win/base.h"

#define CP_ACP 0
#define CP_OEMCP 1
#define CP_THREAD_ACP 3
#define CP_UTF7 65000
#define CP_UTF8 65001

#define MB_PRECOMPOSED 0x00000001
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_NO_BEST_FIT_CHARS 0x00000400
#define WC_ERR_INVALID_CHARS 0x00000080

// The primary language fills the low 10 bits and the sublanguage the 6 above: MAKELANGID(9, 1) is
// 0x0400 | 0x009 = 0x0409. The primary value is not masked, so one above 0x3ff would spill into
// the sublanguage bits.
#define MAKELANGID(p, s) (static_cast<WORD>((static_cast<WORD>(s) << 10) | static_cast<WORD>(p)))
#define PRIMARYLANGID(l) (static_cast<WORD>(l) & 0x3ff)
#define SUBLANGID(l) (static_cast<WORD>(l) >> 10)
// The sort order goes in the high word, so with SORT_DEFAULT the LCID equals the language id:
// 0x0409 gives 0x00000409.
#define MAKELCID(l, sort) (static_cast<DWORD>((static_cast<DWORD>(static_cast<WORD>(sort)) << 16) | static_cast<WORD>(l)))
// The cast keeps the low 16 bits, which drops the sort order.
#define LANGIDFROMLCID(l) (static_cast<WORD>(l))
#define SORT_DEFAULT 0
// Primary language 0 with sublanguage 1; the system default below is sublanguage 2 (2 << 10 =
// 0x0800).
#define LOCALE_USER_DEFAULT 0x0400
#define LOCALE_SYSTEM_DEFAULT 0x0800

#define LOCALE_ILANGUAGE 0x00000001
#define LOCALE_SENGLANGUAGE 0x00001001
#define LOCALE_SENGCOUNTRY 0x00001002
#define LOCALE_SISO639LANGNAME 0x00000059
#define LOCALE_SISO3166CTRYNAME 0x0000005A
#define LOCALE_IDEFAULTCODEPAGE 0x0000000B
#define LOCALE_IDEFAULTANSICODEPAGE 0x00001004

// By the Win32 contract, out_size counts wide characters, not bytes, and 0 asks for the size
// needed.
int WINAPI MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR text, int length, LPWSTR out, int out_size);
int WINAPI WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR text, int length, LPSTR out, int out_size,
                               LPCSTR default_char, LPBOOL used_default);
UINT WINAPI GetACP();
UINT WINAPI GetOEMCP();
BOOL WINAPI IsValidCodePage(UINT code_page);
LANGID WINAPI GetUserDefaultLangID();
LANGID WINAPI GetSystemDefaultLangID();
LCID WINAPI GetUserDefaultLCID();
LCID WINAPI GetThreadLocale();
BOOL WINAPI SetThreadLocale(LCID locale);
int WINAPI GetLocaleInfoA(LCID locale, DWORD type, LPSTR out, int out_size);

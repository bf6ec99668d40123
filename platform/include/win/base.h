// Basic Win32 types of the layer. DWORD, LONG, ULONG and UINT are 32-bit
// everywhere; WCHAR is char16_t (Linux wchar_t is 32-bit). Handles are opaque
// pointer-sized values whose numbers are small positive integers from the
// layer's handle table, so they survive a trip through a 32-bit int.
#pragma once

#include <cstddef>
#include <cstdint>

#define WINAPI
#define APIENTRY
#define CALLBACK
#define __stdcall
#define __cdecl

// Defines the vocabulary of types that the layer's other headers build on: fixed-width integers,
// pointer aliases, handles, word-packing macros and a few plain records. Integers take their
// widths from the standard fixed-size types, so record layouts do not depend on how wide the
// platform makes long. Types that must carry a pointer through a message or a call are based on
// intptr_t or uintptr_t instead.
typedef int BOOL;
typedef uint8_t BYTE;
typedef uint8_t BOOLEAN;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint32_t UINT;
typedef int32_t INT;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef char CHAR;
typedef unsigned char UCHAR;
typedef char16_t WCHAR;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uint64_t DWORD64;
// As a typedef rather than a keyword, this cannot be combined with unsigned; use ULONGLONG or
// DWORD64 for the unsigned form.
typedef int64_t __int64;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef ULONG_PTR SIZE_T;
typedef LONG_PTR SSIZE_T;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef LONG HRESULT;
typedef float FLOAT;

typedef void VOID;
typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef BYTE* LPBYTE;
typedef BYTE* PBYTE;
typedef DWORD* LPDWORD;
typedef DWORD* PDWORD;
typedef LONG* LPLONG;
typedef LONG* PLONG;
typedef BOOL* LPBOOL;
typedef WORD* LPWORD;
typedef int* LPINT;
typedef UINT* LPUINT;
typedef ULONG* PULONG;
// Text without an A or W suffix is narrow here, so the unsuffixed aliases in other headers have to
// pick the A variants to match.
typedef char TCHAR;
typedef LPSTR LPTSTR;
typedef LPCSTR LPCTSTR;

typedef void* HANDLE;
typedef HANDLE* LPHANDLE;
typedef HANDLE* PHANDLE;

// Distinct handle types, so that an HWND cannot be passed where an HDC is meant.
#define ORX_DECLARE_HANDLE(name) \
  struct name##__ {              \
    int unused;                  \
  };                             \
  typedef struct name##__* name

ORX_DECLARE_HANDLE(HWND);
ORX_DECLARE_HANDLE(HINSTANCE);
ORX_DECLARE_HANDLE(HKEY);
ORX_DECLARE_HANDLE(HMENU);
ORX_DECLARE_HANDLE(HDC);
ORX_DECLARE_HANDLE(HBITMAP);
ORX_DECLARE_HANDLE(HBRUSH);
ORX_DECLARE_HANDLE(HPEN);
ORX_DECLARE_HANDLE(HFONT);
ORX_DECLARE_HANDLE(HRGN);
ORX_DECLARE_HANDLE(HICON);
ORX_DECLARE_HANDLE(HPALETTE);
ORX_DECLARE_HANDLE(HHOOK);
ORX_DECLARE_HANDLE(HRSRC);
ORX_DECLARE_HANDLE(HGLOBAL__unused);
ORX_DECLARE_HANDLE(HDWP);
ORX_DECLARE_HANDLE(HMONITOR);
ORX_DECLARE_HANDLE(HIMAGELIST__unused);
typedef HINSTANCE HMODULE;
typedef HICON HCURSOR;
// As a plain void pointer this accepts a pen, brush, font or bitmap without a cast, but C++ needs
// a cast to turn the result back into the specific handle type.
typedef HANDLE HGDIOBJ;
typedef HANDLE HGLOBAL;
typedef HANDLE HLOCAL;
typedef HKEY* PHKEY;
typedef LONG LSTATUS;
typedef DWORD COLORREF;
typedef WORD ATOM;
typedef DWORD LCID;
typedef WORD LANGID;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#define INFINITE 0xFFFFFFFFu
// All bits set, not null, so a null test does not detect it.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))
#define MAX_PATH 260

#define MAKEWORD(a, b) (static_cast<WORD>((static_cast<BYTE>(a)) | (static_cast<WORD>(static_cast<BYTE>(b)) << 8)))
// The high half is widened to DWORD before the shift so that a set top bit never shifts into a
// signed int. MAKELONG(0x5678, 0x1234) gives 0x12345678.
#define MAKELONG(a, b) (static_cast<LONG>((static_cast<WORD>(a)) | (static_cast<DWORD>(static_cast<WORD>(b)) << 16)))
// The result is unsigned: a coordinate of -5 packed as 0xFFFB reads back as 65531 until it is cast
// to SHORT.
#define LOWORD(l) (static_cast<WORD>(static_cast<DWORD_PTR>(l) & 0xffff))
#define HIWORD(l) (static_cast<WORD>((static_cast<DWORD_PTR>(l) >> 16) & 0xffff))
#define LOBYTE(w) (static_cast<BYTE>(static_cast<DWORD_PTR>(w) & 0xff))
#define HIBYTE(w) (static_cast<BYTE>((static_cast<DWORD_PTR>(w) >> 8) & 0xff))

typedef struct _FILETIME {
  // The low half comes first; the 64-bit value is (high << 32) | low, with high widened before the
  // shift.
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME, *LPFILETIME;

typedef struct _SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

typedef struct tagPOINT {
  LONG x;
  LONG y;
} POINT, *LPPOINT, *PPOINT;

typedef struct tagSIZE {
  LONG cx;
  LONG cy;
} SIZE, *LPSIZE, *PSIZE;

typedef struct tagRECT {
  LONG left;
  LONG top;
  // By convention right and bottom lie just outside the area: left 10 and right 30 cover columns
  // 10 to 29, a width of 20.
  LONG right;
  LONG bottom;
} RECT, *LPRECT, *PRECT;
typedef const RECT* LPCRECT;

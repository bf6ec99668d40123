// Dynamic libraries: LoadLibraryA, GetProcAddress, FreeLibrary.
// The names of the system libraries the program loads at run time (kernel32,
// netapi32, wininet, winhttp, jsproxy, urlmon, ws2_32) resolve to modules built
// into the layer; any other name is a shared object loaded by path.
#pragma once

#include "win/base.h"

// void (*)() is the function pointer type the compiler lets callers cast to
// the real type without a warning.
typedef void(WINAPI* FARPROC)();
typedef void(WINAPI* NEARPROC)();
typedef void(WINAPI* PROC)();

HMODULE WINAPI LoadLibraryA(LPCSTR name);
FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name);
BOOL WINAPI FreeLibrary(HMODULE module);

// GetModuleHandle of no name is the executable's module (the one its
// resources are registered under); a system library name gives its built-in
// module, which is always loaded; any other name fails.
HMODULE WINAPI GetModuleHandleA(LPCSTR name);
HMODULE WINAPI GetModuleHandleW(LPCWSTR name);
#define GetModuleHandle GetModuleHandleA

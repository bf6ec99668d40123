// Threads, thread and process ids, Sleep, the tick count, and the C
// runtime's per-thread random generator.
#pragma once

#include "win/base.h"

// --- threads -----------------------------------------------------------------

typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID parameter);

// Starts a thread; the handle it returns is closed by the layer when the
// thread ends (so only its -1 failure value is of use). Failure sets errno
// (EAGAIN: no resources for a thread, EINVAL: no function).
uintptr_t __cdecl _beginthread(void(__cdecl* start)(void*), unsigned stack_size, void* argument);
// Ends the calling thread (its stack is unwound, destructors run).
[[noreturn]] void __cdecl _endthread();

// The handle belongs to the caller, who may wait on it (signalled when the
// thread has ended) and closes it. Flags are not supported (must be 0).
HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stack_size,
                           LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                           LPDWORD thread_id);

// The system's thread id (the kernel's task id): unique among the live threads
// of the machine, so it also names a thread of another process.
DWORD WINAPI GetCurrentThreadId();
DWORD WINAPI GetCurrentProcessId();

// --- time ----------------------------------------------------------------------

// Waits at least that many milliseconds; 0 yields; INFINITE never returns.
void WINAPI Sleep(DWORD milliseconds);
// Milliseconds since the process started, 32-bit, wrapping after 49.7 days.
// Tests can move or stop it (platform/kernel/clock.h).
DWORD WINAPI GetTickCount();

// --- C runtime random numbers ----------------------------------------------------

// The program's arithmetic assumes the Windows C runtime's generator: one
// state per thread (seed 1 until srand), results 0 to 32767. glibc's rand is
// process-wide with RAND_MAX 2^31-1, so the layer does not replace it under
// its own name: code that calls "rand()"/"srand()" in the program's terms
// calls crt_rand()/crt_srand() and compares with CRT_RAND_MAX.
#define CRT_RAND_MAX 32767
int __cdecl crt_rand();
void __cdecl crt_srand(unsigned seed);

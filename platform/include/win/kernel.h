// KERNEL32 handles, synchronisation objects, waits, local memory and
// interlocked operations.
#pragma once

#include "win/base.h"

// --- handles -------------------------------------------------------------------

BOOL WINAPI CloseHandle(HANDLE object);

// --- local memory (FormatMessageA's allocated buffers) -------------------------

#define LMEM_FIXED 0x0000
#define LMEM_MOVEABLE 0x0002
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
#define LHND (LMEM_MOVEABLE | LMEM_ZEROINIT)

// Blocks never move: a movable block's handle is its address, which
// LocalLock gives back (LocalUnlock has nothing to undo).
HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T bytes);
// Returns null on success, the block on failure.
HLOCAL WINAPI LocalFree(HLOCAL block);
LPVOID WINAPI LocalLock(HLOCAL block);
BOOL WINAPI LocalUnlock(HLOCAL block);

// --- critical sections (recursive per thread) ----------------------------------

typedef struct _RTL_CRITICAL_SECTION {
  void* implementation;  // owned by the layer; set by InitializeCriticalSection
} CRITICAL_SECTION, *LPCRITICAL_SECTION, *PCRITICAL_SECTION;

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION section);
void WINAPI EnterCriticalSection(LPCRITICAL_SECTION section);
BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION section);
void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION section);
void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION section);

// --- waits -----------------------------------------------------------------------

#define STATUS_WAIT_0 0x00000000u
#define STATUS_ABANDONED_WAIT_0 0x00000080u
#define WAIT_OBJECT_0 (STATUS_WAIT_0 + 0)
#define WAIT_ABANDONED_0 (STATUS_ABANDONED_WAIT_0 + 0)
#define WAIT_FAILED 0xFFFFFFFFu
#ifndef WAIT_TIMEOUT
#define WAIT_TIMEOUT 258
#endif
#define MAXIMUM_WAIT_OBJECTS 64

DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD milliseconds);
// wait_all FALSE: WAIT_OBJECT_0 + the index of the lowest signalled object.
DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL wait_all,
                                    DWORD milliseconds);

// --- semaphores ------------------------------------------------------------------

HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES attributes, LONG initial_count,
                               LONG maximum_count, LPCSTR name);
// Fails with ERROR_TOO_MANY_POSTS (count unchanged) when the count would pass
// the maximum.
BOOL WINAPI ReleaseSemaphore(HANDLE semaphore, LONG release_count, LPLONG previous_count);

// --- events ------------------------------------------------------------------------

#define SYNCHRONIZE 0x00100000u
#define EVENT_MODIFY_STATE 0x0002u
#define EVENT_ALL_ACCESS 0x001F0003u
#define SEMAPHORE_MODIFY_STATE 0x0002u
#define SEMAPHORE_ALL_ACCESS 0x001F0003u

// A named event is found again by OpenEventA (and by CreateEventA, which then
// returns the existing event with ERROR_ALREADY_EXISTS).
HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset,
                           BOOL initial_state, LPCSTR name);
HANDLE WINAPI OpenEventA(DWORD desired_access, BOOL inherit_handle, LPCSTR name);
BOOL WINAPI SetEvent(HANDLE event);
BOOL WINAPI ResetEvent(HANDLE event);
// Releases the waiting threads (all for manual reset, one for auto reset)
// and leaves the event reset.
BOOL WINAPI PulseEvent(HANDLE event);

// --- interlocked operations --------------------------------------------------------

LONG WINAPI InterlockedIncrement(LONG volatile* value);
LONG WINAPI InterlockedDecrement(LONG volatile* value);
LONG WINAPI InterlockedExchange(LONG volatile* target, LONG value);
LONG WINAPI InterlockedCompareExchange(LONG volatile* destination, LONG exchange,
                                       LONG comparand);
LONG WINAPI InterlockedExchangeAdd(LONG volatile* addend, LONG value);

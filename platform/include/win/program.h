// What a program asks of its own process: its command line (and the layer's
// argument store that main fills), console control events, the error mode.
#pragma once

#include "win/base.h"

// --- command line ------------------------------------------------------------

// The process's command line, its arguments joined by the Windows quoting
// rules (each one comes back whole from a split). The values of secret
// options are empty in it.
LPSTR WINAPI GetCommandLineA();

// Layer: main hands its arguments over before any thread starts. The store
// keeps a private copy; the value after each option named in secret_options
// (a null-terminated list) is blanked in argv's own memory, which others can
// read (/proc/<pid>/cmdline), and left out of GetCommandLineA.
void orx_store_program_arguments(int argc, char** argv, const char* const* secret_options);
// The stored arguments, the program name first; secrets as given until
// orx_forget_secret_arguments.
int orx_program_argument_count();
const char* orx_program_argument(int index);
// Wipes the private copies of the secret values (they read empty after).
void orx_forget_secret_arguments();

// --- console control events --------------------------------------------------

#define CTRL_C_EVENT 0
#define CTRL_BREAK_EVENT 1
#define CTRL_CLOSE_EVENT 2
#define CTRL_LOGOFF_EVENT 5
#define CTRL_SHUTDOWN_EVENT 6

typedef BOOL(WINAPI* PHANDLER_ROUTINE)(DWORD control_type);

// SIGINT is CTRL_C_EVENT, SIGHUP CTRL_LOGOFF_EVENT and SIGTERM
// CTRL_SHUTDOWN_EVENT. The handlers run on a thread of the layer (never in
// the signal handler), the one added last first, until one returns TRUE.
// When none does, CTRL_C_EVENT ends the process as SIGINT would; the other
// two do nothing further (the program leaves on its own, as after a log-off).
// A null handler with add TRUE ignores CTRL_C_EVENT.
BOOL WINAPI SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add);

// --- error mode --------------------------------------------------------------

#define SEM_FAILCRITICALERRORS 0x0001u
#define SEM_NOGPFAULTERRORBOX 0x0002u
#define SEM_NOALIGNMENTFAULTEXCEPT 0x0004u
#define SEM_NOOPENFILEERRORBOX 0x8000u

// Kept and returned; no system error boxes exist here to suppress.
UINT WINAPI SetErrorMode(UINT mode);

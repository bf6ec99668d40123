// Crash report: a fatal signal on any thread (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// or SIGABRT raised inside the process) appends a plain-text report to
// "coredump.txt" in the current directory, and the process ends with a
// non-zero exit code (128 + the signal number).
#pragma once

#include <csignal>
#include <cstdint>

namespace vora {

// The fault as the signal handler received it.
struct crash_pointers {
  const siginfo_t* signal = nullptr;  // may be null
  const void* context = nullptr;      // the handler's ucontext_t, may be null
};

// Installs the fatal-signal handlers (once per process) and gives the
// calling thread its alternate signal stack.
void install_crash_handler();

// Gives the calling thread an alternate signal stack, so that its crash can
// be reported even when it ran out of stack. Every thread that the program
// starts calls this (or install_crash_handler) first; the stack is released
// when the thread ends.
void crash_prepare_thread();

// The exception code a report names for a signal: the Windows code of the
// same fault (0xC0000005 access violation, 0xC0000094 integer division by
// zero, ...).
uint32_t crash_code_of(const siginfo_t& signal);

// Appends one report to "coredump.txt": executable, exception, thread and
// time, machine, the exception record with its module and parameter words,
// and the stack. Writes with system calls only (no heap), never throws; a
// fault while a stack frame is written ends that frame's line.
void write_coredump(const crash_pointers& crash, uint32_t code);

}  // namespace vora

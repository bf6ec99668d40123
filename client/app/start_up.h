// The program's start and end: WinMain in its fixed order, the console and
// end-session notifications that become a silent close of the main dialog,
// the executable's path, the files removed at exit, and the process's
// arguments as the layer's store keeps them.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// Never returns: the process ends through TerminateProcess with code 0.
[[noreturn]] int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command_line, int show);

// Log-off and shutdown close the main dialog; always FALSE (the next
// handlers run).
BOOL WINAPI console_ctrl_handler(DWORD control_type);
// Posts WM_ENDSESSION to the main dialog when there is one; also the exit
// event's callback.
void notify_end_session();

// GetModuleFileNameA of the process (at most 1024 bytes), and its folder
// (cut before the last separator of either kind).
std::string executable_path();
std::string executable_directory();

// The log callback of transport selection: with a collected text, the line
// goes to the GUI log and is appended to the text ("   " line CR LF).
void transport_log_callback(std::string* collected, const char* line);

// Stage 0 empties the loaded plugin libraries, stage 1 the extracted
// packages; other stages do nothing.
void release_plugin_globals(int stage);

// Options whose value main blanks in the process's memory.
extern const char* const secret_program_options[];
// The stored arguments, the program name first (secret values until
// forget_secret_arguments).
std::vector<std::string> program_arguments();
// The same with secret values empty (what plugins may see).
std::vector<std::string> public_program_arguments();
void forget_secret_arguments();
// Overwrites each text's bytes before it is dropped (copies of secrets).
void wipe_strings(std::vector<std::string>& texts);

// The files removed at every exit, by absolute name (the working folder may
// change meanwhile). Set on the GUI thread; read without any lock by the
// hang watchdog, which may end the process while another thread holds one.
namespace exit_files {
enum slot { code_file, debug_log, output_file, log_file, slot_count };
// Relative names are made absolute against the current folder now; an empty
// name removes nothing.
void set(slot which, const std::string& name);
std::string get(slot which);
// DeleteFile of each name (a missing file is no error). No lock, no allocation.
void remove_all();
}  // namespace exit_files

// The main dialog's resource template 205 when no resource is registered:
// an empty window, so the program runs before its resources are built.
const DLGTEMPLATE* fallback_main_template();

/*
 * Runs the process from WinMain to a forced exit and holds the helpers that both ends need.
 * WinMain sets up handlers, logging and skins, runs the main dialog until its loop ends, then
 * releases things by hand in a fixed order, because TerminateProcess unwinds nothing. Console and
 * exit notifications come in through notify_end_session, which only posts to the dialog's window,
 * so closing happens in the dialog's own loop. The names of files to delete sit in atomic slots:
 * the debug log's name goes in at the start, and remove_all walks the slots at the end.
 */
#include "client/app/start_up.h"

#include "client/app/app_resources.h"
#include "client/app/main_dialog.h"
#include "client/gui/dialog-skin-hook.h"
#include "client/gui/dialog-template.h"
#include "client/gui/gui-log.h"
#include "client/gui/skin-store.h"
#include "client/plugins/plugin-package.h"
#include "client/plugins/plugin.h"
#include "vora-rpt/core/vora-crash.h"
#include "vora-rpt/core/vora-log.h"
#include "vora-rpt/core/vora-thread.h"
#include "vora-rpt/net/vora-init.h"

#include <atomic>
#include <memory>
#include <cstring>
#include <unistd.h>

const char* const secret_program_options[] = {"--password", nullptr};

// GetModuleFileNameA returns the full buffer size when the path was cut off, so a length of 1024
// gives an empty string rather than a truncated path.
std::string executable_path() {
  char path[1024] = {};
  DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  return std::string(path, length < sizeof path ? length : 0);
}

std::string executable_directory() {
  std::string path = executable_path();
  // "C:\App\beam.exe" gives "C:\App"; a path without a separator, including the empty one after a
  // failure, gives an empty folder.
  std::size_t separator = path.find_last_of("/\\");
  return separator == std::string::npos ? std::string() : path.substr(0, separator);
}

std::vector<std::string> program_arguments() {
  std::vector<std::string> arguments;
  const int count = orx_program_argument_count();
  for (int i = 0; i < count; ++i) arguments.emplace_back(orx_program_argument(i));
  return arguments;
}

std::vector<std::string> public_program_arguments() {
  std::vector<std::string> arguments = program_arguments();
  // Each argument is tested against the one before it, hence the start at 1: {"app", "--password",
  // "x"} becomes {"app", "--password", ""}. The entry is blanked and not removed, so the positions
  // of later arguments stay the same.
  for (std::size_t i = 1; i < arguments.size(); ++i)
    for (const char* const* secret = secret_program_options; *secret; ++secret)
      if (arguments[i - 1] == *secret) arguments[i].clear();
  return arguments;
}

void forget_secret_arguments() { orx_forget_secret_arguments(); }

void wipe_strings(std::vector<std::string>& texts) {
  for (std::string& text : texts) {
    // Writing through a volatile pointer keeps the compiler from dropping these stores as dead
    // just before the clear.
    volatile char* bytes = text.data();
    for (std::size_t i = 0; i < text.size(); ++i) bytes[i] = 0;
  }
  texts.clear();
}

// The system calls this on a thread of its own, so it must not touch the dialog directly;
// notify_end_session only posts.
BOOL WINAPI console_ctrl_handler(DWORD control_type) {
  if (control_type == CTRL_LOGOFF_EVENT || control_type == CTRL_SHUTDOWN_EVENT) notify_end_session();
  return FALSE;
}

void notify_end_session() {
  if (host_main_dialog) PostMessageA(host_main_dialog->window, WM_ENDSESSION, 0, 0);
}

bool CORXDialog::notify_host(WPARAM event, LPARAM value) {
  // A plain 32-bit value shared by the GUI thread and the connection worker.
  std::atomic_ref<DWORD> thread_id(notify_thread_id);
  // The id is read once, so the zero test and the post use the same value. A failed post stores 0,
  // after which later calls return false without trying again.
  const DWORD target = thread_id.load();
  if (target == 0) return false;
  if (!PostThreadMessageA(target, notify_message, event, value)) {
    thread_id.store(0);
    return false;
  }
  return true;
}

void transport_log_callback(std::string* collected, const char* line) {
  if (!collected || !line) return;
  log_gui(line);
  *collected += "   ";
  *collected += line;
  *collected += "\r\n";
}

// WinMain calls stage 0 well before stage 1, so the libraries are let go before the packages they
// were extracted with.
void release_plugin_globals(int stage) {
  if (stage == 0) orx::plugins::library_registry::instance().clear();
  if (stage == 1) orx::plugins::release_extracted_plugins();
}

namespace exit_files {
namespace {

// Each name is published once as a new block and never freed: the watchdog
// may read a slot while the GUI thread replaces it. A block keeps the one it
// replaced reachable, so what a run sets (a handful) stays accounted for.
struct name_block {
  const name_block* replaced;
  std::string name;
};
// Static storage starts every slot at null, so get returns an empty name and remove_all skips the
// slot until set is called.
std::atomic<const name_block*> names[slot_count];

std::string absolute(const std::string& name) {
  // With the current folder "/work", "gui_start.out" becomes "/work/gui_start.out"; a name that
  // begins with "/" stays as it is.
  if (name.empty() || name.front() == '/') return name;
  char folder[4096];
  if (!GetCurrentDirectoryA(sizeof folder, folder)) return name;
  return std::string(folder) + "/" + name;
}

}  // namespace

void set(slot which, const std::string& name) {
  // The load and the store are separate steps, which is enough only while a single thread sets
  // names; two setters at once could lose a block from the chain.
  const name_block* current = names[which].load();
  names[which].store(new name_block{current, name.empty() ? name : absolute(name)});
}

std::string get(slot which) {
  const name_block* block = names[which].load();
  return block ? block->name : "";
}

void remove_all() {
  // Each slot is loaded once, so the name tested for emptiness is the same one that is unlinked
  // even if set replaces the slot in between.
  for (auto& slot : names)
    if (const name_block* block = slot.load(); block && !block->name.empty())
      ::unlink(block->name.c_str());
}

}  // namespace exit_files

const DLGTEMPLATE* fallback_main_template() {
  static const DLGTEMPLATE* made = [] {
    auto* dialog = new CDialogTemplate;  // kept for the whole run
    dialog->set_header(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, 0, 0, 0, 180, 120);
    dialog->set_title("ORX Beam");
    dialog->set_font(8, "MS Shell Dlg");
    return dialog->build();
  }();
  return made;
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  SetConsoleCtrlHandler(console_ctrl_handler, TRUE);
  new vora::init;  // lives as long as the process
  vora::install_crash_handler();
  vora::start_exit_watch(notify_end_session);
  init_skin_texture_lock();
  register_app_resources();
  // The slot is filled before the option test because the log file takes its name from it. Both
  // then use the same absolute path, so the file written is the file removed.
  exit_files::set(exit_files::debug_log, "gui_start.out");
  if (std::strstr(GetCommandLineA(), "-debug")) {
    set_gui_log_debug();
    vora::set_log_file(exit_files::get(exit_files::debug_log));
  }
  // Skin data is optional: any exception from loading is logged and the start goes on.
  try {
    load_skin_data(executable_directory(), "skin_data.txt", true);
  } catch (...) {
    log_gui("failed to load skin_data.txt");
  }
  // Held by pointer so that it can be dropped at a chosen point below; a destructor at the end of
  // this scope would not run.
  auto hook = std::make_unique<dialog_skin_hook>(GetCurrentThreadId());

  CORXDialog dialog;
  // Both registrations must precede run: notify_end_session looks for the dialog here, and the
  // dialog loops send thread messages to the registered main dialog only on the thread that
  // registered it.
  host_main_dialog = &dialog;
  set_main_dialog_instance(&dialog);
  const bool has_template =
      FindResourceA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(main_dialog_template), RT_DIALOG) != nullptr;
  // Id 0 makes the dialog build its window from the in-memory template; with a non-zero id the
  // template pointer would be ignored.
  if (!has_template) dialog.template_id = 0;
  dialog.run(has_template ? nullptr : fallback_main_template());

  {
    skin_store_guard guard;
    process_skin_store().lists.clear();
  }
  // From here on the system shows no error boxes, which could otherwise hold up the exit while
  // libraries are released.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOALIGNMENTFAULTEXCEPT |
               SEM_NOOPENFILEERRORBOX);
  release_plugin_globals(0);
  hook.reset();
  if (current_gui_log_mode() == gui_log_mode::file) set_gui_log_off();
  // Workers may still log until the process ends; a line written to the log
  // file after its removal would make it again.
  vora::set_log_file("");
  exit_files::remove_all();
  release_plugin_globals(1);
  Sleep(0);
  // Ends the process without running static destructors or telling libraries, so whatever must be
  // cleaned up has to come before this line.
  TerminateProcess(GetCurrentProcess(), 0);
  _exit(0);  // TerminateProcess of the own process does not come back
}

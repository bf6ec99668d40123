// CreateProcessA, TerminateProcess, exit codes and priority classes.
#include <windows.h>

#include "platform/kernel/exit_endpoints.h"
#include "platform/kernel/handle_table.h"
#include "platform/kernel/module_internal.h"
#include "platform/kernel/process_internal.h"
#include "platform/kernel/sync_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace orx::platform {
namespace {

// What is known about a started child. A reaper thread waits for it, so the
// child never lingers as a zombie even when its handles are closed at once.
struct child_state {
  pid_t pid = 0;
  std::mutex mutex;
  // The process's and its thread's state is one: they share the queue.
  const std::shared_ptr<wait_queue> exit_queue = std::make_shared<wait_queue>();
  bool exited = false;  // under exit_queue's lock
  DWORD exit_code = STILL_ACTIVE;
  bool reaped = false;
  bool terminate_requested = false;
  DWORD terminate_code = 0;
};

// Process and thread handles are signalled once the child has ended.
class process_object : public waitable {
 public:
  explicit process_object(std::shared_ptr<child_state> state)
      : waitable(state->exit_queue), state_(std::move(state)) {}
  const std::shared_ptr<child_state>& state() const { return state_; }
  bool signaled(uint64_t) const override { return state_->exited; }

 private:
  std::shared_ptr<child_state> state_;
};

// The child's first thread; it shares the process's state.
class process_thread_object : public waitable {
 public:
  explicit process_thread_object(std::shared_ptr<child_state> state)
      : waitable(state->exit_queue), state_(std::move(state)) {}
  bool signaled(uint64_t) const override { return state_->exited; }

 private:
  std::shared_ptr<child_state> state_;
};

HANDLE current_process_pseudo_handle() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }

DWORD exit_code_of(int status, const child_state& state) {
  if (WIFEXITED(status)) return static_cast<DWORD>(WEXITSTATUS(status));
  if (state.terminate_requested) return state.terminate_code;
  if (WIFSIGNALED(status)) return 128u + static_cast<DWORD>(WTERMSIG(status));
  return 0;
}

void reap(std::shared_ptr<child_state> state) {
  // Wait without reaping first: while the child is unreaped its id cannot be
  // reused, so TerminateProcess (under the same mutex) never hits a stranger.
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(state->pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard guard(state->mutex);
    int status = 0;
    pid_t got;
    do {
      got = waitpid(state->pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    state->exit_code = got == state->pid ? exit_code_of(status, *state) : 0;
    state->reaped = true;
  }
  state->exit_queue->change([&] { state->exited = true; });
}

DWORD error_of_spawn(int error) {
  switch (error) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_DIRECTORY;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case ENOEXEC:
      return ERROR_BAD_EXE_FORMAT;
    case ENOMEM:
    case EAGAIN:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_GEN_FAILURE;
  }
}

std::vector<std::string> environment_strings(const char* block) {
  std::vector<std::string> strings;
  for (const char* entry = block; *entry; entry += std::strlen(entry) + 1) strings.emplace_back(entry);
  return strings;
}

std::vector<char*> pointers_to(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A program path with native separators, made absolute against our own
// current directory (the child changes directory before it starts the
// program). A bare name stays bare for the PATH lookup.
std::string native_program_path(std::string program) {
  std::replace(program.begin(), program.end(), '\\', '/');
  if (program.find('/') == std::string::npos || program.front() == '/') return program;
  std::error_code error;
  auto absolute = std::filesystem::absolute(program, error);
  return error ? program : absolute.string();
}

// The child process behind a handle: null for the own process (the pseudo
// handle or a handle naming our own id), else the object; `valid` tells
// whether the handle is known at all.
struct resolved_process {
  bool valid = false;
  bool own = false;
  std::shared_ptr<child_state> child;
};

resolved_process resolve(HANDLE process) {
  if (process == current_process_pseudo_handle()) return {true, true, nullptr};
  auto object = object_of<process_object>(process);
  if (!object) return {};
  return {true, object->state()->pid == getpid(), object->state()};
}

pid_t pid_of(const resolved_process& process) { return process.own ? getpid() : process.child->pid; }

struct priority_level {
  DWORD priority_class;
  int nice;
};
constexpr priority_level priority_levels[] = {
    {IDLE_PRIORITY_CLASS, 19},  {BELOW_NORMAL_PRIORITY_CLASS, 10}, {NORMAL_PRIORITY_CLASS, 0},
    {ABOVE_NORMAL_PRIORITY_CLASS, -5}, {HIGH_PRIORITY_CLASS, -10}, {REALTIME_PRIORITY_CLASS, -20},
};

// Linux keeps a nice value per thread; a process's class is every thread's.
bool set_nice(pid_t pid, bool own, int nice) {
  if (!own) return setpriority(PRIO_PROCESS, static_cast<id_t>(pid), nice) == 0;
  std::error_code error;
  bool all = true;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    id_t tid = static_cast<id_t>(std::stoul(task.path().filename().string()));
    if (setpriority(PRIO_PROCESS, tid, nice) != 0) all = false;
  }
  return !error && all;
}

}  // namespace

std::vector<std::string> split_command_line(std::string_view line) {
  std::vector<std::string> arguments;
  size_t at = 0;
  auto skip_blanks = [&] {
    while (at < line.size() && is_blank(line[at])) ++at;
  };

  skip_blanks();
  if (at == line.size()) return arguments;
  // The program name: quotes group, backslashes are plain characters.
  std::string program;
  bool quoted = false;
  for (; at < line.size() && (quoted || !is_blank(line[at])); ++at) {
    if (line[at] == '"')
      quoted = !quoted;
    else
      program += line[at];
  }
  arguments.push_back(std::move(program));

  for (;;) {
    skip_blanks();
    if (at == line.size()) break;
    std::string argument;
    quoted = false;
    while (at < line.size()) {
      size_t backslashes = 0;
      while (at < line.size() && line[at] == '\\') ++backslashes, ++at;
      if (at < line.size() && line[at] == '"') {
        argument.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          argument += '"';
          ++at;
        } else if (quoted && at + 1 < line.size() && line[at + 1] == '"') {
          argument += '"';
          at += 2;
        } else {
          quoted = !quoted;
          ++at;
        }
        continue;
      }
      argument.append(backslashes, '\\');
      if (at == line.size() || (!quoted && is_blank(line[at]))) break;
      argument += line[at++];
    }
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

std::optional<started_process> start_process(const std::string& program_name,
                                             const std::vector<std::string>& arguments,
                                             const char* directory, const char* environment) {
  if (program_name.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return std::nullopt;
  }
  std::string program = native_program_path(program_name);

  std::vector<std::string> argv_strings = arguments;
  std::vector<char*> argv = pointers_to(argv_strings);
  std::vector<std::string> env_strings;
  std::vector<char*> envp;
  if (environment) {
    env_strings = environment_strings(environment);
    envp = pointers_to(env_strings);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child gets standard input, output and error only: no file of ours
  // (a folder lock, a socket) lives on in it.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::string native_directory;
  if (directory && *directory) {
    native_directory = directory;
    std::replace(native_directory.begin(), native_directory.end(), '\\', '/');
    posix_spawn_file_actions_addchdir_np(&actions, native_directory.c_str());
  }
  // The child starts with default signal handling, whatever this process set.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all_signals;
  sigfillset(&all_signals);
  sigset_t no_signals;
  sigemptyset(&no_signals);
  posix_spawnattr_setsigdefault(&attributes, &all_signals);
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = 0;
  int error = posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(),
                           environment ? envp.data() : environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    SetLastError(error_of_spawn(error));
    return std::nullopt;
  }

  auto state = std::make_shared<child_state>();
  state->pid = pid;
  std::thread(reap, state).detach();
  started_process started;
  started.process = add_handle<HANDLE>(std::make_shared<process_object>(state));
  started.thread = add_handle<HANDLE>(std::make_shared<process_thread_object>(state));
  started.process_id = static_cast<DWORD>(pid);
  return started;
}

void register_process_exports() {
  register_builtin_export("kernel32", "CreateProcessA", &CreateProcessA);
  register_builtin_export("kernel32", "TerminateProcess", &TerminateProcess);
  register_builtin_export("kernel32", "GetExitCodeProcess", &GetExitCodeProcess);
  register_builtin_export("kernel32", "GetCurrentProcess", &GetCurrentProcess);
  register_builtin_export("kernel32", "SetPriorityClass", &SetPriorityClass);
  register_builtin_export("kernel32", "GetPriorityClass", &GetPriorityClass);
}

}  // namespace orx::platform

using namespace orx::platform;

BOOL WINAPI CreateProcessA(LPCSTR application_name, LPSTR command_line, LPSECURITY_ATTRIBUTES,
                           LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID environment,
                           LPCSTR current_directory, LPSTARTUPINFOA,
                           LPPROCESS_INFORMATION process_information) {
  std::vector<std::string> arguments;
  if (command_line) arguments = split_command_line(command_line);
  // The application name, when given, is the program, taken as a path; the
  // command line still supplies every argument, its first one too.
  std::string program;
  if (application_name && *application_name) {
    program = application_name;
    if (program.find_first_of("/\\") == std::string::npos) program = "./" + program;
    if (arguments.empty()) arguments.push_back(application_name);
  } else if (!arguments.empty()) {
    program = arguments[0];
  }
  auto started = start_process(program, arguments, current_directory, static_cast<const char*>(environment));
  if (!started) return FALSE;
  if (process_information) {
    process_information->hProcess = started->process;
    process_information->hThread = started->thread;
    process_information->dwProcessId = started->process_id;
    process_information->dwThreadId = started->process_id;
  } else {
    CloseHandle(started->process);
    CloseHandle(started->thread);
  }
  return TRUE;
}

BOOL WINAPI TerminateProcess(HANDLE process, UINT exit_code) {
  resolved_process target = resolve(process);
  if (!target.valid) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The own process ends at once: no destructors, no atexit handlers; only
  // the socket files it serves go first (the table needs no lock).
  if (target.own) {
    exit_endpoints::remove_all();
    _exit(static_cast<int>(exit_code));
  }
  std::lock_guard guard(target.child->mutex);
  if (target.child->reaped) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  target.child->terminate_requested = true;
  target.child->terminate_code = exit_code;
  kill(target.child->pid, SIGKILL);
  return TRUE;
}

BOOL WINAPI GetExitCodeProcess(HANDLE process, LPDWORD exit_code) {
  resolved_process target = resolve(process);
  if (!target.valid || !exit_code) {
    SetLastError(target.valid ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (target.own) {
    *exit_code = STILL_ACTIVE;
    return TRUE;
  }
  std::lock_guard guard(target.child->mutex);
  *exit_code = target.child->exit_code;
  return TRUE;
}

HANDLE WINAPI GetCurrentProcess() { return current_process_pseudo_handle(); }

DWORD WINAPI GetProcessId(HANDLE process) {
  resolved_process target = resolve(process);
  if (!target.valid) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return static_cast<DWORD>(pid_of(target));
}

BOOL WINAPI SetPriorityClass(HANDLE process, DWORD priority_class) {
  resolved_process target = resolve(process);
  if (!target.valid) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  for (const auto& level : priority_levels) {
    if (level.priority_class != priority_class) continue;
    if (set_nice(pid_of(target), target.own, level.nice)) return TRUE;
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

DWORD WINAPI GetPriorityClass(HANDLE process) {
  resolved_process target = resolve(process);
  if (!target.valid) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  errno = 0;
  int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(pid_of(target)));
  if (nice == -1 && errno != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  // The class whose nice value is nearest.
  DWORD best = NORMAL_PRIORITY_CLASS;
  int best_distance = 100;
  for (const auto& level : priority_levels) {
    int distance = std::abs(level.nice - nice);
    if (distance < best_distance) best = level.priority_class, best_distance = distance;
  }
  return best;
}

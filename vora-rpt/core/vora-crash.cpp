#include "vora-rpt/core/vora-crash.h"

#include <windows.h>

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <setjmp.h>
#include <sys/mman.h>
#include <sys/sysinfo.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <mutex>

namespace vora {
namespace {

constexpr int fatal_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int max_frames = 20;
constexpr size_t parameter_words = 15;

// What the report says about the machine that cannot change while the
// program runs, gathered when the handler is installed (the calls behind it
// are not safe inside a signal handler).
struct machine_facts {
  DWORD processors = 0;
  DWORD processor_type = 0;
  DWORD platform_id = 0;
  DWORD major = 0;
  DWORD minor = 0;
  DWORD build = 0;
  char service_pack[128] = {};
  SIZE_T total_virtual = 0;
  long utc_offset_seconds = 0;
  long page_size = 4096;
};
machine_facts facts;

void gather_machine_facts() {
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  facts.processors = system.dwNumberOfProcessors;
  facts.processor_type = system.dwProcessorType;
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (GetVersionExA(&version)) {
    facts.platform_id = version.dwPlatformId;
    facts.major = version.dwMajorVersion;
    facts.minor = version.dwMinorVersion;
    facts.build = version.dwBuildNumber;
    std::memcpy(facts.service_pack, version.szCSDVersion, sizeof facts.service_pack - 1);
  }
  MEMORYSTATUS memory{};
  GlobalMemoryStatus(&memory);
  facts.total_virtual = memory.dwTotalVirtual;
  time_t now = time(nullptr);
  struct tm local{};
  if (localtime_r(&now, &local)) facts.utc_offset_seconds = local.tm_gmtoff;
  long page = sysconf(_SC_PAGESIZE);
  if (page > 0) facts.page_size = page;
}

// Buffered appends to one file descriptor, by system calls only.
class report_writer {
 public:
  explicit report_writer(int fd) : fd_(fd) {}
  ~report_writer() { flush(); }
  report_writer(const report_writer&) = delete;
  report_writer& operator=(const report_writer&) = delete;

  report_writer& text(const char* s) {
    while (s && *s) put(*s++);
    return *this;
  }
  report_writer& decimal(uint64_t value, int min_digits = 1) { return number(value, 10, min_digits, false); }
  report_writer& signed_decimal(int64_t value) {
    if (value < 0) {
      put('-');
      return decimal(static_cast<uint64_t>(-(value + 1)) + 1);
    }
    return decimal(static_cast<uint64_t>(value));
  }
  report_writer& hex(uint64_t value, int min_digits = 1, bool upper = false) {
    return number(value, 16, min_digits, upper);
  }
  void flush() {
    size_t done = 0;
    while (done < used_) {
      ssize_t wrote = ::write(fd_, buffer_ + done, used_ - done);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) break;
      done += static_cast<size_t>(wrote);
    }
    used_ = 0;
  }

 private:
  void put(char c) {
    if (used_ == sizeof buffer_) flush();
    buffer_[used_++] = c;
  }
  report_writer& number(uint64_t value, unsigned base, int min_digits, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char reversed[24];
    int count = 0;
    do {
      reversed[count++] = digits[value % base];
      value /= base;
    } while (value);
    while (count < min_digits && count < 24) reversed[count++] = '0';
    while (count) put(reversed[--count]);
    return *this;
  }

  int fd_;
  char buffer_[2048];
  size_t used_ = 0;
};

// asctime's layout ("Mon Dec 21 21:34:59 2026\n") from the wall clock and
// the UTC offset known at install time; localtime is not signal-safe.
void write_local_time(report_writer& out) {
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  int64_t seconds = static_cast<int64_t>(now.tv_sec) + facts.utc_offset_seconds;
  int64_t day_number = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  int64_t of_day = seconds - day_number * 86400;
  // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
  int64_t z = day_number + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t day = doy - (153 * mp + 2) / 5 + 1;
  int64_t month = mp < 10 ? mp + 3 : mp - 9;
  int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  int64_t weekday = ((day_number % 7) + 11) % 7;  // 1970-01-01 was a Thursday

  out.text(days[weekday]).text(" ").text(months[month - 1]).text(" ");
  if (day < 10) out.text(" ");
  out.decimal(static_cast<uint64_t>(day)).text(" ");
  out.decimal(static_cast<uint64_t>(of_day / 3600), 2).text(":");
  out.decimal(static_cast<uint64_t>(of_day / 60 % 60), 2).text(":");
  out.decimal(static_cast<uint64_t>(of_day % 60), 2);
  out.text(" ").signed_decimal(year).text("\n");
}


void write_machine(report_writer& out) {
  out.text("Number of Processors: ").decimal(facts.processors);
  out.text(" Processor Type: ").decimal(facts.processor_type).text("\n");
  out.text("Windows OS: ").decimal(facts.platform_id).text(" Version ").decimal(facts.major).text(".");
  out.decimal(facts.minor, 4).text(" Build Number ").decimal(facts.build).text(" ").text(facts.service_pack);
  out.text("\n");

  // Sizes are written in full: a 32-bit field would overflow on today's machines.
  struct sysinfo system{};
  sysinfo(&system);
  uint64_t unit = system.mem_unit ? system.mem_unit : 1;
  uint64_t total = static_cast<uint64_t>(system.totalram) * unit;
  uint64_t available = (static_cast<uint64_t>(system.freeram) + system.bufferram) * unit;
  if (available > total) available = total;
  uint64_t used_virtual = 0;
  int statm = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (statm >= 0) {
    char text[64] = {};
    ssize_t got = ::read(statm, text, sizeof text - 1);
    ::close(statm);
    for (ssize_t i = 0; i < got && text[i] >= '0' && text[i] <= '9'; ++i)
      used_virtual = used_virtual * 10 + static_cast<uint64_t>(text[i] - '0');
    used_virtual *= static_cast<uint64_t>(facts.page_size);
  }
  uint64_t total_virtual = facts.total_virtual;
  uint64_t available_virtual = total_virtual > used_virtual ? total_virtual - used_virtual : 0;
  out.text("Current Memory Load: ").decimal(total ? (total - available) * 100 / total : 0).text("%");
  out.text(" Total Physical Memory: ").decimal(total).text(" bytes Available Physical Memory: ");
  out.decimal(available).text(" bytes\nTotal Virtual Memory: ").decimal(total_virtual);
  out.text(" bytes Available Virtual Memory: ").decimal(available_virtual).text(" bytes\n");
  out.flush();
}

// The loaded ELF object and its loadable segment that hold an address.
struct module_hit {
  uintptr_t address = 0;
  bool found = false;
  const char* path = nullptr;
  uintptr_t base = 0;
  int segment = 0;  // 1-based among the loadable segments
  uintptr_t offset = 0;
};

int find_module(dl_phdr_info* info, size_t, void* data) {
  auto* hit = static_cast<module_hit*>(data);
  int loadable = 0;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type != PT_LOAD) continue;
    ++loadable;
    uintptr_t start = info->dlpi_addr + header.p_vaddr;
    uintptr_t size = header.p_memsz > header.p_filesz ? header.p_memsz : header.p_filesz;
    if (hit->address < start || hit->address - start >= size) continue;
    hit->found = true;
    hit->path = info->dlpi_name;
    hit->base = info->dlpi_addr;
    hit->segment = loadable;
    hit->offset = hit->address - start;
    return 1;
  }
  return 0;
}

// The executable's path, for objects that the loader lists without a name.
const char* executable_path(char* buffer, size_t size) {
  ssize_t length = readlink("/proc/self/exe", buffer, size - 1);
  if (length <= 0) return nullptr;
  buffer[length] = '\0';
  return buffer;
}

const char* base_name(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/') name = p + 1;
  return name;
}

uintptr_t program_counter(const crash_pointers& crash) {
  if (crash.context) {
    const auto* context = static_cast<const ucontext_t*>(crash.context);
#if defined(__x86_64__)
    return static_cast<uintptr_t>(context->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<uintptr_t>(context->uc_mcontext.pc);
#endif
  }
  return crash.signal ? reinterpret_cast<uintptr_t>(crash.signal->si_addr) : 0;
}

unsigned code_segment(const crash_pointers& crash) {
#if defined(__x86_64__)
  if (crash.context) {
    const auto* context = static_cast<const ucontext_t*>(crash.context);
    return static_cast<unsigned>(context->uc_mcontext.gregs[REG_CSGSFS] & 0xFFFF);
  }
#endif
  (void)crash;
  return 0;
}

// The record's parameter words as Windows gives them for an access
// violation: [0] 0 read, 1 write, 8 execute; [1] the address touched.
void fill_parameters(const crash_pointers& crash, uint32_t code, uint64_t (&words)[parameter_words]) {
  for (auto& word : words) word = 0;
  if (code != 0xC0000005u || !crash.signal) return;
#if defined(__x86_64__)
  if (crash.context) {
    const auto* context = static_cast<const ucontext_t*>(crash.context);
    auto error = static_cast<uint64_t>(context->uc_mcontext.gregs[REG_ERR]);
    words[0] = (error & 0x10) ? 8 : (error & 0x2) ? 1 : 0;
  }
#endif
  words[1] = reinterpret_cast<uintptr_t>(crash.signal->si_addr);
}

void write_record(report_writer& out, const crash_pointers& crash, uint32_t code) {
  uint64_t words[parameter_words];
  fill_parameters(crash, code, words);
  uintptr_t address = program_counter(crash);
  out.text("\nEXCEPTION Record ").decimal(1).text(": addr ").hex(address).text(" code ").hex(code);
  out.text(", flags ").hex(0).text(", info ").hex(reinterpret_cast<uintptr_t>(&words[0]));
  out.flush();

  module_hit hit;
  hit.address = address;
  dl_iterate_phdr(find_module, &hit);
  if (hit.found) {
    char exe[1024];
    const char* path = hit.path && *hit.path ? hit.path : executable_path(exe, sizeof exe);
    if (path) {
      out.text("\nModule (").hex(static_cast<uint64_t>(hit.segment)).text(":").hex(hit.offset).text(") (");
      out.text(path).text(")");
    }
  }
  for (size_t i = 0; i < parameter_words; ++i) {
    if (i % 4 == 0) out.text("\n");
    out.text("[").decimal(i, 2).text("]: ").hex(words[i], 8, true).text(" ");
  }
  out.flush();
}

// Per thread: where a fault inside the report writer goes back to.
thread_local sigjmp_buf* recovery_point = nullptr;
thread_local bool writing_report = false;

void write_frame(report_writer& out, uintptr_t pc, unsigned segment, bool exact) {
  out.hex(segment, 4, true).text(":").hex(pc, 8, true);
  // A return address points after its call; look the caller up inside it.
  uintptr_t lookup = exact ? pc : pc - 1;
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(lookup), &info)) return;
  char exe[1024];
  const char* path = info.dli_fname && *info.dli_fname ? info.dli_fname : executable_path(exe, sizeof exe);
  if (path) out.text(" ").text(base_name(path));
  auto module_base = reinterpret_cast<uintptr_t>(info.dli_fbase);
  if (info.dli_sname && info.dli_saddr) {
    out.text(" ").text(info.dli_sname).text("() + 0x").hex(pc - reinterpret_cast<uintptr_t>(info.dli_saddr));
  } else {
    out.text(" no symbol : 0x").hex(pc - module_base).text(" (0x").hex(module_base).text(")");
  }
}

// The return addresses of this thread's stack; none when the unwinder faults.
__attribute__((noinline)) int collect_frames(void** frames, int room) {
  volatile int count = 0;
  sigjmp_buf walk_recovery;
  if (sigsetjmp(walk_recovery, 1) == 0) {
    recovery_point = &walk_recovery;
    count = backtrace(frames, room);
  }
  recovery_point = nullptr;
  return count;
}

// A fault while the frame is written ends just that frame's line.
__attribute__((noinline)) void write_frame_guarded(report_writer& out, uintptr_t pc, unsigned segment, bool exact) {
  sigjmp_buf frame_recovery;
  if (sigsetjmp(frame_recovery, 1) == 0) {
    recovery_point = &frame_recovery;
    write_frame(out, pc, segment, exact);
  }
  recovery_point = nullptr;
  out.text("\n");
  out.flush();
}

void write_stack(report_writer& out, const crash_pointers& crash) {
  void* frames[64];
  int count = collect_frames(frames, 64);

  // Skip the handler's own frames: start at the interrupted instruction
  // when the unwinder found it, else show everything.
  uintptr_t pc = program_counter(crash);
  int first = 0;
  for (int i = 0; i < count; ++i) {
    if (reinterpret_cast<uintptr_t>(frames[i]) == pc) {
      first = i;
      break;
    }
  }
  out.text("\nStack Dump:\n");
  unsigned segment = code_segment(crash);
  for (int i = first; i < count && i - first < max_frames; ++i) {
    auto frame = reinterpret_cast<uintptr_t>(frames[i]);
    if (frame == 0) break;
    write_frame_guarded(out, frame, segment, i == first && frame == pc);
  }
}

// One report at a time in the process; a thread that crashes while another
// writes waits for it (the writer then ends the process).
std::atomic<pid_t> report_owner{0};

void crash_signal_handler(int signal, siginfo_t* info, void* context) {
  if (writing_report) {
    // A fault inside the report writer: back to the frame being written, or
    // give up on the report.
    if (recovery_point) siglongjmp(*recovery_point, 1);
    _exit(128 + signal);
  }
  // SIGABRT sent by another process is no fault of ours: let it act as usual.
  if (signal == SIGABRT && info && info->si_code == SI_USER && info->si_pid != getpid()) {
    ::signal(SIGABRT, SIG_DFL);
    raise(SIGABRT);
    return;
  }
  auto self = static_cast<pid_t>(syscall(SYS_gettid));
  pid_t expected = 0;
  // The first writer ends the process; should it hang, end it from here.
  for (int waited = 0; !report_owner.compare_exchange_strong(expected, self); ++waited) {
    if (waited == 3000) _exit(128 + signal);
    expected = 0;
    timespec pause{0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  writing_report = true;
  crash_pointers crash{info, context};
  write_coredump(crash, info ? crash_code_of(*info) : 0);
  _exit(128 + signal);
}

void install_signal_handlers() {
  gather_machine_facts();
  // backtrace loads the unwinder on its first call; do that now, not in a handler.
  void* warm[2];
  backtrace(warm, 2);
  struct sigaction action{};
  action.sa_sigaction = crash_signal_handler;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (int signal : fatal_signals) sigaction(signal, &action, nullptr);
}

// The calling thread's alternate signal stack, released when the thread ends.
class alternate_stack {
 public:
  alternate_stack() {
    size_t size = 256 * 1024;
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED) return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = size;
    if (sigaltstack(&stack, nullptr) != 0) {
      munmap(memory, size);
      return;
    }
    memory_ = memory;
    size_ = size;
  }
  ~alternate_stack() {
    if (!memory_) return;
    stack_t current{};
    // Only undo what is still ours (someone may have installed another since).
    if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == memory_) {
      stack_t disable{};
      disable.ss_flags = SS_DISABLE;
      sigaltstack(&disable, nullptr);
    }
    munmap(memory_, size_);
  }
  alternate_stack(const alternate_stack&) = delete;
  alternate_stack& operator=(const alternate_stack&) = delete;

 private:
  void* memory_ = nullptr;
  size_t size_ = 0;
};

}  // namespace

void crash_prepare_thread() { thread_local alternate_stack stack; }

void install_crash_handler() {
  static std::once_flag once;
  std::call_once(once, install_signal_handlers);
  crash_prepare_thread();
}

uint32_t crash_code_of(const siginfo_t& signal) {
  switch (signal.si_signo) {
    case SIGSEGV:
      return 0xC0000005u;  // access violation
    case SIGBUS:
      return signal.si_code == BUS_ADRALN ? 0x80000002u : 0xC0000006u;  // misalignment, in-page error
    case SIGILL:
      return (signal.si_code == ILL_PRVOPC || signal.si_code == ILL_PRVREG) ? 0xC0000096u : 0xC000001Du;
    case SIGFPE:
      switch (signal.si_code) {
        case FPE_INTDIV:
          return 0xC0000094u;
        case FPE_INTOVF:
          return 0xC0000095u;
        case FPE_FLTDIV:
          return 0xC000008Eu;
        case FPE_FLTOVF:
          return 0xC0000091u;
        case FPE_FLTUND:
          return 0xC0000093u;
        case FPE_FLTRES:
          return 0xC000008Fu;
        default:
          return 0xC0000090u;  // invalid floating-point operation
      }
    case SIGABRT:
      return 0x40000015u;  // fatal application exit
    default:
      return 0xC0000001u;
  }
}

void write_coredump(const crash_pointers& crash, uint32_t code) {
  int fd = ::open("coredump.txt", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  {
    report_writer out(fd);
    char exe[1024];
    if (const char* path = executable_path(exe, sizeof exe)) out.text("\nFile: ").text(path);
    out.text("--start dump--\n");
    out.text("\nEXCEPTION code: ").hex(code).text(" thread ").decimal(static_cast<uint64_t>(syscall(SYS_gettid)));
    out.text(", time is ");
    write_local_time(out);
    write_machine(out);
    write_record(out, crash, code);
    write_stack(out, crash);
    out.text("--end dump--\n");
  }
  ::close(fd);
}

}  // namespace vora

// GetVersion(Ex)A, GetSystemInfo, GlobalMemoryStatus and the computer names.
#include <windows.h>

#include "platform/kernel/module_internal.h"
#include "platform/kernel/sysinfo_internal.h"

#include <netdb.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>

namespace orx::platform {
namespace {

// The layer presents itself as an NT-family system of version 5.1.
constexpr DWORD reported_major = 5;
constexpr DWORD reported_minor = 1;
constexpr DWORD reported_build = 2600;

// Both ends of the address range that GetSystemInfo reports; GlobalMemoryStatus takes their
// difference as the total address space, so the two functions agree only while they share these
// values.
constexpr uintptr_t lowest_app_address = 0x10000;
constexpr uintptr_t highest_app_address = 0x7FFFFFFEFFFF;

// Empty when the call fails, which callers pass on as an empty name. The buffer starts zeroed and
// its last byte is withheld from gethostname, so a name cut short still ends in a zero.
std::string system_host_name() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

// "pc.example.org." gives "example.org". Without a dot, or with nothing but dots after the first
// one, the result is empty.
std::string after_first_dot(const std::string& name) {
  auto dot = name.find('.');
  if (dot == std::string::npos) return {};
  std::string rest = name.substr(dot + 1);
  while (!rest.empty() && rest.back() == '.') rest.pop_back();
  return rest;
}

// Asks the system resolver, so it may block on a network lookup; empty when the lookup fails. The
// name is copied out before freeaddrinfo releases the list that holds it.
std::string canonical_name(const std::string& host) {
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  hints.ai_family = AF_UNSPEC;
  addrinfo* result = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || !result) return {};
  std::string canonical = result->ai_canonname ? result->ai_canonname : "";
  freeaddrinfo(result);
  return canonical;
}

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// /proc/meminfo values in bytes, 0 when missing.
SIZE_T meminfo_bytes(const std::string& key) {
  std::ifstream in("/proc/meminfo");
  std::string line;
  while (std::getline(in, line)) {
    // The colon is part of the comparison, so a key matches only a whole field name and not the
    // start of a longer one.
    if (line.compare(0, key.size() + 1, key + ":") != 0) continue;
    std::istringstream fields(line.substr(key.size() + 1));
    unsigned long long kib = 0;
    fields >> kib;
    return static_cast<SIZE_T>(kib * 1024);
  }
  return 0;
}

// The process's mapped address space in bytes, or 0 when the field can't be read. The file counts
// in units of 1024 bytes, so 2048 becomes 2097152.
SIZE_T own_virtual_size() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmSize:", 0) != 0) continue;
    std::istringstream fields(line.substr(7));
    unsigned long long kib = 0;
    fields >> kib;
    return static_cast<SIZE_T>(kib * 1024);
  }
  return 0;
}

// Copies `text` to a caller's buffer of *size characters. On success *size
// becomes the length; otherwise it becomes the size needed (with the zero)
// and `overflow_error` is set.
BOOL copy_name(const std::string& text, LPSTR buffer, LPDWORD size, DWORD overflow_error) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD needed = static_cast<DWORD>(text.size() + 1);
  // A null buffer serves as a size query: for "PC" the call fails and leaves 3 in *size. A second
  // call with room for 3 copies the zero too and leaves 2.
  if (!buffer || *size < needed) {
    *size = needed;
    SetLastError(overflow_error);
    return FALSE;
  }
  std::memcpy(buffer, text.c_str(), needed);
  *size = needed - 1;
  return TRUE;
}

}  // namespace

std::string dns_host_label() {
  std::string host = system_host_name();
  // Without a dot, find returns npos and substr keeps the whole name.
  return host.substr(0, host.find('.'));
}

std::string dns_domain() {
  std::string host = system_host_name();
  if (host.empty()) return {};
  std::string domain = after_first_dot(host);
  // The resolver is consulted only when the host name itself carries no domain, which spares the
  // usual lookup delay on fully named hosts.
  if (domain.empty()) domain = after_first_dot(canonical_name(host));
  return domain;
}

std::string netbios_computer_name() { return upper(dns_host_label().substr(0, MAX_COMPUTERNAME_LENGTH)); }

std::string netbios_domain_name() {
  std::string domain = dns_domain();
  // "example.org" gives "EXAMPLE". When there is no dot, npos is the largest size_t, so min falls
  // back to the length limit.
  return upper(domain.substr(0, std::min<size_t>(domain.find('.'), MAX_COMPUTERNAME_LENGTH)));
}

void register_sysinfo_exports() {
  register_builtin_export("kernel32", "GetVersion", &GetVersion);
  register_builtin_export("kernel32", "GetVersionExA", &GetVersionExA);
  register_builtin_export("kernel32", "GetSystemInfo", &GetSystemInfo);
  register_builtin_export("kernel32", "GlobalMemoryStatus", &GlobalMemoryStatus);
  register_builtin_export("kernel32", "GetComputerNameA", &GetComputerNameA);
  register_builtin_export("kernel32", "GetComputerNameExA", &GetComputerNameExA);
}

}  // namespace orx::platform

using namespace orx::platform;

// Major version in the low byte, minor in the next, build in the high word: 5, 1 and 2600 give
// 0x0A280105. The clear top bit marks an NT system.
DWORD WINAPI GetVersion() { return reported_major | (reported_minor << 8) | (reported_build << 16); }

BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA info) {
  // A larger size is accepted, so callers may pass an extended structure; only the base fields are
  // filled.
  if (!info || info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOA)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  info->dwMajorVersion = reported_major;
  info->dwMinorVersion = reported_minor;
  info->dwBuildNumber = reported_build;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  info->szCSDVersion[0] = '\0';
  return TRUE;
}

void WINAPI GetSystemInfo(LPSYSTEM_INFO info) {
  if (!info) return;
  *info = SYSTEM_INFO{};
  long processors = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf returns -1 on failure; the count must stay positive for the mask shift below.
  if (processors < 1) processors = 1;
  long page = sysconf(_SC_PAGESIZE);
#if defined(__aarch64__)
  info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_ARM64;
  info->dwProcessorType = 0;
#else
  info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
  info->dwProcessorType = PROCESSOR_AMD_X8664;
#endif
  info->dwPageSize = static_cast<DWORD>(page > 0 ? page : 4096);
  info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(lowest_app_address);
  info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(highest_app_address);
  info->dwNumberOfProcessors = static_cast<DWORD>(processors);
  // One bit per processor: 4 give 0xF. From 64 on the mask is all ones, because shifting a 64-bit
  // value by 64 is undefined.
  info->dwActiveProcessorMask =
      processors >= 64 ? ~DWORD_PTR{0} : ((DWORD_PTR{1} << processors) - 1);
  // A multiple of the page size, as mapping offsets on the platform expect.
  info->dwAllocationGranularity = 65536;
  info->wProcessorLevel = 6;
}

void WINAPI GlobalMemoryStatus(LPMEMORYSTATUS status) {
  if (!status) return;
  struct sysinfo sys{};
  sysinfo(&sys);
  // sysinfo counts memory in blocks of mem_unit bytes. Widening to SIZE_T before each
  // multiplication keeps large totals from overflowing a narrower type.
  SIZE_T unit = sys.mem_unit ? sys.mem_unit : 1;
  SIZE_T total = static_cast<SIZE_T>(sys.totalram) * unit;
  SIZE_T available = meminfo_bytes("MemAvailable");
  // Free memory leaves out reclaimable caches, so it is only the fallback when MemAvailable is
  // missing.
  if (available == 0) available = static_cast<SIZE_T>(sys.freeram) * unit;
  SIZE_T swap_total = static_cast<SIZE_T>(sys.totalswap) * unit;
  SIZE_T swap_free = static_cast<SIZE_T>(sys.freeswap) * unit;

  SIZE_T address_space = highest_app_address - lowest_app_address;
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    address_space = std::min<SIZE_T>(address_space, limit.rlim_cur);
  // Capped so that the unsigned subtraction for dwAvailVirtual can't wrap when usage exceeds the
  // limit.
  SIZE_T used_virtual = std::min(own_virtual_size(), address_space);

  status->dwLength = sizeof(MEMORYSTATUS);
  // With 8 GiB in total and 2 GiB available the load is 75. The two figures can come from
  // different sources, so min keeps the difference from wrapping; a zero total skips the division.
  status->dwMemoryLoad = total ? static_cast<DWORD>((total - std::min(available, total)) * 100 / total) : 0;
  status->dwTotalPhys = total;
  status->dwAvailPhys = available;
  status->dwTotalPageFile = total + swap_total;
  status->dwAvailPageFile = available + swap_free;
  status->dwTotalVirtual = address_space;
  status->dwAvailVirtual = address_space - used_virtual;
}

BOOL WINAPI GetComputerNameA(LPSTR buffer, LPDWORD size) {
  return copy_name(netbios_computer_name(), buffer, size, ERROR_BUFFER_OVERFLOW);
}

BOOL WINAPI GetComputerNameExA(COMPUTER_NAME_FORMAT format, LPSTR buffer, LPDWORD size) {
  std::string name;
  switch (format) {
    case ComputerNameNetBIOS:
    case ComputerNamePhysicalNetBIOS:
      name = netbios_computer_name();
      break;
    case ComputerNameDnsHostname:
    case ComputerNamePhysicalDnsHostname:
      name = dns_host_label();
      break;
    case ComputerNameDnsDomain:
    case ComputerNamePhysicalDnsDomain:
      name = dns_domain();
      break;
    case ComputerNameDnsFullyQualified:
    case ComputerNamePhysicalDnsFullyQualified: {
      std::string domain = dns_domain();
      // Without a domain the bare host label is returned, with no trailing dot.
      name = domain.empty() ? dns_host_label() : dns_host_label() + "." + domain;
      break;
    }
    // An unknown format fails before *size is touched.
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
  return copy_name(name, buffer, size, ERROR_MORE_DATA);
}

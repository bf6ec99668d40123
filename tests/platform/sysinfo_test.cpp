/*
 * Checks the Win32 version, system, memory, computer-name and workstation calls against figures
 * read independently from /proc and /sys. The helpers at the top parse those kernel files, and
 * computer_name_ex runs the ask-for-size-then-fetch protocol. Its answers then serve as the
 * reference for GetComputerNameA and NetWkstaGetInfo, so the comparison with the kernel's host
 * name in the ComputerName test is what anchors the others.
 */
#include <windows.h>
#include <lm.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The expected values come from the kernel's own files rather than the
// calls the layer makes (gethostname, sysconf).
std::string first_line(const char* path) {
  // A file that can't be opened leaves the line empty, so callers get "" and no exception.
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

std::string system_host_label() {
  std::string host = first_line("/proc/sys/kernel/hostname");
  // Without a dot, find gives npos and the whole name is kept; "build7.example.org" becomes
  // "build7".
  return host.substr(0, host.find('.'));
}

// "0-3,5,7-8" as in /sys/devices/system/cpu/online.
DWORD online_processors() {
  // "0-3,5,7-8" adds 4, 1 and 2 to give 7. An empty file yields 0, while a malformed range makes
  // stoul throw and fails the test.
  std::istringstream ranges(first_line("/sys/devices/system/cpu/online"));
  DWORD count = 0;
  for (std::string range; std::getline(ranges, range, ',');) {
    std::size_t dash = range.find('-');
    unsigned first = std::stoul(range.substr(0, dash));
    unsigned last = dash == std::string::npos ? first : std::stoul(range.substr(dash + 1));
    count += last - first + 1;
  }
  return count;
}

// A field of /proc/meminfo or /proc/self/smaps, in bytes ("Name:  123 kB").
uint64_t kilobyte_field(const char* path, const std::string& name) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    // Searching back from position 0 matches at the start of the line only, and the colon keeps a
    // longer field name from matching. The first match wins, which matters in smaps, where the
    // field repeats for each mapping.
    if (line.rfind(name + ":", 0) != 0) continue;
    // stoull skips the padding and stops before " kB", so "4 kB" gives 4096.
    return std::stoull(line.substr(name.size() + 1)) * 1024;
  }
  return 0;
}

std::string upper(std::string text) {
  // The unsigned char parameter keeps bytes above 127 from reaching toupper as negative values,
  // which is undefined.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

std::string computer_name_ex(COMPUTER_NAME_FORMAT format) {
  DWORD size = 0;
  // Clearing the last error keeps a leftover ERROR_MORE_DATA from satisfying the check below.
  SetLastError(0);
  EXPECT_FALSE(GetComputerNameExA(format, nullptr, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  std::string buffer(size, '\0');
  DWORD room = size;
  EXPECT_TRUE(GetComputerNameExA(format, buffer.data(), &room));
  // The size query counts the terminator and the successful call does not: "build7" asks for 7 and
  // then reports 6.
  EXPECT_EQ(room + 1, size);
  buffer.resize(room);
  return buffer;
}

TEST(Version, ReportsTheNtFamilyFromVersion51) {
  DWORD version = GetVersion();
  EXPECT_EQ(version & 0x80000000u, 0u);
  // The major version sits in the lowest byte and the minor in the next, so a low word of 0x0105
  // reads as 5.1.
  DWORD major = LOBYTE(LOWORD(version));
  DWORD minor = HIBYTE(LOWORD(version));
  EXPECT_TRUE(major > 5 || (major == 5 && minor >= 1));

  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_TRUE(GetVersionExA(&info));
  EXPECT_EQ(info.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
  EXPECT_EQ(info.dwMajorVersion, major);
  EXPECT_EQ(info.dwMinorVersion, minor);

  OSVERSIONINFOA too_small{};
  too_small.dwOSVersionInfoSize = 20;
  EXPECT_FALSE(GetVersionExA(&too_small));
}

TEST(SystemInfo, ComesFromTheSystem) {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  EXPECT_EQ(info.dwNumberOfProcessors, online_processors());
  EXPECT_EQ(info.dwPageSize, kilobyte_field("/proc/self/smaps", "KernelPageSize"));
  EXPECT_EQ(info.dwAllocationGranularity % info.dwPageSize, 0u);

  MEMORYSTATUS memory{};
  GlobalMemoryStatus(&memory);
  // The structure starts zeroed, so the length must have been filled in by the call.
  EXPECT_EQ(memory.dwLength, sizeof memory);
  EXPECT_EQ(memory.dwTotalPhys, kilobyte_field("/proc/meminfo", "MemTotal"));
  EXPECT_LE(memory.dwAvailPhys, memory.dwTotalPhys);
  EXPECT_LE(memory.dwMemoryLoad, 100u);
  EXPECT_LE(memory.dwAvailVirtual, memory.dwTotalVirtual);
  EXPECT_GT(memory.dwAvailVirtual, 0u);
}

TEST(ComputerName, NamesComeFromTheHostName) {
  std::string label = system_host_label();
  ASSERT_FALSE(label.empty());
  EXPECT_EQ(computer_name_ex(ComputerNameDnsHostname), label);
  EXPECT_EQ(computer_name_ex(ComputerNameNetBIOS), upper(label.substr(0, MAX_COMPUTERNAME_LENGTH)));
  std::string domain = computer_name_ex(ComputerNameDnsDomain);
  // With no domain the full name is the bare label, without a trailing dot.
  EXPECT_EQ(computer_name_ex(ComputerNameDnsFullyQualified), domain.empty() ? label : label + "." + domain);

  char buffer[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD size = sizeof buffer;
  ASSERT_TRUE(GetComputerNameA(buffer, &size));
  EXPECT_EQ(std::string(buffer, size), computer_name_ex(ComputerNameNetBIOS));

  DWORD tiny = 1;
  SetLastError(0);
  EXPECT_FALSE(GetComputerNameA(buffer, &tiny));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
  // A failed call reports the room needed including the terminator, one more than the length a
  // successful call returned.
  EXPECT_EQ(tiny, size + 1);

  DWORD any = 100;
  EXPECT_FALSE(GetComputerNameExA(ComputerNameMax, buffer, &any));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(NetWkstaGetInfo, Level100GivesTheWideNamesInOneBuffer) {
  LPBYTE buffer = nullptr;
  ASSERT_EQ(NetWkstaGetInfo(nullptr, 100, &buffer), NERR_Success);
  ASSERT_NE(buffer, nullptr);
  auto* info = reinterpret_cast<WKSTA_INFO_100*>(buffer);
  EXPECT_EQ(info->wki100_platform_id, PLATFORM_ID_NT);
  std::u16string computer(info->wki100_computername);
  std::string netbios = computer_name_ex(ComputerNameNetBIOS);
  // Widening byte by byte is right only while the name is plain ASCII.
  EXPECT_EQ(computer, std::u16string(netbios.begin(), netbios.end()));
  std::u16string langroup(info->wki100_langroup);
  std::string domain = computer_name_ex(ComputerNameDnsDomain);
  // The group is the domain's first label in capitals: "corp.example.org" gives "CORP", and an
  // empty domain an empty group.
  std::string expected_group = upper(domain.substr(0, domain.find('.')));
  EXPECT_EQ(langroup, std::u16string(expected_group.begin(), expected_group.end()));
  EXPECT_EQ(NetApiBufferFree(buffer), NERR_Success);

  // Starting from a non-null pointer proves that the refused level writes null to it.
  LPBYTE other = reinterpret_cast<LPBYTE>(1);
  EXPECT_EQ(NetWkstaGetInfo(nullptr, 101, &other), static_cast<NET_API_STATUS>(ERROR_INVALID_LEVEL));
  EXPECT_EQ(other, nullptr);
  WCHAR remote[] = u"\\\\elsewhere";
  EXPECT_EQ(NetWkstaGetInfo(remote, 100, &other), static_cast<NET_API_STATUS>(ERROR_BAD_NETPATH));
}

}  // namespace

#include <windows.h>
#include <lm.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace {

std::string system_host_label() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  std::string host = name;
  return host.substr(0, host.find('.'));
}

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

std::string computer_name_ex(COMPUTER_NAME_FORMAT format) {
  DWORD size = 0;
  SetLastError(0);
  EXPECT_FALSE(GetComputerNameExA(format, nullptr, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  std::string buffer(size, '\0');
  DWORD room = size;
  EXPECT_TRUE(GetComputerNameExA(format, buffer.data(), &room));
  EXPECT_EQ(room + 1, size);
  buffer.resize(room);
  return buffer;
}

TEST(Version, ReportsTheNtFamilyFromVersion51) {
  DWORD version = GetVersion();
  EXPECT_EQ(version & 0x80000000u, 0u);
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
  EXPECT_EQ(info.dwNumberOfProcessors, static_cast<DWORD>(sysconf(_SC_NPROCESSORS_ONLN)));
  EXPECT_EQ(info.dwPageSize, static_cast<DWORD>(sysconf(_SC_PAGESIZE)));
  EXPECT_EQ(info.dwAllocationGranularity % info.dwPageSize, 0u);

  MEMORYSTATUS memory{};
  GlobalMemoryStatus(&memory);
  EXPECT_EQ(memory.dwLength, sizeof memory);
  EXPECT_EQ(memory.dwTotalPhys, static_cast<SIZE_T>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE));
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
  EXPECT_EQ(computer_name_ex(ComputerNameDnsFullyQualified), domain.empty() ? label : label + "." + domain);

  char buffer[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD size = sizeof buffer;
  ASSERT_TRUE(GetComputerNameA(buffer, &size));
  EXPECT_EQ(std::string(buffer, size), computer_name_ex(ComputerNameNetBIOS));

  DWORD tiny = 1;
  SetLastError(0);
  EXPECT_FALSE(GetComputerNameA(buffer, &tiny));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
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
  EXPECT_EQ(computer, std::u16string(netbios.begin(), netbios.end()));
  std::u16string langroup(info->wki100_langroup);
  std::string domain = computer_name_ex(ComputerNameDnsDomain);
  std::string expected_group = upper(domain.substr(0, domain.find('.')));
  EXPECT_EQ(langroup, std::u16string(expected_group.begin(), expected_group.end()));
  EXPECT_EQ(NetApiBufferFree(buffer), NERR_Success);

  LPBYTE other = reinterpret_cast<LPBYTE>(1);
  EXPECT_EQ(NetWkstaGetInfo(nullptr, 101, &other), static_cast<NET_API_STATUS>(ERROR_INVALID_LEVEL));
  EXPECT_EQ(other, nullptr);
  WCHAR remote[] = u"\\\\elsewhere";
  EXPECT_EQ(NetWkstaGetInfo(remote, 100, &other), static_cast<NET_API_STATUS>(ERROR_BAD_NETPATH));
}

}  // namespace

/*
 * Checks the kstd helpers for loading libraries, finding functions in them, describing the last
 * error and naming the host, on a layer that offers Windows calls on a POSIX system. Failures are
 * expected as vora::exception with code 20005 and the name of the function that threw. Much of the
 * state is process-wide: the current directory, the last error, an environment variable and the
 * table of built-in exports. Tests therefore set what they need just before use, and the
 * GetHostname fixture puts the real exports back after each test.
 */
#include "vora-rpt/core/kstd-platform.h"

#include "platform/kernel/module_internal.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tools.h"
#include "vora-rpt/core/vora-file.h"

#include <gtest/gtest.h>
#include <lm.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using orx::test::read_binary_file;
using orx::test::shell_quote;
using orx::test::temp_folder;

// Runs body and checks both the code and the origin of the exception. A missing exception is
// recorded without stopping, so a calling loop goes on to its next case; exceptions of other types
// pass through.
void expect_code_20005(const std::function<void()>& body, const std::string& where) {
  try {
    body();
    ADD_FAILURE() << "expected 20005 from " << where;
  } catch (const vora::exception& e) {
    EXPECT_EQ(e.code(), 20005);
    EXPECT_EQ(e.where(), where);
  }
}

TEST(AutoLib, MissingLibraryThrows20005AndKeepsTheCurrentDirectory) {
  temp_folder folder;
  const std::string before = vora::get_current_dir();
  // A bare name left to the loader's search, a missing file in an existing folder, and a path
  // whose folder does not exist, so that switching to it cannot work either.
  const std::string missing[] = {"no-such-library-1618.dll", (folder.path() / "absent.so").string(),
                                 (folder.path() / "no-dir" / "absent.so").string()};
  for (const auto& name : missing) {
    for (bool switch_directory : {false, true}) {
      SCOPED_TRACE(name + (switch_directory ? " (switching)" : ""));
      expect_code_20005([&] { kstd::auto_lib lib(name, switch_directory); }, "kstd::auto_lib::auto_lib");
      // A constructor that throws gets no destructor call, so it has to restore the directory
      // itself before the exception leaves.
      EXPECT_EQ(vora::get_current_dir(), before);
    }
  }
}

TEST(AutoLib, SystemLibraryLoadsAndGetProcFindsItsFunctions) {
  kstd::auto_lib kernel32("kernel32.dll");
  ASSERT_NE(kernel32.handle(), nullptr);
  BOOL(WINAPI * get_name)(COMPUTER_NAME_FORMAT, LPSTR, LPDWORD) = nullptr;
  kstd::get_proc(get_name, kernel32, "GetComputerNameExA");
  // The layer's export table has to give the very function that this program links to.
  EXPECT_EQ(get_name, &GetComputerNameExA);

  // Starts with a real address so that the last check can tell a pointer set to null from one left
  // untouched. It is not called.
  void(WINAPI * missing)() = reinterpret_cast<void(WINAPI*)()>(&GetComputerNameExA);
  expect_code_20005([&] { kstd::get_proc(missing, kernel32, "NoSuchExport"); }, "kstd::get_proc");
  EXPECT_EQ(missing, nullptr);
}

// A library that needs another one from its own folder, and records the
// current directory it was loaded in.
TEST(AutoLib, SwitchDirectoryLoadsInTheLibrarysFolderAndRestoresTheDirectory) {
  if (std::system("command -v c++ >/dev/null 2>&1") != 0) GTEST_SKIP() << "no C++ compiler to build the libraries";
  temp_folder folder;
  // The space in the folder name also tests the quoting of the build command.
  fs::create_directory(folder.path() / "plugin dir");
  std::string dir = (folder.path() / "plugin dir").string();
  std::ofstream(dir + "/dep.cpp") << "extern \"C\" int orx_dep_value() { return 7; }\n";
  // The constructor function runs while the library is being loaded, so it records the directory
  // in force at that moment. It writes to the file named in the environment variable, which has to
  // be set before the load.
  std::ofstream(dir + "/plugin.cpp")
      << "#include <unistd.h>\n#include <cstdio>\n#include <cstdlib>\n"
         "extern \"C\" int orx_dep_value();\n"
         "extern \"C\" int orx_plugin_value() { return orx_dep_value() * 6; }\n"
         "__attribute__((constructor)) static void record() {\n"
         "  char cwd[4096]; const char* out = getenv(\"ORX_TEST_CWD_FILE\");\n"
         "  if (out && getcwd(cwd, sizeof cwd)) { FILE* f = fopen(out, \"w\"); fputs(cwd, f); fclose(f); }\n}\n";
  // The single quotes keep the shell from expanding $ORIGIN; the dynamic linker replaces it with
  // the plugin's own folder and finds libdep.so there.
  ASSERT_TRUE(orx::test::run_tool("cd " + shell_quote(dir) +
                                  " && c++ -shared -fPIC -o libdep.so dep.cpp && c++ -shared -fPIC -o plugin.so "
                                  "plugin.cpp -L. -ldep '-Wl,-rpath,$ORIGIN'"));
  std::string record = folder / "cwd.txt";
  setenv("ORX_TEST_CWD_FILE", record.c_str(), 1);

  const std::string before = vora::get_current_dir();
  {
    kstd::auto_lib plugin(dir + "/plugin.so", true);
    // The directory is back as soon as loading ends, while the library is still in use.
    EXPECT_EQ(vora::get_current_dir(), before);
    // Both paths are resolved first, because getcwd reports the real path and the temporary folder
    // may be reached through a symbolic link.
    EXPECT_EQ(fs::canonical(read_binary_file(record)), fs::canonical(dir));
    int(WINAPI * value)() = nullptr;
    kstd::get_proc(value, plugin, "orx_plugin_value");
    // orx_dep_value gives 7 and the plugin multiplies it by 6, so 42 shows that the second library
    // was found and linked.
    EXPECT_EQ(value(), 42);
  }
  unsetenv("ORX_TEST_CWD_FILE");
}

TEST(LastErrorText, SystemTextWithoutLineBreakOrTheNumber) {
  SetLastError(ERROR_FILE_NOT_FOUND);
  std::string text = kstd::last_error_text();
  EXPECT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n');
  EXPECT_NE(text.back(), '\r');
  // The bare number would mean that no system text was found for the error.
  EXPECT_NE(text, "2");

  // An error number without a system text, so the result is the number in decimal: 0x7FFF1234 is
  // 2147422772.
  SetLastError(0x7FFF1234u);
  EXPECT_EQ(kstd::last_error_text(), "2147422772");
  kstd::auto_lib kernel32("kernel32");
  // Set again because loading the library may have changed the last error.
  SetLastError(0x7FFF1234u);
  EXPECT_EQ(kstd::last_error_text(kernel32), "2147422772");
}

// Stand-ins for the system's name sources, registered over the layer's own
// exports for one test.
struct name_sources {
  // These values outlast a test, so each test assigns the ones its path reads.
  static inline const char16_t* computer = u"";
  static inline const char16_t* group = u"";
  static inline bool netapi_fails = false;
  static inline const char* dns_host = "";
  static inline const char* dns_domain = "";

  static NET_API_STATUS WINAPI get_info(LMSTR, DWORD, LPBYTE* buffer) {
    // Static, so the pointer handed out stays valid after the return; free_buffer therefore has
    // nothing to release.
    static WKSTA_INFO_100 info;
    if (netapi_fails) return ERROR_ACCESS_DENIED;
    info = {PLATFORM_ID_NT, const_cast<LMSTR>(computer), const_cast<LMSTR>(group), 5, 1};
    *buffer = reinterpret_cast<LPBYTE>(&info);
    return NERR_Success;
  }
  static NET_API_STATUS WINAPI free_buffer(LPVOID) { return NERR_Success; }
  static BOOL WINAPI computer_name_ex(COMPUTER_NAME_FORMAT format, LPSTR buffer, LPDWORD size) {
    // A format other than the DNS host name is answered with the domain.
    const char* name = format == ComputerNameDnsHostname ? dns_host : dns_domain;
    // On entry size is the buffer's capacity, on return the length without the terminating zero.
    std::snprintf(buffer, *size, "%s", name);
    *size = static_cast<DWORD>(std::strlen(name));
    return TRUE;
  }
};

class GetHostname : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registering under the same library and function name replaces the earlier entry.
    orx::platform::register_builtin_export("netapi32", "NetWkstaGetInfo", &name_sources::get_info);
    orx::platform::register_builtin_export("netapi32", "NetApiBufferFree", &name_sources::free_buffer);
    orx::platform::register_builtin_export("kernel32", "GetComputerNameExA", &name_sources::computer_name_ex);
  }
  void TearDown() override {
    orx::platform::register_builtin_export("netapi32", "NetWkstaGetInfo", &NetWkstaGetInfo);
    orx::platform::register_builtin_export("netapi32", "NetApiBufferFree", &NetApiBufferFree);
    orx::platform::register_builtin_export("kernel32", "GetComputerNameExA", &GetComputerNameExA);
  }

  static std::pair<std::string, std::string> names() {
    // The start values show whether get_hostname overwrites both results, even when the right
    // answer is an empty string.
    std::string host = "stale", domain = "stale";
    kstd::get_hostname(host, domain);
    return {host, domain};
  }
  // Asks the system directly through a function the fixture does not replace, so the expected name
  // fits whichever machine runs the test.
  static std::string computer_name() {
    char buffer[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = sizeof buffer;
    EXPECT_TRUE(GetComputerNameA(buffer, &size));
    return std::string(buffer, size);
  }
};

TEST_F(GetHostname, WorkgroupMachineEndsWithTheWorkstationInfo) {
  name_sources::netapi_fails = false;
  name_sources::computer = u"WKS01";
  name_sources::group = u"WORKGROUP";
  name_sources::dns_host = "wks01";
  name_sources::dns_domain = "example.test";
  // Both sources have names, and the upper-case WKS01 shows that the workstation info wins.
  EXPECT_EQ(names(), (std::pair<std::string, std::string>{"WKS01", "WORKGROUP"}));
}

TEST_F(GetHostname, DnsNamesWhenTheWorkstationInfoFailsOrLacksAName) {
  name_sources::dns_host = "wks01";
  name_sources::dns_domain = "example.test";
  name_sources::netapi_fails = true;
  EXPECT_EQ(names(), (std::pair<std::string, std::string>{"wks01", "example.test"}));
  name_sources::netapi_fails = false;
  name_sources::computer = u"WKS01";
  name_sources::group = u"";
  // An empty group rejects the computer name too: host and domain both come from DNS and are not
  // mixed from two sources.
  EXPECT_EQ(names(), (std::pair<std::string, std::string>{"wks01", "example.test"}));
}

TEST_F(GetHostname, WithoutADnsDomainTheComputerNameAndNoRegistryWorkgroup) {
  name_sources::netapi_fails = true;
  name_sources::dns_host = "wks01";
  name_sources::dns_domain = "";
  // Without a domain the DNS host name is dropped as well, and the result is the computer name
  // with an empty domain.
  EXPECT_EQ(names(), (std::pair<std::string, std::string>{computer_name(), ""}));
}

// Uses the real exports, so it checks just that there is a host name; the domain depends on the
// machine.
TEST(GetHostnameOfThisMachine, GivesItsComputerName) {
  std::string host, domain;
  kstd::get_hostname(host, domain);
  EXPECT_FALSE(host.empty());
}

}  // namespace

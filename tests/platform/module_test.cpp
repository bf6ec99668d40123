/*
 * Drives module loading through the Windows calls and checks the results against the layer's own
 * functions and a real shared object. Library names go in through LoadLibraryA, the handle goes to
 * GetProcAddress, and FreeLibrary ends the use. Built-in modules are filled by registering exports
 * under a module name, while other names are treated as file paths. Registrations and load counts
 * belong to the whole process, so a test that changes them has to put them back.
 */
#include <windows.h>
#include <lm.h>

#include "platform/kernel/module_internal.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

int WINAPI answer_of_test_module() { return 42; }
DWORD WINAPI fake_version() { return 0x0A; }

class ModuleTest : public ::testing::Test {
 protected:
  // Clears the thread's last error, so a code left by an earlier test cannot satisfy an
  // expectation here.
  void SetUp() override { SetLastError(0); }
};

TEST_F(ModuleTest, SystemLibraryNamesResolveToBuiltInModules) {
  // Case and the .dll ending must both be irrelevant, so the list mixes upper, lower and mixed
  // case, with and without the ending.
  const char* names[] = {"kernel32",   "KERNEL32.DLL", "Kernel32.dll", "netapi32.dll", "NETAPI32",
                         "wininet.dll", "WinHttp.dll", "jsproxy.dll",  "urlmon",       "WS2_32.DLL"};
  for (const char* name : names) {
    HMODULE module = LoadLibraryA(name);
    EXPECT_NE(module, nullptr) << name;
    EXPECT_TRUE(FreeLibrary(module)) << name;
  }
}

TEST_F(ModuleTest, BuiltInExportsAreTheLayersFunctions) {
  HMODULE kernel32 = LoadLibraryA("KERNEL32.DLL");
  HMODULE netapi32 = LoadLibraryA("netapi32.dll");
  ASSERT_NE(kernel32, nullptr);
  ASSERT_NE(netapi32, nullptr);
  // Comparing addresses proves that the lookup gives the very function this program links to, not
  // merely some non-null pointer.
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(kernel32, "GetComputerNameExA")),
            reinterpret_cast<void*>(&GetComputerNameExA));
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(netapi32, "NetWkstaGetInfo")),
            reinterpret_cast<void*>(&NetWkstaGetInfo));
  EXPECT_NE(GetProcAddress(netapi32, "NetApiBufferFree"), nullptr);
  FreeLibrary(netapi32);
  FreeLibrary(kernel32);
}

TEST_F(ModuleTest, MissingExportsSetProcNotFound) {
  HMODULE kernel32 = LoadLibraryA("kernel32");
  ASSERT_NE(kernel32, nullptr);
  // Export names are case-sensitive, unlike library names: the lower-case spelling of
  // GetComputerNameExA must not be found. The empty name fails in the same way.
  for (const char* name : {"NoSuchFunction", "getcomputernameexa", ""}) {
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(kernel32, name), nullptr) << name;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND)) << name;
  }
  SetLastError(0);
  // A pointer value this small is an ordinal on Windows, not the address of a string, so the
  // lookup must not dereference it. Here it ends in the same error as an unknown name.
  EXPECT_EQ(GetProcAddress(kernel32, reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(1))), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  FreeLibrary(kernel32);
}

TEST_F(ModuleTest, MissingLibrariesSetModNotFound) {
  // The cases cover an unknown name, a real Windows library that is not built in, a missing
  // absolute path and a drive-letter path. All four give the same error.
  for (const char* name : {"no-such-library-3141.dll", "dbghelp.dll", "/nonexistent/dir/lib.so", "C:\\x\\y.dll"}) {
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA(name), nullptr) << name;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND)) << name;
  }
}

TEST_F(ModuleTest, LoadingTwiceGivesOneHandleCountedByFreeLibrary) {
  HMODULE first = LoadLibraryA("urlmon.dll");
  HMODULE second = LoadLibraryA("URLMON");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_TRUE(FreeLibrary(first));
  // Still loaded once more: the handle stays valid.
  EXPECT_EQ(GetProcAddress(second, "x"), nullptr);
  // The kind of error tells the two states apart: "procedure not found" means the handle was
  // accepted and just the name is missing, while a fully released handle gives "invalid handle"
  // below.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  EXPECT_TRUE(FreeLibrary(second));
  SetLastError(0);
  EXPECT_FALSE(FreeLibrary(second));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(GetProcAddress(second, "x"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(ModuleTest, OtherAreasRegisterExportsOfTheirModules) {
  orx::platform::register_builtin_export("orxtestmod", "Answer", &answer_of_test_module);
  HMODULE module = LoadLibraryA("ORXTESTMOD.DLL");
  ASSERT_NE(module, nullptr);
  auto answer = reinterpret_cast<int(WINAPI*)()>(GetProcAddress(module, "Answer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  // A built-in module has no file behind it, so there is no path to report.
  EXPECT_EQ(orx::platform::module_file_path(module), std::nullopt);
  FreeLibrary(module);
}

// Also as the first thing a process does: the layer's own registrations
// never come later and undo it.
TEST_F(ModuleTest, ARegistrationReplacesTheLayersOwnExport) {
  orx::platform::register_builtin_export("KERNEL32.DLL", "GetVersion", &fake_version);
  HMODULE kernel32 = LoadLibraryA("kernel32");
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(kernel32, "GetVersion")), reinterpret_cast<void*>(&fake_version));
  // Puts the real function back, because the replacement would otherwise stay visible to later
  // tests in this process.
  orx::platform::register_builtin_export("kernel32", "GetVersion", &GetVersion);
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(kernel32, "GetVersion")), reinterpret_cast<void*>(&GetVersion));
  FreeLibrary(kernel32);
}

TEST_F(ModuleTest, OtherNamesLoadSharedObjectsByPathWithEitherSeparator) {
  Dl_info info{};
  // The typed pointer picks the double overload of std::cos, which could not be converted to a
  // plain address without a chosen type.
  double (*cosine)(double) = &std::cos;
  // dladdr names the shared object that holds the function, which gives a library path that exists
  // on whatever system runs the test.
  ASSERT_NE(dladdr(reinterpret_cast<void*>(cosine), &info), 0);
  std::string path = info.dli_fname;
  ASSERT_EQ(path.front(), '/');
  std::string backslashed = path;
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');

  HMODULE by_path = LoadLibraryA(path.c_str());
  HMODULE by_backslashes = LoadLibraryA(backslashed.c_str());
  ASSERT_NE(by_path, nullptr) << path;
  // Both spellings must reach one module entry, so each load counts on the same handle and two
  // FreeLibrary calls are needed at the end.
  EXPECT_EQ(by_path, by_backslashes);
  EXPECT_EQ(orx::platform::module_file_path(by_path), path);
  auto loaded_cos = reinterpret_cast<double (*)(double)>(GetProcAddress(by_path, "cos"));
  ASSERT_NE(loaded_cos, nullptr);
  EXPECT_DOUBLE_EQ(loaded_cos(0.0), 1.0);
  EXPECT_EQ(GetProcAddress(by_path, "no_such_symbol_here"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  EXPECT_TRUE(FreeLibrary(by_backslashes));
  EXPECT_TRUE(FreeLibrary(by_path));
}

}  // namespace

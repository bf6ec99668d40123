/*
 * Checks a registry kept in a text file, both through the Win32 registry calls and through the
 * functions that read and write its format. Environment variables choose the file, so the fixture
 * points them at a fresh temporary folder before each of its tests. Child processes inherit that
 * setting and work on the same file, which is how the last tests check sharing and concurrent
 * writing. The format tests need no file and work on strings alone.
 */
#include "platform/registry/registry_store.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

namespace {

using orx::test::child_process;
using orx::test::temp_folder;

// Each test has its own registry file.
class Registry : public ::testing::Test {
 protected:
  // Nothing here creates `config/orx`, so the store has to make the missing folders on its first
  // write. The system file variable is cleared too, so one that an earlier test set does not carry
  // over.
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    file_ = folder_ / "config/orx/registry";
    ::setenv("ORX_REGISTRY_FILE", file_.c_str(), 1);
    ::unsetenv("ORX_REGISTRY_SYSTEM_FILE");
  }
  void TearDown() override { ::unsetenv("ORX_REGISTRY_FILE"); }

  // Opens or creates a key under the user's root with full access. It returns null if that failed,
  // and the caller closes the handle.
  HKEY create(const char* path) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    return key;
  }
  // Stores exactly the bytes of `data`. Text values must therefore bring their own terminating
  // zero.
  static LONG set(HKEY key, const char* name, DWORD type, const std::string& data) {
    return RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                          static_cast<DWORD>(data.size()));
  }
  static std::string get(HKEY key, const char* name, DWORD* type = nullptr) {
    DWORD size = 0;
    if (RegQueryValueExA(key, name, nullptr, type, nullptr, &size) != ERROR_SUCCESS) return "<none>";
    std::string data(size, '\0');
    EXPECT_EQ(RegQueryValueExA(key, name, nullptr, type, reinterpret_cast<BYTE*>(data.data()), &size),
              ERROR_SUCCESS);
    // The second call rewrites `size` with the number of bytes it delivered, so the string is cut
    // to that.
    data.resize(size);
    return data;
  }

  temp_folder folder_;
  std::string file_;
};

TEST_F(Registry, ValuesOfEachTypeRoundTripWithTheirType) {
  HKEY key = create("Software\\Test");
  // The lengths are given explicitly because the data contains zero bytes: `hello` plus its
  // terminator is 6. The binary row holds blanks, line ends, a percent sign and ` :`, characters
  // that mean something in the file format. The empty name is the key's default value.
  struct {
    const char* name;
    DWORD type;
    std::string data;
  } cases[] = {
      {"text", REG_SZ, std::string("hello\0", 6)},
      {"expand", REG_EXPAND_SZ, std::string("%HOME%/x\0", 9)},
      {"binary", REG_BINARY, std::string("a\0b\n%\r\xff key :x", 14)},
      {"number", REG_DWORD, std::string("\x01\x02\x03\x04", 4)},
      {"", REG_SZ, std::string("default\0", 8)},
      {"empty", REG_BINARY, std::string()},
  };
  // Everything is written before anything is read, so a value that overwrote another would be
  // caught.
  for (const auto& c : cases) ASSERT_EQ(set(key, c.name, c.type, c.data), ERROR_SUCCESS) << c.name;
  for (const auto& c : cases) {
    DWORD type = 0;
    EXPECT_EQ(get(key, c.name, &type), c.data) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
  }
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(Registry, SmallBufferGivesMoreDataWithTheNeededSize) {
  HKEY key = create("Software\\Test");
  ASSERT_EQ(set(key, "v", REG_BINARY, "0123456789"), ERROR_SUCCESS);
  char buffer[4] = {};
  DWORD size = sizeof buffer;
  EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size),
            ERROR_MORE_DATA);
  // The call replaces the buffer's size of 4 with the 10 bytes that are needed, so a caller can
  // allocate and try again.
  EXPECT_EQ(size, 10u);
  // Exactly 10 bytes are enough, as binary data gets no terminator.
  DWORD exact = 10;
  char fits[10];
  EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, reinterpret_cast<BYTE*>(fits), &exact),
            ERROR_SUCCESS);
  EXPECT_EQ(std::string(fits, 10), "0123456789");
  EXPECT_EQ(RegQueryValueExA(key, "missing", nullptr, nullptr, nullptr, &size),
            ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

TEST_F(Registry, NamesAreCaseInsensitiveAndKeepTheirCase) {
  HKEY upper = create("Software\\Plugins");
  ASSERT_EQ(set(upper, "Name", REG_BINARY, "one"), ERROR_SUCCESS);
  HKEY lower = nullptr;
  DWORD disposition = 0;
  // Creating a key that exists under another spelling opens it, and the disposition says so.
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\plugins", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &lower, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  EXPECT_EQ(get(lower, "NAME"), "one");
  ASSERT_EQ(set(lower, "name", REG_BINARY, "two"), ERROR_SUCCESS);
  // Both handles lead to one key, and writing `name` replaced the value first stored as `Name`.
  EXPECT_EQ(get(upper, "Name"), "two");

  std::string text = orx::test::read_binary_file(file_);
  EXPECT_NE(text.find("HKEY_CURRENT_USER\\Software\\Plugins"), std::string::npos) << text;
  // The spelling from the first creation stays in the file, even after writes through other
  // spellings.
  EXPECT_NE(text.find("value :Name "), std::string::npos) << text;
  EXPECT_EQ(text.find("plugins"), std::string::npos) << text;
  RegCloseKey(upper);
  RegCloseKey(lower);
}

TEST_F(Registry, FileAndLockFileAreForTheUserOnly) {
  HKEY key = create("Software\\Test");
  ASSERT_EQ(set(key, "v", REG_BINARY, "x"), ERROR_SUCCESS);
  RegCloseKey(key);
  // The lock file remains after the calls are done and must be as private as the data. The mask
  // keeps just the permission bits, so the mode has to be exactly 0600.
  for (const std::string& path : {file_, file_ + ".lock"}) {
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << path;
  }
}

TEST_F(Registry, DefaultFileIsUnderTheConfigFolder) {
  ::unsetenv("ORX_REGISTRY_FILE");
  ::setenv("XDG_CONFIG_HOME", folder_.path().c_str(), 1);
  // The fixture's own setting was removed above so that the default applies. `XDG_CONFIG_HOME` is
  // used when set, otherwise `.config` under `HOME`.
  EXPECT_EQ(orx::platform::registry::user_registry_path(), folder_ / "orx/registry");
  ::unsetenv("XDG_CONFIG_HOME");
  // `HOME` is saved and put back because it belongs to the whole process. The made-up path is only
  // compared, so it need not exist.
  std::string home = orx::test::env_or_empty("HOME");
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(orx::platform::registry::user_registry_path(), "/home/someone/.config/orx/registry");
  ::setenv("HOME", home.c_str(), 1);
}

TEST_F(Registry, OpenMissingKeyFailsAndCreateReportsNewKey) {
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Nothing", 0, KEY_QUERY_VALUE, &key),
            ERROR_FILE_NOT_FOUND);
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Nothing", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  RegCloseKey(key);
  // The key exists now, but this handle asks for reading only, and access is judged by what the
  // handle was opened with.
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Nothing", 0, KEY_QUERY_VALUE, &key),
            ERROR_SUCCESS);
  EXPECT_EQ(set(key, "v", REG_BINARY, "x"), ERROR_ACCESS_DENIED);  // opened for reading only
  RegCloseKey(key);
  // A closed handle must be recognised as invalid instead of being closed twice.
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
}

TEST_F(Registry, DeletingValuesAndKeys) {
  HKEY parent = create("Software\\Parent");
  HKEY child = create("Software\\Parent\\Child");
  ASSERT_EQ(set(parent, "v", REG_BINARY, "x"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueA(parent, "V"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueA(parent, "v"), ERROR_FILE_NOT_FOUND);
  // A key that still has subkeys cannot be deleted, so the child has to go first.
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Parent"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyA(parent, "CHILD"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(parent, "Child"), ERROR_FILE_NOT_FOUND);
  // The handle outlives its key. Writing through it must report the deletion and not bring the key
  // back, and the handle still has to be closed.
  EXPECT_EQ(set(child, "v", REG_BINARY, "x"), ERROR_KEY_DELETED);
  RegCloseKey(child);
  RegCloseKey(parent);
}

TEST_F(Registry, MachineAndClassesRootsAreReadOnly) {
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\X", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_ACCESS_DENIED);
  // With no system file set, the classes root is empty.
  EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "http\\shell\\open\\command", 0, KEY_QUERY_VALUE, &key),
            ERROR_FILE_NOT_FOUND);

  // Builds a system registry in memory and writes it with the store's own serialiser, so the test
  // does not depend on the exact text. The 13 bytes are the 12 visible characters and the
  // terminating zero.
  orx::platform::registry::key_node top;
  auto& command = top.create({"HKEY_CLASSES_ROOT", "http", "shell", "open", "command"}, nullptr);
  command.values[""] = {"", REG_SZ, std::string("browser \"%1\"\0", 13)};
  std::string system = folder_ / "system-registry";
  orx::test::write_binary_file(system, orx::platform::registry::serialise(top));
  ::setenv("ORX_REGISTRY_SYSTEM_FILE", system.c_str(), 1);

  // The new setting takes effect within the running process, and names ignore case here too.
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "HTTP\\shell\\open\\command", 0, KEY_QUERY_VALUE, &key),
            ERROR_SUCCESS);
  // A null name and an empty name both mean the default value.
  EXPECT_EQ(get(key, nullptr), std::string("browser \"%1\"\0", 13));
  EXPECT_EQ(set(key, "", REG_SZ, "x"), ERROR_ACCESS_DENIED);
  RegCloseKey(key);
  // Asking for write access already fails at the open, before a write is tried.
  EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "http", 0, KEY_ALL_ACCESS, &key), ERROR_ACCESS_DENIED);
}

TEST(RegistryFormat, EscapedFieldsRoundTripEveryByte) {
  std::string all;
  for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
  auto escaped = orx::platform::registry::escape_field(all);
  // Blanks and line ends separate fields and lines in the file, so an escaped field must contain
  // none of them.
  EXPECT_EQ(escaped.find_first_of(" \n\r"), std::string::npos);
  EXPECT_EQ(orx::platform::registry::unescape_field(escaped), all);
  // An escape needs two hexadecimal digits. One that is cut short or has other characters gives no
  // result, not a guess.
  EXPECT_EQ(orx::platform::registry::unescape_field("%4"), std::nullopt);
  EXPECT_EQ(orx::platform::registry::unescape_field("%zz"), std::nullopt);
}

TEST(RegistryFormat, MalformedLinesAreSkipped) {
  // Two of the five value lines are broken, one by a type that is not a number and one by a bad
  // escape, and one line is no entry at all. They must not stop the reading of what follows. The
  // last line has no newline and must still count.
  std::string text =
      "orx-registry 1\n"
      "key :HKEY_CURRENT_USER\\A\n"
      "value :good 3 :ok\n"
      "value :bad x :no\n"
      "value :worse 3 :%G0\n"
      "nonsense\n"
      "value :last 4 :%01%00%00%00";
  auto top = orx::platform::registry::parse(text);
  // The key was written as `A` and is looked up as `a`, so parsed keys also ignore case.
  const auto* a = top.find({"HKEY_CURRENT_USER", "a"});
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->values.size(), 2u);
  EXPECT_EQ(a->values.at("good").data, "ok");
  EXPECT_EQ(a->values.at("last").data, std::string("\x01\0\0\0", 4));
  // Without the right first line the text is not taken as a registry, even though a key line
  // follows.
  EXPECT_TRUE(orx::platform::registry::parse("not a registry\nkey :X\n").children.empty());
}

// --- across processes ---------------------------------------------------------------

// Child: writes ORX_TEST_COUNT values named ORX_TEST_PREFIX + number.
TEST(RegistryChild, DISABLED_WriteValues) {
  // A plain test and not one of the fixture's, since `SetUp` would replace the inherited file
  // setting with a new folder and the parent would never see the values.
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Shared", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  std::string prefix = orx::test::env_or_empty("ORX_TEST_PREFIX");
  int count = std::atoi(orx::test::env_or_empty("ORX_TEST_COUNT").c_str());
  // Each value holds its own name as data, so a reader can tell from the name alone what it should
  // find.
  for (int i = 0; i < count; ++i) {
    std::string name = prefix + std::to_string(i);
    ASSERT_EQ(RegSetValueExA(key, name.c_str(), 0, REG_BINARY,
                             reinterpret_cast<const BYTE*>(name.data()),
                             static_cast<DWORD>(name.size())),
              ERROR_SUCCESS);
  }
  RegCloseKey(key);
}

TEST_F(Registry, ValuesWrittenByAnotherProcessAreSeenByAnOpenKey) {
  HKEY key = create("Software\\Shared");
  ASSERT_EQ(set(key, "mine", REG_BINARY, "kept"), ERROR_SUCCESS);
  // Read once before the child runs, so a store that kept its first view of the file would fail
  // the check after it.
  EXPECT_EQ(get(key, "child0"), "<none>");
  child_process child("RegistryChild.DISABLED_WriteValues",
                      {{"ORX_TEST_PREFIX", "child"}, {"ORX_TEST_COUNT", "3"}});
  ASSERT_TRUE(child.succeeded());
  EXPECT_EQ(get(key, "child2"), "child2");
  // The child's writes must add to the file and not replace it with a version that lacks this
  // value.
  EXPECT_EQ(get(key, "mine"), "kept");
  RegCloseKey(key);
}

TEST_F(Registry, ConcurrentWritersInTwoProcessesLoseNothing) {
  constexpr int per_writer = 40;
  {
    // Both children are created before either result is asked for, so their writes can overlap. If
    // each rewrote the file from an old view, some of the other's values would vanish.
    child_process first("RegistryChild.DISABLED_WriteValues",
                        {{"ORX_TEST_PREFIX", "first"}, {"ORX_TEST_COUNT", std::to_string(per_writer)}});
    child_process second("RegistryChild.DISABLED_WriteValues",
                         {{"ORX_TEST_PREFIX", "second"}, {"ORX_TEST_COUNT", std::to_string(per_writer)}});
    ASSERT_TRUE(first.succeeded());
    ASSERT_TRUE(second.succeeded());
  }
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "software\\shared", 0, KEY_READ, &key), ERROR_SUCCESS);
  for (const char* prefix : {"first", "second"}) {
    for (int i = 0; i < per_writer; ++i) {
      std::string name = prefix + std::to_string(i);
      EXPECT_EQ(get(key, name.c_str()), name);
    }
  }
  RegCloseKey(key);
}

}  // namespace

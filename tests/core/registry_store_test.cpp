/*
 * Checks the settings functions against a real store: values set through registry_set_string are
 * read back through registry_get_string and, independently, through raw Windows registry calls.
 * The fixture gives each test its own folder and points ORX_REGISTRY_FILE at a file in it, so
 * stored values do not carry over. The overrides and the product key live in the process instead,
 * so the fixture resets both before and after each test. The last test runs a disabled test from
 * here in child processes, to show that values outlive the process that wrote them.
 */
#include "vora-rpt/core/vora-registry.h"

#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>
#include <vector>

namespace {

using orx::test::child_process;
using orx::test::temp_folder;

// Key under which relative settings land while the product key is "Beam". The overrides use the
// same prefix with an underscore before the value name, so "Plugins" / "List" becomes this path
// plus "Plugins_List".
const char product_path[] = "Software\\ZELK\\ZELK ORX Beam\\";

class SettingsStore : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    file_ = folder_ / "registry";
    ::setenv("ORX_REGISTRY_FILE", file_.c_str(), 1);
    // Overrides are process-wide, so one left by an earlier test would shadow the values stored by
    // this one.
    registry_overrides().clear();
    set_registry_product_key("Beam");
  }
  void TearDown() override {
    registry_overrides().clear();
    set_registry_product_key("");
    ::unsetenv("ORX_REGISTRY_FILE");
  }

  // Writes a value as another program would, straight through the registry.
  static void write_raw(const std::string& key_path, const char* name, DWORD type,
                        const std::string& data) {
    // A failed ASSERT in here returns from this helper only; the calling test goes on.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, key_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size is passed exactly as given, so a terminating zero is stored only when data itself
    // contains one.
    ASSERT_EQ(RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                             static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  // The value as stored in the registry, with its type; nothing when missing.
  static std::optional<std::pair<DWORD, std::string>> read_raw(const std::string& key_path,
                                                               const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, key_path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    DWORD type = 0, size = 0;
    std::optional<std::pair<DWORD, std::string>> result;
    // The first query passes no buffer and only learns the type and size; the second fills a
    // string of that size.
    if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
      std::string data(size, '\0');
      RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
      result = std::make_pair(type, data);
    }
    RegCloseKey(key);
    return result;
  }

  temp_folder folder_;
  std::string file_;
};

TEST_F(SettingsStore, OverridesShadowTheStoredValueUntilTheNextStoredWrite) {
  registry_set_string("Plugins", "List", "first");
  EXPECT_EQ(registry_get_string("Plugins", "List"), "first");
  auto stored = read_raw(std::string(product_path) + "Plugins", "List");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->first, REG_BINARY);
  EXPECT_EQ(stored->second, "first");  // the bytes exactly, no terminating zero

  // The fourth argument makes this an override: reads now give "second", while the registry still
  // holds "first".
  registry_set_string("Plugins", "List", "second", true);
  EXPECT_EQ(registry_get_string("Plugins", "List"), "second");
  EXPECT_EQ(read_raw(std::string(product_path) + "Plugins", "List")->second, "first");

  // A stored write also drops the override of that name; otherwise "second" would go on hiding
  // "third".
  registry_set_string("Plugins", "List", "third");
  EXPECT_EQ(registry_get_string("Plugins", "List"), "third");
  EXPECT_FALSE(registry_overrides().find(std::string(product_path) + "Plugins_List"));
}

TEST_F(SettingsStore, EmptyOverrideHidesTheValueAndASecondOneRemovesIt) {
  registry_set_string("Net", "Proxy", "stored");
  // The first empty override is kept as an entry, so reads give an empty string although "stored"
  // is still in the registry.
  registry_set_string("Net", "Proxy", "", true);
  EXPECT_EQ(registry_get_string("Net", "Proxy"), "");
  EXPECT_EQ(registry_overrides().find(std::string(product_path) + "Net_Proxy"), "");
  // With an empty override already in place, another empty one removes the entry and the stored
  // value shows again.
  registry_set_string("Net", "Proxy", "", true);
  EXPECT_EQ(registry_get_string("Net", "Proxy"), "stored");
}

TEST_F(SettingsStore, EmptyStoredWriteDeletesTheValue) {
  registry_set_string("Net", "Proxy", "stored");
  registry_set_string("Net", "Proxy", "");
  // The value must be gone, not merely empty: an empty stored value would come back from read_raw
  // as a type with no data.
  EXPECT_FALSE(read_raw(std::string(product_path) + "Net", "Proxy"));
  EXPECT_EQ(registry_get_string("Net", "Proxy"), "");
}

TEST_F(SettingsStore, StoredWriteRemovesASubKeyOfTheValuesName) {
  // This makes "Proxy" a key below "Net". Writing a value named "proxy" must then remove that key,
  // matching the name without regard to case.
  write_raw(std::string(product_path) + "Net\\Proxy", "inner", REG_SZ, "x");
  registry_set_string("Net", "proxy", "value");
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, (std::string(product_path) + "Net\\Proxy").c_str(), 0,
                          KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(registry_get_string("Net", "Proxy"), "value");
}

TEST_F(SettingsStore, AbsolutePathsIgnoreTheProductKey) {
  // The last argument makes the path absolute: "Shared" directly follows "ZELK ORX ", without
  // "Beam\" between them. The relative read at the end looks below "Beam" and finds nothing.
  registry_set_string("Shared", "v", "absolute", false, true);
  EXPECT_TRUE(read_raw("Software\\ZELK\\ZELK ORX Shared", "v"));
  EXPECT_EQ(registry_get_string("Shared", "v", true), "absolute");
  EXPECT_EQ(registry_get_string("Shared", "v"), "");
}

TEST_F(SettingsStore, KeysAndValueNamesIgnoreCase) {
  registry_set_string("Plugins", "Record", "one");
  EXPECT_EQ(registry_get_string("plugins", "RECORD"), "one");
}

TEST_F(SettingsStore, ValuesOfAnyTypeAndSizeUpToTheLimitReadWhole) {
  std::string key = std::string(product_path) + "Big";
  // Data comes back as raw bytes whatever its type: the number 42 reads as the bytes 2a 00 00 00,
  // not as the text "42". Explicit lengths keep the zero bytes in the strings. One byte over the
  // limit gives an empty result, not a shortened one.
  struct {
    const char* name;
    DWORD type;
    std::string data;
    std::string expected;
  } cases[] = {
      {"text", REG_SZ, std::string("abc\0", 4), std::string("abc\0", 4)},
      {"number", REG_DWORD, std::string("\x2a\0\0\0", 4), std::string("\x2a\0\0\0", 4)},
      {"k20", REG_BINARY, std::string(20000, 'x'), std::string(20000, 'x')},
      {"limit", REG_BINARY, std::string(registry_value_limit, 'y'),
       std::string(registry_value_limit, 'y')},
      {"over", REG_BINARY, std::string(registry_value_limit + 1, 'z'), ""},
  };
  for (const auto& c : cases) write_raw(key, c.name, c.type, c.data);
  for (const auto& c : cases) EXPECT_EQ(registry_get_string("Big", c.name), c.expected) << c.name;
}

TEST_F(SettingsStore, MissingKeyOrValueReadsEmpty) {
  EXPECT_EQ(registry_get_string("Nothing", "here"), "");
  registry_set_string("Some", "a", "1");
  EXPECT_EQ(registry_get_string("Some", "b"), "");
}

TEST_F(SettingsStore, StoreFileIsForTheUserOnly) {
  registry_set_string("Plugins", "List", "x");
  struct stat info {};
  ASSERT_EQ(::stat(file_.c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(SettingsStore, OverridesCanBeUsedFromSeveralThreads) {
  std::vector<std::thread> threads;
  // Each thread touches only its own element and the vector is read after the joins, so no lock is
  // needed.
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &mismatches] {
      for (int i = 0; i < 300; ++i) {
        // The thread number keeps names apart, so no thread sees another's value. The remainder
        // reuses seven names per thread, so existing overrides are replaced as well as added.
        std::string name = "v" + std::to_string(t) + "_" + std::to_string(i % 7);
        // The value starts with the number and so is never empty, which would hide or remove the
        // override. Round 52, for example, writes "52xx".
        std::string value = std::to_string(i) + std::string(static_cast<size_t>(i % 50), 'x');
        registry_set_string("Threads", name, value, true);
        if (registry_get_string("Threads", name) != value) ++mismatches[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

// Child: stores ORX_TEST_VALUE under "Plugins" / "Record", or checks that it
// reads back when ORX_TEST_CHECK is set.
TEST(SettingsStoreChild, DISABLED_StoreOrCheck) {
  // This test has no fixture, because SetUp would point ORX_REGISTRY_FILE at a new folder; the
  // product key must therefore be set here.
  set_registry_product_key("Beam");
  std::string value = orx::test::env_or_empty("ORX_TEST_VALUE");
  if (orx::test::env_or_empty("ORX_TEST_CHECK").empty()) {
    registry_set_string("Plugins", "Record", value);
  } else {
    EXPECT_EQ(registry_get_string("plugins", "record"), value);
  }
}

TEST_F(SettingsStore, ValuesPersistAcrossAProcessRestart) {
  child_process writer("SettingsStoreChild.DISABLED_StoreOrCheck", {{"ORX_TEST_VALUE", "kept"}});
  ASSERT_TRUE(writer.succeeded());
  // This process never wrote the value, so it can only come from what the child stored.
  EXPECT_EQ(registry_get_string("PLUGINS", "Record"), "kept");

  child_process reader("SettingsStoreChild.DISABLED_StoreOrCheck",
                       {{"ORX_TEST_VALUE", "kept"}, {"ORX_TEST_CHECK", "1"}});
  EXPECT_TRUE(reader.succeeded());
}

}  // namespace

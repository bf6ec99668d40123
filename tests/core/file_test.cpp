/*
 * Runs path helpers, mapped files, a file wrapper, folder locks, MD5, registry reads and browser
 * launching against real files, with most tests working in a temporary folder of their own. A call
 * that should fail goes through raised(), which hands the thrown vora::exception back as a value,
 * so that its code, place and cause can be compared. The current folder and the environment
 * variables set here belong to the whole process, so they reach beyond the test that changes them.
 * FolderLockChild is the body of a second process, started by a lock test to hold a folder until
 * it is killed.
 */
#include "vora-rpt/core/vora-file.h"

#include "platform/registry/registry_store.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"
#include "vora-rpt/core/vora-exception.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <optional>

namespace {

using orx::test::child_process;
using orx::test::temp_folder;

// True for folders as well as files. Every failure of stat counts as absence, not only a missing
// name.
bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// Calls f and returns a copy of the vora::exception it throws; exceptions of other types pass
// through to the test framework. If f throws nothing, the failure is recorded and an exception
// with code 0 is returned, so the caller's comparisons still have something to work on.
template <class F>
vora::exception raised(F f) {
  try {
    f();
  } catch (const vora::exception& e) {
    return e;
  }
  ADD_FAILURE() << "nothing was raised";
  return vora::exception("", 0, std::string(), nullptr);
}

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // The loop variable is unsigned because a byte above 0x7f would otherwise give a negative index.
  // The high half comes first: 0xd4 becomes "d4".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// --- paths and folders ------------------------------------------------------------------

TEST(FileParts, SplitAtTheLastSeparatorOfEitherKind) {
  // The last separator, slash or backslash, belongs to neither part. Without a separator the
  // directory is ".", while "/name" gives an empty directory because nothing stands before its
  // slash.
  struct {
    std::string path, file, directory;
  } cases[] = {
      {"name.txt", "name.txt", "."},
      {"a/b/name.txt", "name.txt", "a/b"},
      {"a\\b\\name.txt", "name.txt", "a\\b"},
      {"a\\b/name.txt", "name.txt", "a\\b"},
      {"a/b\\name.txt", "name.txt", "a/b"},
      {"a/b/", "", "a/b"},
      {"/name", "name", ""},
      {"", "", "."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vora::filename_part(c.path), c.file) << c.path;
    EXPECT_EQ(vora::directory_part(c.path), c.directory) << c.path;
  }
}

TEST(Folders, CurrentFolderAndFullNames) {
  temp_folder folder;
  // Saved here and restored before the temporary folder object is destroyed, so that the process
  // does not stay inside that folder.
  std::string before = vora::get_current_dir();
  vora::change_current_dir(folder.path());
  // The expected name has symbolic links resolved, since the current folder is reported that way
  // even when the temporary folder was reached through a link.
  std::string here = std::filesystem::canonical(folder.path()).string();
  EXPECT_EQ(vora::get_current_dir(), here);
  EXPECT_EQ(vora::expand_filename("ORXConfiguration.ini"), here + "/ORXConfiguration.ini");
  // Backslashes count as separators and ".." cancels the part before it by text alone: the test
  // never creates a folder "a".
  EXPECT_EQ(vora::expand_filename("a\\..\\b.ini"), here + "/b.ini");
  vora::change_current_dir(before);

  auto error = raised([&] { vora::change_current_dir(folder / "missing"); });
  EXPECT_EQ(error.code(), 20005);
  EXPECT_EQ(error.where(), "vora::change_current_dir");
  EXPECT_NE(error.message().find(":vora::change_current_dir"), std::string::npos) << error.message();
}

TEST(Folders, LongCurrentFolderIsNoFailure) {
  temp_folder folder;
  std::string deep = folder.path();
  // Each round adds a slash and 50 letters, 51 bytes, so the path ends between 400 and 450 bytes.
  // It is built from nested folders because file systems commonly limit a single name to 255
  // bytes.
  while (deep.size() < 400) {
    deep += "/" + std::string(50, 'd');
    ASSERT_TRUE(std::filesystem::create_directory(deep));
  }
  std::string before = vora::get_current_dir();
  vora::change_current_dir(deep);
  EXPECT_EQ(vora::get_current_dir(), std::filesystem::canonical(deep).string());
  EXPECT_EQ(vora::expand_filename("x"), std::filesystem::canonical(deep).string() + "/x");
  vora::change_current_dir(before);
}

TEST(Folders, CreateAndRemove) {
  temp_folder folder;
  std::string dir = folder / "d";
  vora::create_directory(dir);
  vora::create_directory(dir);  // existing is fine
  // Only the last part of a path is created: "x" does not exist, so "x/y" fails.
  EXPECT_EQ(raised([&] { vora::create_directory(folder / "x/y"); }).where(),
            "vora::create_directory");
  orx::test::write_binary_file(dir + "/f", "x");
  // The file inside makes the removal fail. Once it is deleted the same call succeeds, so the
  // contents of a folder are not deleted along with it.
  EXPECT_EQ(raised([&] { vora::remove_directory(dir); }).code(), 20005);
  std::filesystem::remove(dir + "/f");
  vora::remove_directory(dir);
  EXPECT_FALSE(exists(dir));
}

// --- mapped files -----------------------------------------------------------------------

TEST(MappedFiles, WriterOfDefaultSizeMakesAFourMebibyteFile) {
  temp_folder folder;
  std::string path = folder / "out.bin";
  // The tests pass 0x301 to write and 0 to read. A size of -1 selects the default of 4 * 1024 *
  // 1024 = 4194304 bytes.
  auto map = mmap::mmap_open(path, 0x301, -1);
  ASSERT_NE(map->view, nullptr);
  // A writer reports size 0 although its view is mapped, so this field cannot serve as the limit
  // for writing.
  EXPECT_EQ(map->size, 0u);
  std::memcpy(map->view, "payload", 7);
  // Closing takes over the map, and its view must not be used afterwards. The file keeps the full
  // mapped length rather than the 7 bytes written.
  mmap::mmap_close(std::move(map));
  EXPECT_EQ(std::filesystem::file_size(path), 4194304u);

  // Given size 0, a reader takes its size from the file. It is released before the temporary
  // folder, which was declared earlier.
  auto reader = mmap::mmap_open(path, 0, 0);
  EXPECT_EQ(reader->size, 4194304u);
  EXPECT_EQ(std::string(static_cast<const char*>(reader->view), 7), "payload");
}

TEST(MappedFiles, WriterReplacesAnExistingFile) {
  temp_folder folder;
  std::string path = folder / "out.bin";
  orx::test::write_binary_file(path, std::string(100, 'o'));
  {
    // The 100 old bytes must be gone and the new length must be exactly 3. The end of the block
    // releases the map before the file is read back.
    auto map = mmap::mmap_open(path, 0x301, 3);
    std::memcpy(map->view, "new", 3);
  }
  EXPECT_EQ(orx::test::read_binary_file(path), "new");
}

TEST(MappedFiles, ReaderFailuresRaiseSystemErrors) {
  temp_folder folder;
  std::string empty = folder / "empty";
  orx::test::write_binary_file(empty, "");
  // An empty file exists but has no bytes to map, so it fails with the same code and place as a
  // missing one.
  for (const std::string& path : {empty, folder / "missing"}) {
    auto error = raised([&] { mmap::mmap_open(path, 0, 0); });
    EXPECT_EQ(error.code(), 24003) << path;
    EXPECT_EQ(error.where(), "mmap::_mmap_open") << path;
    EXPECT_NE(error.message().find("CreateFileMapping"), std::string::npos) << error.message();
  }
}

TEST(MappedFiles, ReadersShareAndAWriterExcludes) {
  temp_folder folder;
  std::string path = folder / "data";
  orx::test::write_binary_file(path, "abc");
  auto first = mmap::mmap_open(path, 0, 0);
  auto second = mmap::mmap_open(path, 0, 0);
  EXPECT_EQ(std::string(static_cast<const char*>(second->view), 3), "abc");
  // Both readers are still alive here, and that is what makes the writer fail. Releasing them
  // earlier would change the result.
  EXPECT_EQ(raised([&] { mmap::mmap_open(path, 0x301, 10); }).code(), 24003);
}

// --- kfile ------------------------------------------------------------------------------

TEST(KFile, ModesWriteAppendAndRead) {
  temp_folder folder;
  std::string path = folder / "log.txt";
  {
    // The block closes the file through the destructor, so the first line is on disk before the
    // file is opened again for appending.
    vora::kfile file(path, vora::kfile::mode_write);
    ASSERT_TRUE(file.is_open());
    EXPECT_TRUE(file.write_line("first"));
  }
  {
    vora::kfile file(path, vora::kfile::mode_append);
    // write adds nothing to its bytes, while write_line ends them with a carriage return and a
    // line feed. "sec" and "ond" therefore form one line.
    EXPECT_TRUE(file.write("sec", 3));
    EXPECT_TRUE(file.write_line("ond"));
    file.close();
    EXPECT_FALSE(file.is_open());
  }
  EXPECT_EQ(orx::test::read_binary_file(path), "first\r\nsecond\r\n");
  vora::kfile reader(path, vora::kfile::mode_read);
  // There is no room for a terminating zero, so the text below is built with an explicit length.
  char buffer[5] = {};
  ASSERT_TRUE(reader.is_open());
  EXPECT_EQ(std::fread(buffer, 1, 5, reader.stream()), 5u);
  EXPECT_EQ(std::string(buffer, 5), "first");
}

TEST(KFile, FailuresRaiseOnlyWhenAsked) {
  temp_folder folder;
  // Without the third argument a failed open only leaves the object closed, and writes to it
  // return false. With true, the constructor raises.
  vora::kfile quiet(folder / "no/such/file", vora::kfile::mode_append);
  EXPECT_FALSE(quiet.is_open());
  EXPECT_FALSE(quiet.write_line("dropped"));
  EXPECT_EQ(raised([&] { vora::kfile loud(folder / "no/such/file", vora::kfile::mode_write, true); })
                .code(),
            20005);
  // On Linux this device opens normally but refuses written data as if the disk were full.
  vora::kfile full("/dev/full", vora::kfile::mode_write, true);
  ASSERT_TRUE(full.is_open());
  std::string block(1 << 16, 'x');
  // Buffered output may meet the error only when it is flushed, so writing and closing are both
  // inside the call that is expected to raise.
  auto error = raised([&] {
    full.write(block.data(), block.size());
    full.close();
  });
  EXPECT_EQ(error.code(), 20005);
}

// --- folder lock ------------------------------------------------------------------------

// base + "_" + eight lower-case hexadecimal digits.
bool is_sibling_of(const std::string& path, const std::string& base) {
  // The 9 is the underscore plus eight digits. For a base of 6 characters the path must have 15,
  // and checking this first means the search below covers exactly the eight digits.
  if (path.size() != base.size() + 9 || path.compare(0, base.size() + 1, base + "_") != 0) {
    return false;
  }
  return path.find_first_not_of("0123456789abcdef", base.size() + 1) == std::string::npos;
}

TEST(FolderLock, SecondLockOnTheSameFolderClaimsASibling) {
  temp_folder folder;
  std::string base = folder / "pkg";
  std::string sibling;
  {
    // The test never creates this folder: the lock does, and so it also removes it at the end.
    vora::lock_directory first(base, "");
    EXPECT_EQ(first.path(), base);
    EXPECT_TRUE(exists(base + "/writeacc.dat"));
    {
      // The first lock is still held by this same process, so a lock has to exclude other locks
      // within its own process too.
      vora::lock_directory second(base, "");
      sibling = second.path();
      EXPECT_TRUE(is_sibling_of(sibling, base)) << sibling;
      EXPECT_TRUE(exists(sibling + "/writeacc.dat"));
    }
    EXPECT_FALSE(exists(sibling));  // created by the lock, removed with it
  }
  EXPECT_FALSE(exists(base + "/writeacc.dat"));
  EXPECT_FALSE(exists(base));
}

TEST(FolderLock, PrefixNamesTheSiblingAndAFolderWithFilesStays) {
  temp_folder folder;
  // The trailing slash makes the prefix a name inside the folder: base + "plugin" + "_" + eight
  // digits.
  std::string base = folder.path().string() + "/";
  vora::lock_directory first(base, "");
  // The optional lets the second lock be released at a chosen point, so that what remains can be
  // examined afterwards.
  std::optional<vora::lock_directory> second;
  second.emplace(base, "plugin");
  std::string kept = second->path();
  EXPECT_TRUE(is_sibling_of(kept, base + "plugin")) << kept;
  orx::test::write_binary_file(kept + "/kept.dll", "x");
  second.reset();
  // The lock deletes its own file but leaves the folder, because something else is in it.
  EXPECT_TRUE(exists(kept + "/kept.dll"));
  EXPECT_FALSE(exists(kept + "/writeacc.dat"));
}

TEST(FolderLock, GivesUpAfterABoundedNumberOfNames) {
  // No folder can be created under /proc, so every name tried fails and the constructor has to end
  // with an error instead of trying on.
  auto error = raised([] { vora::lock_directory lock("/proc/orx-no-such-folder/pkg", "x"); });
  EXPECT_EQ(error.code(), 20005);
  // The outer error says that no folder could be locked, and its cause keeps the underlying
  // failure. The pointer is checked before it is followed.
  ASSERT_NE(error.cause(), nullptr);
  EXPECT_EQ(error.cause()->code(), 24003);
}

// Child: locks ORX_TEST_BASE, writes the claimed path to ORX_TEST_READY and
// waits to be killed.
TEST(FolderLockChild, DISABLED_HoldLock) {
  // The lock must be taken before the ready file is written, because the parent takes that file as
  // proof that the folder is held.
  vora::lock_directory lock(orx::test::env_or_empty("ORX_TEST_BASE"), "");
  orx::test::write_binary_file(orx::test::env_or_empty("ORX_TEST_READY"), lock.path());
  // 600 waits of 100 ms limit the child to about a minute if nobody kills it.
  for (int i = 0; i < 600; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

TEST(FolderLock, AnotherProcessGetsASiblingAndAKilledHoldersLockIsFree) {
  temp_folder folder;
  std::string base = folder / "pkg";
  child_process holder("FolderLockChild.DISABLED_HoldLock",
                       {{"ORX_TEST_BASE", base}, {"ORX_TEST_READY", folder / "ready"}});
  ASSERT_TRUE(orx::test::wait_for_file(folder / "ready"));
  // The child came first, so it holds the base folder itself and not a sibling.
  EXPECT_EQ(orx::test::read_binary_file(folder / "ready"), base);
  {
    vora::lock_directory mine(base, "");
    EXPECT_NE(mine.path(), base);
    EXPECT_TRUE(is_sibling_of(mine.path(), base)) << mine.path();
  }
  // A killed process runs no destructors, so the file stays while its lock ends with the process.
  // The next lock must therefore go by the lock and not by the presence of the file.
  holder.kill_hard();
  EXPECT_TRUE(exists(base + "/writeacc.dat"));  // left behind, but unlocked
  vora::lock_directory after(base, "");
  EXPECT_EQ(after.path(), base);
}

// --- MD5, registry strings, browser --------------------------------------------------------

TEST(Md5, Rfc1321TestSuite) {
  // The last two inputs, 62 and 80 bytes, need a second 64-byte block: the first because padding
  // and length no longer fit, the second by its own length.
  struct {
    std::string input, digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    std::string digest = vora::md5_digest(c.input);
    EXPECT_EQ(digest.size(), 16u);
    EXPECT_EQ(hex(digest), c.digest) << c.input;
  }
}

// Gives each test an open key in a registry kept in a file of its own temporary folder, and a
// helper that stores values under it.
class RegistryStrings : public ::testing::Test {
 protected:
  // The variable has to be set before the first registry call, so that the key is created in the
  // test's own file.
  void SetUp() override {
    ::setenv("ORX_REGISTRY_FILE", (folder_ / "registry").c_str(), 1);
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Test", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key_, nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    RegCloseKey(key_);
    ::unsetenv("ORX_REGISTRY_FILE");
  }
  // Stores exactly the bytes given, so the caller decides whether text has its terminating zero:
  // "text" is passed with one, as 5 bytes, and "bare" without.
  void set(const char* name, DWORD type, const std::string& data) {
    ASSERT_EQ(RegSetValueExA(key_, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                             static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
  }
  temp_folder folder_;
  HKEY key_ = nullptr;
};

TEST_F(RegistryStrings, TextValuesAreReadAndOthersLeaveTheResult) {
  ::setenv("ORX_TEST_DIR", "/opt/x", 1);
  set("plain", REG_SZ, std::string("text\0", 5));
  set("unterminated", REG_SZ, "bare");
  set("expand", REG_EXPAND_SZ, std::string("%ORX_TEST_DIR%\\bin\0", 19));
  set("binary", REG_BINARY, "raw");
  set("number", REG_DWORD, std::string("\1\0\0\0", 4));
  // Text is read with or without a stored terminator, and the expandable type has its variable
  // replaced. For other types and missing names the call returns false, and the result must still
  // hold "before".
  struct {
    const char* name;
    bool read;
    std::string result;
  } cases[] = {
      {"plain", true, "text"},        {"unterminated", true, "bare"},
      {"expand", true, "/opt/x\\bin"}, {"binary", false, "before"},
      {"number", false, "before"},    {"missing", false, "before"},
  };
  for (const auto& c : cases) {
    std::string result = "before";
    EXPECT_EQ(vora::registry_query_string(key_, c.name, result), c.read) << c.name;
    EXPECT_EQ(result, c.result) << c.name;
  }
}

TEST(Browser, OnlyHttpAndHttpsUrlsThatStayOneArgument) {
  // The scheme may be in either case and a host is required. Blanks, quotes, backslashes and line
  // feeds are refused because the URL is placed in a command line, where they could end the
  // argument or change how a closing quote is read.
  struct {
    const char* url;
    bool opened;
  } cases[] = {
      {"http://example.com/", true},
      {"HTTPS://example.com/a?b=c&d=%20#f", true},
      {"https://host", true},
      {"http://", false},
      {"http:///path", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com/", false},
      {"example.com", false},
      {"http://example.com/a b", false},
      {"http://example.com/\" --new-window", false},
      {"http://example.com/a\\", false},
      {"http://example.com/\n", false},
      {" http://example.com/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(vora::is_browser_url(c.url), c.opened) << c.url;
}

TEST(Browser, RegisteredCommandTakesTheUrlInPlaceOfTheMarkerOrAtTheEnd) {
  // Only the first %1 is replaced, and quotes come from the registered command alone. A command
  // without the marker gets a blank and the URL at its end.
  EXPECT_EQ(vora::browser_command("browser \"%1\" -x", "http://a/"), "browser \"http://a/\" -x");
  EXPECT_EQ(vora::browser_command("browser %1 %1", "http://a/"), "browser http://a/ %1");
  EXPECT_EQ(vora::browser_command("browser", "http://a/"), "browser http://a/");
}

TEST(Browser, RegisteredBrowserGetsTheUrlAsOneArgument) {
  temp_folder folder;
  std::string script = folder / "browser.sh";
  std::string record = folder / "record";
  // The script appends its argument count and first argument, so a second launch would show up as
  // a further line.
  orx::test::write_binary_file(script, "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" + record + "'\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);

  orx::platform::registry::key_node top;
  auto& command = top.create({"HKEY_CLASSES_ROOT", "http", "shell", "open", "command"}, nullptr);
  command.values[""] = {"", REG_SZ, script + std::string(1, '\0')};
  std::string system = folder / "system-registry";
  orx::test::write_binary_file(system, orx::platform::registry::serialise(top));
  ::setenv("ORX_REGISTRY_SYSTEM_FILE", system.c_str(), 1);

  // The first two URLs must be refused. They come before the good one, so a launch of either could
  // also show in the record.
  vora::open_url_in_browser("file:///etc/passwd", true);
  vora::open_url_in_browser("http://x/ y", true);
  vora::open_url_in_browser("https://example.com/a?b=c&d=e", true);
  // The browser is a separate process, so its output has to be waited for.
  ASSERT_TRUE(orx::test::wait_for_file(record));
  ::unsetenv("ORX_REGISTRY_SYSTEM_FILE");
  // The count of 1 shows that "?", "&" and "=" did not split the URL. The command registered for
  // http also served an https address.
  EXPECT_EQ(orx::test::read_binary_file(record), "1|https://example.com/a?b=c&d=e\n");
}

}  // namespace

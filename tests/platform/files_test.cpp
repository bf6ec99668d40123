/*
 * Runs the layer's Win32 file calls against the host's POSIX file system and checks both their
 * results and their last-error codes. The Files fixture gives each test a temporary folder, and
 * stat, std::filesystem and the binary file helpers serve as a second view of what the calls did.
 * Locking between processes needs a partner: one test starts FilesChild.DISABLED_HoldExclusively
 * as a child, waits for its ready file and then kills it. Tests that change the current directory
 * or TMPDIR put it back, because the whole process shares them.
 */
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>

namespace {

using orx::test::child_process;
using orx::test::temp_folder;

// Asks the host through stat and not through the layer, so the answer doesn't depend on the calls
// under test.
bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// Passes the four settings the tests vary and returns the raw result, which may be
// INVALID_HANDLE_VALUE. A successful handle belongs to the caller, who has to close it.
HANDLE open_file(const std::string& path, DWORD access, DWORD share, DWORD creation,
                 DWORD flags = FILE_ATTRIBUTE_NORMAL) {
  return CreateFileA(path.c_str(), access, share, nullptr, creation, flags, nullptr);
}

// googletest builds a new fixture object for each test, so each one starts with a temp_folder of
// its own. A fatal failure in SetUp keeps the test body from running without a folder.
class Files : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(folder_.path().empty()); }
  temp_folder folder_;
};

TEST_F(Files, ShareModeZeroExcludesEveryOtherOpen) {
  std::string path = folder_ / "f";
  HANDLE exclusive = open_file(path, GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
  EXPECT_EQ(open_file(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(open_file(path, GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  // The exclusive handle has to be closed first, or the two readers below would be refused as
  // well.
  ASSERT_TRUE(CloseHandle(exclusive));

  HANDLE reader = open_file(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  HANDLE second = open_file(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  EXPECT_NE(second, INVALID_HANDLE_VALUE);
  // Refused on two counts: the open readers share only reading, and this open offers no sharing
  // although others hold the file.
  EXPECT_EQ(open_file(path, GENERIC_WRITE, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  CloseHandle(reader);
  CloseHandle(second);
}

// Child: holds ORX_TEST_FILE exclusively, says so in ORX_TEST_READY, waits to be killed.
TEST(FilesChild, DISABLED_HoldExclusively) {
  HANDLE file = open_file(orx::test::env_or_empty("ORX_TEST_FILE"), GENERIC_WRITE, 0, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // Written only after the exclusive open has succeeded, so the parent may take the file's
  // existence as proof that the lock is held.
  orx::test::write_binary_file(orx::test::env_or_empty("ORX_TEST_READY"), "ready");
  // The wait is bounded to 600 * 100 ms, about a minute, so a child whose parent never kills it
  // still ends by itself.
  for (int i = 0; i < 600; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

TEST_F(Files, ExclusiveOpenHoldsAgainstAnotherProcessUntilItDies) {
  std::string path = folder_ / "lock";
  // The DISABLED_ prefix keeps the child's part out of ordinary runs, where it would only wait.
  // The environment tells the child which file to lock and where to report.
  child_process holder("FilesChild.DISABLED_HoldExclusively",
                       {{"ORX_TEST_FILE", path}, {"ORX_TEST_READY", folder_ / "ready"}});
  // Without this wait the parent could open the file before the child does, and the refusal
  // expected below would not be certain.
  ASSERT_TRUE(orx::test::wait_for_file(folder_ / "ready"));
  EXPECT_EQ(open_file(path, GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  holder.kill_hard();
  EXPECT_TRUE(exists(path));  // a killed holder leaves the file, but not its lock
  // Opening succeeds although the file is still there, which shows that the lock ended with the
  // process. Delete-on-close then removes the leftover when this handle is closed.
  HANDLE mine = open_file(path, GENERIC_WRITE, 0, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE);
  ASSERT_NE(mine, INVALID_HANDLE_VALUE);
  CloseHandle(mine);
  EXPECT_FALSE(exists(path));
}

TEST_F(Files, DeleteOnCloseRemovesTheFile) {
  std::string path = folder_ / "temp";
  HANDLE file = open_file(path, GENERIC_WRITE, 0, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(exists(path));
  CloseHandle(file);
  EXPECT_FALSE(exists(path));
}

TEST_F(Files, CreationModesAndTheirErrors) {
  std::string path = folder_ / "f";
  orx::test::write_binary_file(path, "old contents");
  EXPECT_EQ(open_file(path, GENERIC_WRITE, 0, CREATE_NEW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  EXPECT_EQ(open_file(folder_ / "none", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // Here the parent folder "no" is missing, which gives ERROR_PATH_NOT_FOUND. In the case above
  // only the last part was missing, which gives ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(open_file(folder_ / "no/such", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

  // CREATE_ALWAYS succeeds on an existing file and still sets ERROR_ALREADY_EXISTS. The code has
  // to be read before another call can change it.
  HANDLE again = open_file(path, GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(again, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(GetFileSize(again, nullptr), 0u);  // truncated
  CloseHandle(again);

  // OPEN_ALWAYS sets the last error to ERROR_SUCCESS when it had to create the file, so a caller
  // can tell a new file from an existing one.
  HANDLE fresh = open_file(folder_ / "new", GENERIC_WRITE, 0, OPEN_ALWAYS);
  ASSERT_NE(fresh, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  CloseHandle(fresh);
}

TEST_F(Files, BackslashesSeparateFolders) {
  ASSERT_TRUE(CreateDirectoryA((folder_.path().string() + "\\sub").c_str(), nullptr));
  HANDLE file = open_file(folder_.path().string() + "\\sub\\name.txt", GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  // A backslash is an ordinary character in a POSIX file name. Finding the file under
  // "sub/name.txt" shows that it was treated as a separator and didn't become part of one long
  // name.
  EXPECT_TRUE(exists(folder_ / "sub/name.txt"));
  EXPECT_TRUE(DeleteFileA((folder_.path().string() + "\\sub\\name.txt").c_str()));
  EXPECT_TRUE(RemoveDirectoryA((folder_.path().string() + "\\sub").c_str()));
}

TEST_F(Files, ReadWriteSeekAndSize) {
  HANDLE file = open_file(folder_ / "f", GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file, "hello world", 11, &written, nullptr));
  EXPECT_EQ(written, 11u);
  EXPECT_EQ(GetFileSize(file, nullptr), 11u);
  // Offset 6 is the "w" of "hello world". The read then asks for 16 bytes, gets the remaining 5
  // and still succeeds.
  EXPECT_EQ(SetFilePointer(file, 6, nullptr, FILE_BEGIN), 6u);
  char buffer[16] = {};
  DWORD read = 0;
  ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &read, nullptr));
  EXPECT_EQ(std::string(buffer, read), "world");
  // At the end of the file ReadFile reports success with a count of 0, so a loop has to stop on
  // the count and not on the return value.
  ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &read, nullptr));
  EXPECT_EQ(read, 0u);  // end of file
  // Counted from the end: 11 - 5 = 6.
  EXPECT_EQ(SetFilePointer(file, -5, nullptr, FILE_END), 6u);
  // The high part is both input and output. With 1 here and 0 as the low part the position is 1 *
  // 2^32, of which the call returns the low half, 0, and leaves the upper half in this variable.
  LONG high = 1;
  EXPECT_EQ(SetFilePointer(file, 0, &high, FILE_BEGIN), 0u);  // 4 GiB
  EXPECT_EQ(high, 1);
  EXPECT_EQ(SetFilePointer(file, -1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
  CloseHandle(file);
  EXPECT_FALSE(ReadFile(file, buffer, 1, &read, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(Files, MappedViewsReadAndWriteTheFile) {
  std::string path = folder_ / "mapped";
  HANDLE file = open_file(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // A size of 0 means the file's current size, and an empty file has nothing to map.
  EXPECT_EQ(CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_INVALID));  // empty file

  HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, 200000, nullptr);
  ASSERT_NE(mapping, nullptr);
  EXPECT_EQ(GetFileSize(file, nullptr), 200000u);  // grown to the mapping
  // View offsets have to be multiples of the 64 KiB allocation granularity. 100 is not, while the
  // 65536 used below is.
  EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 100, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MAPPED_ALIGNMENT));
  auto* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  auto* second = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 65536, 16));
  ASSERT_NE(second, nullptr);
  // The view outlives both handles.
  CloseHandle(mapping);
  CloseHandle(file);
  // Both views show the same file, so the bytes written through the first at 65536 are what the
  // second, which starts there, reads back.
  std::memcpy(view, "start", 5);
  std::memcpy(view + 65536, "second", 6);
  EXPECT_EQ(std::string(second, 6), "second");
  EXPECT_TRUE(UnmapViewOfFile(second));
  EXPECT_TRUE(UnmapViewOfFile(view));
  // The address is no longer mapped after the first call, so a second unmap must fail and must not
  // touch other memory.
  EXPECT_FALSE(UnmapViewOfFile(view));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));
  // Read through the ordinary file helper after unmapping, to prove that the writes reached the
  // file although its handles were closed before them.
  std::string text = orx::test::read_binary_file(path);
  ASSERT_EQ(text.size(), 200000u);
  EXPECT_EQ(text.substr(0, 5), "start");
  EXPECT_EQ(text.substr(65536, 6), "second");
}

TEST_F(Files, ReadOnlyFilesMapOnlyForReading) {
  std::string path = folder_ / "data";
  orx::test::write_binary_file(path, "contents");
  HANDLE file = open_file(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // The handle was opened for reading only, so it can't back a writable mapping.
  EXPECT_EQ(CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  ASSERT_NE(mapping, nullptr);
  // A view can't have more rights than its mapping, so write access to a PAGE_READONLY mapping is
  // refused.
  EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0), nullptr);
  auto* view = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  // The view holds the file's 8 bytes with no terminator of its own, so the length has to be
  // given.
  EXPECT_EQ(std::string(view, 8), "contents");
  UnmapViewOfFile(view);
  CloseHandle(mapping);
  CloseHandle(file);
}

TEST_F(Files, FoldersAndAttributes) {
  std::string dir = folder_ / "d";
  EXPECT_EQ(GetFileAttributesA(dir.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr));
  EXPECT_FALSE(CreateDirectoryA(dir.c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_FALSE(CreateDirectoryA((folder_ / "x/y").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  // Only the directory bit is compared, so other attributes on the folder would not fail the test.
  EXPECT_EQ(GetFileAttributesA(dir.c_str()) & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
  orx::test::write_binary_file(dir + "/file", "x");
  EXPECT_EQ(GetFileAttributesA((dir + "/file").c_str()), FILE_ATTRIBUTE_NORMAL);
  // A folder that still holds a file must not be removed. The same call succeeds at the end, once
  // the file has been deleted.
  EXPECT_FALSE(RemoveDirectoryA(dir.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
  EXPECT_TRUE(DeleteFileA((dir + "/file").c_str()));
  EXPECT_FALSE(DeleteFileA((dir + "/file").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(RemoveDirectoryA(dir.c_str()));
}

TEST_F(Files, CurrentDirectoryRoundTrip) {
  char before[4096];
  DWORD length = GetCurrentDirectoryA(sizeof before, before);
  ASSERT_GT(length, 0u);
  EXPECT_EQ(std::string(before, length), std::filesystem::current_path().string());
  ASSERT_TRUE(SetCurrentDirectoryA(folder_.path().c_str()));
  char now[4096];
  length = GetCurrentDirectoryA(sizeof now, now);
  // The temporary path may lead through symbolic links, while the current directory is reported in
  // resolved form, so the expected value is made canonical first.
  EXPECT_EQ(std::string(now, length), std::filesystem::canonical(folder_.path()).string());
  char tiny[2];
  // On success the call returns the length without the terminator. When the buffer is too small it
  // returns the size required, terminator included, hence one more than before.
  EXPECT_EQ(GetCurrentDirectoryA(sizeof tiny, tiny), length + 1);  // the size needed
  EXPECT_FALSE(SetCurrentDirectoryA((folder_ / "missing").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // The current directory belongs to the whole process, and folder_ is temporary, so the old one
  // is restored before the test ends.
  ASSERT_TRUE(SetCurrentDirectoryA(before));
}

TEST_F(Files, FullPathNames) {
  std::string cwd = std::filesystem::current_path().string();
  // Paths are resolved by their text, and the files need not exist. Dots are folded, doubled
  // separators merged and backslashes turned round, ".." at the root stays at the root, and
  // relative names are joined to the current directory. A path ending in a separator keeps it and
  // has no file part.
  struct {
    std::string name;
    std::string full;
    std::string file_part;
  } cases[] = {
      {"/a/b/../c/./d.txt", "/a/c/d.txt", "d.txt"},
      {"\\a\\b\\..\\c", "/a/c", "c"},
      {"/a//b/", "/a/b/", ""},
      {"/..", "/", ""},
      {"x.ini", cwd + "/x.ini", "x.ini"},
      {"sub\\y.ini", cwd + "/sub/y.ini", "y.ini"},
  };
  for (const auto& c : cases) {
    char buffer[4096];
    LPSTR file_part = nullptr;
    DWORD length = GetFullPathNameA(c.name.c_str(), sizeof buffer, buffer, &file_part);
    EXPECT_EQ(std::string(buffer, length), c.full) << c.name;
    // A null file part means that the path names a folder, and it is compared as an empty string.
    EXPECT_EQ(file_part ? std::string(file_part) : std::string(), c.file_part) << c.name;
  }
  char small[4];
  // "/abc/def" has 8 characters, so the size needed with the terminator is 9.
  EXPECT_EQ(GetFullPathNameA("/abc/def", sizeof small, small, nullptr), 9u);
}

TEST_F(Files, ModuleFileNameIsTheExecutable) {
  char buffer[4096];
  DWORD length = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, length), std::filesystem::read_symlink("/proc/self/exe").string());
  char small[5];
  // Unlike GetFullPathNameA, this call truncates when the buffer is short. It returns the buffer
  // size, 5, and leaves 4 characters and a terminator.
  EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), 5u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(std::string(small), std::string(buffer, 4));
}

TEST_F(Files, ExpandEnvironmentStrings) {
  ::setenv("ORX_TEST_VAR", "value", 1);
  ::unsetenv("ORX_TEST_UNSET");
  // Names are matched without regard to case. An unset variable keeps its percent signs, and so do
  // a lone percent sign and an empty pair.
  struct {
    const char* source;
    const char* expanded;
  } cases[] = {
      {"%ORX_TEST_VAR%/x", "value/x"},
      {"a %orx_test_var% b", "a value b"},
      {"%ORX_TEST_UNSET% %ORX_TEST_VAR%", "%ORX_TEST_UNSET% value"},
      {"100% sure", "100% sure"},
      {"%%", "%%"},
      {"", ""},
  };
  for (const auto& c : cases) {
    char buffer[256];
    DWORD needed = ExpandEnvironmentStringsA(c.source, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer), c.expanded) << c.source;
    // The returned count includes the terminator, so even the empty string needs 1.
    EXPECT_EQ(needed, std::strlen(c.expanded) + 1) << c.source;
  }
  char small[3];
  // "value" takes 5 characters and a terminator, so 6 is returned although the buffer holds only
  // 3.
  EXPECT_EQ(ExpandEnvironmentStringsA("%ORX_TEST_VAR%", small, sizeof small), 6u);
}

TEST_F(Files, TempPathEndsWithASeparator) {
  // The variable belongs to the process, so its old value is kept and set again at the end. If it
  // was unset or empty, it stays unset.
  std::string saved = orx::test::env_or_empty("TMPDIR");
  ::setenv("TMPDIR", folder_.path().c_str(), 1);
  char buffer[4096];
  DWORD length = GetTempPathA(sizeof buffer, buffer);
  EXPECT_EQ(std::string(buffer, length), folder_.path().string() + "/");
  ::unsetenv("TMPDIR");
  // With TMPDIR unset the call falls back to /tmp, again with a separator at the end.
  length = GetTempPathA(sizeof buffer, buffer);
  EXPECT_EQ(std::string(buffer, length), "/tmp/");
  if (!saved.empty()) ::setenv("TMPDIR", saved.c_str(), 1);
}

}  // namespace

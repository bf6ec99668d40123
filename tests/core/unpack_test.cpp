/*
 * Builds small archives, compresses them into LZMA payloads with xz or Python, unpacks them below
 * a fresh temp folder and compares the result code and the files on disk with what is expected.
 * The fixture's unpack() fixes the target to base/; tests that need another target or the list of
 * written files call unpack_package directly. tree() lists the whole temp folder, not just base/,
 * so a file that lands beside base/ shows up too. Failure cases also check that nothing new stays
 * behind and that files and links from before survive.
 */
#include "vora-rpt/core/vora-unpack.h"

#include "tests/core/support/package_payloads.h"
#include "tests/relay/relay_process.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tools.h"
#include "vora-rpt/core/vora-exception.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <lzma.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using orx::test::archive_entries;
using orx::test::build_archive;
using orx::test::le32;
using orx::test::payload_from_python_alone;
using orx::test::payload_from_python_raw;
using orx::test::payload_from_xz;
using orx::test::read_binary_file;
using orx::test::temp_folder;

// GoogleTest makes a new fixture object for each test, so a test starts with its own temp folder
// and an empty base/ and cannot see the files of another.
class Unpack : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory(base()); }

  // Packages unpack below "<temp>/base/"; the temp folder around it must
  // never see anything else.
  fs::path base() const { return tools_.path() / "base"; }
  std::string base_text() const { return base().string() + "/"; }

  // Every path under the temp folder except the tools' scratch files.
  std::set<std::string> tree() const {
    // A set makes the comparison independent of the order in which the file system lists entries.
    // The iterator does not descend into linked folders, so what lies behind a link has to be
    // checked separately.
    std::set<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(tools_.path())) {
      std::string relative = fs::relative(entry.path(), tools_.path()).string();
      // The prefix is matched at the start of the relative path, so only names directly in the
      // temp folder are skipped; an "archive.x" inside base/demo would still be listed. Folders
      // get a trailing slash, which tells an empty folder from a file.
      if (relative.rfind("archive.", 0) != 0) paths.insert(relative + (entry.is_directory() ? "/" : ""));
    }
    return paths;
  }

  // Null for files or lock means that the caller does not want that result. Without a lock pointer
  // the folder is used without being claimed, so repeated calls work on the same "demo".
  int unpack(const std::string& payload, std::vector<std::string>* files = nullptr,
             std::unique_ptr<vora::lock_directory>* lock = nullptr, const vora::unpack_limits& limits = {}) {
    return vora::unpack_package(base_text(), payload, files, lock, limits);
  }

  // Holds base/ and also the scratch files of the payload helpers, which is why tree() has to
  // filter.
  temp_folder tools_;
};

// Mixes both separators on the way to the same "res" folder, and has an empty file and a CR LF
// that a text-mode write could alter. The "\x7f" literal is split from "ELF" because the hex
// escape would otherwise take in the E as a further digit.
const archive_entries sample_entries = {
    {"plugin.so", "\x7f" "ELF binary bytes"},
    {"res\\skin\\buttons.bmp", std::string(5000, 'B') + "tail"},
    {"res/readme.txt", "hello\r\n"},
    {"empty.dat", ""},
};

TEST_F(Unpack, PayloadsOfXzAndPythonUnpackToTheExpectedTree) {
  const std::string archive = build_archive("demo", sample_entries);
  // The raw payloads vary the literal and position bits, so a decoder that assumes the usual 3/0/2
  // fails here. In all three lc + lp stays within 4, the limit of liblzma. The last argument is
  // the size the header announces.
  const std::pair<const char*, std::string> payloads[] = {
      {"xz --format=lzma", payload_from_xz(tools_, archive)},
      {"python FORMAT_ALONE", payload_from_python_alone(tools_, archive)},
      {"python raw lc=3 lp=0 pb=2", payload_from_python_raw(tools_, archive, 3, 0, 2, archive.size())},
      {"python raw lc=0 lp=2 pb=0", payload_from_python_raw(tools_, archive, 0, 2, 0, archive.size())},
      {"python raw lc=1 lp=3 pb=4", payload_from_python_raw(tools_, archive, 1, 3, 4, archive.size())},
  };
  for (const auto& [what, payload] : payloads) {
    SCOPED_TRACE(what);
    // All payloads carry the same archive; without this, files from the previous round could hide
    // one that was not written.
    fs::remove_all(base() / "demo");
    std::vector<std::string> files;
    ASSERT_EQ(unpack(payload, &files), vora::unpack_ok);
    EXPECT_EQ(tree(), (std::set<std::string>{"base/", "base/demo/", "base/demo/plugin.so", "base/demo/res/",
                                             "base/demo/res/skin/", "base/demo/res/skin/buttons.bmp",
                                             "base/demo/res/readme.txt", "base/demo/empty.dat"}));
    // The reported list follows the order of the archive and holds full paths with forward
    // slashes, unlike the sorted set of tree().
    std::string folder = (base() / "demo").string();
    EXPECT_EQ(files, (std::vector<std::string>{folder + "/plugin.so", folder + "/res/skin/buttons.bmp",
                                               folder + "/res/readme.txt", folder + "/empty.dat"}));
    for (const auto& [name, data] : sample_entries) {
      std::string native = name;
      std::replace(native.begin(), native.end(), '\\', '/');
      EXPECT_EQ(read_binary_file(folder + "/" + native), data) << name;
    }
  }
}

TEST_F(Unpack, ResultCodes) {
  const std::string archive = build_archive("demo", {{"a.txt", "some text for the archive"}});
  const std::string good = payload_from_xz(tools_, archive);
  std::string corrupt = good;
  // Damage starts behind the 13-byte header and spares the last 4 bytes, so the header still reads
  // as good and the failure has to come from decoding. XOR with a nonzero value changes every byte
  // it touches.
  for (size_t i = 20; i < corrupt.size() - 4; i += 3) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5A);
  const std::string ninety(90, 'n');
  // The properties byte is (pb * 5 + lp) * 9 + lc, at most (4 * 5 + 4) * 9 + 8 = 224, so 225 is
  // the first invalid value. The single byte 0xFF gives bad properties although it is also shorter
  // than a header, which fixes the order of the two checks. A wrong announced size is refused in
  // both directions, 100 and 89 for 90 bytes. The good payload at the end shows that the cases
  // differ from it only by their damage.
  const std::pair<const char*, std::pair<std::string, int>> cases[] = {
      {"empty payload", {"", vora::unpack_empty_payload}},
      {"properties byte 225", {"\xE1" + good.substr(1), vora::unpack_bad_properties}},
      {"properties byte 255", {"\xFF"s, vora::unpack_bad_properties}},
      {"shorter than the header", {good.substr(0, 12), vora::unpack_malformed}},
      {"header only", {good.substr(0, 13), vora::unpack_malformed}},
      {"announces 100, decodes 90", {payload_from_python_raw(tools_, ninety, 3, 0, 2, 100), vora::unpack_malformed}},
      {"announces 89, decodes 90", {payload_from_python_raw(tools_, ninety, 3, 0, 2, 89), vora::unpack_malformed}},
      {"compressed data damaged", {corrupt, vora::unpack_malformed}},
      {"compressed data cut", {good.substr(0, good.size() - 8), vora::unpack_malformed}},
      {"the good payload", {good, vora::unpack_ok}},
  };
  for (const auto& [what, c] : cases) {
    fs::remove_all(base() / "demo");
    EXPECT_EQ(unpack(c.first), c.second) << what;
  }
}

TEST_F(Unpack, MalformedArchivesWriteNothing) {
  // An archive is the folder name with its length, the entry count, then for each entry a name and
  // its data, both preceded by a 32-bit little-endian length. This piece stops right before the
  // data length, so the cases below can append a bad one.
  const std::string one_entry = le32(4) + "demo" + le32(1) + le32(5) + "a.txt";
  // The compression is sound in all of these, so the refusal comes from reading the archive. With
  // a length of 0xFFFFFFFF, a 32-bit sum of offset and length would wrap and look as if it fitted.
  // In the last case "a.txt" is complete, yet neither it nor the folder may remain once "b.txt"
  // turns out to be cut.
  const std::pair<const char*, std::string> archives[] = {
      {"folder length past the end", le32(50) + "demo"},
      {"no entry count", le32(4) + "demo"},
      {"more entries than data", le32(4) + "demo" + le32(3) + le32(1) + "a" + le32(1) + "x"},
      {"name past the end", le32(4) + "demo" + le32(1) + le32(9) + "a.txt"},
      {"no data length", one_entry},
      {"data past the end", one_entry + le32(1000) + "short"},
      {"huge data length", one_entry + le32(0xFFFFFFFFu) + "x"},
      {"good entry, then a bad one",
       le32(4) + "demo" + le32(2) + le32(5) + "a.txt" + le32(1) + "x" + le32(5) + "b.txt" + le32(99)},
  };
  for (const auto& [what, archive] : archives) {
    EXPECT_EQ(unpack(payload_from_xz(tools_, archive)), vora::unpack_malformed) << what;
    EXPECT_EQ(tree(), std::set<std::string>{"base/"}) << what;
  }
}

TEST_F(Unpack, UnsafeNamesAreRefusedAndNothingLeavesTheBase) {
  // Covers rooted names, drive letters and other colons, server paths, control characters, the
  // empty name and ".." anywhere in the path. "sub/.." is refused although it would stay inside
  // the folder: a ".." component is rejected as such, not resolved first.
  const char* unsafe[] = {"/etc/evil",  "\\evil",    "C:\\evil",  "c:evil",        "a:b",      "..\\evil",
                          "a\\..\\..\\evil", "a/../../evil", "..",    "sub/..",      "x\x01y",   "x\ny",
                          "x\x7fy",     "",          "\\\\server\\share\\evil",     "./../evil", "a\\b\\.."};
  for (const char* name : unsafe) {
    // Prints control characters as escapes, so the trace stays readable for names such as "x\ny".
    SCOPED_TRACE(testing::PrintToString(std::string(name)));
    // The good entry comes first, so the tree check below also shows that "ok.txt" is not left
    // over from a refused package.
    EXPECT_EQ(unpack(payload_from_xz(tools_, build_archive("demo", {{"ok.txt", "1"}, {name, "evil"}}))),
              vora::unpack_malformed);
    // An empty folder name means the base itself; every other one is checked like an entry name.
    if (*name) {
      EXPECT_EQ(unpack(payload_from_xz(tools_, build_archive(name, {{"ok.txt", "1"}}))), vora::unpack_malformed);
    }
    EXPECT_EQ(tree(), std::set<std::string>{"base/"});
  }
}

TEST_F(Unpack, SeparatorsOfBothKindsAndHarmlessPiecesAreAccepted) {
  // Empty and "." components are dropped, so "a\\b//c.txt" with its doubled separators becomes
  // a/b/c.txt. "x..y" is accepted because only a component that is exactly ".." is refused.
  archive_entries entries = {{"a\\\\b//c.txt", "1"}, {".\\d.txt", "2"}, {"x..y", "3"}, {"sub/./e.txt", "4"}};
  ASSERT_EQ(unpack(payload_from_xz(tools_, build_archive("de\\mo", entries))), vora::unpack_no_folder)
      << "only the folder's last component is created";
  fs::create_directory(base() / "de");
  ASSERT_EQ(unpack(payload_from_xz(tools_, build_archive("de\\mo", entries))), vora::unpack_ok);
  EXPECT_EQ(tree(), (std::set<std::string>{"base/", "base/de/", "base/de/mo/", "base/de/mo/a/", "base/de/mo/a/b/",
                                           "base/de/mo/a/b/c.txt", "base/de/mo/d.txt", "base/de/mo/x..y",
                                           "base/de/mo/sub/", "base/de/mo/sub/e.txt"}));
}

TEST_F(Unpack, LinksInsideTheFolderDoNotCarryFilesOut) {
  fs::create_directories(base() / "demo");
  fs::create_directory(tools_.path() / "outside");
  // The link exists before unpacking; writing through it would put evil.txt into "outside",
  // although the entry name itself has nothing wrong with it.
  fs::create_directory_symlink(tools_.path() / "outside", base() / "demo" / "link");
  EXPECT_EQ(unpack(payload_from_xz(tools_, build_archive("demo", {{"link\\evil.txt", "evil"}}))),
            vora::unpack_malformed);
  EXPECT_TRUE(fs::is_empty(tools_.path() / "outside"));

  // Here the link is the last component, not a folder on the way. The entry takes the place of the
  // link instead of being written through it, so the call succeeds and the link's target is still
  // not created.
  fs::create_symlink(tools_.path() / "outside" / "target.txt", base() / "demo" / "file-link");
  EXPECT_EQ(unpack(payload_from_xz(tools_, build_archive("demo", {{"file-link", "replaced"}}))), vora::unpack_ok);
  EXPECT_FALSE(fs::exists(tools_.path() / "outside" / "target.txt"));
  EXPECT_FALSE(fs::is_symlink(base() / "demo" / "file-link"));
  EXPECT_EQ(read_binary_file((base() / "demo" / "file-link").string()), "replaced");
}

TEST_F(Unpack, ALinkedFolderGetsNoFolderMadeThroughIt) {
  // Folders made outside and then taken away again still reach the outside:
  // the watch sees any folder made there, even one removed afterwards.
  fs::create_directories(base() / "demo");
  fs::create_directory(tools_.path() / "outside");
  fs::create_directory_symlink(tools_.path() / "outside", base() / "demo" / "link");
  // Non-blocking, because the read below is expected to find no event and would otherwise wait
  // forever.
  orx_test::unique_fd watch(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_GE(watch.get(), 0);
  // The watch has to be in place before unpacking, since inotify reports only what happens after
  // it was added.
  ASSERT_GE(inotify_add_watch(watch.get(), (tools_.path() / "outside").c_str(), IN_CREATE), 0);

  EXPECT_EQ(unpack(payload_from_xz(tools_, build_archive("demo", {{"link\\sub\\deeper\\evil.txt", "evil"}}))),
            vora::unpack_malformed);
  char events[4096];
  // With no event queued the read fails and returns -1; a created file or folder would give a
  // positive byte count.
  EXPECT_LT(read(watch.get(), events, sizeof events), 0) << "a folder was made through the link";
  EXPECT_TRUE(fs::is_empty(tools_.path() / "outside"));
  EXPECT_TRUE(fs::is_symlink(base() / "demo" / "link"));
}

TEST_F(Unpack, UnpackedSizeIsCappedBeforeDecoding) {
  const std::string archive = build_archive("demo", {{"big.bin", std::string(100000, 'z')}});
  const std::string payload = payload_from_xz(tools_, archive);
  vora::unpack_limits small;
  // The cap counts the whole decoded archive with its names and length fields, not just the 100000
  // bytes of the file. It is inclusive: one byte less than the archive is refused, the exact size
  // passes.
  small.max_unpacked_size = archive.size() - 1;
  EXPECT_EQ(unpack(payload, nullptr, nullptr, small), vora::unpack_malformed);
  EXPECT_EQ(tree(), std::set<std::string>{"base/"});
  small.max_unpacked_size = archive.size();
  EXPECT_EQ(unpack(payload, nullptr, nullptr, small), vora::unpack_ok);

  // A header that announces 4 GiB - 1 is refused at the default cap.
  std::string announced = payload;
  // The header is one properties byte, four bytes of dictionary size and then eight bytes of
  // unpacked size, so offset 5 is the low half of that size.
  announced.replace(5, 4, le32(0xFFFFFFFFu));
  fs::remove_all(base() / "demo");
  EXPECT_EQ(unpack(announced), vora::unpack_malformed);
}

TEST_F(Unpack, FolderThatCannotBeCreatedGives4) {
  const std::string payload = payload_from_xz(tools_, build_archive("demo", {{"a", "1"}}));
  // The parent folder is missing as well, and unpacking creates only the package folder itself,
  // not the path that leads to it.
  EXPECT_EQ(vora::unpack_package((tools_.path() / "missing" / "deeper").string() + "/", payload, nullptr, nullptr),
            vora::unpack_no_folder);
  // The temporary stream closes at the end of the statement, so the file is on disk before
  // unpack() runs and blocks the name "demo".
  std::ofstream((base() / "demo").string()) << "a file where the folder should be";
  EXPECT_EQ(unpack(payload), vora::unpack_no_folder);
}

TEST_F(Unpack, AFileThatCannotBeWrittenRaisesAndRemovesWhatWasWritten) {
  // "a" becomes a file, so "a\b" cannot be created below it.
  const std::string payload =
      payload_from_xz(tools_, build_archive("demo", {{"first.txt", "1"}, {"a", "2"}, {"a\\b", "3"}}));
  // Both rounds use the same base, so a leftover of the first would also show up in the second.
  for (bool with_lock : {false, true}) {
    SCOPED_TRACE(with_lock ? "with a folder lock" : "without a folder lock");
    std::unique_ptr<vora::lock_directory> lock;
    std::vector<std::string> files;
    try {
      unpack(payload, &files, with_lock ? &lock : nullptr);
      FAIL() << "expected the mapping error";
    } catch (const vora::exception& e) {
      EXPECT_EQ(e.code(), 24003);
    }
    // On failure the caller gets neither a lock nor a list of files, and the folder made for this
    // package is gone together with "first.txt" and "a".
    EXPECT_EQ(lock, nullptr);
    EXPECT_TRUE(files.empty());
    EXPECT_EQ(tree(), std::set<std::string>{"base/"});
  }
}

TEST_F(Unpack, FolderLockGoesToTheCallerAndABusyFolderFallsBackToASibling) {
  const std::string payload = payload_from_xz(tools_, build_archive("demo", {{"x\\y.txt", "data"}}));
  std::unique_ptr<vora::lock_directory> lock;
  std::vector<std::string> files;
  ASSERT_EQ(unpack(payload, &files, &lock), vora::unpack_ok);
  ASSERT_NE(lock, nullptr);
  std::string folder = (base() / "demo").string();
  EXPECT_EQ(lock->path(), folder);
  EXPECT_EQ(files, std::vector<std::string>{folder + "/x/y.txt"});
  // The lock shows on disk as writeacc.dat inside the folder; it must be gone once the lock object
  // is destroyed.
  EXPECT_TRUE(fs::exists(base() / "demo" / "writeacc.dat"));

  // While this lock is held, a second unpack claims "demo_" + 8 hex digits.
  std::unique_ptr<vora::lock_directory> second;
  std::vector<std::string> second_files;
  ASSERT_EQ(unpack(payload, &second_files, &second), vora::unpack_ok);
  ASSERT_NE(second, nullptr);
  // Checks the name in two steps: first that it begins with the first folder plus "_", then that
  // the rest is complete, as in "demo_0a1b2c3d". A longer or shorter suffix would fail the second
  // check, because the pattern has to match the whole text.
  EXPECT_EQ(second->path().substr(0, folder.size() + 1), folder + "_");
  EXPECT_THAT(second->path().substr(folder.size()), ::testing::MatchesRegex("_[0-9a-f]{8}"));
  ASSERT_EQ(second_files.size(), 1u);
  EXPECT_EQ(read_binary_file(second_files[0]), "data");

  // Both locks are released here, while the temp folder still exists, so the removal of the marker
  // file can be observed.
  second.reset();
  lock.reset();
  EXPECT_FALSE(fs::exists(base() / "demo" / "writeacc.dat"));
}

TEST_F(Unpack, FailedUnpackReleasesItsFolderLock) {
  // "a" is written as a file first, so "a\b" fails after the folder has already been claimed.
  const std::string payload = payload_from_xz(tools_, build_archive("demo", {{"a", "1"}, {"a\\b", "2"}}));
  std::unique_ptr<vora::lock_directory> lock;
  EXPECT_THROW(unpack(payload, nullptr, &lock), vora::exception);
  EXPECT_EQ(lock, nullptr);
  EXPECT_EQ(tree(), std::set<std::string>{"base/"});
  // The folder is free again: a good package claims the same name.
  ASSERT_EQ(unpack(payload_from_xz(tools_, build_archive("demo", {{"a", "1"}})), nullptr, &lock), vora::unpack_ok);
  // A claim still held by the failed call would push this one to a "demo_" sibling, so the plain
  // name proves the release.
  EXPECT_EQ(lock->path(), (base() / "demo").string());
}

TEST_F(Unpack, ExistingFilesAreReplacedByRenameAndReportedApart) {
  fs::create_directories(base() / "demo");
  std::string old_path = (base() / "demo" / "old.txt").string();
  orx::test::write_binary_file(old_path, "old content");
  struct stat before {};
  ASSERT_EQ(stat(old_path.c_str(), &before), 0);
  // A reader that keeps the old file open still reads the old bytes.
  std::ifstream reader(old_path, std::ios::binary);

  vora::unpack_written written;
  std::vector<std::string> files;
  // "new.txt" appears twice: the later data wins, and the path is reported once, as created,
  // although the second write found a file already there. That is why files holds 2 paths for 3
  // entries.
  const std::string payload = payload_from_xz(
      tools_, build_archive("demo", {{"old.txt", "new"}, {"new.txt", "n"}, {"new.txt", "twice"}}));
  ASSERT_EQ(vora::unpack_package(base_text(), payload, &files, nullptr, {}, &written), vora::unpack_ok);
  EXPECT_EQ(written.created, std::vector<std::string>{(base() / "demo" / "new.txt").string()});
  EXPECT_EQ(written.replaced, std::vector<std::string>{old_path});
  EXPECT_EQ(files.size(), 2u);
  EXPECT_EQ(read_binary_file(old_path), "new");
  EXPECT_EQ(read_binary_file((base() / "demo" / "new.txt").string()), "twice");
  struct stat after {};
  ASSERT_EQ(stat(old_path.c_str(), &after), 0);
  // A rename puts a new inode under the old name. The reader above keeps the old inode in use, so
  // its number cannot be given to the new file and make this check fail by chance.
  EXPECT_NE(after.st_ino, before.st_ino) << "the file was rewritten in place";
  // The extra parentheses keep this from being parsed as a function declaration.
  std::string kept((std::istreambuf_iterator<char>(reader)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "old content");
  // No temporary file is left beside them.
  EXPECT_EQ(tree(), (std::set<std::string>{"base/", "base/demo/", "base/demo/new.txt", "base/demo/old.txt"}));
}

TEST_F(Unpack, ALoadedLibraryIsNeverReplaced) {
  // A private copy of a library this process already uses, loaded from the folder.
  Dl_info info{};
  // dladdr gives the path of the file that contains this liblzma function, which spares the test
  // from needing a library of its own.
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&lzma_version_string), &info), 0);
  fs::create_directories(base() / "demo");
  std::string library = (base() / "demo" / "lib.so").string();
  fs::copy_file(info.dli_fname, library);
  const std::string original = read_binary_file(library);
  // Loading from the package folder is what makes the file count as in use; RTLD_LOCAL keeps its
  // symbols from serving later lookups by other libraries.
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  vora::unpack_written written;
  // "a.txt" stands before the loaded library, so the checks below also show that the refusal
  // leaves no earlier entry behind.
  const std::string payload = payload_from_xz(tools_, build_archive("demo", {{"a.txt", "a"}, {"lib.so", "x"}}));
  EXPECT_EQ(vora::unpack_package(base_text(), payload, nullptr, nullptr, {}, &written), vora::unpack_file_in_use);
  EXPECT_TRUE(written.created.empty());
  EXPECT_EQ(read_binary_file(library), original);
  EXPECT_EQ(tree(), (std::set<std::string>{"base/", "base/demo/", "base/demo/lib.so"}));
  dlclose(handle);
}

TEST_F(Unpack, AFailedUnpackLeavesFilesThatExistedBefore) {
  fs::create_directories(base() / "demo");
  orx::test::write_binary_file((base() / "demo" / "first.txt").string(), "mine");
  // "first.txt" was there before the call and must keep its place when the clash of "a" and "a\b"
  // raises; "made.txt" and "a" are new and are taken away again.
  const std::string payload = payload_from_xz(
      tools_, build_archive("demo", {{"first.txt", "1"}, {"made.txt", "m"}, {"a", "2"}, {"a\\b", "3"}}));
  EXPECT_THROW(unpack(payload), vora::exception);
  EXPECT_EQ(tree(), (std::set<std::string>{"base/", "base/demo/", "base/demo/first.txt"}));
}

TEST(SafeNames, SplitAtBothSeparators) {
  std::vector<std::string> components;
  ASSERT_TRUE(vora::split_safe_name("a\\b/c", components));
  EXPECT_EQ(components, (std::vector<std::string>{"a", "b", "c"}));
  // The vector still holds a, b, c from the call before, so this also shows that the result is
  // replaced, not appended to. The doubled separator, the "." and the trailing separator add no
  // component.
  ASSERT_TRUE(vora::split_safe_name("a\\\\.\\b\\", components));
  EXPECT_EQ(components, (std::vector<std::string>{"a", "b"}));
  // Only "." and empty components are present, so no name remains and the split is refused.
  EXPECT_FALSE(vora::split_safe_name(".\\/.", components));
}

}  // namespace

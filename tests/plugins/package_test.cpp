/*
 * Follows a plugin package from its signed bytes to an unpacked library and a stored copy, and
 * checks that altered, badly named or misplaced packages are turned away. The first group builds
 * packages with a test key and passes them straight to make_plugin_module, which returns a record
 * or throws an int code. The second group goes through the check thread's logic, which picks the
 * bytes from the store, the shipped folder or a finished download. A last test covers the
 * permissions of the shared folder. Unpacked results are remembered by full name, so tests that
 * need a fresh check use a new version.
 */
#include "tests/plugins/support/plugin_fixture.h"

#include "vora-rpt/core/kstd-string.h"
#include "vora-rpt/core/kstd-text.h"
#include "vora-rpt/core/vora-packetize.h"
#include "vora-rpt/core/vora-registry.h"

#include <gmock/gmock.h>

namespace orx::test {
namespace {

using ::testing::HasSubstr;

// The header before signing. Name and version form the full name "demo_2.0" that the tests use for
// lookups and file names.
const std::map<std::string, std::string> demo_header{{"name", "demo"}, {"version", "2.0"}, {"lib", ".so"}};

class Packages : public plugin_fixture {
 protected:
  std::string demo_package(const archive_entries& files = {{"demo.so", "library bytes"}, {"readme.txt", "hi"}}) {
    return make_package(demo_header, "demo_pkg", files);
  }
  // Reads the signature back out of the finished package, standing in for the one a plugin list
  // would give.
  static std::string signature_of(const std::string& package) {
    std::map<std::string, std::string> header;
    vora::kv_load_content(package, header, nullptr);
    return header["signature"];
  }
  // make_plugin_module's thrown code (0 when it returned a record) and text.
  std::pair<int, std::string> check(const std::string& bytes, const std::string& expected_signature,
                                    bool store = false) {
    std::string errors;
    try {
      plugins::make_plugin_module(expected_signature, "demo_2.0", bytes, errors, store);
      return {0, errors};
    } catch (int code) {
      // The text is returned along with the code because it is filled in before the throw.
      return {code, errors};
    }
  }
};

TEST_F(Packages, ABuiltPackageVerifiesUnpacksAndIsStored) {
  std::string package = demo_package();
  std::string errors;
  auto record = plugins::make_plugin_module(signature_of(package), "demo_2.0", package, errors, true);
  EXPECT_EQ(errors, "");
  EXPECT_EQ(record->state(), plugins::state_unpacked);
  std::string dll = plugins::extracted_dll_path("demo_2.0");
  EXPECT_EQ(read_binary_file(dll), "library bytes");
  // The folder under unpack is the one named when the package was built, not the full name.
  EXPECT_EQ(dll, folder / "unpack/demo_pkg/demo.so");
  // Stored in the shared folder and recorded in the settings.
  std::string stored = folder / "store/demo_2.0.plugin";
  EXPECT_EQ(read_binary_file(stored), package);
  EXPECT_EQ(record->stored_path(), stored);
  // The settings value is itself a packed map, so it is unpacked before its path is compared.
  std::string settings = registry_get_string("Plugins", "demo_2.0");
  std::map<std::string, std::string> kept;
  vora::packet_pop(settings, kept);
  EXPECT_EQ(kept["path_package"], stored);
  // A record made from the bytes alone still finds its stored path, through the settings entry
  // just checked.
  EXPECT_EQ(plugins::plugin_module::from_bytes(package).stored_path(), stored);
  // A second check of the same full name finds it unpacked and stores nothing.
  std::filesystem::remove(stored);
  // The stored file was removed just before, so its absence afterwards proves that this call took
  // the short way and did not write again.
  record = plugins::make_plugin_module(signature_of(package), "demo_2.0", package, errors, true);
  EXPECT_EQ(record->state(), plugins::state_unpacked);
  EXPECT_FALSE(std::filesystem::exists(stored));
  // Releasing the extracted packages removes what they unpacked.
  plugins::release_extracted_plugins();
  EXPECT_FALSE(std::filesystem::exists(dll));
}

TEST_F(Packages, TamperedPackagesAreRefusedWithTheirCodes) {
  const std::string package = demo_package();
  const std::string signature = signature_of(package);
  std::map<std::string, std::string> header;
  std::string payload;
  vora::kv_load_content(package, header, &payload);
  // Reassembles a package without signing it again, so the old signature meets changed content.
  auto with = [&](std::map<std::string, std::string> changed, std::string changed_payload) {
    return package_from_parts(changed, changed_payload);
  };
  std::string flipped = payload;
  // Flips a single bit in the middle of the payload, leaving its length and the header untouched.
  flipped[flipped.size() / 2] ^= 0x01;
  auto other_version = header;
  other_version["version"] = "2.1";
  auto added_line = header;
  added_line["auto_start"] = "true";
  // A second key pair: the package is well formed and correctly signed, but not by the accepted
  // key.
  signing_key stranger(folder, "stranger");
  std::string foreign = make_package(demo_header, "demo_pkg", {{"demo.so", "library bytes"}}, stranger);
  auto wrapped = header;
  // Uses the right key over the header query, a zero byte and the payload, but in the DigestInfo
  // form. The query is built from demo_header because a signature cannot cover itself.
  wrapped["signature"] = test_key().sign_digest_info(kstd::build_query(demo_header) + std::string(1, '\0') + payload);

  // Code 1 stands for an unreadable package, 2 for a signature that does not verify and 3 for one
  // that differs from the listed one. The rows expecting 2 pass the package's own signature as the
  // listed one, so a mismatch cannot be what stops them. When the header's full name differs from
  // the one asked for, the message shows both, as in "demo_2.1(demo_2.0)".
  struct {
    const char* what;
    std::string bytes;
    std::string expected_signature;
    int code;
    const char* text;
  } cases[] = {
      {"payload byte", with(header, flipped), signature, 2,
       "Plugin \"demo_2.0\" not used due to invalid signature.\r\n"},
      {"header value", with(other_version, payload), signature, 2,
       "Plugin \"demo_2.1(demo_2.0)\" not used due to invalid signature.\r\n"},
      {"added line", with(added_line, payload), signature, 2, "not used due to invalid signature."},
      {"wrong key", foreign, signature_of(foreign), 2, "not used due to invalid signature."},
      {"DigestInfo signature", with(wrapped, payload), wrapped["signature"], 2, "not used due to invalid signature."},
      {"other signature than listed", package, "c29tZXRoaW5nIGVsc2U=", 3,
       "Plugin \"demo_2.0\" not used due to mismatch in signature.\r\n"},
      {"no header end", "name=demo\nversion=2.0\n", "", 1, "not used due to an unreadable package."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto [code, errors] = check(c.bytes, c.expected_signature);
    EXPECT_EQ(code, c.code);
    EXPECT_THAT(errors, HasSubstr(c.text));
  }
  // The refusals must come before unpacking, so no path is known and the folder is still empty.
  EXPECT_EQ(plugins::extracted_dll_path("demo_2.0"), "");
  EXPECT_TRUE(std::filesystem::is_empty(folder.path() / "unpack"));
}

TEST_F(Packages, WithoutAPublicKeyNothingVerifies) {
  // The package is still signed as usual; what is gone is the key to check it with, and that
  // counts as a failed signature, code 2.
  clear_test_key();
  std::string package = demo_package();
  EXPECT_EQ(check(package, signature_of(package)).first, 2);
}

TEST_F(Packages, TheLibraryIsTheFirstFileWithTheLibEnding) {
  // Without a "lib" key the ending defaults to ".dll". In that row c.dll is expected over z.dll,
  // so "first" does not mean the order written here.
  struct {
    const char* lib;  // nullptr: no "lib" key
    archive_entries files;
    std::string dll;  // empty: refused
  } cases[] = {
      {".ocx", {{"b.dll", "x"}, {"a.ocx", "y"}}, "a.ocx"},
      {nullptr, {{"z.dll", "x"}, {"c.dll", "y"}}, "c.dll"},
      {".so", {{"notes.txt", "x"}}, ""},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(round);
    // A new version per row avoids the result remembered for an earlier full name. The trace was
    // taken before this increment, so trace 0 belongs to "demo_1".
    std::map<std::string, std::string> header{{"name", "demo"}, {"version", std::to_string(++round)}};
    if (c.lib) header["lib"] = c.lib;
    std::string package = make_package(header, "p" + std::to_string(round), c.files);
    std::string errors;
    std::string full = "demo_" + std::to_string(round);
    try {
      auto record = plugins::make_plugin_module(signature_of(package), full, package, errors, false);
      EXPECT_EQ(std::filesystem::path(plugins::extracted_dll_path(full)).filename(), c.dll);
    } catch (int code) {
      // A throw is right only for the row with an empty dll; for the others this comparison fails
      // the test.
      EXPECT_EQ(c.dll, "");
      EXPECT_EQ(code, 1);
    }
  }
}

// These packages are correctly signed, so the name alone is the reason for refusal. The list
// covers both kinds of slash, a drive colon, a control character and the parent folder.
TEST_F(Packages, UnsafeNamesNeverReachAPath) {
  for (const char* name : {"../evil", "a/b", "a\\b", "c:x", "tab\tname", ".."}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(plugins::is_safe_name_part(name));
    std::map<std::string, std::string> header{{"name", name}, {"version", "1"}, {"lib", ".so"}};
    std::string package = make_package(header, "unsafe", {{"x.so", "x"}});
    std::string errors;
    EXPECT_THROW(plugins::make_plugin_module(signature_of(package), "x", package, errors, true), int);
  }
  EXPECT_TRUE(plugins::is_safe_name_part("desktop-share 2"));
  EXPECT_TRUE(std::filesystem::is_empty(folder.path() / "store"));
  // Three bytes go in after each "<" and ">" stays as it is. The literal is split before "b"
  // because a hex escape would otherwise take that letter as another digit.
  EXPECT_EQ(plugins::escape_markup("<b>x</b>"), "<\xE2\x80\x8B" "b>x<\xE2\x80\x8B/b>");
}

// Runs the check as the list would trigger it, from an entry that has a header and a stored path
// but no package bytes.
class CheckThread : public Packages {
 protected:
  // The list entry of the demo package, as the relay's list gives it.
  plugins::plugin_module entry_for(const std::string& package, const std::string& stored_path) {
    std::map<std::string, std::string> header = demo_header;
    header["signature"] = signature_of(package);
    plugins::plugin_module entry(header);
    entry.set_stored_path(stored_path);
    return entry;
  }
  std::unique_ptr<plugins::plugin_module> run_check(const plugins::plugin_module& entry) {
    // Calling check() directly does the work on the test's own thread, so the result is there when
    // it returns.
    plugins::plugin_check_thread checker(nullptr, entry);
    checker.check();
    // The checker ends with this function, so the record is moved out of it.
    return std::move(checker.result());
  }
};

TEST_F(CheckThread, StoredPackageIsUsedWhenItIsAFileOfTheStore) {
  std::string package = demo_package();
  std::string stored = folder / "store/demo_2.0.plugin";
  write_binary_file(stored, package);
  auto result = run_check(entry_for(package, stored));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->state(), plugins::state_unpacked);
}

TEST_F(CheckThread, AMissingStoredCopyFallsBackToTheShippedOneAndStoresIt) {
  std::string package = demo_package();
  // The shipped file carries a platform suffix that the stored copy does not have.
  write_binary_file(folder / "shipped/demo_2.0_win32.plugin", package);
  auto result = run_check(entry_for(package, folder / "store/demo_2.0.plugin"));
  ASSERT_TRUE(result);
  EXPECT_EQ(read_binary_file(folder / "store/demo_2.0.plugin"), package);
}

// The three paths lead to the same valid package, so only the location can cause the refusal. The
// third begins with the store folder as text but leaves it through "..". No shipped copy exists
// here that could be used instead.
TEST_F(CheckThread, StoredPathsOutsideTheStoreOrThroughLinksAreNotRead) {
  std::string package = demo_package();
  std::string outside = folder / "elsewhere.plugin";
  write_binary_file(outside, package);
  std::string planted = folder / "store/demo_2.0.plugin";
  std::filesystem::create_symlink(outside, planted);
  for (const std::string& stored : {planted, outside, folder / "store/../elsewhere.plugin"}) {
    SCOPED_TRACE(stored);
    EXPECT_FALSE(run_check(entry_for(package, stored)));
  }
  EXPECT_EQ(plugins::extracted_dll_path("demo_2.0"), "");
  // The reader refuses the link by itself too, apart from the check thread's choice of path.
  EXPECT_FALSE(plugins::read_package_file(planted));
}

TEST_F(CheckThread, DownloadsAreCheckedOnlyWhenDone) {
  std::string package = demo_package();
  // The downloaded bytes are a complete, valid package, which shows that the status alone keeps
  // them from being checked.
  plugins::plugin_check_thread failed(nullptr, entry_for(package, ""), {package, "timed out", "Error"});
  failed.check();
  EXPECT_FALSE(failed.result());
  EXPECT_EQ(failed.status_text(), "Error");
  EXPECT_EQ(failed.error_text(), "timed out");
  plugins::plugin_check_thread done(nullptr, entry_for(package, ""), {package, "", "Done"});
  done.check();
  ASSERT_TRUE(done.result());
  // The entry had no stored path; a finished download is put in the store under its full name.
  EXPECT_TRUE(std::filesystem::exists(folder / "store/demo_2.0.plugin"));
}

TEST(PluginFolder, SharedFolderIsPrivateToTheUser) {
  temp_folder home;
  // Kept as a string of its own, since the pointer from getenv may not survive the setenv below.
  std::string saved = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  std::string shared = plugins::shared_plugin_folder();
  EXPECT_EQ(shared, home / "data/orx/plugins/");
  // The folder did not exist before the call, so these are the permissions it was created with:
  // everything for the owner and nothing for group or others.
  EXPECT_EQ(std::filesystem::status(shared).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  // A folder others may enter is not used.
  std::filesystem::permissions(shared, std::filesystem::perms::others_exec, std::filesystem::perm_options::add);
  // One execute bit for others is enough to have the folder turned down, reported as an empty
  // path.
  EXPECT_EQ(plugins::shared_plugin_folder(), "");
  setenv("XDG_DATA_HOME", saved.c_str(), 1);
}

}  // namespace
}  // namespace orx::test

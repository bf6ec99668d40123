/*
 * Checks that CryptProtectData and CryptUnprotectData seal data under a key file and refuse blobs,
 * keys and arguments that do not fit. The fixture points ORX_DATA_PROTECTION_KEY at a path in its
 * own folder, so a test starts without a key and its first protect call makes one. protect and
 * unprotect turn strings into blobs, make the call, then copy and free the result. Between the
 * two, tests change the blob, the key file or the environment and look at what still opens. The
 * environment belongs to the whole process, so these tests cannot run side by side in one.
 */
#include <dpapi.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_folder.h"

namespace {

// Protected and opened blobs as strings, freed the way callers free them.
std::string take(DATA_BLOB& blob) {
  // The length comes from cbData, so zero bytes inside the data survive, and the copy has to be
  // made before LocalFree.
  std::string bytes(reinterpret_cast<const char*>(blob.pbData), blob.cbData);
  LocalFree(blob.pbData);
  blob = {};
  return bytes;
}

// Borrows the string's buffer without copying, so the string must outlive the blob and keep its
// size. An empty string gives length 0 with a pointer that is not null.
DATA_BLOB blob_of(std::string& bytes) {
  return DATA_BLOB{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(bytes.data())};
}

bool protect(std::string data, std::string* out, std::string entropy = {}, LPCWSTR description = nullptr) {
  DATA_BLOB in = blob_of(data);
  DATA_BLOB extra = blob_of(entropy);
  DATA_BLOB result{};
  // Empty entropy is passed as a null pointer, not as a blob of length 0.
  if (!CryptProtectData(&in, description, entropy.empty() ? nullptr : &extra, nullptr, nullptr,
                        CRYPTPROTECT_UI_FORBIDDEN, &result)) {
    return false;
  }
  *out = take(result);
  return true;
}

// The opened data, or nothing with GetLastError's value in *error.
std::optional<std::string> unprotect(std::string blob, std::string entropy = {}, std::u16string* description = nullptr,
                                     DWORD* error = nullptr) {
  DATA_BLOB in = blob_of(blob);
  DATA_BLOB extra = blob_of(entropy);
  DATA_BLOB result{};
  LPWSTR text = nullptr;
  if (!CryptUnprotectData(&in, description ? &text : nullptr, entropy.empty() ? nullptr : &extra, nullptr,
                          nullptr, 0, &result)) {
    if (error) *error = GetLastError();
    return std::nullopt;
  }
  // The description is an allocation of its own, apart from the data, so it is freed here and the
  // data in take.
  if (description) {
    *description = text;
    LocalFree(text);
  }
  return take(result);
}

class DataProtection : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("ORX_DATA_PROTECTION_KEY", key_path().c_str(), 1); }
  void TearDown() override { ::unsetenv("ORX_DATA_PROTECTION_KEY"); }
  std::string key_path() const { return folder_ / "key"; }

  orx::test::temp_folder folder_;
};

TEST_F(DataProtection, RoundTripsWithEntropyAndDescription) {
  // The third value needs its explicit length of 5, since a plain literal would end at the zero
  // after "pa". The last, at 70000 bytes, is longer than a 16-bit length can count (65535).
  const std::string secrets[] = {"", "p", std::string("pa\0ss", 5), std::string(70000, '\xA5')};
  for (const auto& secret : secrets) {
    std::string blob;
    ASSERT_TRUE(protect(secret, &blob, "entropy", u"Proxy Ü")) << GetLastError();
    // Long enough that ciphertext cannot hold it by chance.
    if (secret.size() >= 5) {
      EXPECT_EQ(blob.find(secret), std::string::npos);
    }
    std::u16string description;
    EXPECT_EQ(unprotect(blob, "entropy", &description), secret);
    EXPECT_EQ(description, u"Proxy Ü");
    // Two protections of one value differ (a fresh nonce each time).
    std::string again;
    ASSERT_TRUE(protect(secret, &again, "entropy"));
    EXPECT_NE(again, blob);
    EXPECT_EQ(unprotect(again, "entropy"), secret);
  }
}

TEST_F(DataProtection, AnyChangedByteOrOtherEntropyIsRefused) {
  std::string blob;
  ASSERT_TRUE(protect("hunter2", &blob, "salt", u"d"));
  for (size_t i = 0; i < blob.size(); ++i) {
    std::string changed = blob;
    // Flips the lowest bit, so the byte surely differs while the length stays the same. Running
    // over the whole blob leaves no byte that may change unnoticed.
    changed[i] = static_cast<char>(changed[i] ^ 0x01);
    DWORD error = 0;
    EXPECT_FALSE(unprotect(changed, "salt", nullptr, &error)) << "byte " << i;
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_DATA));
  }
  EXPECT_FALSE(unprotect(blob, "salT"));
  EXPECT_FALSE(unprotect(blob, ""));
  EXPECT_FALSE(unprotect(blob.substr(0, blob.size() - 1), "salt"));
  EXPECT_FALSE(unprotect(blob + "x", "salt"));
  EXPECT_FALSE(unprotect("", "salt"));
  // The untouched blob still opens, so the refusals above come from the changes and not from a
  // lost key.
  EXPECT_EQ(unprotect(blob, "salt"), "hunter2");
}

TEST_F(DataProtection, TheKeyFileIsMadePrivateOnFirstUse) {
  std::string blob;
  ASSERT_TRUE(protect("x", &blob));
  struct stat info {};
  ASSERT_EQ(::stat(key_path().c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, 32);
  EXPECT_EQ(info.st_uid, ::geteuid());
}

TEST_F(DataProtection, WithoutAnOverrideTheKeyLivesInTheConfigFolder) {
  ::unsetenv("ORX_DATA_PROTECTION_KEY");
  const std::string config = folder_ / "config";
  const char* old = std::getenv("XDG_CONFIG_HOME");
  // Copied because the setenv below may invalidate the pointer getenv returned.
  const std::string saved = old ? old : "";
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  std::string blob;
  // The result is kept and asserted after the variable is restored, because a failed ASSERT
  // returns at once and would leave later tests with this folder.
  const bool made = protect("x", &blob);
  if (old) {
    ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
  ASSERT_TRUE(made);
  struct stat folder {}, key {};
  ASSERT_EQ(::stat((config + "/orx").c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((config + "/orx/data-protection.key").c_str(), &key), 0);
  EXPECT_EQ(key.st_mode & 0777, 0600u);
}

TEST_F(DataProtection, ALostKeyLeavesOldValuesUnreadableAndNewOnesWorking) {
  std::string old_blob;
  ASSERT_TRUE(protect("old", &old_blob));
  ASSERT_EQ(::unlink(key_path().c_str()), 0);
  EXPECT_FALSE(unprotect(old_blob));
  struct stat info {};
  EXPECT_NE(::stat(key_path().c_str(), &info), 0) << "opening made a key";
  std::string new_blob;
  ASSERT_TRUE(protect("new", &new_blob));
  EXPECT_EQ(unprotect(new_blob), "new");
  // A key exists again by now, but a different one, so this refusal is another case than the one
  // above, where there was no key.
  EXPECT_FALSE(unprotect(old_blob));
}

TEST_F(DataProtection, AKeyOthersCanReachIsNotUsed) {
  std::string blob;
  ASSERT_TRUE(protect("v", &blob));
  const std::string key = orx::test::read_binary_file(key_path());

  ASSERT_EQ(::chmod(key_path().c_str(), 0640), 0);
  DWORD error = 0;
  EXPECT_FALSE(unprotect(blob, "", nullptr, &error));
  std::string refused;
  EXPECT_FALSE(protect("w", &refused)) << "a readable key was used";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ASSERT_EQ(::chmod(key_path().c_str(), 0600), 0);
  // The same blob opens once the mode is 0600 again, so the refused protect call did not replace
  // the key.
  EXPECT_EQ(unprotect(blob), "v");

  // A link in the key's place is not followed, even to the right bytes.
  const std::string elsewhere = folder_ / "elsewhere";
  orx::test::write_binary_file(elsewhere, key);
  ASSERT_EQ(::chmod(elsewhere.c_str(), 0600), 0);
  ASSERT_EQ(::unlink(key_path().c_str()), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), key_path().c_str()), 0);
  EXPECT_FALSE(unprotect(blob));
  EXPECT_FALSE(protect("w", &refused));

  // A file of the wrong size is no key.
  ASSERT_EQ(::unlink(key_path().c_str()), 0);
  orx::test::write_binary_file(key_path(), key.substr(0, 31));
  ASSERT_EQ(::chmod(key_path().c_str(), 0600), 0);
  EXPECT_FALSE(unprotect(blob));

  if (::geteuid() == 0) {
    // Another user's file, with the right bytes and mode.
    orx::test::write_binary_file(key_path(), key);
    ASSERT_EQ(::chmod(key_path().c_str(), 0600), 0);
    ASSERT_EQ(::chown(key_path().c_str(), 65534, 65534), 0);
    EXPECT_FALSE(unprotect(blob));
  }
}

TEST_F(DataProtection, ThreadsMakingTheFirstKeyAtOnceAgreeOnIt) {
  // Sized before the threads start, so each writes its own element and no growth moves the strings
  // under them.
  std::vector<std::string> blobs(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < blobs.size(); ++i) {
    threads.emplace_back([&, i] { EXPECT_TRUE(protect("same", &blobs[i])); });
  }
  for (auto& thread : threads) thread.join();
  // Had two threads kept different keys, the blobs made under the key that lost would fail to open
  // here.
  for (const auto& blob : blobs) EXPECT_EQ(unprotect(blob), "same");
}

TEST_F(DataProtection, MissingArgumentsAreRefused) {
  DATA_BLOB out{};
  EXPECT_FALSE(CryptProtectData(nullptr, nullptr, nullptr, nullptr, nullptr, 0, &out));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Claims 4 bytes at a null pointer, which has to be refused before it is read.
  DATA_BLOB dangling{4, nullptr};
  EXPECT_FALSE(CryptProtectData(&dangling, nullptr, nullptr, nullptr, nullptr, 0, &out));
  EXPECT_FALSE(CryptUnprotectData(&dangling, nullptr, nullptr, nullptr, nullptr, 0, &out));
  std::string data = "x";
  DATA_BLOB in = blob_of(data);
  EXPECT_FALSE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace

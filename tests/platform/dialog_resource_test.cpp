/*
 * Checks the layer's Win32 resource calls against a table held in the process. Bytes enter the
 * table through ORX_RESOURCE or register_resource, and the tests then go from FindResource to
 * SizeofResource, LoadResource and LockResource. Nothing here removes an entry, so tests that
 * register data use type and name pairs that no other test here relies on. The last tests put
 * dialog templates in the same table and let load_dialog_template find and parse them.
 */
#include <windows.h>

#include "platform/kernel/resource_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

const unsigned char test_rcdata[] = {0xDE, 0xAD, 0xBE, 0xEF, 0x01};
// Registers the array at namespace scope under type RT_RCDATA (10) and name 4711, so the tests can
// look it up without a registration step of their own.
ORX_RESOURCE(RT_RCDATA, 4711, test_rcdata);

using orx::platform::register_resource;
using orx::platform::resource_key;

class ResourceTest : public ::testing::Test {
 protected:
  // Clears any error code left by an earlier test, so that it can't be taken for the result of
  // this one.
  void SetUp() override { SetLastError(0); }
};

TEST_F(ResourceTest, RegisteredBytesAreFoundLoadedAndSized) {
  HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCEA(4711), RT_RCDATA);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(SizeofResource(nullptr, found), sizeof(test_rcdata));
  HGLOBAL loaded = LoadResource(nullptr, found);
  ASSERT_NE(loaded, nullptr);
  const void* bytes = LockResource(loaded);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::memcmp(bytes, test_rcdata, sizeof(test_rcdata)), 0);
}

TEST_F(ResourceTest, TheExecutableModuleAndNullAreTheSame) {
  HMODULE exe = orx_executable_module();
  ASSERT_NE(exe, nullptr);
  EXPECT_EQ(orx_executable_module(), exe);
  HRSRC by_handle = FindResourceA(exe, MAKEINTRESOURCEA(4711), RT_RCDATA);
  EXPECT_EQ(by_handle, FindResourceA(nullptr, MAKEINTRESOURCEA(4711), RT_RCDATA));
  EXPECT_EQ(SizeofResource(exe, by_handle), sizeof(test_rcdata));
}

TEST_F(ResourceTest, NamesMatchWithoutCaseAndHashNumbersAreIds) {
  const unsigned char bytes[] = {1, 2, 3};
  // The order of the keys is type and then name, while FindResource takes the name before the
  // type. That is why "DEFAULT" comes first in the lookups below.
  register_resource(nullptr, resource_key(u"SKIN"), resource_key(u"Default"), bytes);
  EXPECT_NE(FindResourceA(nullptr, "DEFAULT", "skin"), nullptr);
  EXPECT_NE(FindResourceW(nullptr, u"default", u"Skin"), nullptr);
  // A string of "#" and decimal digits stands for a number, so this finds the array registered at
  // namespace scope under 10 and 4711. The trailing "x" in the next lookup spoils the number, and
  // nothing is found.
  EXPECT_NE(FindResourceA(nullptr, "#4711", "#10"), nullptr);
  EXPECT_EQ(FindResourceA(nullptr, "#4711x", "#10"), nullptr);
}

TEST_F(ResourceTest, AMissingTypeOrNameOrModuleSaysWhichWasMissing) {
  struct row {
    HMODULE module;
    LPCSTR name;
    LPCSTR type;
    DWORD error;
  };
  const unsigned char bytes[] = {0};
  // With type 10 and name 1 present in the null module, the kernel32 row can fail only because of
  // its module, and the "NO-SUCH-TYPE" row only because of its type.
  register_resource(nullptr, resource_key(WORD{10}), resource_key(WORD{1}), bytes);
  // A module handle that owns no resources.
  HMODULE kernel32 = LoadLibraryA("kernel32");
  const row rows[] = {
      {nullptr, MAKEINTRESOURCEA(9999), RT_RCDATA, ERROR_RESOURCE_NAME_NOT_FOUND},
      {nullptr, MAKEINTRESOURCEA(1), "NO-SUCH-TYPE", ERROR_RESOURCE_TYPE_NOT_FOUND},
      {kernel32, MAKEINTRESOURCEA(1), RT_RCDATA, ERROR_RESOURCE_DATA_NOT_FOUND},
      {nullptr, nullptr, RT_RCDATA, ERROR_INVALID_PARAMETER},
      {nullptr, "", RT_RCDATA, ERROR_INVALID_PARAMETER},
  };
  for (const row& r : rows) {
    // The code is cleared for each row, so the check below can't pass on what the row before it
    // left behind.
    SetLastError(0);
    EXPECT_EQ(FindResourceA(r.module, r.name, r.type), nullptr);
    EXPECT_EQ(GetLastError(), r.error);
  }
  FreeLibrary(kernel32);
}

TEST_F(ResourceTest, ALaterRegistrationWinsAndEarlierHandlesStayValid) {
  const unsigned char first[] = {1};
  // The two arrays differ in length as well as content, so SizeofResource alone tells which
  // registration a handle refers to: 1 for the old, 2 for the new.
  const unsigned char second[] = {2, 2};
  register_resource(nullptr, resource_key(u"REPLACED"), resource_key(WORD{1}), first);
  HRSRC old_handle = FindResourceA(nullptr, MAKEINTRESOURCEA(1), "REPLACED");
  register_resource(nullptr, resource_key(u"REPLACED"), resource_key(WORD{1}), second);
  HRSRC new_handle = FindResourceA(nullptr, MAKEINTRESOURCEA(1), "REPLACED");
  ASSERT_NE(old_handle, nullptr);
  ASSERT_NE(new_handle, nullptr);
  EXPECT_EQ(SizeofResource(nullptr, new_handle), 2u);
  EXPECT_EQ(SizeofResource(nullptr, old_handle), 1u);
  EXPECT_EQ(*static_cast<BYTE*>(LockResource(LoadResource(nullptr, old_handle))), 1);
}

TEST_F(ResourceTest, HandlesThatAreNoResourcesAreRefused) {
  // An event is a live handle of the wrong kind, which tests the kind check and not merely the
  // refusal of a null or closed handle.
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  HRSRC not_a_resource = reinterpret_cast<HRSRC>(event);
  EXPECT_EQ(SizeofResource(nullptr, not_a_resource), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(LoadResource(nullptr, not_a_resource), nullptr);
  EXPECT_EQ(LoadResource(nullptr, nullptr), nullptr);
  CloseHandle(event);
}

}  // namespace

#include "platform/user/dialog_resource.h"

#include <fstream>
#include <iterator>
#include <vector>

namespace {

// Gives an empty vector when the file can't be opened, so callers have to check for that before
// they use the bytes.
std::vector<BYTE> dialog_fixture(const char* name) {
  std::ifstream in(std::string(ORX_SOURCE_DIR) + "/tests/fixtures/dialogs/" + name, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

TEST(DialogResourceTest, ATemplateIsLoadedFromTheTableByModuleAndId) {
  auto bytes = dialog_fixture("extended.dlg");
  ASSERT_FALSE(bytes.empty());
  // Type 5 is RT_DIALOG, the type under which load_dialog_template has to look for the name 143.
  register_resource(nullptr, resource_key(WORD{5}), resource_key(WORD{143}), bytes);
  auto dialog = orx::platform::load_dialog_template(orx_executable_module(), MAKEINTRESOURCEA(143));
  ASSERT_TRUE(dialog);
  EXPECT_TRUE(dialog->extended);
  EXPECT_EQ(dialog->items.size(), 3u);
  auto same = orx::platform::load_dialog_template(nullptr, MAKEINTRESOURCEW(143));
  ASSERT_TRUE(same);
  EXPECT_EQ(same->title, dialog->title);
}

TEST(DialogResourceTest, MissingAndBrokenTemplatesSayWhy) {
  SetLastError(0);
  EXPECT_FALSE(orx::platform::load_dialog_template(nullptr, MAKEINTRESOURCEA(9998)));
  EXPECT_NE(GetLastError(), 0u);
  // This entry is found but is too short to hold a dialog header, so the failure comes from
  // parsing and has its own code, ERROR_INVALID_DATA, unlike the missing name above.
  const unsigned char broken[] = {1, 0, 0xFF, 0xFF, 0};
  register_resource(nullptr, resource_key(WORD{5}), resource_key(WORD{9997}), broken);
  EXPECT_FALSE(orx::platform::load_dialog_template(nullptr, MAKEINTRESOURCEA(9997)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
}

}  // namespace

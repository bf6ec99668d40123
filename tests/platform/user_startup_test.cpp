// What a program relies on before its first window: the standard control
// classes exist without an explicit init, and GetModuleHandle(NULL) is the
// module its resources are registered under.
#include <windows.h>

#include "platform/kernel/resource_table.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

// Runs in a fresh process (below), where nothing has registered a class yet.
TEST(user_startup, DISABLED_standard_classes_without_init_child) {
  // The names are asked for in odd case on purpose, while GetClassName must give back the spelling
  // the class was registered with.
  struct case_ {
    const char16_t* name;
    const char16_t* registered_as;
  } cases[] = {{u"bUtToN", u"Button"}, {u"EDIT", u"Edit"}, {u"static", u"Static"}};
  for (const auto& c : cases) {
    HWND w = CreateWindowExW(0, c.name, u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                             nullptr, nullptr);
    ASSERT_NE(w, nullptr) << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
    char16_t name[32] = {};
    GetClassNameW(w, name, 32);
    EXPECT_EQ(std::u16string(name), std::u16string(c.registered_as));
    DestroyWindow(w);
  }
  // The dialog class is there before the first dialog.
  WNDCLASSW dialog_class{};
  EXPECT_TRUE(GetClassInfoW(nullptr, u"#32770", &dialog_class));
  EXPECT_NE(dialog_class.lpfnWndProc, nullptr);
  // One letter more than a standard class: lookup ignores case but must match the whole name.
  EXPECT_EQ(CreateWindowExA(0, "Buttons", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
}

TEST(user_startup, standard_classes_need_no_init) {
  // A process of its own is needed because other tests in this one may already have registered
  // classes, which would hide a missing registration.
  orx::test::child_process child("user_startup.DISABLED_standard_classes_without_init_child", {{"ORX_HEADLESS", "1"}});
  ASSERT_TRUE(child.started());
  EXPECT_TRUE(child.succeeded());
}

TEST(user_startup, module_handle_of_no_name_is_the_executables) {
  HMODULE self = GetModuleHandleA(nullptr);
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self, orx_executable_module());
  EXPECT_EQ(GetModuleHandleW(nullptr), self);

  // Resources registered for the executable are found through it.
  static const BYTE bytes[] = {1, 2, 3};
  // Registered under a null module but looked up through self, so the lookup succeeds only if both
  // mean the same module. The name is also given in lower case, which must still match.
  orx::platform::register_resource(nullptr, orx::platform::resource_key(WORD{10}),
                                   orx::platform::resource_key(u"STARTUP-TEST"), bytes);
  HRSRC found = FindResourceA(self, "startup-test", MAKEINTRESOURCEA(10));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(SizeofResource(self, found), 3u);
  EXPECT_EQ(static_cast<const BYTE*>(LockResource(LoadResource(self, found)))[2], 3);

  std::array<char, 4096> path{};
  DWORD length = GetModuleFileNameA(self, path.data(), static_cast<DWORD>(path.size()));
  ASSERT_GT(length, 0u);
  // The same query with a null module has to give the same path as the executable's own handle.
  std::array<char, 4096> plain{};
  GetModuleFileNameA(nullptr, plain.data(), static_cast<DWORD>(plain.size()));
  EXPECT_STREQ(path.data(), plain.data());
}

TEST(user_startup, module_handle_of_a_name) {
  HMODULE kernel32 = GetModuleHandleA("KERNEL32.DLL");
  ASSERT_NE(kernel32, nullptr);
  // The name matches without its extension and in another case.
  EXPECT_EQ(GetModuleHandleW(u"kernel32"), kernel32);
  HMODULE loaded = LoadLibraryA("kernel32");
  EXPECT_EQ(loaded, kernel32);
  // Balances the LoadLibrary above; GetModuleHandle takes no reference, so its handles are not
  // freed.
  FreeLibrary(loaded);
  EXPECT_NE(GetProcAddress(kernel32, "LoadLibraryA"), nullptr);
  struct case_ {
    const char16_t* name;
  } missing[] = {{u"no-such-module"}, {u"kernel32\u00e9"}, {u""}};
  for (const auto& c : missing) {
    // Cleared on each round, so that the error checked below can only come from this call and not
    // from the name before.
    SetLastError(0);
    EXPECT_EQ(GetModuleHandleW(c.name), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  }
}

}  // namespace

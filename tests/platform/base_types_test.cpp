#include <gtest/gtest.h>

#include <windows.h>

#include <type_traits>

// The program packs these types into packets and file formats whose sizes
// come from a 32-bit platform; a wrong width here corrupts every such format.
TEST(BaseTypes, WidthsMatchTheFormats) {
  static_assert(sizeof(DWORD) == 4 && std::is_unsigned_v<DWORD>);
  static_assert(sizeof(LONG) == 4 && std::is_signed_v<LONG>);
  static_assert(sizeof(ULONG) == 4 && sizeof(UINT) == 4 && sizeof(WORD) == 2);
  static_assert(sizeof(WCHAR) == 2);
  static_assert(sizeof(HANDLE) == sizeof(void*) && sizeof(WPARAM) == sizeof(void*));
  static_assert(sizeof(RECT) == 16 && sizeof(POINT) == 8);
  EXPECT_EQ(LOWORD(0x12345678u), 0x5678);
  EXPECT_EQ(HIWORD(0x12345678u), 0x1234);
  EXPECT_EQ(static_cast<DWORD>(MAKELONG(0x5678, 0x1234)), 0x12345678u);
}

/*
 * Pins down how a fixed global block's handle doubles as its address, unlike a movable block's
 * handle, and how a pointer that is not a block is turned away.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>

namespace {

TEST(GlobalFixedBlocks, AreTheirOwnAddressAndFreedByGlobalFree) {
  HGLOBAL fixed = GlobalAlloc(GPTR, 16);
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(GlobalLock(fixed), fixed);
  EXPECT_EQ(GlobalSize(fixed), 16u);
  const char zeros[16] = {};
  EXPECT_EQ(std::memcmp(fixed, zeros, sizeof zeros), 0);
  // The text is exactly 16 characters, so the copy fills the block and leaves out the terminating
  // zero.
  std::memcpy(fixed, "written directly", 16);
  EXPECT_EQ(GlobalFree(fixed), nullptr);

  // A movable block is still a table handle beside it.
  HGLOBAL movable = GlobalAlloc(GMEM_MOVEABLE, 4);
  ASSERT_NE(movable, nullptr);
  void* bytes = GlobalLock(movable);
  ASSERT_NE(bytes, nullptr);
  EXPECT_NE(bytes, movable);
  GlobalUnlock(movable);
  EXPECT_EQ(GlobalFree(movable), nullptr);
}

TEST(GlobalFixedBlocks, AFreedOrForeignPointerIsRefused) {
  HGLOBAL fixed = GlobalAlloc(GMEM_FIXED, 8);
  ASSERT_EQ(GlobalFree(fixed), nullptr);
  int on_stack = 0;
  EXPECT_EQ(GlobalFree(&on_stack), &on_stack);
  // Read the error before calling GlobalSize, which may set its own.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(GlobalSize(&on_stack), 0u);
}

}  // namespace

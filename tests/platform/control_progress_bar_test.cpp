// The progress bar class through its messages.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

namespace {

TEST(ProgressBarTest, MessagesAnswerWithPreviousValues) {
  INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS};
  ASSERT_TRUE(InitCommonControlsEx(&init));
  INITCOMMONCONTROLSEX wrong{0, ICC_PROGRESS_CLASS};
  EXPECT_FALSE(InitCommonControlsEx(&wrong));
  HWND bar = CreateWindowExW(0, PROGRESS_CLASSW, u"", WS_POPUP | WS_VISIBLE | PBS_SMOOTH, 0, 0, 102, 12, nullptr,
                             nullptr, nullptr, nullptr);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(SendMessageW(bar, PBM_SETRANGE, 0, MAKELONG(0, 50)), MAKELONG(0, 100));
  EXPECT_EQ(SendMessageW(bar, PBM_SETRANGE32, 10, 1000), MAKELONG(0, 50));
  PBRANGE range{};
  EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range)), 10);
  EXPECT_EQ(range.iHigh, 1000);
  EXPECT_EQ(SendMessageW(bar, PBM_SETPOS, 500, 0), 10);
  EXPECT_EQ(SendMessageW(bar, PBM_DELTAPOS, 5, 0), 500);
  EXPECT_EQ(SendMessageW(bar, PBM_SETSTEP, 100, 0), 10);
  EXPECT_EQ(SendMessageW(bar, PBM_STEPIT, 0, 0), 505);
  EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 605);
  UpdateWindow(bar);  // paints without trouble
  EXPECT_TRUE(DestroyWindow(bar));
}

}  // namespace

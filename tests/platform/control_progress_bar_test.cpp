// The progress bar class through its messages and what it paints.
#include <windows.h>
#include <commctrl.h>
#include "tests/platform/support/window_pixel.h"

#include <gtest/gtest.h>

namespace {

using orx::test::drawn_pixel;

class ProgressBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS};
    ASSERT_TRUE(InitCommonControlsEx(&init));
  }
  HWND make(DWORD style, int cx, int cy) {
    HWND bar = CreateWindowExW(0, PROGRESS_CLASSW, u"", WS_POPUP | WS_VISIBLE | style, 0, 0, cx, cy, nullptr,
                               nullptr, nullptr, nullptr);
    // A fatal ASSERT cannot be used in a function that returns a value, so a failed creation is
    // recorded here and the test goes on.
    EXPECT_NE(bar, nullptr);
    return bar;
  }
};

TEST_F(ProgressBarTest, MessagesAnswerWithPreviousValues) {
  // The structure's size field must be filled in; with 0 the call fails.
  INITCOMMONCONTROLSEX wrong{0, ICC_PROGRESS_CLASS};
  EXPECT_FALSE(InitCommonControlsEx(&wrong));
  HWND bar = make(PBS_SMOOTH, 102, 12);
  // The answer packs the previous limits as low and high words, here the default 0..100.
  EXPECT_EQ(SendMessageW(bar, PBM_SETRANGE, 0, MAKELONG(0, 50)), MAKELONG(0, 100));
  EXPECT_EQ(SendMessageW(bar, PBM_SETRANGE32, 10, 1000), MAKELONG(0, 50));
  PBRANGE range{};
  // A wParam of TRUE asks for the lower limit as the answer; the structure receives both limits.
  EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range)), 10);
  EXPECT_EQ(range.iHigh, 1000);
  // The position started at 0 and was pulled up to 10 when the range became 10..1000.
  EXPECT_EQ(SendMessageW(bar, PBM_SETPOS, 500, 0), 10);
  EXPECT_EQ(SendMessageW(bar, PBM_DELTAPOS, 5, 0), 500);
  EXPECT_EQ(SendMessageW(bar, PBM_SETSTEP, 100, 0), 10);
  // The step answers with the position before it: 500 + 5 = 505, and the step of 100 then makes
  // 605.
  EXPECT_EQ(SendMessageW(bar, PBM_STEPIT, 0, 0), 505);
  EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 605);
  EXPECT_TRUE(DestroyWindow(bar));
}

// The filled part follows the position and is repainted when it changes:
// the bar's far end shows the empty colour, its start the filled one.
TEST_F(ProgressBarTest, PaintsTheFilledPartOfTheRange) {
  // With 102 pixels for 100 units, a position of 40 ends near x = 40. The probes at 35 and 45 stay
  // clear of the edge itself.
  HWND bar = make(PBS_SMOOTH, 102, 12);
  SendMessageW(bar, PBM_SETRANGE32, 0, 100);
  SendMessageW(bar, PBM_SETPOS, 0, 0);
  const COLORREF empty = drawn_pixel(bar, 50, 6);
  SendMessageW(bar, PBM_SETPOS, 40, 0);
  const COLORREF filled = drawn_pixel(bar, 10, 6);
  EXPECT_NE(filled, empty);
  EXPECT_EQ(drawn_pixel(bar, 35, 6), filled);
  EXPECT_EQ(drawn_pixel(bar, 45, 6), empty);
  EXPECT_EQ(drawn_pixel(bar, 95, 6), empty);
  SendMessageW(bar, PBM_SETPOS, 100, 0);
  EXPECT_EQ(drawn_pixel(bar, 95, 6), filled);
  SendMessageW(bar, PBM_SETPOS, 0, 0);
  EXPECT_EQ(drawn_pixel(bar, 10, 6), empty) << "a lower position repaints the bar";
  DestroyWindow(bar);
}

TEST_F(ProgressBarTest, AVerticalBarFillsFromTheBottom) {
  HWND bar = make(PBS_VERTICAL | PBS_SMOOTH, 12, 102);
  SendMessageW(bar, PBM_SETRANGE32, 0, 100);
  const COLORREF empty = drawn_pixel(bar, 6, 50);
  // The lowest 30 or so of 102 rows are filled, so the edge lies near y = 71, between the probes
  // at 75 and 60.
  SendMessageW(bar, PBM_SETPOS, 30, 0);
  const COLORREF filled = drawn_pixel(bar, 6, 95);
  EXPECT_NE(filled, empty);
  EXPECT_EQ(drawn_pixel(bar, 6, 75), filled);
  EXPECT_EQ(drawn_pixel(bar, 6, 60), empty);
  EXPECT_EQ(drawn_pixel(bar, 6, 5), empty);
  DestroyWindow(bar);
}

// Without PBS_SMOOTH the filled part is blocks with gaps between them.
TEST_F(ProgressBarTest, ABlockBarLeavesGapsInsideTheFilledPart) {
  HWND bar = make(0, 102, 12);
  SendMessageW(bar, PBM_SETRANGE32, 0, 100);
  const COLORREF empty = drawn_pixel(bar, 50, 6);
  SendMessageW(bar, PBM_SETPOS, 60, 0);
  int filled = 0, gaps = 0;
  // Samples every column from 2 to 54, which all lie inside the part filled by position 60, and
  // counts those still in the empty colour as gaps.
  for (int x = 2; x < 55; ++x) (drawn_pixel(bar, x, 6) == empty ? gaps : filled)++;
  EXPECT_GT(filled, gaps);
  EXPECT_GT(gaps, 0);
  EXPECT_EQ(drawn_pixel(bar, 95, 6), empty);
  DestroyWindow(bar);
}

}  // namespace

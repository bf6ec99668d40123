// The skinned scroll bar: thumb geometry and drag positions as a table on
// the model, then the window on the test clock (arrow repeat, thumb drag,
// track clicks) and its painting from the textures "18" and "19".
#include <gtest/gtest.h>

#include <vector>

#include "client/gui/skin-scrollbar.h"
#include "client/gui/skin-store.h"
#include "platform/kernel/clock.h"
#include "tests/gui/support/skin_fixtures.h"

namespace {

namespace test_clock = orx::platform::test_clock;

// The mask names range, page and position together, so a test states the whole scroll state in one
// call; nTrackPos stays 0.
SCROLLINFO info(int minimum, int maximum, UINT page, int position) {
  SCROLLINFO i{};
  i.cbSize = sizeof(i);
  i.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  i.nMin = minimum;
  i.nMax = maximum;
  i.nPage = page;
  i.nPos = position;
  return i;
}

// With arrows of 17 the track runs from y 17 to 117. A page of 10 in the range 0 to 99 gives a
// thumb 10 high, which leaves 90 pixels of travel, so position 50 puts its top at 17 + 45 = 62. A
// page of 1 would give a single pixel but is held at 8, and a page of 0 gives a thumb of 17.
TEST(ScrollBarModel, ThumbAndDragTable) {
  // 17 wide, 134 high: a 100-pixel track between the arrows.
  struct row {
    SCROLLINFO info;
    int top, height;
  } rows[] = {
      {info(0, 99, 10, 0), 17, 10},
      {info(0, 99, 1, 0), 17, 8},
      {info(0, 99, 0, 0), 17, 17},
      {info(0, 99, 10, 50), 62, 10},
      {info(0, 99, 10, 500), 107, 10},  // past the range: kept inside the track
      {info(0, 9, 10, 0), 17, 100},     // the page is the range: the thumb fills the track
  };
  // A fresh model for each row keeps one row's range or position from leaking into the next.
  for (const auto& r : rows) {
    scroll_bar_model model;
    model.set_info(r.info);
    model.layout(17, 134, 17);
    EXPECT_EQ(model.thumb_top(), r.top) << r.info.nPos;
    EXPECT_EQ(model.thumb_height(), r.height) << r.info.nPage;
  }
  scroll_bar_model model;
  model.set_info(info(0, 99, 10, 0));
  model.layout(17, 134, 17);
  EXPECT_EQ(model.hit_test(5, 20, 17, 134), scroll_part_thumb);
  EXPECT_EQ(model.hit_test(5, 5, 17, 134), scroll_part_up);
  EXPECT_EQ(model.hit_test(5, 130, 17, 134), scroll_part_down);
  EXPECT_EQ(model.hit_test(5, 80, 17, 134), scroll_part_track);
  EXPECT_EQ(model.hit_test(20, 80, 17, 134), scroll_part_none);
  EXPECT_EQ(model.drag_position(0, 17, 134), 0);
  EXPECT_EQ(model.drag_position(1000, 17, 134), 99);
  // The minimum is added; positions beyond 16 bits survive.
  model.set_info(info(1000, 2000999, 10, 1000));
  // The tiny page gives the minimum thumb of 8, so the travel is 92 pixels. The drag point is the
  // thumb's centre: y = 17 + 4 + 46 lies 46 pixels into the travel, exactly half, hence the
  // minimum plus half the range.
  model.layout(17, 134, 17);
  EXPECT_EQ(model.drag_position(0, 17, 134), 1000);
  EXPECT_EQ(model.drag_position(17 + 4 + 46, 17, 134), 1000 + 2000000 / 2);
  // A bar with no track left.
  model.layout(17, 34, 17);
  // 34 pixels are used up by the two arrows, so there is no travel to divide by and the answer is
  // the minimum, 1000.
  EXPECT_EQ(model.drag_position(20, 17, 34), 1000);
  scroll_bar_model empty;
  empty.set_range(0, -1);  // a range of 0 changes nothing
  empty.layout(17, 134, 17);
  EXPECT_EQ(empty.thumb_height(), 0);
}

struct vscroll {
  int code;
  int position;
  HWND bar;
};
// Shared by the window procedure and the tests. It outlives each fixture, so SetUp empties it, and
// tests empty it again before counting a new gesture.
std::vector<vscroll> received;

LRESULT CALLBACK parent_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // WM_VSCROLL packs the code in the low word and the position in the high word, so a position
  // recorded here has only 16 bits; lparam carries the bar's handle.
  if (message == WM_VSCROLL) received.push_back({LOWORD(wparam), HIWORD(wparam), reinterpret_cast<HWND>(lparam)});
  return DefWindowProcW(window, message, wparam, lparam);
}

void pump() {
  MSG msg;
  // The limit of 1000 messages ends the loop even if handling a message keeps producing new ones.
  for (int i = 0; i < 1000 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i) DispatchMessageW(&msg);
}

class SkinScrollBar : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Static, so the folder lasts beyond this function and the whole suite can use the skin.
    static skin_test::skin_folder folder;
    // Five 17 x 17 frames: down, down pressed, up, up pressed, track.
    std::vector<uint32_t> parts(85 * 17);
    // One colour per frame lets a single pixel tell which frame was painted: x / 17 picks the
    // colour, so columns 34 to 50 are frame 2, green.
    const uint32_t colours[] = {0xFF0000, 0x800000, 0x00FF00, 0x008000, 0x0000FF};
    for (int y = 0; y < 17; ++y)
      for (int x = 0; x < 85; ++x) parts[y * 85 + x] = colours[x / 17];
    folder.write("parts.bmp", skin_test::bmp_file(85, 17, 24, parts));
    std::vector<uint32_t> thumb(34 * 20, 0xFFFF00);
    folder.write("thumb.bmp", skin_test::bmp_file(34, 20, 24, thumb));
    folder.write("skin.txt", "texture 18 parts.bmp 17,17 17,0\ntexture 19 thumb.bmp 17,20 17,0\n");
    load_skin_data(folder.path(), "skin.txt", true);
  }

  void SetUp() override {
    WNDCLASSW wc{};
    wc.lpfnWndProc = parent_proc;
    wc.lpszClassName = u"skin_scrollbar_parent";
    // Runs before every test; after the first one the class already exists and the failed
    // registration is ignored, because the class stays usable.
    RegisterClassW(&wc);
    parent_ = CreateWindowExW(0, wc.lpszClassName, u"", WS_POPUP | WS_VISIBLE, 0, 0, 100, 200, nullptr, nullptr,
                              nullptr, nullptr);
    bar_ = CreateWindowExW(0, u"Static", u"", WS_CHILD | WS_VISIBLE, 0, 0, 17, 134, parent_, nullptr, nullptr, nullptr);
    ASSERT_NE(skin_scrollbar::attach(bar_), nullptr);
    // Attaching twice must give back the object already bound to the window, not a second one.
    EXPECT_EQ(skin_scrollbar::attach(bar_), skin_scrollbar::find(bar_));
    SCROLLINFO i = info(0, 99, 10, 0);
    SendMessageW(bar_, SBM_SETSCROLLINFO, 1, reinterpret_cast<LPARAM>(&i));
    received.clear();
  }
  void TearDown() override {
    // Resumed here and not in the test, so a stopped clock cannot reach the next test even when an
    // assertion ends the body early.
    test_clock::resume();
    DestroyWindow(parent_);
  }

  // x = 8 is the middle of the 17-pixel bar, so y alone selects the part. SendMessageW returns
  // after the bar has handled the event.
  void mouse(UINT message, int y) { SendMessageW(bar_, message, MK_LBUTTON, MAKELPARAM(8, y)); }
  int count(int code) const {
    int n = 0;
    for (const auto& r : received) n += r.code == code ? 1 : 0;
    return n;
  }

  HWND parent_ = nullptr, bar_ = nullptr;
};

TEST_F(SkinScrollBar, AnswersTheScrollBarMessages) {
  SendMessageW(bar_, SBM_SETPOS, 40, 0);
  EXPECT_EQ(SendMessageW(bar_, SBM_GETPOS, 0, 0), 40);
  SendMessageW(bar_, SBM_SETRANGEREDRAW, 5, 500);
  int minimum = 0, maximum = 0;
  SendMessageW(bar_, SBM_GETRANGE, reinterpret_cast<WPARAM>(&minimum), reinterpret_cast<LPARAM>(&maximum));
  EXPECT_EQ(minimum, 5);
  EXPECT_EQ(maximum, 500);
  SCROLLINFO out{};
  // The structure goes in zeroed, and the bar itself fills in cbSize and fMask. The page of 10 set
  // in SetUp must survive the range change above.
  SendMessageW(bar_, SBM_GETSCROLLINFO, 0, reinterpret_cast<LPARAM>(&out));
  EXPECT_EQ(out.cbSize, sizeof(SCROLLINFO));
  EXPECT_EQ(out.fMask, static_cast<UINT>(SIF_RANGE | SIF_PAGE | SIF_POS));
  EXPECT_EQ(out.nPage, 10u);
  RECT r{};
  GetWindowRect(bar_, &r);
  // WM_NCHITTEST takes screen coordinates, hence the offsets from the window rectangle.
  EXPECT_EQ(SendMessageW(bar_, WM_NCHITTEST, 0, MAKELPARAM(r.left + 2, r.top + 2)), HTCLIENT);
  EXPECT_EQ(SendMessageW(bar_, WM_NCHITTEST, 0, MAKELPARAM(r.right + 20, r.top + 2)), HTTRANSPARENT);
}

TEST_F(SkinScrollBar, HeldArrowRepeatsOnTheClock) {
  // Stopped before the press, so the repeat delay is measured only by the advances below.
  test_clock::stop();
  mouse(WM_LBUTTONDOWN, 130);
  pump();
  EXPECT_TRUE(received.empty());
  // 249 ms sends nothing and the 250th sends the first line; after that one follows every 50 ms.
  test_clock::advance(249);
  pump();
  EXPECT_EQ(count(SB_LINEDOWN), 0);
  test_clock::advance(1);
  pump();
  EXPECT_EQ(count(SB_LINEDOWN), 1);
  test_clock::advance(50);
  pump();
  EXPECT_EQ(count(SB_LINEDOWN), 2);
  test_clock::advance(50);
  pump();
  EXPECT_EQ(count(SB_LINEDOWN), 3);
  // The release sends one more line itself, the fourth, and ends the repeat: another 500 ms adds
  // none.
  mouse(WM_LBUTTONUP, 130);
  EXPECT_EQ(count(SB_LINEDOWN), 4);
  test_clock::advance(500);
  pump();
  EXPECT_EQ(count(SB_LINEDOWN), 4);
  EXPECT_EQ(received.back().bar, bar_);
}

TEST_F(SkinScrollBar, ThumbDragAndTrackClicks) {
  // y 20 is on the thumb, which covers 17 to 26 at position 0. The press alone sends nothing; the
  // first message comes with the move.
  mouse(WM_LBUTTONDOWN, 20);
  mouse(WM_MOUSEMOVE, 0);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].code, SB_THUMBTRACK);
  EXPECT_EQ(received[0].position, 0);
  mouse(WM_MOUSEMOVE, 500);
  EXPECT_EQ(received.back().position, 99);
  SCROLLINFO out{};
  SendMessageW(bar_, SBM_GETSCROLLINFO, 0, reinterpret_cast<LPARAM>(&out));
  EXPECT_EQ(out.nTrackPos, 99);
  mouse(WM_LBUTTONUP, 500);
  received.clear();
  // The parent never answered the tracking with a new position, so the thumb is still near the top
  // and y 100 is below it. Had the drag moved the bar to 99, the thumb would be at the track's end
  // and this click would page up.
  mouse(WM_LBUTTONDOWN, 100);
  mouse(WM_LBUTTONUP, 100);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].code, SB_PAGEDOWN);
  // Position 90 puts the thumb at about y 98, so the click at 40 falls above it.
  SendMessageW(bar_, SBM_SETPOS, 90, 0);
  received.clear();
  mouse(WM_LBUTTONDOWN, 40);
  mouse(WM_LBUTTONUP, 40);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].code, SB_PAGEUP);
}

TEST_F(SkinScrollBar, PaintsFromTheSkin) {
  SendMessageW(bar_, SBM_SETPOS, 0, 0);
  HDC dc = GetDC(bar_);
  SCROLLINFO i = info(0, 99, 10, 0);
  // No messages are pumped in this test, so the pixels must be in place once this call returns.
  SendMessageW(bar_, SBM_SETSCROLLINFO, 1, reinterpret_cast<LPARAM>(&i));
  EXPECT_EQ(GetPixel(dc, 8, 5), RGB(0, 255, 0));     // up arrow, frame 2
  EXPECT_EQ(GetPixel(dc, 8, 130), RGB(255, 0, 0));   // down arrow, frame 0
  EXPECT_EQ(GetPixel(dc, 8, 80), RGB(0, 0, 255));    // track, frame 4
  EXPECT_EQ(GetPixel(dc, 8, 22), RGB(255, 255, 0));  // thumb
  ReleaseDC(bar_, dc);
}

}  // namespace

// Scroll bars through the layer: a "ScrollBar" control and the non-client
// bar of a WS_VSCROLL window, driven by clicks and drags through input
// routing; the notifications they send, their positions, the frame
// following a bar that appears or goes.
#include <windows.h>

#include "platform/kernel/clock.h"
#include "platform/user/controls/standard_controls.h"
#include "platform/user/input_routing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

namespace test_clock = orx::platform::test_clock;
using orx::platform::user::input_routing::mouse;

// One scroll message as the receiving window saw it. `from` is the lParam: the control's handle,
// or 0 when the bar belongs to the window itself. The defaulted comparison lets tests compare
// whole logs.
struct scroll_note {
  HWND to;
  UINT message;
  int code;
  int pos;
  LPARAM from;
  bool operator==(const scroll_note&) const = default;
};

// Points to the running test's log, since a window procedure cannot reach the fixture. It is null
// between tests, and log_proc then records nothing.
thread_local std::vector<scroll_note>* notes = nullptr;
// Runs inside the window's WM_VSCROLL handling (apps move the bar there).
thread_local std::function<void(HWND, int code, int pos)> on_scroll;

// The note is stored before on_scroll runs, so the log keeps its order even if the handler causes
// further scroll messages. The position comes from the high word of wParam and is therefore
// limited to 16 bits.
LRESULT CALLBACK log_proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_VSCROLL || m == WM_HSCROLL) {
    if (notes) notes->push_back({w, m, LOWORD(wp), static_cast<int>(HIWORD(wp)), lp});
    if (on_scroll) on_scroll(w, LOWORD(wp), HIWORD(wp));
    return 0;
  }
  return DefWindowProcW(w, m, wp, lp);
}

// The limit of 1000 messages keeps a stream of posted messages from holding a test here for ever.
void pump() {
  MSG msg;
  for (int i = 0; i < 1000 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i) DispatchMessageW(&msg);
}

// Presses at `from`, moves through `path` and releases at the last point.
void drag(POINT from, std::vector<POINT> path) {
  // The moves and the release are handed over before pump() runs, because a press on a bar can
  // start a tracking loop that ends only when the button is let go.
  mouse(from, WM_LBUTTONDOWN, MK_LBUTTON);
  for (POINT p : path) mouse(p, WM_MOUSEMOVE, MK_LBUTTON);
  // With an empty path the release falls on the pressed point, which is how click() is made.
  mouse(path.empty() ? from : path.back(), WM_LBUTTONUP, 0);
  pump();
}

void click(POINT at) { drag(at, {}); }

class scroll_bars : public ::testing::Test {
 protected:
  // The derived fixture inherits this, so it can run once for each of the two suites in a process.
  // A second RegisterClassW then finds the name taken, and the first registration stays in use.
  static void SetUpTestSuite() {
    orx::platform::register_standard_controls();
    WNDCLASSW wc{};
    wc.lpfnWndProc = log_proc;
    wc.lpszClassName = u"orx-test-scroll";
    RegisterClassW(&wc);
  }
  void SetUp() override {
    notes = &log;
    // The parent has no border and stands at 100,100, so a child at 10,10 begins at 110,110 on the
    // screen. The mouse coordinates in the tests rely on this.
    parent = CreateWindowExW(0, u"orx-test-scroll", u"", WS_POPUP | WS_VISIBLE, 100, 100, 300, 300, nullptr, nullptr,
                             nullptr, nullptr);
    ASSERT_NE(parent, nullptr);
  }
  void TearDown() override {
    DestroyWindow(parent);
    pump();
    // Both hooks are emptied because they refer to the finished test's log and local variables.
    notes = nullptr;
    on_scroll = nullptr;
    // Undoes the stop() of the held-arrow test, even when that test ended early.
    test_clock::resume();
  }
  HWND scroll_control(DWORD style, int x, int y, int cx, int cy) {
    return CreateWindowExW(0, u"ScrollBar", u"", WS_CHILD | WS_VISIBLE | style, x, y, cx, cy, parent, nullptr,
                           nullptr, nullptr);
  }
  // Builds a complete setting. Tests that need only some of the fields change fMask afterwards or
  // fill the structure themselves.
  static SCROLLINFO info(int min, int max, UINT page, int pos) {
    return SCROLLINFO{sizeof(SCROLLINFO), SIF_ALL, min, max, page, pos, 0};
  }
  // Reduces the log to its codes, for tests in which only the kind and order of the notifications
  // matter.
  std::vector<int> codes() const {
    std::vector<int> out;
    for (auto& n : log) out.push_back(n.code);
    return out;
  }

  std::vector<scroll_note> log;
  HWND parent = nullptr;
};

TEST_F(scroll_bars, control_answers_its_messages_and_the_scroll_functions) {
  HWND bar = scroll_control(SBS_VERT, 10, 10, 17, 117);
  ASSERT_NE(bar, nullptr);
  int min = -1, max = -1;
  EXPECT_TRUE(GetScrollRange(bar, SB_CTL, &min, &max));
  EXPECT_EQ(min, 0);  // a control starts with nothing to scroll
  EXPECT_EQ(max, 0);
  SCROLLINFO set = info(0, 99, 10, 95);
  // The last position is max - page + 1 = 99 - 10 + 1 = 90, so 95 is cut to 90, and the answer is
  // the position actually reached.
  EXPECT_EQ(SetScrollInfo(bar, SB_CTL, &set, TRUE), 90);
  SCROLLINFO got{sizeof(got), SIF_ALL, 0, 0, 0, 0, 0};
  ASSERT_TRUE(GetScrollInfo(bar, SB_CTL, &got));
  EXPECT_EQ(got.nMax, 99);
  EXPECT_EQ(got.nPage, 10u);
  EXPECT_EQ(got.nPos, 90);
  EXPECT_EQ(SetScrollPos(bar, SB_CTL, 20, TRUE), 90);
  EXPECT_EQ(SendMessageW(bar, SBM_GETPOS, 0, 0), 20);
  // With the page of 10 kept, the range 0..30 ends at position 21, so 20 still fits and does not
  // move.
  EXPECT_EQ(SendMessageW(bar, SBM_SETRANGE, 0, 30), 20);
  EXPECT_EQ(GetScrollPos(bar, SB_CTL), 20);
  // A minimum above the maximum is refused, with an error code of its own.
  EXPECT_FALSE(SetScrollRange(bar, SB_CTL, 5, 1, TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SCROLLBAR_RANGE));
  SCROLLINFO bad = set;
  // The size field tells which layout of the structure is passed, and 3 fits none.
  bad.cbSize = 3;
  EXPECT_EQ(SetScrollInfo(bar, SB_CTL, &bad, TRUE), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(scroll_bars, control_clicks_send_line_and_page_codes_to_the_parent) {
  // The arrows take 17 pixels each and leave an 83 pixel track. A page of 10 out of 100 units
  // gives a thumb of 83 * 10 / 100 = 8 pixels.
  HWND bar = scroll_control(SBS_VERT, 10, 10, 17, 117);  // screen 110..227, thumb 8 px
  SCROLLINFO set = info(0, 99, 10, 0);
  SetScrollInfo(bar, SB_CTL, &set, TRUE);
  const std::pair<int, int> cases[] = {
      {115, SB_LINEDOWN},  // arrow at the bottom
      {200, SB_PAGEDOWN},  // track below the thumb
      {112, SB_LINEUP},    // arrow at the top
  };
  // The row marked 115 is clicked at y = 222, 5 pixels above the lower end of the bar; the other
  // two are clicked as written. The parent does not move the bar, so the thumb is at the top for
  // every case.
  for (auto [y, code] : cases) {
    log.clear();
    click(POINT{118, y == 115 ? 110 + 117 - 5 : y});
    std::vector<scroll_note> want{{parent, WM_VSCROLL, code, 0, reinterpret_cast<LPARAM>(bar)},
                                  {parent, WM_VSCROLL, SB_ENDSCROLL, 0, reinterpret_cast<LPARAM>(bar)}};
    EXPECT_EQ(log, want) << "click at y " << y;
  }
  // Tracking takes the mouse capture and has to give it back once the button is up.
  EXPECT_EQ(GetCapture(), nullptr);
  // Above the thumb once it has moved down.
  SetScrollPos(bar, SB_CTL, 80, TRUE);
  log.clear();
  // This is 30 pixels down the bar, past the arrow's 17 but above the thumb, which starts at 17 +
  // 75 * 80 / 90, about 83.
  click(POINT{118, 140});
  EXPECT_EQ(codes(), (std::vector<int>{SB_PAGEUP, SB_ENDSCROLL}));
}

TEST_F(scroll_bars, horizontal_control_sends_wm_hscroll) {
  HWND bar = scroll_control(SBS_HORZ, 10, 10, 117, 17);
  SCROLLINFO set = info(0, 99, 10, 0);
  SetScrollInfo(bar, SB_CTL, &set, TRUE);
  click(POINT{110 + 117 - 5, 118});
  ASSERT_EQ(log.size(), 2u);
  // The codes of both directions share their values (SB_LINERIGHT equals SB_LINEDOWN), so the
  // message is what tells them apart.
  EXPECT_EQ(log[0].message, static_cast<UINT>(WM_HSCROLL));
  EXPECT_EQ(log[0].code, SB_LINERIGHT);
}

TEST_F(scroll_bars, thumb_drag_tracks_then_sets_the_position) {
  HWND bar = scroll_control(SBS_VERT, 10, 10, 17, 117);
  SCROLLINFO set = info(0, 99, 10, 0);
  SetScrollInfo(bar, SB_CTL, &set, TRUE);
  std::vector<int> tracked;
  on_scroll = [&](HWND, int code, int) {
    // Reads the track position while the notification is being handled, as an application does
    // that needs more than the 16 bits the message carries.
    SCROLLINFO now{sizeof(now), SIF_TRACKPOS, 0, 0, 0, 0, 0};
    GetScrollInfo(bar, SB_CTL, &now);
    if (code == SB_THUMBTRACK) tracked.push_back(now.nTrackPos);
  };
  // The thumb's middle is 21 px down the bar; 30 px lower is position 36;
  // far below the bar (over the parent) is the end.
  drag(POINT{118, 131}, {POINT{118, 161}, POINT{118, 161}, POINT{118, 260}, POINT{118, 161}});
  // Four moves give three SB_THUMBTRACK notes, because the second move stays on the same point and
  // changes nothing.
  std::vector<int> want_codes{SB_THUMBTRACK, SB_THUMBTRACK, SB_THUMBTRACK, SB_THUMBPOSITION, SB_ENDSCROLL};
  EXPECT_EQ(codes(), want_codes);
  ASSERT_EQ(log.size(), want_codes.size());
  // The thumb has 83 - 8 = 75 pixels of room for positions 0..90, so 30 pixels are 30 * 90 / 75 =
  // 36.
  EXPECT_EQ(log[0].pos, 36);
  EXPECT_EQ(log[1].pos, 90);
  EXPECT_EQ(log[3].pos, 36);
  EXPECT_EQ(tracked, (std::vector<int>{36, 90, 36}));
  // The control never moves itself: the position is the owner's to set.
  EXPECT_EQ(GetScrollPos(bar, SB_CTL), 0);
}

TEST_F(scroll_bars, held_arrow_repeats_on_the_timer_until_released) {
  HWND bar = scroll_control(SBS_VERT, 10, 10, 17, 117);
  SCROLLINFO set = info(0, 99, 10, 0);
  SetScrollInfo(bar, SB_CTL, &set, TRUE);
  // With the clock stopped, only the advance() calls below make the repeat timer due, so the
  // number of repeats does not depend on the machine's speed.
  test_clock::stop();
  int lines = 0;
  on_scroll = [&](HWND, int code, int) {
    // The closing SB_ENDSCROLL comes through here as well and must not count as a line.
    if (code != SB_LINEDOWN) return;
    // Time passes while the button is held; the third line lets go.
    if (++lines == 3) mouse(POINT{118, 222}, WM_LBUTTONUP, 0);
    else test_clock::advance(500);
  };
  // Should the repeat never come, the button is let go after a while, so
  // the tracking loop ends either way.
  std::mutex m;
  std::condition_variable done;
  bool finished = false;
  // The five seconds are real time, not the stopped test clock. The predicate makes the wait end
  // at once if `finished` was set before the thread began waiting.
  std::thread safety([&] {
    std::unique_lock lock(m);
    if (!done.wait_for(lock, std::chrono::seconds(5), [&] { return finished; })) mouse(POINT{118, 222}, WM_LBUTTONUP, 0);
  });
  mouse(POINT{118, 222}, WM_LBUTTONDOWN, MK_LBUTTON);
  pump();
  {
    std::lock_guard lock(m);
    finished = true;
  }
  done.notify_one();
  // The thread refers to this function's locals, so it has to end before they do.
  safety.join();
  EXPECT_EQ(codes(), (std::vector<int>{SB_LINEDOWN, SB_LINEDOWN, SB_LINEDOWN, SB_ENDSCROLL}));
}

TEST_F(scroll_bars, control_draws_its_thumb_until_disabled) {
  HWND bar = scroll_control(SBS_VERT, 10, 10, 17, 117);
  SCROLLINFO set = info(0, 99, 50, 0);  // thumb 17..58
  SetScrollInfo(bar, SB_CTL, &set, TRUE);
  // Has the control paint now, so that the pixels read below show the new thumb.
  UpdateWindow(bar);
  HDC dc = GetDC(bar);
  COLORREF thumb = GetPixel(dc, 8, 30), track = GetPixel(dc, 8, 80);
  EXPECT_NE(thumb, track);
  EnableWindow(bar, FALSE);
  UpdateWindow(bar);
  // Row 30 was inside the thumb and now has the track's colour: a disabled bar shows no thumb.
  EXPECT_EQ(GetPixel(dc, 8, 30), track);
  // Offset 80 lies in the track below the thumb and would page down if the bar were enabled.
  click(POINT{118, 110 + 80});
  EXPECT_TRUE(log.empty());
  ReleaseDC(bar, dc);
}

TEST_F(scroll_bars, keys_on_a_focused_control) {
  HWND bar = scroll_control(SBS_VERT | WS_TABSTOP, 10, 10, 17, 117);
  SetFocus(bar);
  const std::pair<WPARAM, int> cases[] = {{VK_DOWN, SB_LINEDOWN}, {VK_UP, SB_LINEUP},  {VK_NEXT, SB_PAGEDOWN},
                                          {VK_PRIOR, SB_PAGEUP},  {VK_HOME, SB_TOP},   {VK_END, SB_BOTTOM}};
  for (auto [key, code] : cases) {
    log.clear();
    // Keys send the same codes as the mouse, and each press and release together give exactly one
    // SB_ENDSCROLL.
    SendMessageW(bar, WM_KEYDOWN, key, 0);
    SendMessageW(bar, WM_KEYUP, key, 0);
    EXPECT_EQ(codes(), (std::vector<int>{code, SB_ENDSCROLL})) << "key " << key;
  }
  // This answer keeps a dialog from using the arrow keys to move the focus.
  EXPECT_EQ(SendMessageW(bar, WM_GETDLGCODE, 0, 0), DLGC_WANTARROWS);
}

// Adds a second top-level window with a vertical bar of its own, placed at 500,100 and 200 by 150
// in size. It shares log_proc, so its notes land in the same log as the parent's.
class window_scroll_bar : public scroll_bars {
 protected:
  void SetUp() override {
    scroll_bars::SetUp();
    window = CreateWindowExW(0, u"orx-test-scroll", u"", WS_POPUP | WS_VISIBLE | WS_VSCROLL, 500, 100, 200, 150,
                             nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
  }
  void TearDown() override {
    // The window goes first, while the log is still attached; the base class then pumps and
    // detaches it.
    DestroyWindow(window);
    scroll_bars::TearDown();
  }
  int client_width() const {
    RECT r;
    GetClientRect(window, &r);
    return r.right;
  }
  HWND window = nullptr;
};

TEST_F(window_scroll_bar, bar_takes_its_strip_from_the_client_area_and_answers_hit_tests) {
  EXPECT_EQ(client_width(), 200 - GetSystemMetrics(SM_CXVSCROLL));
  // The hit test takes screen coordinates: x = 690 lies in the strip at the right edge, x = 600
  // well inside the client area.
  EXPECT_EQ(SendMessageW(window, WM_NCHITTEST, 0, MAKELPARAM(500 + 190, 150)), HTVSCROLL);
  EXPECT_EQ(SendMessageW(window, WM_NCHITTEST, 0, MAKELPARAM(500 + 100, 150)), HTCLIENT);
  int min = -1, max = -1;
  EXPECT_TRUE(GetScrollRange(window, SB_VERT, &min, &max));
  EXPECT_EQ(max, 100);  // a window's bar starts at 0..100
  HWND plain = CreateWindowExW(0, u"orx-test-scroll", u"", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
  SCROLLINFO got{sizeof(got), SIF_ALL, 0, 0, 0, 0, 0};
  // A window created without scroll styles has no bar to ask about, which is an error and not an
  // empty range.
  EXPECT_FALSE(GetScrollInfo(plain, SB_VERT, &got));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_SCROLLBARS));
  DestroyWindow(plain);
}

TEST_F(window_scroll_bar, bar_comes_and_goes_with_the_range_and_the_frame_follows) {
  // A page of 100 shows all of 0..99, so the bar is removed along with its style bit and the
  // client area gets the full 200 pixels back.
  SCROLLINFO fits = info(0, 99, 100, 0);
  SetScrollInfo(window, SB_VERT, &fits, TRUE);
  EXPECT_FALSE(GetWindowLongW(window, GWL_STYLE) & WS_VSCROLL);
  EXPECT_EQ(client_width(), 200);
  SCROLLINFO longer = info(0, 299, 100, 0);
  SetScrollInfo(window, SB_VERT, &longer, TRUE);
  EXPECT_TRUE(GetWindowLongW(window, GWL_STYLE) & WS_VSCROLL);
  EXPECT_EQ(client_width(), 200 - GetSystemMetrics(SM_CXVSCROLL));
  // Asked to, a bar with nothing to scroll stays, disabled.
  SCROLLINFO kept = fits;
  kept.fMask |= SIF_DISABLENOSCROLL;
  SetScrollInfo(window, SB_VERT, &kept, TRUE);
  EXPECT_TRUE(GetWindowLongW(window, GWL_STYLE) & WS_VSCROLL);
  // This point is on the bottom arrow, 5 pixels above the window's lower edge. The bar is disabled
  // there, so no note may arrive.
  click(POINT{690, 245});
  EXPECT_TRUE(log.empty());
  // A horizontal bar appears where none was.
  SetScrollRange(window, SB_HORZ, 0, 500, TRUE);
  EXPECT_TRUE(GetWindowLongW(window, GWL_STYLE) & WS_HSCROLL);
  RECT r;
  GetClientRect(window, &r);
  EXPECT_EQ(r.bottom, 150 - GetSystemMetrics(SM_CYHSCROLL));
  ShowScrollBar(window, SB_BOTH, FALSE);
  EXPECT_EQ(client_width(), 200);
}

TEST_F(window_scroll_bar, clicks_and_drags_on_the_bar_scroll_the_window_itself) {
  SCROLLINFO set = info(0, 99, 10, 0);
  SetScrollInfo(window, SB_VERT, &set, TRUE);
  std::vector<int> tracked;
  // The window moves its own bar, as applications do.
  on_scroll = [&](HWND w, int code, int pos) {
    // The hook is shared by all windows of the test class, so other windows are ignored.
    if (w != window) return;
    int now = GetScrollPos(window, SB_VERT);
    if (code == SB_LINEDOWN) SetScrollPos(window, SB_VERT, now + 1, TRUE);
    if (code == SB_PAGEDOWN) SetScrollPos(window, SB_VERT, now + 10, TRUE);
    if (code == SB_THUMBTRACK) {
      // Set whole, track position included: the drag keeps its own.
      SCROLLINFO all = info(0, 99, 10, pos);
      // The structure passed in holds a track position of 0. Reading 90 back shows that the drag's
      // own value was not overwritten.
      SetScrollInfo(window, SB_VERT, &all, TRUE);
      SCROLLINFO track{sizeof(track), SIF_TRACKPOS, 0, 0, 0, 0, 0};
      GetScrollInfo(window, SB_VERT, &track);
      tracked.push_back(track.nTrackPos);
    }
  };
  int x = 500 + 200 - 8;
  click(POINT{x, 100 + 150 - 5});  // bottom arrow
  // A window's own bar sends 0 as the lParam, where a control sends its handle.
  EXPECT_EQ(log, (std::vector<scroll_note>{{window, WM_VSCROLL, SB_LINEDOWN, 0, 0}, {window, WM_VSCROLL, SB_ENDSCROLL, 0, 0}}));
  EXPECT_EQ(GetScrollPos(window, SB_VERT), 1);
  log.clear();
  // Offset 100 is below the thumb, which is still near the top at position 1. One page of 10 then
  // leads to 11.
  click(POINT{x, 200});  // track below the thumb
  EXPECT_EQ(codes(), (std::vector<int>{SB_PAGEDOWN, SB_ENDSCROLL}));
  EXPECT_EQ(GetScrollPos(window, SB_VERT), 11);
  // Thumb: 150 px bar, 17 px arrows, 116 px track, 11 px thumb at position 11.
  SetScrollPos(window, SB_VERT, 0, TRUE);
  log.clear();
  // Grabs the thumb 5 pixels below its top and moves it by 116 - 11 = 105 pixels, all the room it
  // has, so the drag ends at the last position, 90.
  drag(POINT{x, 100 + 17 + 5}, {POINT{x, 100 + 17 + 5 + 105}});
  EXPECT_EQ(codes(), (std::vector<int>{SB_THUMBTRACK, SB_THUMBPOSITION, SB_ENDSCROLL}));
  EXPECT_EQ(log[0].pos, 90);
  EXPECT_EQ(tracked, std::vector<int>{90});
  // The bar stays at 90 because the handler set it there; the control in the earlier drag test,
  // whose owner did nothing, stayed at 0.
  EXPECT_EQ(GetScrollPos(window, SB_VERT), 90);
  EXPECT_EQ(log[2].from, 0);
}

TEST_F(window_scroll_bar, bar_is_drawn_with_its_thumb_where_the_position_says) {
  SCROLLINFO set = info(0, 99, 50, 0);
  SetScrollInfo(window, SB_VERT, &set, TRUE);
  // A window DC has its origin at the window's corner and covers the frame, so x = 191 falls on
  // the bar, which a client DC could not reach.
  HDC dc = GetWindowDC(window);
  int x = 200 - 9;
  // 150 px bar: thumb 17..75, track to 133.
  COLORREF thumb = GetPixel(dc, x, 40), track = GetPixel(dc, x, 110);
  EXPECT_NE(thumb, track);
  // Position 50 is the last one, 99 - 50 + 1, and puts the 58 pixel thumb at 75..133. Rows 40 and
  // 110 therefore swap colours.
  SetScrollPos(window, SB_VERT, 50, TRUE);
  EXPECT_EQ(GetPixel(dc, x, 110), thumb);
  EXPECT_EQ(GetPixel(dc, x, 40), track);
  ReleaseDC(window, dc);
}

}  // namespace

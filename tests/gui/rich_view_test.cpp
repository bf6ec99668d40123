// Rich-text views: the window text as markup, the scroll bar that comes and
// goes with the text's height, staying at the bottom on append and keeping
// the place when scrolled up, a 1 MB chat scrolled to its end through the
// thumb, links opened only by the policy through an injected opener, right
// clicks to the parent, and the tool tip on the test clock and from a worker
// thread.
#include <gtest/gtest.h>

#include <thread>

#include "client/gui/lang-apply.h"
#include "client/gui/lang-store.h"
#include "client/gui/rich-view.h"
#include "client/gui/skin-scrollbar.h"
#include "client/gui/tool-tip.h"
#include "platform/kernel/clock.h"
#include "tests/gui/support/skin_fixtures.h"

namespace {

namespace test_clock = orx::platform::test_clock;

// Kept at namespace scope because a window procedure has no access to the fixture. SetUp() empties
// it after the control is attached, so a test counts only what arrives in its own body.
std::vector<MSG> parent_messages;

// Time and cursor position are stored as zero, so tests can compare only the window, the message
// and its two parameters. Messages of every kind go on to DefWindowProcW, without which the window
// could not even be created.
LRESULT CALLBACK parent_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == rich_view_right_click) parent_messages.push_back(MSG{window, message, wparam, lparam, 0, {}});
  return DefWindowProcW(window, message, wparam, lparam);
}

// The limit of 1000 keeps a window that goes on producing messages, such as WM_PAINT for an area
// that stays invalid, from hanging the test. Normally the empty queue ends the loop first.
void pump() {
  MSG msg;
  for (int i = 0; i < 1000 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i) DispatchMessageW(&msg);
}

std::u16string chat_lines(int from, int count) {
  std::u16string text;
  for (int i = from; i < from + count; ++i) {
    std::string n = std::to_string(i);
    text += u"<b>desk:</b> line " + std::u16string(n.begin(), n.end()) + u"<br>";
  }
  return text;
}

// Pixels that are not the white background, in rows [from, to).
int inked_rows(const skin_test::canvas& c, int from, int to, int width) {
  int rows = 0;
  for (int y = from; y < to; ++y) {
    bool inked = false;
    // The scan stops at the first pixel that is not white, so a row counts once however much is
    // drawn on it and the result is at most to - from.
    for (int x = 0; x < width && !inked; ++x) inked = c.at(x, y) != RGB(255, 255, 255);
    rows += inked ? 1 : 0;
  }
  return rows;
}

class RichView : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSW wc{};
    wc.lpfnWndProc = parent_proc;
    wc.lpszClassName = u"rich_view_parent";
    // The result is ignored because the class stays registered for the whole process: from the
    // second test on, this call fails and the window uses the earlier registration.
    RegisterClassW(&wc);
    parent_ = CreateWindowExW(0, wc.lpszClassName, u"", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr,
                              nullptr, nullptr);
    // For a child window the menu parameter is the control id. RightClickGoesToTheParent expects
    // this 77 back in wParam.
    control_ = CreateWindowExW(0, u"Static", u"first\r\nsecond", WS_CHILD | WS_VISIBLE, 10, 10, 200, 100, parent_,
                               reinterpret_cast<HMENU>(77), nullptr, nullptr);
    view_ = rich_view::attach(control_, true);
    // A fatal failure here skips the test body, so the tests may use view_ without checking it.
    // TearDown() still runs.
    ASSERT_NE(view_, nullptr);
    parent_messages.clear();
  }
  void TearDown() override {
    // The opener is not tied to a view and outlives the test. LinksOpenThroughThePolicy installs
    // one that refers to a local vector, which is gone by now.
    set_rich_view_url_opener(nullptr);
    DestroyWindow(parent_);
  }

  int width() const {
    RECT r{};
    GetWindowRect(control_, &r);
    return r.right - r.left;
  }
  // Needs a view that has its bar, so callers first set a text much taller than the control.
  int bar_maximum() const {
    SCROLLINFO info{};
    SendMessageW(view_->scroll_bar(), SBM_GETSCROLLINFO, 0, reinterpret_cast<LPARAM>(&info));
    return info.nMax;
  }

  HWND parent_ = nullptr, control_ = nullptr;
  rich_view* view_ = nullptr;
};

TEST_F(RichView, TakesTheWindowTextAsMarkup) {
  EXPECT_EQ(view_->text(), u"first<br>second");
  // A control holds one view: a second attach returns the existing one, even with a different
  // second argument.
  EXPECT_EQ(rich_view::attach(control_, false), view_);
  EXPECT_TRUE(rich_view::set_window_text(control_, u"a\r\nb"));
  EXPECT_EQ(view_->text(), u"a<br>b");
  // Code that knows nothing of views may use the plain Windows call, and the line break is
  // converted just as in set_window_text().
  SetWindowTextW(control_, u"c\r\nd");
  EXPECT_EQ(view_->text(), u"c<br>d");
  // C3 A4 is the UTF-8 form of U+00E4: (0x03 << 6) | 0x24 = 0xE4.
  view_->set_text_utf8("\xC3\xA4<b>x</b>");
  EXPECT_EQ(view_->text(), u"\u00E4<b>x</b>");
  view_->append_text(u"!");
  EXPECT_EQ(view_->text(), u"\u00E4<b>x</b>!");
  // The parent is no rich view and cannot become one: setting its text reports false and attaching
  // gives null.
  EXPECT_FALSE(rich_view::set_window_text(parent_, u"x"));
  EXPECT_EQ(rich_view::attach(parent_, false), nullptr);
  SIZE one = measure_rich_text(control_, u"x", 100), two = measure_rich_text(control_, u"x<br>y", 100);
  EXPECT_GT(one.cy, 0);
  // Exactly twice the height means that a break adds one line and no extra spacing.
  EXPECT_EQ(two.cy, 2 * one.cy);
}

TEST_F(RichView, ScrollBarComesAndGoesWithTheText) {
  // Set before the text, since it is setting the text that makes the bar appear or go.
  view_->scrollable = true;
  view_->set_text(u"short");
  EXPECT_EQ(view_->scroll_bar(), nullptr);
  EXPECT_EQ(width(), 200);
  view_->set_text(chat_lines(0, 40));
  ASSERT_NE(view_->scroll_bar(), nullptr);
  EXPECT_EQ(GetDlgCtrlID(view_->scroll_bar()), rich_view_scroll_bar_id);
  EXPECT_NE(skin_scrollbar::find(view_->scroll_bar()), nullptr);
  // The control grows by 5 pixels for the bar, from 200 to 205. Losing the bar has to take off the
  // same 5, or the width would drift with each change of text.
  EXPECT_EQ(width(), 205);
  // A new bar starts at the bottom.
  EXPECT_EQ(view_->scroll_position(), bar_maximum());
  view_->set_text(u"short again");
  EXPECT_EQ(view_->scroll_bar(), nullptr);
  EXPECT_EQ(view_->scroll_position(), 0);
  EXPECT_EQ(width(), 200);
}

TEST_F(RichView, StaysAtTheBottomOrKeepsItsPlace) {
  view_->scrollable = true;
  view_->set_text(chat_lines(0, 40));
  // The view stands at the bottom when these lines arrive, so it has to follow to the new maximum.
  view_->append_text(chat_lines(40, 5));
  EXPECT_EQ(view_->scroll_position(), bar_maximum());
  // The last lines show at the bottom of the view.
  skin_test::canvas bottom(200, 100);
  view_->paint_to(bottom.dc());
  // More than 10 of the lower 50 rows must carry ink. A view scrolled past its text would leave
  // them white.
  EXPECT_GT(inked_rows(bottom, 50, 100, 180), 10);
  // Scrolled up, the view keeps its place while lines arrive.
  SendMessageW(control_, WM_VSCROLL, SB_TOP, reinterpret_cast<LPARAM>(view_->scroll_bar()));
  EXPECT_EQ(view_->scroll_position(), 0);
  // One page down from the top gives a place that is neither 0 nor the maximum, so neither end can
  // pass for a kept position.
  SendMessageW(control_, WM_VSCROLL, SB_PAGEDOWN, reinterpret_cast<LPARAM>(view_->scroll_bar()));
  int place = view_->scroll_position();
  EXPECT_GT(place, 0);
  view_->append_text(chat_lines(45, 5));
  EXPECT_EQ(view_->scroll_position(), place);
  EXPECT_LT(place, bar_maximum());
  SendMessageW(control_, WM_VSCROLL, SB_LINEDOWN, reinterpret_cast<LPARAM>(view_->scroll_bar()));
  EXPECT_GT(view_->scroll_position(), place);
}

TEST_F(RichView, AMegabyteChatScrollsToItsEndThroughTheThumb) {
  view_->scrollable = true;
  // Size counts UTF-16 units of two bytes, so the loop stops at 524288 units or just above. At up
  // to 27 units a line that is under 20000 lines, so a maximum above 65535 counts something finer
  // than chat lines.
  std::u16string chat;
  int lines = 0;
  while (chat.size() * 2 < 1024 * 1024) chat += chat_lines(lines++, 1);
  view_->set_text(chat);
  int maximum = bar_maximum();
  EXPECT_GT(maximum, 65535);  // more than the message's 16 bits can carry
  // A new bar starts at the bottom, so the view goes to the top first. Otherwise the final check
  // would hold without any dragging.
  SendMessageW(control_, WM_VSCROLL, SB_TOP, 0);
  HWND bar = view_->scroll_bar();
  RECT client{};
  GetClientRect(bar, &client);
  // Two pixels below the thumb's upper edge, so the press takes hold of the thumb and not the
  // track above it.
  int thumb = skin_scrollbar::find(bar)->model().thumb_top() + 2;
  SendMessageW(bar, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, thumb));
  // The drag ends 50 pixels below the bar, and the position has to stop at the maximum.
  SendMessageW(bar, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(5, client.bottom + 50));
  SendMessageW(bar, WM_LBUTTONUP, 0, MAKELPARAM(5, client.bottom + 50));
  // A position cut to 16 bits would end at the maximum modulo 65536, far up in the chat.
  EXPECT_EQ(view_->scroll_position(), maximum);
  // The end of the chat is drawn (lines above the view are wrapped, not drawn).
  skin_test::canvas end(200, 100);
  view_->paint_to(end.dc());
  EXPECT_GT(inked_rows(end, 0, 100, 180), 20);
}

TEST_F(RichView, LinksOpenThroughThePolicy) {
  std::vector<std::string> opened;
  set_rich_view_url_opener([&](const std::string& url) { opened.push_back(url); });
  // Three links are listed but only the first may open: the second has a javascript scheme and the
  // third a space in its host.
  view_->set_text(u"<a href=\"https://example.test/a?b=1\">go</a> <a href=\"javascript:alert(1)\">bad</a> "
                  u"<a href=\"http://x y\">blank</a>");
  UpdateWindow(control_);
  // Invalidating makes the second UpdateWindow paint again. The list must still hold three links
  // afterwards, so a repaint may not add them twice.
  InvalidateRect(control_, nullptr, FALSE);
  UpdateWindow(control_);
  ASSERT_EQ(view_->links().size(), 3u);
  // Packs the middle of a link's rectangle as a mouse message carries it. It reads links() at each
  // call, so the view must have been painted before.
  auto centre = [&](size_t i) {
    const RECT& r = view_->links()[i].rect;
    return MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  };
  SendMessageW(control_, WM_LBUTTONDOWN, MK_LBUTTON, centre(0));
  SendMessageW(control_, WM_LBUTTONUP, 0, centre(1));  // released elsewhere
  EXPECT_TRUE(opened.empty());
  SendMessageW(control_, WM_LBUTTONDOWN, MK_LBUTTON, centre(0));
  SendMessageW(control_, WM_LBUTTONUP, 0, centre(0));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], "https://example.test/a?b=1");
  // Press and release hit the same link here, so only the policy can keep these two from opening.
  for (size_t i : {1u, 2u}) {
    SendMessageW(control_, WM_LBUTTONDOWN, MK_LBUTTON, centre(i));
    SendMessageW(control_, WM_LBUTTONUP, 0, centre(i));
  }
  EXPECT_EQ(opened.size(), 1u);
}

TEST_F(RichView, LanguageTextsReachTheView) {
  skin_test::skin_folder folder;
  // The loader is given "SkinViewTest" for this file, and the window text "skin_view_key" finds
  // the entry generic_skin_view_key. The doubled backslash puts a literal \n in the file, which
  // the view shows as <br>.
  folder.write("LangSkinViewTest.ini",
               "[English]\r\ngeneric_skin_view_key=<b>Hallo</b>\\nWelt\r\ngeneric_TIP_skin_view_tip=tip\\ntext\r\n");
  load_language_files(folder.path(), {"SkinViewTest"}, true);
  HWND labelled = CreateWindowExW(0, u"Static", u"skin_view_key", WS_CHILD | WS_VISIBLE, 0, 120, 100, 20, parent_,
                                  nullptr, nullptr, nullptr);
  rich_view* view = rich_view::attach(labelled, true);
  // Called on the parent, it reaches the label as a child and replaces the key in its text.
  apply_window_texts(parent_);
  EXPECT_EQ(view->text(), u"<b>Hallo</b><br>Welt");
  HWND popup = tool_tip_create(nullptr);
  tool_tip_show(POINT{1, 2}, "TIP_skin_view_tip");
  EXPECT_TRUE(IsWindowVisible(popup));
  // Tips put a space before the break, unlike the label above.
  EXPECT_EQ(rich_view::find(popup)->text(), u"tip <br>text");
  tool_tip_show(POINT{1, 2}, "");
  EXPECT_FALSE(IsWindowVisible(popup));
}

TEST_F(RichView, RightClickGoesToTheParent) {
  SendMessageW(control_, WM_RBUTTONUP, 0, MAKELPARAM(3, 4));
  // The notice may wait in the queue, so it is pumped before counting.
  pump();
  ASSERT_EQ(parent_messages.size(), 1u);
  EXPECT_EQ(parent_messages[0].wParam, 77u);
  // The click was given in client coordinates, while the notice carries screen coordinates.
  POINT p{3, 4};
  ClientToScreen(control_, &p);
  EXPECT_EQ(parent_messages[0].lParam, MAKELPARAM(p.x, p.y));
}

// The popup is shared: tool_tip_create() returns the same window each time and it outlives a test.
// TearDown() therefore hides it and lets the clock run again, or the next test would start with a
// visible tip or a stopped clock.
class ToolTip : public ::testing::Test {
 protected:
  void SetUp() override { popup_ = tool_tip_create(nullptr); }
  void TearDown() override {
    test_clock::resume();
    tool_tip_hide();
  }
  RECT rect() const {
    RECT r{};
    GetWindowRect(popup_, &r);
    return r;
  }
  HWND popup_ = nullptr;
};

TEST_F(ToolTip, ShowsForFiveSecondsOnTheClock) {
  ASSERT_NE(popup_, nullptr);
  EXPECT_EQ(tool_tip_create(nullptr), popup_);
  rich_view* view = rich_view::find(popup_);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->background, tool_tip_background);
  // Stopped before the tip is shown, so its five seconds start at a fixed time and pass only
  // through advance().
  test_clock::stop();
  // The inner break becomes " <br>" and the two at the end are dropped, so they add no empty lines
  // to the height.
  tool_tip_show_text(POINT{30, 40}, u"tip\r\nline two\r\n\r\n");
  EXPECT_TRUE(IsWindowVisible(popup_));
  EXPECT_EQ(view->text(), u"tip <br>line two");
  SIZE size = measure_rich_text(popup_, view->text(), tool_tip_width);
  EXPECT_EQ(rect().left, 30);
  EXPECT_EQ(rect().top, 40);
  // The popup is 5 pixels wider and higher than the measured text.
  EXPECT_EQ(rect().right - rect().left, size.cx + 5);
  EXPECT_EQ(rect().bottom - rect().top, size.cy + 5);
  // At 4999 ms the tip must still be there, and one more millisecond makes the 5000. Pumping after
  // each step lets the timer's message arrive.
  test_clock::advance(4999);
  pump();
  EXPECT_TRUE(IsWindowVisible(popup_));
  test_clock::advance(1);
  pump();
  EXPECT_FALSE(IsWindowVisible(popup_));
  tool_tip_show_text(POINT{0, 0}, u"one");
  // An empty text hides a tip that is already showing.
  tool_tip_show_text(POINT{0, 0}, u"");
  EXPECT_FALSE(IsWindowVisible(popup_));
  tool_tip_show_text(POINT{0, 0}, u"two");
  tool_tip_hide();
  EXPECT_FALSE(IsWindowVisible(popup_));
}

TEST_F(ToolTip, WorkerThreadsShowThroughTheTipsThread) {
  std::thread worker([] { tool_tip_show_text(POINT{5, 6}, u"from a worker"); });
  // This thread does not pump while it joins, so a show call that waited for the tip's thread
  // would hang here. The request has to stay queued until pump().
  worker.join();
  EXPECT_FALSE(IsWindowVisible(popup_));  // nothing happened on the worker
  pump();
  EXPECT_TRUE(IsWindowVisible(popup_));
  EXPECT_EQ(rich_view::find(popup_)->text(), u"from a worker");
  std::thread hider([] { tool_tip_hide(); });
  hider.join();
  pump();
  EXPECT_FALSE(IsWindowVisible(popup_));
}

}  // namespace

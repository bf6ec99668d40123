// The list view class through its messages, notifications, keys, clicks,
// scrolling and info tips.
#include <windows.h>
#include <commctrl.h>

#include "platform/user/input_routing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>
#include <string>
#include <vector>

namespace {

// What the owner window was told, in order of arrival, together with the settings that decide how
// it answers an info tip request. The window procedure writes here and the tests read it between
// messages.
struct notify_log {
  std::vector<UINT> codes;
  std::vector<int> changed_items;
  std::vector<int> clicked_items;
  std::vector<std::pair<int, int>> activated;  // item, sub-item of NM_DBLCLK and LVN_ITEMACTIVATE
  std::vector<int> tip_items;                  // iItem of LVN_GETINFOTIP
  std::string tip = "tip";                     // the answer
  bool tip_fills_buffer = false;               // answers with every character of the buffer, none ending it
  int tip_buffer_size = 0;                     // cchTextMax of the last LVN_GETINFOTIP
};
// The window procedure has no parameter for the test's log, so it finds it here. Null outside a
// running fixture, in which case notifications fall through to DefWindowProcW.
thread_local notify_log* notes = nullptr;

// Stands in for the program's parent window: it records each WM_NOTIFY code first, then keeps
// details or fills in an answer for the codes the tests look at. The header comes first in each
// notification structure, which is what allows lparam to be cast again once the code is known.
LRESULT CALLBACK owner_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NOTIFY && notes) {
    auto* header = reinterpret_cast<NMHDR*>(lparam);
    notes->codes.push_back(header->code);
    if (header->code == LVN_GETDISPINFOA) {
      auto* info = reinterpret_cast<NMLVDISPINFOA*>(lparam);
      // The answer names the item and sub-item asked for, so a test can tell from the text alone
      // which cell the list view requested.
      std::snprintf(info->item.pszText, static_cast<size_t>(info->item.cchTextMax), "asked %d/%d",
                    info->item.iItem, info->item.iSubItem);
    }
    if (header->code == LVN_ITEMCHANGED) notes->changed_items.push_back(reinterpret_cast<NMLISTVIEW*>(lparam)->iItem);
    if (header->code == NM_CLICK || header->code == NM_RCLICK) {
      notes->clicked_items.push_back(reinterpret_cast<NMITEMACTIVATE*>(lparam)->iItem);
    }
    if (header->code == NM_DBLCLK || header->code == LVN_ITEMACTIVATE) {
      auto* info = reinterpret_cast<NMITEMACTIVATE*>(lparam);
      notes->activated.emplace_back(info->iItem, info->iSubItem);
    }
    if (header->code == LVN_GETINFOTIPW) {  // this owner is a Unicode window
      auto* info = reinterpret_cast<NMLVGETINFOTIPW*>(lparam);
      notes->tip_items.push_back(info->iItem);
      notes->tip_buffer_size = info->cchTextMax;
      // Uses all cchTextMax characters and leaves no terminator, so the reader has to stop at the
      // buffer's size by itself.
      if (notes->tip_fills_buffer) {
        std::fill(info->pszText, info->pszText + info->cchTextMax, u'x');
        return 0;
      }
      std::u16string text(notes->tip.begin(), notes->tip.end());
      // One character is held back for the terminator written below; a longer tip is cut to
      // cchTextMax - 1 characters.
      size_t n = std::min(text.size(), static_cast<size_t>(info->cchTextMax - 1));
      std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), info->pszText);
      info->pszText[n] = 0;
    }
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// Gives each test a visible owner of 300 by 200 pixels and, filling it, a report list view with
// the columns "Name" and "Size", both 100 pixels wide. The positions used in the tests follow from
// these sizes: the columns end at x = 200 and leave 100 pixels empty on the right.
class ListViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitCommonControls();
    WNDCLASSW wc{};
    wc.lpfnWndProc = owner_proc;
    wc.lpszClassName = u"orx-test-list-owner";
    RegisterClassW(&wc);
    // Set before the windows are created, so that notifications sent during creation already reach
    // this test's log.
    notes = &log;
    owner = CreateWindowExW(0, u"orx-test-list-owner", u"", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr,
                            nullptr, nullptr);
    view = CreateWindowExW(0, WC_LISTVIEWW, u"", WS_CHILD | WS_VISIBLE | LVS_REPORT, 0, 0, 300, 200, owner,
                           reinterpret_cast<HMENU>(7), nullptr, nullptr);
    ASSERT_NE(view, nullptr);
    LVCOLUMNA column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.cx = 100;
    column.pszText = const_cast<char*>("Name");
    EXPECT_EQ(SendMessageW(view, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&column)), 0);
    column.pszText = const_cast<char*>("Size");
    EXPECT_EQ(SendMessageW(view, LVM_INSERTCOLUMNA, 1, reinterpret_cast<LPARAM>(&column)), 1);
  }
  void TearDown() override {
    // Destroying the owner takes the child list view with it. The log is detached only afterwards,
    // so notifications sent during destruction still find a live object.
    DestroyWindow(owner);
    notes = nullptr;
  }
  // Returns the index the item really got, which may differ from the one asked for.
  int insert(int index, LPSTR text, LPARAM data) {
    LVITEMA item{};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = index;
    item.pszText = text;
    item.lParam = data;
    return static_cast<int>(SendMessageW(view, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)));
  }
  // The item index travels in wparam, and only the sub-item is read from the structure. The buffer
  // starts zeroed, so a request that writes nothing gives an empty string.
  std::string text(int index, int subitem) {
    char buffer[64] = {};
    LVITEMA item{};
    item.iSubItem = subitem;
    item.pszText = buffer;
    item.cchTextMax = sizeof buffer;
    SendMessageW(view, LVM_GETITEMTEXTA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
    return buffer;
  }

  notify_log log;
  HWND owner = nullptr;
  HWND view = nullptr;
};

TEST_F(ListViewTest, ItemsTextsAndCallbackTexts) {
  EXPECT_EQ(insert(0, const_cast<char*>("alpha"), 1), 0);
  // Index 5 is past the end of a one-item list, so the item is appended as 1. Its text is not
  // stored but asked from the owner whenever it is needed.
  EXPECT_EQ(insert(5, LPSTR_TEXTCALLBACKA, 2), 1);
  EXPECT_EQ(SendMessageW(view, LVM_GETITEMCOUNT, 0, 0), 2);
  EXPECT_EQ(text(0, 0), "alpha");
  EXPECT_EQ(text(1, 0), "asked 1/0");  // through LVN_GETDISPINFO
  LVITEMA sub{};
  sub.iSubItem = 1;
  sub.pszText = const_cast<char*>("3 KB");
  EXPECT_TRUE(SendMessageW(view, LVM_SETITEMTEXTA, 0, reinterpret_cast<LPARAM>(&sub)));
  EXPECT_EQ(text(0, 1), "3 KB");
  UpdateWindow(view);  // painting asks for the callback texts too
  EXPECT_TRUE(SendMessageW(view, LVM_DELETEITEM, 0, 0));
  // After the deletion the callback item has moved from 1 to 0, and the owner is asked with the
  // new index.
  EXPECT_EQ(text(0, 0), "asked 0/0");
  EXPECT_TRUE(SendMessageW(view, LVM_DELETEALLITEMS, 0, 0));
  EXPECT_EQ(SendMessageW(view, LVM_GETITEMCOUNT, 0, 0), 0);
}

TEST_F(ListViewTest, SelectionStatesNotifyAndAreFoundAgain) {
  insert(0, const_cast<char*>("a"), 0);
  insert(1, const_cast<char*>("b"), 0);
  insert(2, const_cast<char*>("c"), 0);
  LVITEMA state{};
  state.state = LVIS_SELECTED;
  state.stateMask = LVIS_SELECTED;
  SendMessageW(view, LVM_SETITEMSTATE, 2, reinterpret_cast<LPARAM>(&state));
  EXPECT_EQ(log.changed_items, std::vector<int>{2});
  // LVM_GETNEXTITEM looks after the index it is given: -1 searches from the first item, and from
  // 2, the last one, there is nothing left to find.
  EXPECT_EQ(SendMessageW(view, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 2);
  EXPECT_EQ(SendMessageW(view, LVM_GETNEXTITEM, 2, LVNI_SELECTED), -1);
  // A mask of 0 in wparam means all style bits are replaced. The value returned is the previous
  // style, here none.
  EXPECT_EQ(SendMessageW(view, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT | LVS_EX_INFOTIP), 0);
  EXPECT_EQ(SendMessageW(view, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0), LVS_EX_FULLROWSELECT | LVS_EX_INFOTIP);
}

// A state given at insertion is taken whole (stateMask 0 too) and told as a
// change after the insertion's own notice.
TEST_F(ListViewTest, AnInsertionNotifiesAndKeepsTheStateGiven) {
  insert(0, const_cast<char*>("a"), 0);
  // Drops the notice of the first insertion, so that the exact comparison below covers just the
  // second.
  log.codes.clear();
  LVITEMA item{};
  item.mask = LVIF_TEXT | LVIF_STATE;
  item.iItem = 1;
  item.pszText = const_cast<char*>("b");
  item.state = LVIS_SELECTED | LVIS_FOCUSED;
  item.stateMask = 0;
  ASSERT_EQ(SendMessageW(view, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)), 1);
  EXPECT_EQ(SendMessageW(view, LVM_GETITEMSTATE, 1, LVIS_SELECTED | LVIS_FOCUSED), LVIS_SELECTED | LVIS_FOCUSED);
  EXPECT_EQ(log.codes, (std::vector<UINT>{LVN_INSERTITEM, LVN_ITEMCHANGED}));
  EXPECT_EQ(log.changed_items, std::vector<int>{1});
}

TEST_F(ListViewTest, ItemRectanglesInReportView) {
  insert(0, const_cast<char*>("a"), 0);
  insert(1, const_cast<char*>("b"), 0);
  // Rows are 17 pixels high like the header, so row 1 runs from 17 + 17 = 34 to 51. The bounds
  // span both columns, label and selection only the first, and the icon has no width because no
  // image list is set.
  struct want {
    int part;
    RECT rect;  // the second row, under the 17-pixel header
  };
  for (auto [part, rect] : {want{LVIR_BOUNDS, {0, 34, 200, 51}}, want{LVIR_LABEL, {0, 34, 100, 51}},
                            want{LVIR_SELECTBOUNDS, {0, 34, 100, 51}}, want{LVIR_ICON, {0, 34, 0, 51}}}) {
    SCOPED_TRACE(part);
    // The message takes the wanted part in the rectangle's left field and overwrites it with the
    // result, so a fresh rectangle is needed for each request.
    RECT got{part, 0, 0, 0};
    ASSERT_TRUE(SendMessageW(view, LVM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&got)));
    EXPECT_TRUE(EqualRect(&got, &rect)) << got.left << "," << got.top << "," << got.right << "," << got.bottom;
  }
  RECT none{LVIR_BOUNDS, 0, 0, 0};
  EXPECT_FALSE(SendMessageW(view, LVM_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&none)));
}

TEST_F(ListViewTest, TheHeaderIsAChildWindowShowingTheColumns) {
  auto header = reinterpret_cast<HWND>(SendMessageW(view, LVM_GETHEADER, 0, 0));
  ASSERT_TRUE(IsWindow(header));
  EXPECT_EQ(GetParent(header), view);
  RECT area{};
  GetClientRect(header, &area);
  EXPECT_EQ(area.right, 300);
  EXPECT_EQ(area.bottom, 17);
  EXPECT_EQ(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0), 2);
  RECT cell{};
  ASSERT_TRUE(SendMessageW(header, HDM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&cell)));
  RECT second{100, 0, 200, 17};
  EXPECT_TRUE(EqualRect(&cell, &second));
  char text[16] = {};
  HDITEMA item{};
  item.mask = HDI_TEXT | HDI_WIDTH;
  item.pszText = text;
  item.cchTextMax = sizeof text;
  ASSERT_TRUE(SendMessageW(header, HDM_GETITEMA, 1, reinterpret_cast<LPARAM>(&item)));
  EXPECT_EQ(std::string(text), "Size");
  EXPECT_EQ(item.cxy, 100);
  // Without column headers the view still has a header window to return from LVM_GETHEADER; it is
  // merely not visible.
  HWND bare = CreateWindowExW(0, WC_LISTVIEWW, u"", WS_CHILD | LVS_REPORT | LVS_NOCOLUMNHEADER, 0, 0, 100, 100, owner,
                              nullptr, nullptr, nullptr);
  auto hidden = reinterpret_cast<HWND>(SendMessageW(bare, LVM_GETHEADER, 0, 0));
  EXPECT_TRUE(IsWindow(hidden));
  EXPECT_FALSE(IsWindowVisible(hidden));
  // A header outside a list view answers for nothing.
  HWND alone = CreateWindowExW(0, WC_HEADERW, u"", WS_CHILD, 0, 0, 100, 20, owner, nullptr, nullptr, nullptr);
  EXPECT_EQ(SendMessageW(alone, HDM_GETITEMCOUNT, 0, 0), 0);
}

TEST_F(ListViewTest, WholeItemsAreReadAndChanged) {
  insert(0, const_cast<char*>("plain"), 40);
  insert(1, LPSTR_TEXTCALLBACKA, 41);
  char buffer[32] = {};
  LVITEMA item{};
  item.mask = LVIF_TEXT | LVIF_PARAM | LVIF_STATE;
  item.iItem = 1;
  item.pszText = buffer;
  item.cchTextMax = sizeof buffer;
  item.stateMask = LVIS_SELECTED;
  // Reading a whole item resolves a callback text through the owner too, and the state comes back
  // limited to the bits in stateMask.
  ASSERT_TRUE(SendMessageW(view, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item)));
  EXPECT_EQ(std::string(buffer), "asked 1/0");
  EXPECT_EQ(item.lParam, 41);
  EXPECT_EQ(item.state, 0u);
  LVITEMW change{};
  change.mask = LVIF_TEXT | LVIF_PARAM | LVIF_STATE;
  change.iItem = 0;
  // One message mixes two targets: the text goes to sub-item 1, while lParam and state belong to
  // the item as a whole. That is why reading sub-item 0 afterwards still gives "plain" but also 77
  // and the selected state.
  change.iSubItem = 1;
  change.pszText = const_cast<char16_t*>(u"wide");
  change.lParam = 77;
  change.state = change.stateMask = LVIS_SELECTED;
  ASSERT_TRUE(SendMessageW(view, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&change)));
  // Text, data and state changed together are told in a single LVN_ITEMCHANGED.
  EXPECT_EQ(log.changed_items, std::vector<int>{0});
  EXPECT_EQ(text(0, 1), "wide");
  item.iItem = 0;
  item.iSubItem = 0;
  ASSERT_TRUE(SendMessageW(view, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item)));
  EXPECT_EQ(std::string(buffer), "plain");
  EXPECT_EQ(item.lParam, 77);
  EXPECT_EQ(item.state, static_cast<UINT>(LVIS_SELECTED));
  item.iItem = 5;
  EXPECT_FALSE(SendMessageW(view, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item)));
  change.iItem = 5;
  EXPECT_FALSE(SendMessageW(view, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&change)));
}

TEST_F(ListViewTest, ClicksSelectTheRowAndReportIt) {
  insert(0, const_cast<char*>("a"), 0);
  insert(1, const_cast<char*>("b"), 0);
  // y is 39, inside row 1, which covers 34 to 50. WM_LBUTTONDOWN takes client coordinates, so no
  // conversion is needed here.
  SendMessageW(view, WM_LBUTTONDOWN, 0, MAKELONG(10, 17 * 2 + 5));  // the second row under the header
  EXPECT_EQ(SendMessageW(view, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 1);
  SendMessageW(view, WM_RBUTTONDOWN, 0, MAKELONG(10, 150));  // below the items
  // A right click at y = 150 is past the two rows, which end at 51; it is still reported, with -1
  // as its item.
  EXPECT_EQ(log.clicked_items, (std::vector<int>{1, -1}));
  EXPECT_NE(std::find(log.codes.begin(), log.codes.end(), NM_RCLICK), log.codes.end());
}

// --- keys, scrolling, hit tests, tips ----------------------------------------------

// Pumps this thread's messages until the condition holds or two seconds pass.
bool pump_until(const std::function<bool()>& done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  MSG msg;
  // The condition is tested before any message is taken, so one that already holds returns at
  // once. The deadline is looked at between rounds, after the queue has been emptied.
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    // Gives timers, such as the delay before a tip, time to come due without keeping the processor
    // busy.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Handles what is already queued and returns without waiting, for effects that need no timer. The
// limit of 1000 ends the loop even if handling messages keeps producing new ones.
void pump() {
  MSG msg;
  for (int i = 0; i < 1000 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i) DispatchMessageW(&msg);
}

// Adds 30 items, more than fit: of the 200 pixels, 183 remain under the header, which makes 10
// whole rows. The highest possible first row is therefore 30 - 10 = 20, the value seen wherever a
// test scrolls to the end.
class ListViewInputTest : public ListViewTest {
 protected:
  void SetUp() override {
    ListViewTest::SetUp();
    for (int i = 0; i < 30; ++i) {
      std::string text = "item " + std::to_string(i);
      insert(i, text.data(), i);
    }
    // Forgets the changes told while filling the list, so tests can compare against their own
    // actions alone.
    log.changed_items.clear();
  }
  int focused() const { return static_cast<int>(SendMessageW(view, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED)); }
  int selected() const { return static_cast<int>(SendMessageW(view, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED)); }
  int top() const { return static_cast<int>(SendMessageW(view, LVM_GETTOPINDEX, 0, 0)); }
  // The routed mouse function takes screen points, unlike mouse messages sent straight to the
  // view, which carry client points.
  POINT screen_of(int x, int y) const {
    POINT p{x, y};
    ClientToScreen(view, &p);
    return p;
  }
  // The client point of a row (under the 17-pixel header) while the view is at the top.
  static int row_y(int row) { return 17 + row * 17 + 8; }
};

TEST_F(ListViewInputTest, KeysMoveTheSelectionAndScrollItIntoView) {
  // Routed keys go to the window with the focus, so the view must have it before the first step.
  SetForegroundWindow(owner);
  SetFocus(view);
  ASSERT_EQ(SendMessageW(view, LVM_GETCOUNTPERPAGE, 0, 0), 10);  // 183 pixels under the header
  // Steps build on each other. Page keys move by 9, one less than the rows shown: next goes from 0
  // to 9, then to 18, which pulls the top to 18 - 10 + 1 = 9. Prior goes from 17 to 8, above the
  // first row, so 8 becomes the top.
  struct step {
    UINT key;
    int item;
    int top;
  } steps[] = {
      {VK_DOWN, 0, 0},  {VK_DOWN, 1, 0},  {VK_END, 29, 20}, {VK_HOME, 0, 0}, {VK_NEXT, 9, 0},
      {VK_NEXT, 18, 9}, {VK_UP, 17, 9},   {VK_PRIOR, 8, 8}, {VK_UP, 7, 7},   {VK_HOME, 0, 0},
      {VK_UP, 0, 0},
  };
  using orx::platform::user::input_routing::key;
  int n = 0;
  for (const auto& st : steps) {
    SCOPED_TRACE(n++);
    key(st.key, true);
    key(st.key, false);
    pump();
    EXPECT_EQ(focused(), st.item);
    EXPECT_EQ(selected(), st.item);
    EXPECT_EQ(SendMessageW(view, LVM_GETNEXTITEM, static_cast<WPARAM>(st.item), LVNI_SELECTED), -1);  // the only one
    EXPECT_EQ(top(), st.top);
  }
  // Each change is reported once per item: the first key selects 0, the
  // second takes 0's state and gives it to 1.
  ASSERT_GE(log.changed_items.size(), 3u);
  EXPECT_EQ(std::vector<int>(log.changed_items.begin(), log.changed_items.begin() + 3), (std::vector<int>{0, 0, 1}));
  // The scroll bar counts in items: nMax is the last index and nPage the rows shown, which puts
  // the last position at 29 - 10 + 1 = 20. nPos is 0 because the steps end on the first item.
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = SIF_ALL;
  ASSERT_TRUE(GetScrollInfo(view, SB_VERT, &info));
  EXPECT_EQ(info.nMax, 29);
  EXPECT_EQ(info.nPage, 10u);
  EXPECT_EQ(info.nPos, 0);
}

TEST_F(ListViewInputTest, ScrollMessagesMoveTheFirstRowShown) {
  // Each step starts from the top the previous one left. A page is 10 rows, so 1 becomes 11, and
  // one wheel notch forward goes back 3 rows, from 19 to 16.
  struct step {
    UINT message;
    WPARAM wparam;
    int top;
  } steps[] = {
      {WM_VSCROLL, SB_LINEDOWN, 1},
      {WM_VSCROLL, SB_PAGEDOWN, 11},
      {WM_VSCROLL, SB_BOTTOM, 20},  // the last page
      {WM_VSCROLL, SB_LINEDOWN, 20},
      {WM_VSCROLL, SB_LINEUP, 19},
      {WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), 16},
      {WM_VSCROLL, SB_TOP, 0},
  };
  for (const auto& st : steps) {
    SendMessageW(view, st.message, st.wparam, 0);
    EXPECT_EQ(top(), st.top);
  }
  SendMessageW(view, WM_VSCROLL, SB_LINEDOWN, 0);
  SendMessageW(view, WM_VSCROLL, SB_LINEDOWN, 0);
  // Clicks land on what is shown: the first row is now item 2.
  SendMessageW(view, WM_LBUTTONDOWN, 0, MAKELONG(10, row_y(0)));
  EXPECT_EQ(selected(), 2);
  // Item 25 lies below the rows shown, 2 to 11, so it becomes the last of the ten: 25 - 10 + 1 =
  // 16.
  SendMessageW(view, LVM_ENSUREVISIBLE, 25, FALSE);
  EXPECT_EQ(top(), 16);
}

TEST_F(ListViewInputTest, HitTestsCoverTheFirstColumnOrTheWholeRow) {
  struct row {
    DWORD extended;
    POINT at;
    int item;
    int subitem;
  } rows[] = {
      {0, {10, row_y(1)}, 1, 0},
      {0, {150, row_y(1)}, -1, 0},  // a sub-item's cell is not the item
      {LVS_EX_FULLROWSELECT, {150, row_y(1)}, 1, 1},
      {LVS_EX_FULLROWSELECT, {250, row_y(1)}, -1, 0},  // beyond the columns
      {LVS_EX_FULLROWSELECT, {10, 5}, -1, 0},          // the header
  };
  for (const auto& r : rows) {
    // wparam restricts the change to the full-row bit, so each row of the table sets or clears it
    // regardless of the one before.
    SendMessageW(view, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, r.extended);
    LVHITTESTINFO info{};
    info.pt = r.at;
    EXPECT_EQ(SendMessageW(view, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&info)), r.item);
    // The hit item is both returned and stored in the structure; a miss gives -1 with sub-item 0
    // and LVHT_NOWHERE.
    EXPECT_EQ(info.iItem, r.item);
    EXPECT_EQ(info.iSubItem, r.subitem);
    EXPECT_EQ(info.flags, static_cast<UINT>(r.item >= 0 ? LVHT_ONITEMLABEL : LVHT_NOWHERE));
  }
  // A click where no item is clears the selection.
  SendMessageW(view, WM_LBUTTONDOWN, 0, MAKELONG(10, row_y(3)));
  EXPECT_EQ(selected(), 3);
  SendMessageW(view, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, 0);
  // With full-row selection off, x = 150 is in the second column and so counts as empty space,
  // although item 3 is drawn in that row.
  SendMessageW(view, WM_LBUTTONDOWN, 0, MAKELONG(150, row_y(3)));
  EXPECT_EQ(selected(), -1);
}

TEST_F(ListViewInputTest, DoubleClicksActivateTheItem) {
  SendMessageW(view, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
  using orx::platform::user::input_routing::mouse;
  POINT p = screen_of(150, row_y(2));
  // The test sends two ordinary press and release pairs at one point and never a double-click
  // message; recognising the second press as a double click is part of what is tested.
  for (int i = 0; i < 2; ++i) {
    mouse(p, WM_LBUTTONDOWN, MK_LBUTTON);
    mouse(p, WM_LBUTTONUP, 0);
  }
  pump();
  EXPECT_EQ(log.clicked_items, std::vector<int>{2});
  // The first press gives the one NM_CLICK. The second gives NM_DBLCLK and LVN_ITEMACTIVATE, which
  // log the same pair: item 2, and sub-item 1 because x = 150 is in the second column.
  EXPECT_EQ(log.activated, (std::vector<std::pair<int, int>>{{2, 1}, {2, 1}}));
  EXPECT_EQ(selected(), 2);
}

TEST_F(ListViewInputTest, ColumnsAreReadAndChangedAndTheirTitlesDrawn) {
  char text[16] = {};
  LVCOLUMNA column{};
  column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
  column.pszText = text;
  column.cchTextMax = sizeof text;
  ASSERT_TRUE(SendMessageW(view, LVM_GETCOLUMNA, 1, reinterpret_cast<LPARAM>(&column)));
  EXPECT_EQ(std::string(text), "Size");
  EXPECT_EQ(column.cx, 100);
  EXPECT_FALSE(SendMessageW(view, LVM_GETCOLUMNA, 2, reinterpret_cast<LPARAM>(&column)));
  LVCOLUMNW wide{};
  // The mask names the text alone, so the width must survive this message, just as the text must
  // survive the width change that follows.
  wide.mask = LVCF_TEXT;
  wide.pszText = const_cast<char16_t*>(u"Bytes");
  EXPECT_TRUE(SendMessageW(view, LVM_SETCOLUMNW, 1, reinterpret_cast<LPARAM>(&wide)));
  EXPECT_TRUE(SendMessageW(view, LVM_SETCOLUMNWIDTH, 1, MAKELPARAM(60, 0)));
  EXPECT_EQ(SendMessageW(view, LVM_GETCOLUMNWIDTH, 1, 0), 60);
  ASSERT_TRUE(SendMessageW(view, LVM_GETCOLUMNA, 1, reinterpret_cast<LPARAM>(&column)));
  EXPECT_EQ(std::string(text), "Bytes");
  EXPECT_EQ(column.cx, 60);  // the text stayed as it was set
  // The header: each title in black on the face, inside its raised cell.
  UpdateWindow(view);
  HDC dc = GetDC(view);
  auto inked = [&](int left, int right) {
    int count = 0;
    for (int y = 2; y < 15; ++y)
      for (int x = left; x < right; ++x) count += (GetPixel(dc, x, y) & 0xFFFFFF) == 0;
    return count;
  };
  EXPECT_GT(inked(3, 98), 0);
  // The second column now runs from 100 to 160, so its title is looked for a few pixels inside
  // those limits, and the range from 162 on must be empty.
  EXPECT_GT(inked(103, 158), 0);
  EXPECT_EQ(inked(162, 190), 0);  // no third column
  EXPECT_EQ(GetPixel(dc, 100, 8) & 0xFFFFFF, GetPixel(dc, 0, 8) & 0xFFFFFF);  // the next cell's raised edge
  ReleaseDC(view, dc);
}

TEST_F(ListViewInputTest, RestingOnAnItemShowsTheOwnersInfoTipUntilThePointerLeaves) {
  SendMessageW(view, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_INFOTIP, LVS_EX_INFOTIP);
  using orx::platform::user::input_routing::mouse;
  auto tip_window = [] { return FindWindowW(u"orx_info_tip", nullptr); };
  // The tip window may exist while hidden, so finding it by class is not enough; its visibility is
  // checked as well.
  auto tip_shown = [&] { return tip_window() && IsWindowVisible(tip_window()); };
  log.tip = "the fourth item";
  mouse(screen_of(20, row_y(3)), WM_MOUSEMOVE, 0);
  // The tip appears only after the pointer has rested, so this waits for it instead of emptying
  // the queue once.
  ASSERT_TRUE(pump_until(tip_shown));
  EXPECT_EQ(log.tip_items, std::vector<int>{3});
  char16_t shown[64] = {};
  GetWindowTextW(tip_window(), shown, 64);
  EXPECT_EQ(std::u16string(shown), u"the fourth item");
  RECT tip{};
  GetWindowRect(tip_window(), &tip);
  EXPECT_GE(tip.top, screen_of(20, row_y(3)).y);  // below the pointer
  // Moving within the item keeps it; onto empty space hides it.
  mouse(screen_of(30, row_y(3) + 2), WM_MOUSEMOVE, 0);
  pump();
  EXPECT_TRUE(tip_shown());
  // x = 250 is beyond the columns, which end at 200, so no item is under the pointer although the
  // y is that of row 3.
  mouse(screen_of(250, row_y(3)), WM_MOUSEMOVE, 0);
  pump();
  EXPECT_FALSE(tip_shown());
  // Another item asks again; a click hides the tip.
  mouse(screen_of(20, row_y(5)), WM_MOUSEMOVE, 0);
  ASSERT_TRUE(pump_until(tip_shown));
  // A single new entry also shows that the move within item 3 did not ask the owner a second time.
  EXPECT_EQ(log.tip_items, (std::vector<int>{3, 5}));
  mouse(screen_of(20, row_y(5)), WM_LBUTTONDOWN, MK_LBUTTON);
  mouse(screen_of(20, row_y(5)), WM_LBUTTONUP, 0);
  pump();
  EXPECT_FALSE(tip_shown());
  // Leaving the window altogether hides it too.
  mouse(screen_of(20, row_y(6)), WM_MOUSEMOVE, 0);
  ASSERT_TRUE(pump_until(tip_shown));
  // This point is outside the 300 by 200 owner. The view gets no move of its own there, so the
  // test waits for the departure to be noticed.
  mouse(POINT{900, 900}, WM_MOUSEMOVE, 0);
  EXPECT_TRUE(pump_until([&] { return !tip_shown(); }));
  // No text, no tip.
  log.tip.clear();
  mouse(screen_of(20, row_y(7)), WM_MOUSEMOVE, 0);
  // Items 3, 5, 6 and now 7 make four requests. Waiting for the fourth proves that the owner was
  // asked, so the missing tip is due to its empty answer and not to a delay still running.
  ASSERT_TRUE(pump_until([&] { return log.tip_items.size() == 4; }));
  EXPECT_FALSE(tip_shown());
}

TEST_F(ListViewInputTest, AnInfoTipThatFillsTheWholeBufferIsReadNoFurther) {
  SendMessageW(view, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_INFOTIP, LVS_EX_INFOTIP);
  using orx::platform::user::input_routing::mouse;
  log.tip_fills_buffer = true;
  mouse(screen_of(20, row_y(3)), WM_MOUSEMOVE, 0);
  HWND tip = nullptr;
  ASSERT_TRUE(pump_until([&] {
    tip = FindWindowW(u"orx_info_tip", nullptr);
    return tip && IsWindowVisible(tip);
  }));
  // A size above 0 shows that the request arrived, which gives the comparison below its meaning.
  ASSERT_GT(log.tip_buffer_size, 0);
  // Every character of the buffer is text here, so the tip's length must equal the size offered;
  // reading on in search of a terminator would go past the buffer.
  EXPECT_EQ(GetWindowTextLengthW(tip), log.tip_buffer_size);
}

// An ANSI owner (a window of an A class, as the program's dialogs are) is
// asked in the A form.
std::vector<int>* ansi_tip_items = nullptr;

// The counterpart of owner_proc for an ANSI window. The wide form of the request fails the test
// from inside the procedure, and the narrow one is answered with the item's index so that the text
// can be traced back to it.
LRESULT CALLBACK ansi_owner_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NOTIFY && ansi_tip_items) {
    auto* header = reinterpret_cast<NMHDR*>(lparam);
    EXPECT_NE(header->code, LVN_GETINFOTIPW);
    if (header->code == LVN_GETINFOTIPA) {
      auto* info = reinterpret_cast<NMLVGETINFOTIPA*>(lparam);
      ansi_tip_items->push_back(info->iItem);
      std::snprintf(info->pszText, static_cast<size_t>(info->cchTextMax), "narrow %d", info->iItem);
    }
    return 0;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

TEST(ListViewAnsiOwnerTest, TheTipIsAskedInTheOwnersForm) {
  InitCommonControls();
  WNDCLASSA wc{};
  wc.lpfnWndProc = ansi_owner_proc;
  wc.lpszClassName = "orx-test-list-ansi-owner";
  RegisterClassA(&wc);
  std::vector<int> items;
  ansi_tip_items = &items;
  HWND owner = CreateWindowExA(0, wc.lpszClassName, "", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr,
                               nullptr, nullptr);
  HWND view = CreateWindowExA(0, WC_LISTVIEWA, "", WS_CHILD | WS_VISIBLE | LVS_REPORT, 0, 0, 300, 200, owner,
                              reinterpret_cast<HMENU>(7), nullptr, nullptr);
  ASSERT_NE(view, nullptr);
  LVCOLUMNA column{};
  // The column needs a width even without a title: with full-row selection off, an item is hit
  // only within its first column.
  column.mask = LVCF_WIDTH;
  column.cx = 100;
  SendMessageA(view, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&column));
  LVITEMA item{};
  item.mask = LVIF_TEXT;
  item.pszText = const_cast<char*>("only");
  SendMessageA(view, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
  SendMessageA(view, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_INFOTIP, LVS_EX_INFOTIP);
  // The middle of the first row: 17 pixels of header plus 8 into the row.
  POINT p{20, 17 + 8};
  ClientToScreen(view, &p);
  orx::platform::user::input_routing::mouse(p, WM_MOUSEMOVE, 0);
  HWND tip = nullptr;
  EXPECT_TRUE(pump_until([&] {
    tip = FindWindowW(u"orx_info_tip", nullptr);
    return tip && IsWindowVisible(tip);
  }));
  EXPECT_EQ(items, std::vector<int>{0});
  char shown[32] = {};
  // The wait above only records a failure and goes on, so the handle may still be null here.
  if (tip) GetWindowTextA(tip, shown, sizeof shown);
  EXPECT_EQ(std::string(shown), "narrow 0");
  DestroyWindow(owner);
  EXPECT_FALSE(IsWindow(tip));  // the tip goes with its list
  // Cleared after the windows are gone, because the vector it points to is local to this test.
  ansi_tip_items = nullptr;
}

}  // namespace

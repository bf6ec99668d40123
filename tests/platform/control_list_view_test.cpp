// The list view class through its messages and notifications.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct notify_log {
  std::vector<UINT> codes;
  std::vector<int> changed_items;
  std::vector<int> clicked_items;
};
thread_local notify_log* notes = nullptr;

LRESULT CALLBACK owner_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NOTIFY && notes) {
    auto* header = reinterpret_cast<NMHDR*>(lparam);
    notes->codes.push_back(header->code);
    if (header->code == LVN_GETDISPINFOA) {
      auto* info = reinterpret_cast<NMLVDISPINFOA*>(lparam);
      std::snprintf(info->item.pszText, static_cast<size_t>(info->item.cchTextMax), "asked %d/%d",
                    info->item.iItem, info->item.iSubItem);
    }
    if (header->code == LVN_ITEMCHANGED) notes->changed_items.push_back(reinterpret_cast<NMLISTVIEW*>(lparam)->iItem);
    if (header->code == NM_CLICK || header->code == NM_RCLICK) {
      notes->clicked_items.push_back(reinterpret_cast<NMITEMACTIVATE*>(lparam)->iItem);
    }
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

class ListViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitCommonControls();
    WNDCLASSW wc{};
    wc.lpfnWndProc = owner_proc;
    wc.lpszClassName = u"orx-test-list-owner";
    RegisterClassW(&wc);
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
    DestroyWindow(owner);
    notes = nullptr;
  }
  int insert(int index, LPSTR text, LPARAM data) {
    LVITEMA item{};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = index;
    item.pszText = text;
    item.lParam = data;
    return static_cast<int>(SendMessageW(view, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)));
  }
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
  EXPECT_EQ(SendMessageW(view, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 2);
  EXPECT_EQ(SendMessageW(view, LVM_GETNEXTITEM, 2, LVNI_SELECTED), -1);
  EXPECT_EQ(SendMessageW(view, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT | LVS_EX_INFOTIP), 0);
  EXPECT_EQ(SendMessageW(view, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0), LVS_EX_FULLROWSELECT | LVS_EX_INFOTIP);
}

TEST_F(ListViewTest, ClicksSelectTheRowAndReportIt) {
  insert(0, const_cast<char*>("a"), 0);
  insert(1, const_cast<char*>("b"), 0);
  SendMessageW(view, WM_LBUTTONDOWN, 0, MAKELONG(10, 17 * 2 + 5));  // the second row under the header
  EXPECT_EQ(SendMessageW(view, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 1);
  SendMessageW(view, WM_RBUTTONDOWN, 0, MAKELONG(10, 150));  // below the items
  EXPECT_EQ(log.clicked_items, (std::vector<int>{1, -1}));
  EXPECT_NE(std::find(log.codes.begin(), log.codes.end(), NM_RCLICK), log.codes.end());
}

}  // namespace

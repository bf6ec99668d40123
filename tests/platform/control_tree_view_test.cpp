// The tree view class through its messages, notifications, keys and clicks.
#include <windows.h>
#include <commctrl.h>

#include "platform/user/input_routing.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// One expansion or deletion notification as the owner saw it. The defaulted comparison lets a test
// match a whole vector of notes at once, order included. Deletions are recorded with action 0.
struct tree_note {
  UINT code;
  LPARAM data;  // itemNew.lParam, or itemOld.lParam of TVN_DELETEITEM
  UINT action;
  bool operator==(const tree_note&) const = default;
};

// What the owner window heard, plus two switches a test sets to make the owner refuse. Assigning a
// fresh tree_notes{} clears the records and puts the switches back to agreeing.
struct tree_notes {
  // Notification codes in order of arrival; a refused selection change is recorded here too,
  // because the code is pushed before the answer is chosen.
  std::vector<UINT> codes;
  std::vector<LPARAM> selected_data;  // itemNew.lParam of TVN_SELCHANGED
  std::vector<UINT> actions;
  std::vector<tree_note> expansions_and_deletions;
  bool refuse = false;
  bool refuse_expanding = false;
  bool deleted_item_readable = true;  // TVM_GETITEM answered during each TVN_DELETEITEM
};
// The window procedure is a free function without access to the fixture, so it finds the log
// through this pointer. While it is null, WM_NOTIFY goes to DefWindowProcW like other messages.
thread_local tree_notes* tree_log = nullptr;

LRESULT CALLBACK tree_owner_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NOTIFY && tree_log) {
    auto* header = reinterpret_cast<NMHDR*>(lparam);
    tree_log->codes.push_back(header->code);
    // A nonzero answer to TVN_SELCHANGING forbids the change. The data of the proposed item is not
    // logged, so selected_data holds completed changes alone.
    if (header->code == TVN_SELCHANGINGA) return tree_log->refuse ? TRUE : FALSE;
    auto* info = reinterpret_cast<NMTREEVIEWA*>(lparam);
    if (header->code == TVN_ITEMEXPANDINGA || header->code == TVN_ITEMEXPANDEDA) {
      tree_log->expansions_and_deletions.push_back({header->code, info->itemNew.lParam, info->action});
      // The note is pushed before this answer, so a refused expansion still leaves its
      // TVN_ITEMEXPANDING in the log. TRUE keeps the item as it was.
      if (header->code == TVN_ITEMEXPANDINGA) return tree_log->refuse_expanding ? TRUE : FALSE;
    }
    if (header->code == TVN_DELETEITEMA) {
      tree_log->expansions_and_deletions.push_back({header->code, info->itemOld.lParam, 0});
      TVITEMA item{};
      item.mask = TVIF_PARAM;
      item.hItem = info->itemOld.hItem;
      // Queries the sender from inside the notification, which works only if the item is still in
      // the tree with its data. The flag is never set back to true here, so one failure among
      // several deletions stays visible.
      if (!SendMessageW(header->hwndFrom, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item)) ||
          item.lParam != info->itemOld.lParam) {
        tree_log->deleted_item_readable = false;
      }
    }
    if (header->code == TVN_SELCHANGEDA) {
      auto* info = reinterpret_cast<NMTREEVIEWA*>(lparam);
      tree_log->selected_data.push_back(info->itemNew.lParam);
      tree_log->actions.push_back(info->action);
    }
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

class TreeViewTest : public ::testing::Test {
 protected:
  // Registers the owner class and builds an owner with a tree filling it. The result of
  // RegisterClassW is not checked: the class outlives a single test, so later registrations in the
  // same process fail and the existing class is used.
  void SetUp() override {
    InitCommonControls();
    WNDCLASSW wc{};
    wc.lpfnWndProc = tree_owner_proc;
    wc.lpszClassName = u"orx-test-tree-owner";
    RegisterClassW(&wc);
    // Set before either window exists, so that notifications sent during creation are logged as
    // well.
    tree_log = &log;
    owner = CreateWindowExW(0, u"orx-test-tree-owner", u"", WS_POPUP | WS_VISIBLE, 0, 0, 200, 200, nullptr, nullptr,
                            nullptr, nullptr);
    // style() is virtual and is called from SetUp, not from a constructor, so an override in a
    // derived fixture takes effect. For a child window the menu argument carries the control id,
    // here 9.
    tree = CreateWindowExW(0, WC_TREEVIEWW, u"", WS_CHILD | WS_VISIBLE | style(), 0, 0, 200, 200, owner,
                           reinterpret_cast<HMENU>(9), nullptr, nullptr);
    ASSERT_NE(tree, nullptr);
  }
  virtual DWORD style() const { return 0; }
  // Destroying the owner destroys the tree with it, and the tree may still notify while it goes.
  // The pointer is cleared afterwards, before the log it points to dies with the fixture.
  void TearDown() override {
    DestroyWindow(owner);
    tree_log = nullptr;
  }
  // Appends an item as the last child of parent. The selected image is image + 1, so image 0 needs
  // a list with at least two entries, 0 and 1. The message number, not SendMessageW, decides that
  // the text is narrow.
  HTREEITEM insert(HTREEITEM parent, const char* text, LPARAM data, int image = 0) {
    TVINSERTSTRUCTA request{};
    request.hParent = parent;
    request.hInsertAfter = TVI_LAST;
    request.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    request.item.pszText = const_cast<char*>(text);
    request.item.lParam = data;
    request.item.iImage = image;
    request.item.iSelectedImage = image + 1;
    return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&request)));
  }

  HTREEITEM selection() const {
    return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
  }
  UINT state(HTREEITEM item) const {
    TVITEMA out{};
    out.mask = TVIF_STATE;
    out.hItem = item;
    SendMessageW(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&out));
    return out.state;
  }
  bool expanded(HTREEITEM item) const { return (state(item) & TVIS_EXPANDED) != 0; }

  tree_notes log;
  HWND owner = nullptr;
  HWND tree = nullptr;
};

TEST_F(TreeViewTest, ItemsRelationsAndTheirData) {
  HTREEITEM plugins = insert(TVI_ROOT, "Plugins", 10, 2);
  HTREEITEM chat = insert(plugins, "Chat", 11);
  HTREEITEM files = insert(plugins, "Files", 12);
  ASSERT_NE(plugins, nullptr);
  // The count covers items at all levels, including the two children under the still closed
  // parent.
  EXPECT_EQ(SendMessageW(tree, TVM_GETCOUNT, 0, 0), 3);
  auto next = [&](UINT code, HTREEITEM from) {
    return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(from)));
  };
  EXPECT_EQ(next(TVGN_ROOT, nullptr), plugins);
  EXPECT_EQ(next(TVGN_CHILD, plugins), chat);
  EXPECT_EQ(next(TVGN_NEXT, chat), files);
  EXPECT_EQ(next(TVGN_PARENT, files), plugins);
  char text[32] = {};
  TVITEMA item{};
  item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_IMAGE;
  item.hItem = files;
  item.pszText = text;
  // The caller owns the text buffer and must give its size in characters, which for char equals
  // sizeof.
  item.cchTextMax = sizeof text;
  ASSERT_TRUE(SendMessageW(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item)));
  EXPECT_EQ(std::string(text), "Files");
  EXPECT_EQ(item.lParam, 12);
  // Deleting the parent takes both children along, so the count falls from 3 to 0.
  EXPECT_TRUE(SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(plugins)));
  EXPECT_EQ(SendMessageW(tree, TVM_GETCOUNT, 0, 0), 0);
}

TEST_F(TreeViewTest, TviRootAsThePlaceInsertsAtTheEnd) {
  HTREEITEM first = insert(TVI_ROOT, "first", 1);
  TVINSERTSTRUCTA request{};
  request.hParent = TVI_ROOT;
  // TVI_ROOT normally names a parent. Given as the place to insert after, it must act like
  // TVI_LAST, which the sibling check below confirms.
  request.hInsertAfter = TVI_ROOT;
  request.item.mask = TVIF_TEXT | TVIF_SELECTEDIMAGE;
  request.item.pszText = const_cast<char*>("second");
  request.item.iSelectedImage = 4;
  auto second = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&request)));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(first))),
            second);
  TVITEMA item{};
  item.mask = TVIF_SELECTEDIMAGE;
  item.hItem = second;
  ASSERT_TRUE(SendMessageW(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item)));
  EXPECT_EQ(item.iSelectedImage, 4);
}

TEST_F(TreeViewTest, SelectionNotifiesAndCanBeRefused) {
  HTREEITEM a = insert(TVI_ROOT, "a", 1);
  HTREEITEM b = insert(TVI_ROOT, "b", 2);
  EXPECT_TRUE(SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(a)));
  EXPECT_EQ(log.selected_data, std::vector<LPARAM>{1});
  // From here the owner answers TRUE to TVN_SELCHANGING, so selecting b must return FALSE and
  // leave the caret on a.
  log.refuse = true;
  EXPECT_FALSE(SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(b)));
  EXPECT_EQ(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0), reinterpret_cast<LRESULT>(a));
  log.refuse = false;
  SendMessageW(tree, WM_LBUTTONDOWN, 0, MAKELONG(20, 18 + 5));  // the second row
  EXPECT_EQ(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0), reinterpret_cast<LRESULT>(b));
  // Just two entries: the refused attempt sent no TVN_SELCHANGED.
  EXPECT_EQ(log.selected_data, (std::vector<LPARAM>{1, 2}));
  EXPECT_EQ(log.actions.back(), static_cast<UINT>(TVC_BYMOUSE));
}

TEST_F(TreeViewTest, AnImageListIsSetAndPaintedWith) {
  HIMAGELIST images = ImageList_Create(16, 16, ILC_COLOR24 | ILC_MASK, 2, 2);
  HICON icon = LoadIconA(nullptr, IDI_APPLICATION);
  ImageList_AddIcon(images, icon);
  ImageList_AddIcon(images, icon);
  // TVM_SETIMAGELIST returns the list that was set before, so the first call gives 0 and the later
  // one, which detaches the list, gives images.
  EXPECT_EQ(SendMessageW(tree, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(images)), 0);
  HTREEITEM top = insert(TVI_ROOT, "top", 0, 0);
  insert(top, "child", 0, 0);
  SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(top));
  // The selected item is drawn with its selected image, 1, and the child with its normal image, 0,
  // so painting uses both icons.
  SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(top));
  UpdateWindow(tree);
  // Detach the list before destroying it, or the tree would be left holding a dead handle.
  EXPECT_EQ(SendMessageW(tree, TVM_SETIMAGELIST, TVSIL_NORMAL, 0), reinterpret_cast<LRESULT>(images));
  ImageList_Destroy(images);
}

// a (a1, a2 (a2x)), b; item data 1, 2, 3, 4, 5 in that order.
struct sample_tree {
  HTREEITEM a, a1, a2, a2x, b;
};

// Takes the insertion as a function because insert() is a protected member of the fixture. Parents
// are inserted before their children, whose requests need the parent's handle.
sample_tree fill(const std::function<HTREEITEM(HTREEITEM, const char*, LPARAM)>& insert) {
  sample_tree s{};
  s.a = insert(TVI_ROOT, "a", 1);
  s.a1 = insert(s.a, "a1", 2);
  s.a2 = insert(s.a, "a2", 3);
  s.a2x = insert(s.a2, "a2x", 4);
  s.b = insert(TVI_ROOT, "b", 5);
  return s;
}

TEST_F(TreeViewTest, KeysWalkOpenAndCloseTheTree) {
  auto s = fill([&](HTREEITEM p, const char* text, LPARAM data) { return insert(p, text, data); });
  // The injected keys go to the focused window, so the tree must have the focus before the first
  // step.
  SetForegroundWindow(owner);
  SetFocus(tree);
  ASSERT_EQ(GetFocus(), tree);
  // One key press with the selection and the expansion notes expected after it. The steps build on
  // each other: Right opens a closed item and, pressed again, enters its first child; Left goes
  // from a leaf to its parent and, pressed again, closes that parent. Inserting or reordering a
  // step changes what the later ones should expect.
  struct step {
    UINT key;
    HTREEITEM selected;
    std::vector<tree_note> notes;
  } steps[] = {
      {VK_DOWN, s.a, {}},
      {VK_RIGHT, s.a, {{TVN_ITEMEXPANDINGA, 1, TVE_EXPAND}, {TVN_ITEMEXPANDEDA, 1, TVE_EXPAND}}},
      {VK_RIGHT, s.a1, {}},
      {VK_DOWN, s.a2, {}},
      {VK_RIGHT, s.a2, {{TVN_ITEMEXPANDINGA, 3, TVE_EXPAND}, {TVN_ITEMEXPANDEDA, 3, TVE_EXPAND}}},
      {VK_RIGHT, s.a2x, {}},
      {VK_DOWN, s.b, {}},
      {VK_UP, s.a2x, {}},
      {VK_LEFT, s.a2, {}},
      {VK_LEFT, s.a2, {{TVN_ITEMEXPANDINGA, 3, TVE_COLLAPSE}, {TVN_ITEMEXPANDEDA, 3, TVE_COLLAPSE}}},
      {VK_UP, s.a1, {}},
      {VK_END, s.b, {}},
      {VK_HOME, s.a, {}},
      {VK_UP, s.a, {}},
      {VK_LEFT, s.a, {{TVN_ITEMEXPANDINGA, 1, TVE_COLLAPSE}, {TVN_ITEMEXPANDEDA, 1, TVE_COLLAPSE}}},
      {VK_DOWN, s.b, {}},  // a's children are hidden now
  };
  using orx::platform::user::input_routing::key;
  int n = 0;
  for (const auto& st : steps) {
    SCOPED_TRACE(n++);
    // Clears the expansion notes alone; log.actions keeps growing, and its last entry is checked
    // after the loop.
    log.expansions_and_deletions.clear();
    key(st.key, true);
    key(st.key, false);
    MSG msg;
    // Delivers the queued key messages. The limit of 100 keeps the test from hanging if messages
    // keep coming.
    for (int i = 0; i < 100 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i) DispatchMessageW(&msg);
    EXPECT_EQ(selection(), st.selected);
    EXPECT_EQ(log.expansions_and_deletions, st.notes);
  }
  EXPECT_EQ(log.actions.back(), static_cast<UINT>(TVC_BYKEYBOARD));
}

TEST_F(TreeViewTest, DeletingNotifiesEachItemChildrenFirstWhileItIsStillThere) {
  auto s = fill([&](HTREEITEM p, const char* text, LPARAM data) { return insert(p, text, data); });
  EXPECT_TRUE(SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(s.a)));
  // Each subtree is finished before its root: a1 (2), then a2x (4) before its parent a2 (3), and a
  // (1) last.
  EXPECT_EQ(log.expansions_and_deletions,
            (std::vector<tree_note>{{TVN_DELETEITEMA, 2, 0}, {TVN_DELETEITEMA, 4, 0}, {TVN_DELETEITEMA, 3, 0},
                                    {TVN_DELETEITEMA, 1, 0}}));
  EXPECT_TRUE(log.deleted_item_readable);
  EXPECT_EQ(SendMessageW(tree, TVM_GETCOUNT, 0, 0), 1);
  EXPECT_FALSE(SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(s.a)));  // gone already
  // Leaves only what destroying the window reports, which is the one remaining item, b.
  log.expansions_and_deletions.clear();
  DestroyWindow(tree);  // the owner hears of the rest
  EXPECT_EQ(log.expansions_and_deletions, (std::vector<tree_note>{{TVN_DELETEITEMA, 5, 0}}));
}

// Deleting the selected item (or one above it) moves the selection to the
// deleted item's next sibling, else its previous one, else its parent; an
// emptied tree reports that nothing is selected.
TEST_F(TreeViewTest, DeletingTheSelectionSelectsANeighbourOrNothing) {
  struct case_ {
    const char* what;
    // Pointers to members, because the handles do not exist until fill() builds a new tree for
    // each case.
    HTREEITEM sample_tree::*selected;
    HTREEITEM sample_tree::*deleted;  // null: every item
    LPARAM next_selected;             // item data, 0 for none
  } cases[] = {
      {"the next sibling", &sample_tree::a1, &sample_tree::a1, 3},
      {"the previous sibling", &sample_tree::a2, &sample_tree::a2, 2},
      {"a selection below the deleted item", &sample_tree::a2x, &sample_tree::a, 5},
      {"the parent", &sample_tree::a2x, &sample_tree::a2x, 3},
      {"nothing when the tree is emptied", &sample_tree::b, nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A null item deletes everything, so each case starts from an empty tree.
    SendMessageW(tree, TVM_DELETEITEM, 0, 0);
    auto s = fill([&](HTREEITEM p, const char* text, LPARAM data) { return insert(p, text, data); });
    ASSERT_TRUE(SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(s.*c.selected)));
    // Drops the notes from emptying, filling and selecting, so the checks below see the deletion
    // alone.
    log = tree_notes{};
    ASSERT_TRUE(SendMessageW(tree, TVM_DELETEITEM, 0, c.deleted ? reinterpret_cast<LPARAM>(s.*c.deleted) : 0));
    std::vector<UINT> selection_codes;
    for (UINT code : log.codes)
      if (code == TVN_SELCHANGINGA || code == TVN_SELCHANGEDA) selection_codes.push_back(code);
    // A move to another item asks first and then reports. When the tree is emptied there is no new
    // item to ask about, so TVN_SELCHANGED comes alone.
    EXPECT_EQ(selection_codes, c.next_selected ? (std::vector<UINT>{TVN_SELCHANGINGA, TVN_SELCHANGEDA})
                                               : (std::vector<UINT>{TVN_SELCHANGEDA}));
    // Exactly one change is reported. With a2x selected and a deleted, the selection goes straight
    // to b (5) without stopping at a2 or a on the way.
    EXPECT_EQ(log.selected_data, (std::vector<LPARAM>{c.next_selected}));
    EXPECT_EQ(log.actions, (std::vector<UINT>{TVC_UNKNOWN}));
    EXPECT_TRUE(log.deleted_item_readable);
    HTREEITEM now = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
    if (c.next_selected == 0) {
      EXPECT_EQ(now, nullptr);
    } else {
      TVITEMA item{};
      item.mask = TVIF_PARAM;
      item.hItem = now;
      ASSERT_TRUE(SendMessageW(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item)));
      EXPECT_EQ(item.lParam, c.next_selected);
    }
  }
}

TEST_F(TreeViewTest, ExpandByMessageNotifiesTheFirstTimeOnlyAndSetItemChangesTheItem) {
  auto s = fill([&](HTREEITEM p, const char* text, LPARAM data) { return insert(p, text, data); });
  EXPECT_TRUE(SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(s.a)));
  // The pair TVN_ITEMEXPANDING and TVN_ITEMEXPANDED from the first opening. The collapse and the
  // toggle below add nothing, so the size is still 2 afterwards.
  EXPECT_EQ(log.expansions_and_deletions.size(), 2u);
  EXPECT_TRUE(state(s.a) & TVIS_EXPANDEDONCE);
  EXPECT_TRUE(SendMessageW(tree, TVM_EXPAND, TVE_COLLAPSE, reinterpret_cast<LPARAM>(s.a)));
  EXPECT_TRUE(SendMessageW(tree, TVM_EXPAND, TVE_TOGGLE, reinterpret_cast<LPARAM>(s.a)));
  EXPECT_TRUE(expanded(s.a));
  EXPECT_EQ(log.expansions_and_deletions.size(), 2u);
  // Collapsing the parent of the selection selects the parent.
  SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(s.a1));
  SendMessageW(tree, TVM_EXPAND, TVE_COLLAPSE, reinterpret_cast<LPARAM>(s.a));
  EXPECT_EQ(selection(), s.a);

  TVITEMA change{};
  change.mask = TVIF_TEXT | TVIF_PARAM;
  change.hItem = s.b;
  change.pszText = const_cast<char*>("renamed");
  change.lParam = 50;
  EXPECT_TRUE(SendMessageW(tree, TVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&change)));
  char text[16] = {};
  TVITEMA read{};
  read.mask = TVIF_TEXT | TVIF_PARAM | TVIF_CHILDREN;
  read.hItem = s.b;
  read.pszText = text;
  read.cchTextMax = sizeof text;
  ASSERT_TRUE(SendMessageW(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&read)));
  EXPECT_EQ(std::string(text), "renamed");
  EXPECT_EQ(read.lParam, 50);
  EXPECT_EQ(read.cChildren, 0);
  // Reuses the same request for an item hidden under the closed a; its child a2x makes cChildren
  // 1, where b gave 0.
  read.hItem = s.a2;
  SendMessageW(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&read));
  EXPECT_EQ(read.cChildren, 1);
}

class TreeViewWithButtonsTest : public TreeViewTest {
 protected:
  DWORD style() const override { return TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT; }
  // Reads one pixel of the tree. UpdateWindow first carries out any pending painting, so the
  // colour reflects the latest click or expansion.
  COLORREF pixel(int x, int y) {
    UpdateWindow(tree);
    HDC dc = GetDC(tree);
    COLORREF c = GetPixel(dc, x, y) & 0xFFFFFF;
    ReleaseDC(tree, dc);
    return c;
  }
};

TEST_F(TreeViewWithButtonsTest, TheButtonTogglesTheItemAndShowsPlusOrMinus) {
  auto s = fill([&](HTREEITEM p, const char* text, LPARAM data) { return insert(p, text, data); });
  // Row 0: the root column holds a's 9x9 button at 4..12 by 5..13.
  constexpr COLORREF black = 0, white = 0xFFFFFF, grey = 0x808080;
  EXPECT_EQ(pixel(4, 5), grey);
  EXPECT_EQ(pixel(6, 9), black);  // the minus
  // The button's centre is (8, 9). This point lies two pixels above it, on the upright but off the
  // minus bar, so it tells plus from minus.
  EXPECT_EQ(pixel(8, 7), black);  // the plus's upright
  SendMessageW(tree, WM_LBUTTONDOWN, 0, MAKELONG(8, 9));
  EXPECT_TRUE(expanded(s.a));
  EXPECT_EQ(selection(), nullptr);  // a click on the button selects nothing
  EXPECT_EQ(pixel(8, 7), white);
  EXPECT_EQ(pixel(6, 9), black);
  EXPECT_EQ(pixel(26, 18 + 9), grey);  // a1's line from its column to its text
  EXPECT_EQ(log.expansions_and_deletions,
            (std::vector<tree_note>{{TVN_ITEMEXPANDINGA, 1, TVE_EXPAND}, {TVN_ITEMEXPANDEDA, 1, TVE_EXPAND}}));
  log.refuse_expanding = true;
  // The item is open, so this click asks to close it, and the refusal must leave it open.
  SendMessageW(tree, WM_LBUTTONDOWN, 0, MAKELONG(8, 9));
  EXPECT_TRUE(expanded(s.a));  // the owner said no
  log.refuse_expanding = false;
  // A click on the text selects; a double click there toggles.
  SendMessageW(tree, WM_LBUTTONDOWN, 0, MAKELONG(40, 18 * 2 + 9));
  EXPECT_EQ(selection(), s.a2);
  SendMessageW(tree, WM_LBUTTONDBLCLK, 0, MAKELONG(40, 18 * 2 + 9));
  EXPECT_TRUE(expanded(s.a2));
  // b has no children and no button: a click there selects it.
  SendMessageW(tree, WM_LBUTTONDOWN, 0, MAKELONG(8, 18 * 4 + 9));
  EXPECT_EQ(selection(), s.b);
}

TEST_F(TreeViewTest, ALongTreeScrollsToKeepTheSelectionInView) {
  std::vector<HTREEITEM> items;
  for (int i = 0; i < 30; ++i) items.push_back(insert(TVI_ROOT, "row", i));
  // Its parent is closed, so it takes up no row yet and the scroll range still covers 30 rows.
  HTREEITEM hidden = insert(items[3], "hidden", 99);
  ASSERT_EQ(SendMessageW(tree, TVM_GETVISIBLECOUNT, 0, 0), 11);  // 200 pixels of 18-pixel rows
  // The vertical scroll position, counted in rows rather than pixels.
  auto position = [&] {
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_POS | SIF_RANGE;
    GetScrollInfo(tree, SB_VERT, &info);
    return info.nPos;
  };
  SendMessageW(tree, WM_KEYDOWN, VK_END, 0);
  EXPECT_EQ(selection(), items[29]);
  // The last full page starts at row 30 - 11 = 19, which puts item 29 on the bottom row.
  EXPECT_EQ(position(), 19);
  SendMessageW(tree, WM_LBUTTONDOWN, 0, MAKELONG(20, 9));  // the first row shown
  EXPECT_EQ(selection(), items[19]);
  SendMessageW(tree, WM_KEYDOWN, VK_HOME, 0);
  EXPECT_EQ(position(), 0);
  SendMessageW(tree, WM_VSCROLL, SB_PAGEDOWN, 0);
  // A page is the 11 rows that fit, so paging down from 0 lands on 11.
  EXPECT_EQ(position(), 11);
  SendMessageW(tree, WM_VSCROLL, SB_BOTTOM, 0);
  EXPECT_EQ(position(), 19);
  EXPECT_EQ(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_FIRSTVISIBLE, 0), reinterpret_cast<LRESULT>(items[19]));
  // Showing an item under a collapsed parent opens the parent and scrolls to it.
  EXPECT_TRUE(SendMessageW(tree, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(hidden)));
  EXPECT_TRUE(expanded(items[3]));
  // Once items[3] is open, hidden is row 4. It lies above the old top row 19, so the view scrolls
  // up just far enough to make it the first row.
  EXPECT_EQ(position(), 4);
  SendMessageW(tree, WM_LBUTTONDOWN, 0, MAKELONG(30, 9));
  EXPECT_EQ(selection(), hidden);
}

}  // namespace

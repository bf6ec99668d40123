// The tree view class through its messages and notifications.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct tree_notes {
  std::vector<UINT> codes;
  std::vector<LPARAM> selected_data;  // itemNew.lParam of TVN_SELCHANGED
  std::vector<UINT> actions;
  bool refuse = false;
};
thread_local tree_notes* tree_log = nullptr;

LRESULT CALLBACK tree_owner_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NOTIFY && tree_log) {
    auto* header = reinterpret_cast<NMHDR*>(lparam);
    tree_log->codes.push_back(header->code);
    if (header->code == TVN_SELCHANGINGA) return tree_log->refuse ? TRUE : FALSE;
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
  void SetUp() override {
    InitCommonControls();
    WNDCLASSW wc{};
    wc.lpfnWndProc = tree_owner_proc;
    wc.lpszClassName = u"orx-test-tree-owner";
    RegisterClassW(&wc);
    tree_log = &log;
    owner = CreateWindowExW(0, u"orx-test-tree-owner", u"", WS_POPUP | WS_VISIBLE, 0, 0, 200, 200, nullptr, nullptr,
                            nullptr, nullptr);
    tree = CreateWindowExW(0, WC_TREEVIEWW, u"", WS_CHILD | WS_VISIBLE, 0, 0, 200, 200, owner,
                           reinterpret_cast<HMENU>(9), nullptr, nullptr);
    ASSERT_NE(tree, nullptr);
  }
  void TearDown() override {
    DestroyWindow(owner);
    tree_log = nullptr;
  }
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

  tree_notes log;
  HWND owner = nullptr;
  HWND tree = nullptr;
};

TEST_F(TreeViewTest, ItemsRelationsAndTheirData) {
  HTREEITEM plugins = insert(TVI_ROOT, "Plugins", 10, 2);
  HTREEITEM chat = insert(plugins, "Chat", 11);
  HTREEITEM files = insert(plugins, "Files", 12);
  ASSERT_NE(plugins, nullptr);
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
  item.cchTextMax = sizeof text;
  ASSERT_TRUE(SendMessageW(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item)));
  EXPECT_EQ(std::string(text), "Files");
  EXPECT_EQ(item.lParam, 12);
  EXPECT_TRUE(SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(plugins)));
  EXPECT_EQ(SendMessageW(tree, TVM_GETCOUNT, 0, 0), 0);
}

TEST_F(TreeViewTest, SelectionNotifiesAndCanBeRefused) {
  HTREEITEM a = insert(TVI_ROOT, "a", 1);
  HTREEITEM b = insert(TVI_ROOT, "b", 2);
  EXPECT_TRUE(SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(a)));
  EXPECT_EQ(log.selected_data, std::vector<LPARAM>{1});
  log.refuse = true;
  EXPECT_FALSE(SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(b)));
  EXPECT_EQ(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0), reinterpret_cast<LRESULT>(a));
  log.refuse = false;
  SendMessageW(tree, WM_LBUTTONDOWN, 0, MAKELONG(20, 18 + 5));  // the second row
  EXPECT_EQ(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0), reinterpret_cast<LRESULT>(b));
  EXPECT_EQ(log.selected_data, (std::vector<LPARAM>{1, 2}));
  EXPECT_EQ(log.actions.back(), static_cast<UINT>(TVC_BYMOUSE));
}

TEST_F(TreeViewTest, AnImageListIsSetAndPaintedWith) {
  HIMAGELIST images = ImageList_Create(16, 16, ILC_COLOR24 | ILC_MASK, 2, 2);
  HICON icon = LoadIconA(nullptr, IDI_APPLICATION);
  ImageList_AddIcon(images, icon);
  ImageList_AddIcon(images, icon);
  EXPECT_EQ(SendMessageW(tree, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(images)), 0);
  HTREEITEM top = insert(TVI_ROOT, "top", 0, 0);
  insert(top, "child", 0, 0);
  SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(top));
  SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(top));
  UpdateWindow(tree);
  EXPECT_EQ(SendMessageW(tree, TVM_SETIMAGELIST, TVSIL_NORMAL, 0), reinterpret_cast<LRESULT>(images));
  ImageList_Destroy(images);
}

}  // namespace

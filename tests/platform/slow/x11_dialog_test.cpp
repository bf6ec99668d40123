// A dialog with every kind of control the layer has, shown on an Xvfb
// server of the test's own and operated with clicks and typed keys sent as
// X events (another X program's way); the X window shows the dialog's
// pixels, and its screenshot is saved as a PNG in the test's folder.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>  // before the X headers, whose None and Bool macros it would meet

#include "platform/user/automation.h"
#include "platform/user/dialog_template_writer.h"
#include "platform/user/window_surface.h"
#include "tests/platform/slow/x_probe.h"
#include "tests/platform/slow/x_child_case.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace {

using namespace orx::platform;
using orx::test::wait_until;
using orx::test::x_probe;

enum : DWORD {
  id_static = 200, id_edit, id_check, id_group, id_fast, id_safe, id_combo, id_list_view, id_progress,
  id_tree, id_list_box, id_scroll_bar
};

template_name text(std::u16string value) { return {template_name::kind::text, 0, std::move(value)}; }
template_name ordinal(WORD value) { return {template_name::kind::ordinal, value, {}}; }

dialog_item_description item(template_name cls, std::u16string title, DWORD id, DWORD style, short x, short y, short cx,
                             short cy) {
  dialog_item_description i;
  i.style = WS_CHILD | WS_VISIBLE | style;
  i.x = x;
  i.y = y;
  i.cx = cx;
  i.cy = cy;
  i.id = id;
  i.window_class = std::move(cls);
  i.title = text(std::move(title));
  return i;
}

dialog_description every_control() {
  dialog_description d;
  d.extended = true;
  d.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE | DS_SETFONT | DS_MODALFRAME;
  d.x = 20;
  d.y = 20;
  d.cx = 260;
  d.cy = 196;
  d.title = u"x11 dialog";
  d.font = dialog_font{8, 400, false, 1, u"MS Shell Dlg"};
  d.items = {
      item(ordinal(0x82), u"&Name:", id_static, SS_LEFT, 8, 8, 40, 10),
      item(ordinal(0x81), u"", id_edit, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 50, 6, 80, 12),
      item(ordinal(0x80), u"&Remember", id_check, BS_AUTOCHECKBOX | WS_TABSTOP, 8, 24, 80, 10),
      item(ordinal(0x80), u"Mode", id_group, BS_GROUPBOX, 8, 38, 120, 40),
      item(ordinal(0x80), u"&Fast", id_fast, BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, 14, 50, 50, 10),
      item(ordinal(0x80), u"&Safe", id_safe, BS_AUTORADIOBUTTON, 14, 62, 50, 10),
      item(ordinal(0x85), u"", id_combo, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP | WS_GROUP, 140, 6, 110, 70),
      item(text(WC_LISTVIEWW), u"", id_list_view, LVS_REPORT | WS_BORDER | WS_TABSTOP, 140, 24, 110, 56),
      item(text(PROGRESS_CLASSW), u"", id_progress, 0, 8, 84, 120, 10),
      item(text(WC_TREEVIEWW), u"", id_tree, WS_BORDER | WS_TABSTOP, 8, 100, 120, 60),
      item(ordinal(0x83), u"", id_list_box, WS_BORDER | WS_TABSTOP | LBS_NOTIFY, 140, 86, 110, 44),
      item(ordinal(0x84), u"", id_scroll_bar, SBS_HORZ, 140, 136, 110, 10),
      item(ordinal(0x80), u"OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, 140, 172, 50, 14),
      item(ordinal(0x80), u"Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 200, 172, 50, 14),
  };
  return d;
}

int ok_pressed = 0;
HTREEITEM tree_items[3];

void fill(HWND dialog) {
  for (const char16_t* colour : {u"red", u"green", u"blue"})
    SendDlgItemMessageW(dialog, id_combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(colour));
  SendDlgItemMessageW(dialog, id_combo, CB_SETCURSEL, 0, 0);
  HWND list_view = GetDlgItem(dialog, id_list_view);
  LVCOLUMNW column{};
  column.mask = LVCF_TEXT | LVCF_WIDTH;
  column.cx = 90;
  column.pszText = const_cast<LPWSTR>(u"Host");
  SendMessageW(list_view, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
  int row = 0;
  for (const char16_t* host : {u"alpha", u"beta", u"gamma"}) {
    LVITEMW entry{};
    entry.mask = LVIF_TEXT;
    entry.iItem = row++;
    entry.pszText = const_cast<LPWSTR>(host);
    SendMessageW(list_view, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&entry));
  }
  SendDlgItemMessageW(dialog, id_progress, PBM_SETRANGE32, 0, 100);
  SendDlgItemMessageW(dialog, id_progress, PBM_SETPOS, 40, 0);
  int n = 0;
  for (const char16_t* node : {u"Sessions", u"Today", u"Earlier"}) {
    TVINSERTSTRUCTW insert{};
    insert.hParent = TVI_ROOT;
    insert.hInsertAfter = TVI_LAST;
    insert.item.mask = TVIF_TEXT;
    insert.item.pszText = const_cast<LPWSTR>(node);
    tree_items[n++] = reinterpret_cast<HTREEITEM>(
        SendDlgItemMessageW(dialog, id_tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
  }
  for (const char16_t* line : {u"one", u"two", u"three"})
    SendDlgItemMessageW(dialog, id_list_box, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line));
}

INT_PTR CALLBACK dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  if (message == WM_INITDIALOG) {
    fill(dialog);
    return TRUE;
  }
  if (message == WM_COMMAND && LOWORD(wparam) == IDOK) {
    ++ok_pressed;
    return TRUE;
  }
  return FALSE;
}

TEST(x11_dialog, every_control_kind_is_operated_under_x_and_saved_as_a_picture) {
  orx::test::temp_folder folder;
  std::string picture = folder / "dialog.png";
  orx::test::run_under_xvfb("x11_dialog.DISABLED_child", {{"ORX_TEST_PICTURE", picture}});
  if (IsSkipped() || HasFatalFailure()) return;
  orx::test::expect_screenshot(picture, "dialog");
}

TEST(x11_dialog, DISABLED_child) {
  ::alarm(120);
  x_probe probe;
  ASSERT_NE(probe.display(), nullptr);
  INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
  InitCommonControlsEx(&init);
  auto bytes = write_dialog_template(every_control());
  HWND dialog =
      CreateDialogIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()), nullptr, dialog_proc, 0);
  ASSERT_NE(dialog, nullptr);
  for (DWORD id = id_static; id <= id_scroll_bar; ++id) EXPECT_NE(GetDlgItem(dialog, static_cast<int>(id)), nullptr) << id;
  auto pump = [dialog] {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (IsWindow(dialog) && IsDialogMessageW(dialog, &msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  };
  Window xw = 0;
  ASSERT_TRUE(wait_until([&] { return (xw = probe.find("x11 dialog")) != 0; }, pump)) << "no X window";
  RECT frame;
  GetWindowRect(dialog, &frame);
  // A point of a control in X window coordinates: its centre, or an offset
  // from its left and top.
  auto point_of = [&](DWORD id, int dx = -1, int dy = -1) {
    RECT r;
    GetWindowRect(GetDlgItem(dialog, static_cast<int>(id)), &r);
    POINT p{dx < 0 ? (r.left + r.right) / 2 : r.left + dx, dy < 0 ? (r.top + r.bottom) / 2 : r.top + dy};
    return POINT{p.x - frame.left, p.y - frame.top};
  };
  auto click = [&](DWORD id, int dx = -1, int dy = -1) {
    POINT p = point_of(id, dx, dy);
    probe.click(xw, p.x, p.y);
  };
  auto key = [&](KeySym sym) { probe.type_keysym(xw, sym); };

  // Buttons: the check box and the second radio button by clicks.
  click(id_check);
  EXPECT_TRUE(wait_until([&] { return IsDlgButtonChecked(dialog, id_check) == BST_CHECKED; }, pump));
  click(id_safe);
  EXPECT_TRUE(wait_until([&] { return IsDlgButtonChecked(dialog, id_safe) == BST_CHECKED; }, pump));
  EXPECT_EQ(IsDlgButtonChecked(dialog, id_fast), static_cast<UINT>(BST_UNCHECKED));

  // The edit: a click gives it the focus, then typed text.
  click(id_edit, 4);
  ASSERT_TRUE(wait_until([&] { return GetFocus() == GetDlgItem(dialog, id_edit); }, pump));
  probe.type(xw, "Hello, X!");
  WCHAR typed[64] = {};
  EXPECT_TRUE(wait_until(
      [&] {
        GetDlgItemTextW(dialog, id_edit, typed, 64);
        return std::u16string(typed) == u"Hello, X!";
      },
      pump));
  // Tab moves on to the next tab stop.
  key(XK_Tab);
  EXPECT_TRUE(wait_until([&] { return GetFocus() == GetDlgItem(dialog, id_check); }, pump));

  // The combo box: a click opens its list (a popup X window of its own),
  // a click on the third item chooses it.
  click(id_combo);
  ASSERT_TRUE(wait_until([&] { return SendDlgItemMessageW(dialog, id_combo, CB_GETDROPPEDSTATE, 0, 0) != 0; }, pump));
  HWND drop_down = FindWindowW(u"ComboLBox", nullptr);
  ASSERT_NE(drop_down, nullptr);
  RECT list_rect, item_rect{};
  GetWindowRect(drop_down, &list_rect);
  SendMessageW(drop_down, LB_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&item_rect));
  Window list_window = 0;
  EXPECT_TRUE(wait_until(
      [&] {
        Window root_return, parent, *children = nullptr;
        unsigned int count = 0;
        XQueryTree(probe.display(), probe.root(), &root_return, &parent, &children, &count);
        for (unsigned int i = 0; i < count; ++i) {
          auto a = probe.attributes(children[i]);
          if (a.override_redirect && a.map_state == IsViewable && a.x == list_rect.left && a.y == list_rect.top)
            list_window = children[i];
        }
        if (children) XFree(children);
        return list_window != 0;
      },
      pump))
      << "the list shows as a popup the window manager leaves alone";
  if (list_window) {
    probe.click(list_window, (item_rect.left + item_rect.right) / 2 + 1, (item_rect.top + item_rect.bottom) / 2 + 1);
    EXPECT_TRUE(wait_until([&] { return SendDlgItemMessageW(dialog, id_combo, CB_GETCURSEL, 0, 0) == 2; }, pump));
    EXPECT_TRUE(wait_until([&] { return probe.attributes(list_window).map_state != IsViewable; }, pump));
  }
  // The combo box has the focus now: Up chooses the item above.
  SetFocus(GetDlgItem(dialog, id_combo));
  key(XK_Up);
  EXPECT_TRUE(wait_until([&] { return SendDlgItemMessageW(dialog, id_combo, CB_GETCURSEL, 0, 0) == 1; }, pump));

  // The list box: a click on its second line selects it.
  {
    RECT line{};
    SendDlgItemMessageW(dialog, id_list_box, LB_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&line));
    RECT client_origin{};
    GetClientRect(GetDlgItem(dialog, id_list_box), &client_origin);
    POINT p{(line.left + line.right) / 2, (line.top + line.bottom) / 2};
    ClientToScreen(GetDlgItem(dialog, id_list_box), &p);
    probe.click(xw, p.x - frame.left, p.y - frame.top);
    EXPECT_TRUE(wait_until([&] { return SendDlgItemMessageW(dialog, id_list_box, LB_GETCURSEL, 0, 0) == 1; }, pump));
    // The press selects and takes the mouse capture; until the release is
    // taken too, the back-end routes the next click to the list box.
    EXPECT_TRUE(wait_until([] { return GetCapture() == nullptr; }, pump)) << "the list box kept the capture";
  }

  // The list view and the tree view: a click on a row selects it (rows of
  // 17 and 18 pixels under a header row and from the top).
  auto click_client = [&](DWORD id, int x, int y) {
    POINT p{x, y};
    ClientToScreen(GetDlgItem(dialog, static_cast<int>(id)), &p);
    probe.click(xw, p.x - frame.left, p.y - frame.top);
  };
  click_client(id_list_view, 20, 17 * 3 + 8);  // the third row: gamma
  EXPECT_TRUE(wait_until(
      [&] {
        return SendDlgItemMessageW(dialog, id_list_view, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED) == 2;
      },
      pump));
  click_client(id_tree, 30, 18 + 9);  // the second item: Today
  EXPECT_TRUE(wait_until(
      [&] {
        return reinterpret_cast<HTREEITEM>(SendDlgItemMessageW(dialog, id_tree, TVM_GETNEXTITEM, TVGN_CARET, 0)) ==
               tree_items[1];
      },
      pump));

  // What X shows is the dialog's own pixels.
  int width = frame.right - frame.left, height = frame.bottom - frame.top;
  int mismatches = -1;
  POINT first_mismatch{};
  EXPECT_TRUE(wait_until(
      [&] {
        pump();
        auto pixels = user::top_level_pixels(dialog);
        auto shown = probe.pixels(xw, width, height);
        if (shown.size() != static_cast<size_t>(width * height)) return false;
        mismatches = 0;
        for (int y = 0; y < height; ++y)
          for (int x = 0; x < width; ++x)
            if (shown[static_cast<size_t>(y * width + x)] != (pixels->get(x, y) & 0xFFFFFF)) {
              if (mismatches == 0) first_mismatch = POINT{x, y};
              ++mismatches;
            }
        return mismatches == 0;
      },
      pump))
      << mismatches << " pixels differ, the first at " << first_mismatch.x << "," << first_mismatch.y;

  // The picture, through the automation interface as a test driver takes it.
  const char* picture = std::getenv("ORX_TEST_PICTURE");
  ASSERT_NE(picture, nullptr);
  std::string answer = user::automation::answer(std::string("screenshot ") + picture + " " +
                                                std::to_string(reinterpret_cast<uintptr_t>(dialog)));
  EXPECT_EQ(answer, "OK\nEND\n");

  // Enter presses the default button.
  key(XK_Return);
  EXPECT_TRUE(wait_until([] { return ok_pressed == 1; }, pump));
  DestroyWindow(dialog);
  std::exit(::testing::Test::HasFailure() ? 1 : 0);
}

}  // namespace

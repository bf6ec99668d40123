// Focus, activation and the mouse capture as windows come and go: every
// WM_SETFOCUS is followed by one WM_KILLFOCUS, a destroyed window gives the
// capture back, and hiding or destroying the active window activates the
// next one.
#include <windows.h>

#include "platform/user/input_routing.h"
#include "tests/platform/support/dialog_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace orx::test;

struct note {
  HWND window;
  UINT message;
  bool operator==(const note&) const = default;
};
thread_local std::vector<note> notes;

LRESULT CALLBACK noting_proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_SETFOCUS || m == WM_KILLFOCUS || m == WM_CAPTURECHANGED || m == WM_DESTROY || m == WM_LBUTTONDOWN)
    notes.push_back({w, m});
  return DefWindowProcW(w, m, wp, lp);
}

const char16_t* noting_class() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = noting_proc;
  wc.lpszClassName = u"orx-test-focus-noting";
  RegisterClassW(&wc);  // a second registration fails harmlessly
  return wc.lpszClassName;
}

HWND make(DWORD style, HWND parent = nullptr, int x = 0, int y = 0, int cx = 50, int cy = 50, DWORD ex_style = 0) {
  return CreateWindowExW(ex_style, noting_class(), u"", style, x, y, cx, cy, parent, nullptr, nullptr, nullptr);
}

// Only the focus messages, in order.
std::vector<note> focus_notes() {
  std::vector<note> out;
  for (const auto& n : notes)
    if (n.message == WM_SETFOCUS || n.message == WM_KILLFOCUS) out.push_back(n);
  return out;
}

INT_PTR CALLBACK plain_dialog_proc(HWND, UINT m, WPARAM, LPARAM) { return m == WM_INITDIALOG; }

// A dialog with two tab stops of the noting class.
HWND two_control_dialog() {
  auto d = popup_dialog(WS_VISIBLE, 100, 60);
  for (DWORD id : {1, 2}) {
    auto item = dialog_item(0, id, WS_TABSTOP, 4, static_cast<short>(14 * id));
    item.window_class = template_text(noting_class());
    d.items.push_back(item);
  }
  return create_test_dialog(d, plain_dialog_proc);
}

// SetFocus on a window of an inactive top-level window first activates it,
// which gives the focus somewhere itself (a dialog's saved control, a plain
// window's own frame); that one then hands it on to the target.
TEST(user_focus, focusing_into_an_inactive_window_pairs_every_set_with_one_kill) {
  struct case_ {
    const char* what;
    // Makes the top-level window and returns {the target, where its activation puts the focus}.
    std::function<std::pair<HWND, HWND>(HWND& top)> make;
  } cases[] = {
      {"a dialog whose saved focus is another control",
       [](HWND& top) {
         top = two_control_dialog();
         return std::pair{GetDlgItem(top, 2), GetDlgItem(top, 1)};
       }},
      {"a plain window's child",
       [](HWND& top) {
         top = make(WS_POPUP | WS_VISIBLE);
         return std::pair{make(WS_CHILD | WS_VISIBLE, top, 5, 5, 10, 10), top};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HWND top = nullptr;
    auto [target, first] = c.make(top);
    ASSERT_NE(top, nullptr);
    HWND other = make(WS_POPUP | WS_VISIBLE, nullptr, 100, 0);
    SetActiveWindow(other);
    ASSERT_EQ(GetFocus(), other);
    notes.clear();
    EXPECT_EQ(SetFocus(target), other);
    EXPECT_EQ(GetFocus(), target);
    EXPECT_EQ(GetActiveWindow(), top);
    EXPECT_EQ(focus_notes(), (std::vector<note>{{other, WM_KILLFOCUS},
                                                {first, WM_SETFOCUS},
                                                {first, WM_KILLFOCUS},
                                                {target, WM_SETFOCUS}}));
    DestroyWindow(other);
    DestroyWindow(top);
  }
}

// The capture ends with the window that holds it (or its parent): the
// window hears of it while it still is whole, before WM_DESTROY, and the
// mouse goes to the window under it again.
TEST(user_focus, destroying_the_capture_window_releases_the_capture) {
  struct case_ {
    const char* what;
    bool child_holds_it;
  } cases[] = {{"the window itself", false}, {"its parent", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HWND beneath = make(WS_POPUP | WS_VISIBLE, nullptr, 300, 300, 50, 50);
    HWND top = make(WS_POPUP | WS_VISIBLE, nullptr, 0, 0, 50, 50);
    HWND holder = c.child_holds_it ? make(WS_CHILD | WS_VISIBLE, top, 0, 0, 10, 10) : top;
    SetCapture(holder);
    notes.clear();
    DestroyWindow(top);
    EXPECT_EQ(GetCapture(), nullptr);
    std::vector<note> seen;
    for (const auto& n : notes)
      if (n.window == holder && (n.message == WM_CAPTURECHANGED || n.message == WM_DESTROY)) seen.push_back(n);
    EXPECT_EQ(seen, (std::vector<note>{{holder, WM_CAPTURECHANGED}, {holder, WM_DESTROY}}));
    notes.clear();
    EXPECT_TRUE(orx::platform::user::input_routing::mouse(POINT{310, 310}, WM_LBUTTONDOWN, MK_LBUTTON));
    MSG msg;
    for (int i = 0; i < 100 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i) DispatchMessageW(&msg);
    std::vector<HWND> clicked;
    for (const auto& n : notes)
      if (n.message == WM_LBUTTONDOWN) clicked.push_back(n.window);
    EXPECT_EQ(clicked, (std::vector<HWND>{beneath}));
    DestroyWindow(beneath);
  }
}

TEST(user_focus, a_thread_that_ends_gives_up_its_capture) {
  std::thread holder([] {
    HWND w = make(WS_POPUP);  // hidden: it outlives its thread
    SetCapture(w);
  });
  holder.join();
  EXPECT_EQ(GetCapture(), nullptr);
}

// Each case runs on a thread of its own, whose windows are the only ones
// that may take the activation.
void on_own_thread(const std::function<void()>& body) {
  std::thread t(body);
  t.join();
}

TEST(user_focus, hiding_or_destroying_the_active_window_activates_the_next) {
  enum class way { hide, destroy };
  struct case_ {
    const char* what;
    way how;
    bool owned;           // the active window has an owner
    bool owner_disabled;  // ...which is disabled
    bool other;           // a plain visible window stands beneath the active one
    bool next_is_owner;   // else the other window, or none without one
  } cases[] = {
      {"hidden, its owner takes it over a window above the owner", way::hide, true, false, true, true},
      {"destroyed, its owner takes it", way::destroy, true, false, true, true},
      {"hidden, a disabled owner is passed over", way::hide, true, true, true, false},
      {"hidden, no owner: the topmost other window", way::hide, false, false, true, false},
      {"destroyed, no owner: the topmost other window", way::destroy, false, false, true, false},
      {"hidden with nothing else to take it", way::hide, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    on_own_thread([&c] {
      HWND owner = c.owned ? make(WS_POPUP | WS_VISIBLE) : nullptr;
      HWND other = c.other ? make(WS_POPUP | WS_VISIBLE) : nullptr;
      // Windows that never take the activation: hidden, disabled, not activating.
      HWND hidden = make(WS_POPUP);
      HWND disabled = make(WS_POPUP | WS_VISIBLE | WS_DISABLED);
      HWND passive = make(WS_POPUP | WS_VISIBLE, nullptr, 0, 0, 50, 50, WS_EX_NOACTIVATE);
      HWND active = make(WS_POPUP | WS_VISIBLE, owner);
      if (c.owner_disabled) EnableWindow(owner, FALSE);
      ASSERT_EQ(GetActiveWindow(), active);
      if (c.how == way::hide) ShowWindow(active, SW_HIDE);
      else DestroyWindow(active);
      HWND expected = c.next_is_owner ? owner : other;
      EXPECT_EQ(GetActiveWindow(), expected);
      EXPECT_EQ(GetFocus(), expected);
      for (HWND w : {active, passive, disabled, hidden, other, owner})
        if (w && IsWindow(w)) DestroyWindow(w);
    });
  }
}

// The focus leaves a window that is destroyed, or whose ancestor is, while
// the window is still whole: it hears WM_KILLFOCUS before its WM_DESTROY and
// nothing after it; the focus goes to the destroyed window's parent, or to
// none when the destroyed window is a top-level one.
TEST(user_focus, destroying_the_focus_window_or_an_ancestor_moves_the_focus_out) {
  struct case_ {
    const char* what;
    DWORD top_style;
    DWORD child_style;
    bool destroy_top;  // else the child, whose own child holds the focus
  } cases[] = {
      {"a visible child's child", WS_POPUP | WS_VISIBLE, WS_CHILD | WS_VISIBLE, false},
      {"a hidden child's child", WS_POPUP | WS_VISIBLE, WS_CHILD, false},
      {"a hidden top-level window's grandchild", WS_POPUP, WS_CHILD, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    on_own_thread([&c] {
      HWND top = make(c.top_style);
      HWND child = make(c.child_style, top, 0, 0, 20, 20);
      HWND grandchild = make(WS_CHILD | WS_VISIBLE, child, 0, 0, 10, 10);
      SetFocus(grandchild);
      ASSERT_EQ(GetFocus(), grandchild);
      notes.clear();
      DestroyWindow(c.destroy_top ? top : child);
      EXPECT_EQ(GetFocus(), c.destroy_top ? nullptr : top);
      std::vector<note> expected{{grandchild, WM_KILLFOCUS}};
      if (!c.destroy_top) expected.push_back({top, WM_SETFOCUS});
      EXPECT_EQ(focus_notes(), expected);
      // Nothing reaches a destroyed window after its WM_DESTROY.
      for (HWND gone : {child, grandchild}) {
        auto last = std::find_if(notes.rbegin(), notes.rend(), [&](const note& n) { return n.window == gone; });
        ASSERT_NE(last, notes.rend());
        EXPECT_EQ(last->message, static_cast<UINT>(WM_DESTROY));
      }
      if (IsWindow(top)) DestroyWindow(top);
      EXPECT_EQ(GetFocus(), nullptr);
    });
  }
}

// When the activation goes to none the foreground goes with it, so a key
// the user types reaches no window rather than the one just left.
TEST(user_focus, the_activation_going_to_none_takes_the_foreground_along) {
  struct case_ {
    const char* what;
    std::function<void(HWND)> leave;
  } cases[] = {
      {"SetActiveWindow(nullptr)", [](HWND) { SetActiveWindow(nullptr); }},
      {"hiding the thread's last window", [](HWND w) { ShowWindow(w, SW_HIDE); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    on_own_thread([&c] {
      HWND top = make(WS_POPUP | WS_VISIBLE);
      ASSERT_EQ(GetForegroundWindow(), top);
      c.leave(top);
      EXPECT_EQ(GetActiveWindow(), nullptr);
      EXPECT_EQ(GetForegroundWindow(), nullptr);
      EXPECT_FALSE(orx::platform::user::input_routing::key('A', true));
      MSG msg;
      EXPECT_FALSE(PeekMessageW(&msg, top, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE));
      DestroyWindow(top);
    });
  }
}

// A modal dialog gives the activation back to its owner even when another
// window of the thread stands above the owner.
TEST(user_focus, an_ended_modal_dialog_gives_the_activation_to_its_owner) {
  on_own_thread([] {
    HWND owner = make(WS_POPUP | WS_VISIBLE);
    HWND other = make(WS_POPUP | WS_VISIBLE, nullptr, 100, 0);
    SetActiveWindow(owner);
    auto d = popup_dialog(WS_VISIBLE, 60, 40);
    auto bytes = orx::platform::write_dialog_template(d);
    quit_guard guard;
    INT_PTR result = DialogBoxIndirectParamW(
        nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()), owner,
        [](HWND dialog, UINT m, WPARAM, LPARAM) -> INT_PTR {
          if (m == WM_INITDIALOG) PostMessageW(dialog, WM_COMMAND, IDOK, 0);
          if (m == WM_COMMAND) EndDialog(dialog, 7);
          return m == WM_INITDIALOG;
        },
        0);
    EXPECT_EQ(result, 7);
    EXPECT_EQ(GetActiveWindow(), owner);
    EXPECT_TRUE(IsWindowEnabled(owner));
    DestroyWindow(other);
    DestroyWindow(owner);
  });
}

}  // namespace

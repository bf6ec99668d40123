// Input routing (mouse to the window under the point or the capture, keys
// to the focus), key state in step with the messages, the clipboard.
#include <windows.h>

#include "platform/user/clipboard.h"
#include "platform/user/input_key_chars.h"
#include "platform/user/input_routing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using orx::platform::user::input_routing::key;
using orx::platform::user::input_routing::mouse;

// One message as the window procedure saw it. For mouse messages lparam packs the coordinates, so
// the tests unpack it with GET_X_LPARAM and GET_Y_LPARAM.
struct received {
  HWND window;
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
};
// A window procedure runs on the thread that created the window, so a per-thread list needs no
// lock and holds just what the windows of the reading test's thread received.
thread_local std::vector<received> inbox;

// Records, then still hands the message to DefWindowProcW, since activation on a click and the
// caption's move loop rely on the default handling. WM_CHAR and WM_SYSCHAR lie between WM_KEYFIRST
// and WM_KEYLAST, so translated characters are recorded as well.
LRESULT CALLBACK input_proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if ((m >= WM_MOUSEFIRST && m <= WM_MOUSELAST) || (m >= WM_KEYFIRST && m <= WM_KEYLAST) ||
      (m >= WM_NCMOUSEMOVE && m <= WM_NCRBUTTONDBLCLK))
    inbox.push_back({w, m, wp, lp});
  return DefWindowProcW(w, m, wp, lp);
}

class user_input : public ::testing::Test {
 protected:
  // Runs once before the suite's tests. The result of the registration is ignored: in a repeated
  // run the class already exists and the second attempt changes nothing.
  static void SetUpTestSuite() {
    WNDCLASSW wc{};
    // Without this style a window never gets WM_LBUTTONDBLCLK; the second press would come as
    // another WM_LBUTTONDOWN.
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = input_proc;
    wc.lpszClassName = u"orx-test-input";
    RegisterClassW(&wc);
  }
  void SetUp() override { inbox.clear(); }
  // Takes x and y as screen coordinates for a popup and as client coordinates of the parent for a
  // child. The size is the outer one, so only a frameless window has a client area that large.
  HWND make(DWORD style, int x, int y, int w, int h, HWND parent = nullptr) {
    return CreateWindowExW(0, u"orx-test-input", u"", style, x, y, w, h, parent, nullptr, nullptr, nullptr);
  }
  // Empties the thread's queue without ever blocking. TranslateMessage posts WM_CHAR back to the
  // same queue, so the loop also picks up the characters made from the keys it has just taken.
  static void pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
};

TEST_F(user_input, mouse_goes_to_the_window_under_the_point_in_client_coordinates) {
  HWND top = make(WS_POPUP | WS_VISIBLE, 100, 100, 200, 200);
  // The child's client origin on the screen is 100 + 50 = 150 in both directions, so the point
  // (155, 157) has to arrive as (5, 7).
  HWND child = make(WS_CHILD | WS_VISIBLE, 50, 50, 20, 20, top);
  ASSERT_TRUE(mouse(POINT{155, 157}, WM_LBUTTONDOWN, MK_LBUTTON));
  pump();
  ASSERT_EQ(inbox.size(), 1u);
  EXPECT_EQ(inbox[0].window, child);
  EXPECT_EQ(GET_X_LPARAM(inbox[0].lparam), 5);
  EXPECT_EQ(GET_Y_LPARAM(inbox[0].lparam), 7);
  // The click activated the top-level window.
  EXPECT_EQ(GetActiveWindow(), top);
  // The popup covers 100 to 300 both ways, so this point hits no window and routing reports that
  // nothing took the event.
  EXPECT_FALSE(mouse(POINT{900, 900}, WM_MOUSEMOVE, 0));
  DestroyWindow(top);
}

TEST_F(user_input, capture_takes_the_mouse_wherever_it_is) {
  HWND a = make(WS_POPUP | WS_VISIBLE, 0, 0, 50, 50);
  HWND b = make(WS_POPUP | WS_VISIBLE, 100, 0, 50, 50);
  // The point used below lies over b. With the capture on a, the event must go to a and be
  // measured from a's origin at 0: x is 120, where b would have seen 120 - 100 = 20.
  SetCapture(a);
  mouse(POINT{120, 10}, WM_MOUSEMOVE, MK_LBUTTON);
  pump();
  ASSERT_EQ(inbox.size(), 1u);
  EXPECT_EQ(inbox[0].window, a);
  EXPECT_EQ(GET_X_LPARAM(inbox[0].lparam), 120);
  ReleaseCapture();
  inbox.clear();
  // The same point again, now without a capture, shows that routing falls back to the window under
  // the point.
  mouse(POINT{120, 10}, WM_MOUSEMOVE, 0);
  pump();
  ASSERT_EQ(inbox.size(), 1u);
  EXPECT_EQ(inbox[0].window, b);
  DestroyWindow(a);
  DestroyWindow(b);
}

// The capture counts as the window's thread takes the event, not as the
// event came: a capture taken or let go in between decides where it goes.
TEST_F(user_input, capture_changed_between_arrival_and_taking_decides_the_window) {
  HWND a = make(WS_POPUP | WS_VISIBLE, 0, 0, 50, 50);
  HWND b = make(WS_POPUP | WS_VISIBLE, 100, 0, 50, 50);
  struct change {
    const char* name;
    HWND capture_at_arrival;
    HWND capture_when_taken;
    HWND expected;
    int expected_x;  // client x of the point (120, 10)
  };
  // Window a starts at x 0 and b at x 100, so expected_x is 120 when a receives the event and 20
  // when b does. A wrong window and coordinates taken from the wrong window are thereby told
  // apart.
  const change changes[] = {
      {"taken after arrival", nullptr, a, a, 120},
      {"let go after arrival", a, nullptr, b, 20},
      {"moved after arrival", b, a, a, 120},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    inbox.clear();
    if (c.capture_at_arrival) SetCapture(c.capture_at_arrival);
    // This only queues the event. The window is settled when pump() takes it, so the capture
    // change must stand between the two calls.
    ASSERT_TRUE(mouse(POINT{120, 10}, WM_MOUSEMOVE, 0));
    if (c.capture_when_taken) SetCapture(c.capture_when_taken);
    else ReleaseCapture();
    pump();
    ASSERT_EQ(inbox.size(), 1u);
    EXPECT_EQ(inbox[0].window, c.expected);
    EXPECT_EQ(GET_X_LPARAM(inbox[0].lparam), c.expected_x);
    // A row with no capture at arrival does not clear one itself, so each row has to leave none
    // behind for the next.
    ReleaseCapture();
  }
  DestroyWindow(a);
  DestroyWindow(b);
}

TEST_F(user_input, second_click_is_a_double_click_and_frame_clicks_are_non_client) {
  HWND w = make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 200);
  POINT c{0, 0};
  // Frame and caption sizes depend on the system metrics, so the client origin is asked for.
  // Points below are relative to it; a negative y offset then lands in the caption.
  ClientToScreen(w, &c);
  mouse(POINT{c.x + 10, c.y + 10}, WM_LBUTTONDOWN, MK_LBUTTON);
  mouse(POINT{c.x + 10, c.y + 10}, WM_LBUTTONUP, 0);
  // One pixel away and with no wait in between, this press is still within the double-click
  // distance and time of the first.
  mouse(POINT{c.x + 11, c.y + 10}, WM_LBUTTONDOWN, MK_LBUTTON);
  mouse(POINT{c.x + 60, c.y - 5}, WM_MOUSEMOVE, 0);  // over the caption
  pump();
  ASSERT_EQ(inbox.size(), 4u);
  EXPECT_EQ(inbox[0].message, static_cast<UINT>(WM_LBUTTONDOWN));
  EXPECT_EQ(inbox[2].message, static_cast<UINT>(WM_LBUTTONDBLCLK));
  EXPECT_EQ(inbox[3].message, static_cast<UINT>(WM_NCMOUSEMOVE));
  // In a non-client mouse message wparam carries the hit code, not the MK_ button flags.
  EXPECT_EQ(inbox[3].wparam, static_cast<WPARAM>(HTCAPTION));
  DestroyWindow(w);
}

TEST_F(user_input, keys_go_to_the_focus_and_key_state_follows_the_messages) {
  HWND top = make(WS_POPUP | WS_VISIBLE, 0, 0, 100, 100);
  HWND field = make(WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, top);
  SetForegroundWindow(top);
  SetFocus(field);
  EXPECT_EQ(GetFocus(), field);
  key(VK_SHIFT, true);
  key('A', true);
  // GetKeyState answers for the messages this thread has already taken from its queue, not for the
  // keys sent so far.
  EXPECT_EQ(GetKeyState(VK_SHIFT) & 0x8000, 0);  // not taken yet
  pump();
  EXPECT_NE(GetKeyState(VK_SHIFT) & 0x8000, 0);
  key('A', false);
  key(VK_SHIFT, false);
  pump();
  EXPECT_EQ(GetKeyState(VK_SHIFT) & 0x8000, 0);
  std::vector<UINT> kinds;
  WPARAM typed = 0;
  for (auto& r : inbox) {
    EXPECT_EQ(r.window, field);
    kinds.push_back(r.message);
    if (r.message == WM_CHAR) typed = r.wparam;
  }
  // Shift alone gives no character, so one WM_CHAR is expected. It stands before the releases
  // because the first pump() had drained the queue before they were sent. The character is a
  // capital since Shift was down in the stream when 'A' was translated.
  EXPECT_EQ(kinds, (std::vector<UINT>{WM_KEYDOWN, WM_KEYDOWN, WM_CHAR, WM_KEYUP, WM_KEYUP}));
  EXPECT_EQ(typed, static_cast<WPARAM>('A'));
  DestroyWindow(top);
}

TEST(user_keyboard, key_characters_of_a_us_layout) {
  using orx::platform::user::character_of_key;
  using orx::platform::user::key_modifiers;
  // The initializers follow the field order shift, caps_lock, ctrl, alt.
  const key_modifiers none{}, shift{true, false, false, false}, caps{false, true, false, false},
      shift_caps{true, true, false, false}, ctrl{false, false, true, false}, ctrl_shift{true, false, true, false},
      alt{false, false, false, true}, alt_gr{false, false, true, true};
  // Caps Lock flips letters only: with Shift it turns Z back into 'z', while '5' stays '5'. Ctrl
  // turns a letter into its place in the alphabet (C is 3, Z is 26, with or without Shift). Ctrl
  // and Alt together give no character, nor do keys such as the arrows.
  struct case_ {
    UINT key;
    key_modifiers modifiers;
    int expected;  // -1: no character
  } cases[] = {
      {'A', none, 'a'},          {'A', shift, 'A'},         {'Z', caps, 'Z'},         {'Z', shift_caps, 'z'},
      {'Q', alt, 'q'},           {'C', ctrl, 3},            {'Z', ctrl_shift, 26},    {'A', alt_gr, -1},
      {'0', none, '0'},          {'9', none, '9'},          {'1', shift, '!'},        {'2', shift, '@'},
      {'0', shift, ')'},         {'5', caps, '5'},          {'1', ctrl, -1},          {'6', ctrl_shift, 0x1E},
      {VK_OEM_1, none, ';'},     {VK_OEM_1, shift, ':'},    {VK_OEM_PLUS, shift, '+'}, {VK_OEM_COMMA, none, ','},
      {VK_OEM_MINUS, shift, '_'}, {VK_OEM_PERIOD, shift, '>'}, {VK_OEM_2, shift, '?'}, {VK_OEM_3, shift, '~'},
      {VK_OEM_4, none, '['},     {VK_OEM_5, shift, '|'},    {VK_OEM_6, shift, '}'},   {VK_OEM_7, none, '\''},
      {VK_OEM_7, shift, '"'},    {VK_OEM_4, ctrl, 27},      {VK_NUMPAD0 + 7, none, '7'}, {VK_DIVIDE, none, '/'},
      {VK_SPACE, none, ' '},     {VK_SPACE, shift, ' '},    {VK_RETURN, none, '\r'}, {VK_RETURN, ctrl, '\n'},
      {VK_TAB, none, '\t'},     {VK_TAB, ctrl, -1},        {VK_BACK, none, 8},       {VK_BACK, ctrl, 0x7F},
      {VK_ESCAPE, none, 27},     {VK_LEFT, none, -1},       {VK_F12, none, -1},        {VK_SHIFT, shift, -1},
      {VK_DELETE, none, -1},     {VK_CONTROL, ctrl, -1},
  };
  for (const auto& c : cases) {
    // An empty result becomes -1, so a single integer comparison covers both "no character" and
    // "the wrong character".
    auto got = character_of_key(c.key, c.modifiers);
    EXPECT_EQ(got ? static_cast<int>(*got) : -1, c.expected)
        << "key " << c.key << " shift " << c.modifiers.shift << " caps " << c.modifiers.caps_lock << " ctrl "
        << c.modifiers.ctrl << " alt " << c.modifiers.alt;
  }
}

TEST_F(user_input, translate_message_types_from_the_key_state_of_the_stream) {
  HWND top = make(WS_POPUP | WS_VISIBLE, 0, 0, 100, 100);
  SetForegroundWindow(top);
  SetFocus(top);
  auto tap = [](UINT k) {
    key(k, true);
    key(k, false);
  };
  // Wraps the tap in the held key's press and release, so the modifier is down in the stream
  // exactly where k appears.
  auto with = [&](UINT held, UINT k) {
    key(held, true);
    tap(k);
    key(held, false);
  };
  // Everything is queued before the single pump(), by which time each key has been released again.
  // The expected characters can come out only if translation uses the state that goes with each
  // message, not the state at the end.
  with(VK_SHIFT, '1');
  with(VK_CONTROL, 'C');
  // The first Caps Lock tap switches it on for the two B taps, giving 'B' and, with Shift, 'b'.
  // The second switches it off, so Alt+F gives a lowercase 'f'.
  tap(VK_CAPITAL);
  tap('B');
  with(VK_SHIFT, 'B');
  tap(VK_CAPITAL);
  with(VK_MENU, 'F');
  tap(VK_RETURN);
  pump();
  std::vector<std::pair<UINT, WPARAM>> typed;
  // Key downs and ups are in the inbox too; only the translated characters are compared, with
  // their message, because Alt must produce WM_SYSCHAR.
  for (auto& r : inbox)
    if (r.message == WM_CHAR || r.message == WM_SYSCHAR) typed.emplace_back(r.message, r.wparam);
  EXPECT_EQ(typed, (std::vector<std::pair<UINT, WPARAM>>{{WM_CHAR, '!'},
                                                         {WM_CHAR, 3},
                                                         {WM_CHAR, 'B'},
                                                         {WM_CHAR, 'b'},
                                                         {WM_SYSCHAR, 'f'},
                                                         {WM_CHAR, '\r'}}));
  DestroyWindow(top);
}

TEST_F(user_input, disabled_windows_take_no_input) {
  HWND w = make(WS_POPUP | WS_VISIBLE | WS_DISABLED, 300, 300, 20, 20);
  // No window lies beneath the disabled one at this point, so there is nobody to take the event
  // and the call itself says so.
  EXPECT_FALSE(mouse(POINT{305, 305}, WM_LBUTTONDOWN, MK_LBUTTON));
  pump();
  EXPECT_TRUE(inbox.empty());
  DestroyWindow(w);
}

// Routed input comes from a back-end's thread, which asks no window of the
// tree for its hit code: a window answering HTTRANSPARENT passes the event
// on once its own thread looks at it.
thread_local HWND see_through = nullptr;
// Only the window named in see_through is transparent, so one class can serve as label, parent and
// sibling. The variable is per thread: it must be set on the thread that owns the windows, where
// this procedure runs.
LRESULT CALLBACK see_through_proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_NCHITTEST && w == see_through) return HTTRANSPARENT;
  // DefWindowProcW would offer WM_SETCURSOR to the parent first, which would add a second entry to
  // the inbox.
  if (m == WM_SETCURSOR) {
    inbox.push_back({w, m, wp, lp});
    return TRUE;  // the parent is not asked
  }
  return input_proc(w, m, wp, lp);
}

TEST_F(user_input, transparent_windows_pass_routed_mouse_input_to_the_window_beneath) {
  // A local static is initialized once per process, so a repeated run does not register the class
  // again and trip over the assertion below.
  static const bool registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = see_through_proc;
    wc.lpszClassName = u"orx-test-see-through";
    return RegisterClassW(&wc) != 0;
  }();
  ASSERT_TRUE(registered);
  auto make_see_through = [](DWORD style, int x, int y, HWND parent) {
    return CreateWindowExW(0, u"orx-test-see-through", u"", style, x, y, 40, 40, parent, nullptr, nullptr, nullptr);
  };
  // The second row leaves out WS_VISIBLE, so the lower window is passed over and the parent takes
  // the click. In the third row the disabled window stops the event: it does not fall through to
  // the parent.
  struct case_ {
    const char* what;
    DWORD under_style;
    bool taken;
    bool by_under;  // else by the parent
  } cases[] = {
      {"the sibling beneath", WS_CHILD | WS_VISIBLE, true, true},
      {"the parent when nothing else is beneath", WS_CHILD, true, false},
      {"nobody when the window beneath is disabled", WS_CHILD | WS_VISIBLE | WS_DISABLED, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    inbox.clear();
    HWND top = make_see_through(WS_POPUP | WS_VISIBLE, 400, 400, nullptr);
    // The helper makes 40 by 40 windows, too small for the parent. In the enlarged one the point
    // (435, 435) is at (35, 35), inside both the label (10 to 50) and the window beneath it (20 to
    // 60).
    MoveWindow(top, 400, 400, 100, 100, FALSE);
    HWND label = make_see_through(WS_CHILD | WS_VISIBLE, 10, 10, top);  // on top of the next one
    HWND under = make_see_through(c.under_style, 20, 20, top);
    see_through = label;
    std::thread back_end([] { mouse(POINT{435, 435}, WM_LBUTTONDOWN, MK_LBUTTON); });
    // Joining first guarantees that the event is queued before pump(), which returns as soon as it
    // finds the queue empty.
    back_end.join();
    pump();
    see_through = nullptr;
    std::vector<std::pair<HWND, UINT>> got;
    for (auto& r : inbox) got.emplace_back(r.window, r.message);
    HWND taker = c.by_under ? under : top;
    if (c.taken) {
      // WM_SETCURSOR comes ahead of the mouse message and must reach the same window; the label
      // must appear in neither entry.
      ASSERT_EQ(got, (std::vector<std::pair<HWND, UINT>>{{taker, WM_SETCURSOR}, {taker, WM_LBUTTONDOWN}}));
      EXPECT_EQ(LOWORD(inbox[0].lparam), HTCLIENT);
      POINT client{435, 435};
      ScreenToClient(taker, &client);
      // The lower window starts at 420 on the screen and expects 15; the parent starts at 400 and
      // expects 35.
      EXPECT_EQ(GET_X_LPARAM(inbox[1].lparam), client.x);
    } else {
      EXPECT_TRUE(got.empty());
    }
    DestroyWindow(top);
  }
}

// Copies the text with its terminating null, which CF_TEXT needs to mark its end. The block must
// be movable to go on the clipboard, and once SetClipboardData accepts it the caller must not free
// it.
HGLOBAL text_block(const std::string& text) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
  std::memcpy(GlobalLock(block), text.c_str(), text.size() + 1);
  GlobalUnlock(block);
  return block;
}

TEST(user_clipboard, text_round_trip_in_both_forms) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  ASSERT_TRUE(EmptyClipboard());
  // Only the narrow form is stored. Byte 0xE9 is é in the Western code page, so the wide form read
  // below must be converted to U+00E9.
  ASSERT_NE(SetClipboardData(CF_TEXT, text_block("caf\xe9")), nullptr);
  ASSERT_TRUE(CloseClipboard());
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  EXPECT_EQ(GetClipboardData(CF_TEXT), nullptr);  // closed
  ASSERT_TRUE(OpenClipboard(nullptr));
  // The handle still belongs to the clipboard: the text is copied or compared while locked, and
  // the block is unlocked but not freed.
  HANDLE wide = GetClipboardData(CF_UNICODETEXT);
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(GlobalLock(wide))), u"caf\u00e9");
  GlobalUnlock(wide);
  HANDLE narrow = GetClipboardData(CF_TEXT);
  EXPECT_STREQ(static_cast<const char*>(GlobalLock(narrow)), "caf\xe9");
  GlobalUnlock(narrow);
  CloseClipboard();
  EXPECT_EQ(orx::platform::user::clipboard::current_text(), std::u16string(u"caf\u00e9"));
  // Replaces the text without this thread opening the clipboard, and the narrow form must then
  // follow the new text.
  orx::platform::user::clipboard::set_text_from_outside(u"from outside");
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_STREQ(static_cast<const char*>(GlobalLock(GetClipboardData(CF_TEXT))), "from outside");
  CloseClipboard();
}

TEST(user_clipboard, refuses_calls_without_opening_and_foreign_handles) {
  EXPECT_FALSE(EmptyClipboard());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLIPBOARD_NOT_OPEN));
  ASSERT_TRUE(OpenClipboard(nullptr));
  // The number never came from GlobalAlloc, so it has to be refused even though the clipboard is
  // open.
  EXPECT_EQ(SetClipboardData(CF_TEXT, reinterpret_cast<HANDLE>(123456)), nullptr);
  CloseClipboard();
  EXPECT_EQ(GlobalLock(reinterpret_cast<HGLOBAL>(123457)), nullptr);
}

TEST_F(user_input, caption_drag_moves_the_window) {
  HWND w = make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 200, 150);
  RECT before;
  GetWindowRect(w, &before);
  // Going down by the frame height plus 5 puts the point in the caption; 60 to the right keeps it
  // clear of the system menu icon.
  POINT grip{before.left + 60, before.top + GetSystemMetrics(SM_CYFRAME) + 5};
  // All queued first: the down starts the move loop, which takes the rest.
  mouse(grip, WM_LBUTTONDOWN, MK_LBUTTON);
  mouse(POINT{grip.x + 30, grip.y + 20}, WM_MOUSEMOVE, MK_LBUTTON);
  mouse(POINT{grip.x + 40, grip.y + 25}, WM_LBUTTONUP, 0);
  pump();
  RECT after;
  GetWindowRect(w, &after);
  // The offset is that of the button release (40, 25), not of the earlier move (30, 20), so the
  // loop has to apply the last position too.
  EXPECT_EQ(after.left, before.left + 40);
  EXPECT_EQ(after.top, before.top + 25);
  EXPECT_EQ(after.right - after.left, 200);
  // The move loop must not leave the mouse captured once the button is up.
  EXPECT_EQ(GetCapture(), nullptr);
  DestroyWindow(w);
}

}  // namespace

// X input as the X11 back-end hands it to the window manager: keysyms to
// virtual keys and characters, what a key press queues (each character
// exactly once, with TranslateMessage), and pointer buttons.
#include <windows.h>

#include <gtest/gtest.h>  // before the X headers, whose None macro it would meet

#include "platform/display/x11_input.h"

#include <X11/X.h>
#include <X11/keysym.h>

#include <string>

namespace {

namespace x11_input = orx::platform::display::x11_input;

TEST(x11_input, virtual_keys_of_keysyms) {
  struct row {
    unsigned long keysym;
    UINT vk;
  };
  const row rows[] = {
      {XK_a, 'A'},          {XK_Z, 'Z'},           {XK_0, '0'},           {XK_9, '9'},
      {XK_F1, VK_F1},       {XK_F12, VK_F12},      {XK_F24, VK_F24},      {XK_KP_0, VK_NUMPAD0},
      {XK_KP_7, VK_NUMPAD0 + 7}, {XK_Return, VK_RETURN}, {XK_KP_Enter, VK_RETURN}, {XK_BackSpace, VK_BACK},
      {XK_Tab, VK_TAB},     {XK_ISO_Left_Tab, VK_TAB}, {XK_Escape, VK_ESCAPE}, {XK_space, VK_SPACE},
      {XK_Left, VK_LEFT},   {XK_KP_Up, VK_UP},     {XK_Prior, VK_PRIOR},  {XK_Next, VK_NEXT},
      {XK_Home, VK_HOME},   {XK_End, VK_END},      {XK_Insert, VK_INSERT}, {XK_Delete, VK_DELETE},
      {XK_Shift_R, VK_SHIFT}, {XK_Control_L, VK_CONTROL}, {XK_Alt_L, VK_MENU}, {XK_Super_L, VK_LWIN},
      {XK_Caps_Lock, VK_CAPITAL}, {XK_semicolon, VK_OEM_1}, {XK_slash, VK_OEM_2}, {XK_apostrophe, VK_OEM_7},
      {XK_KP_Add, VK_ADD},  {XK_KP_Divide, VK_DIVIDE},
      // Keysyms of shifted symbols and foreign letters name no key.
      {XK_exclam, 0},       {XK_eacute, 0},        {0x01000416, 0},       {NoSymbol, 0},
  };
  for (const auto& r : rows) EXPECT_EQ(x11_input::virtual_key(r.keysym), r.vk) << std::hex << r.keysym;
}

TEST(x11_input, key_of_a_press_follows_the_unshifted_key_except_on_the_keypad) {
  struct row {
    unsigned long keysym, base;
    UINT vk;
  };
  const row rows[] = {
      {XK_exclam, XK_1, '1'},                  // Shift+1
      {XK_A, XK_a, 'A'},                       // Shift+a
      {XK_colon, XK_semicolon, VK_OEM_1},      // Shift+;
      {XK_ISO_Left_Tab, XK_Tab, VK_TAB},       // Shift+Tab
      {XK_KP_1, XK_KP_End, VK_NUMPAD0 + 1},    // keypad with Num Lock
      {XK_KP_End, XK_KP_End, VK_END},          // keypad without it
      {XK_eacute, XK_eacute, 0},               // a letter of another layout
      {XK_ampersand, XK_ampersand, 0},         // a symbol on a key of its own
  };
  for (const auto& r : rows) EXPECT_EQ(x11_input::key_of(r.keysym, r.base), r.vk) << std::hex << r.keysym;
}

TEST(x11_input, characters_of_keysyms) {
  struct row {
    unsigned long keysym;
    char32_t c;
  };
  const row rows[] = {
      {XK_a, U'a'},        {XK_asciitilde, U'~'}, {XK_nobreakspace, U'\u00A0'}, {XK_ydiaeresis, U'\u00FF'},
      {0x01000416, U'\u0416'}, {0x0101F600, U'\U0001F600'}, {XK_KP_5, U'5'}, {XK_KP_Decimal, U'.'},
      {XK_EuroSign, U'\u20AC'}, {XK_Left, 0},     {XK_Shift_L, 0},       {XK_F1, 0},
  };
  for (const auto& r : rows) EXPECT_EQ(x11_input::character(r.keysym), r.c) << std::hex << r.keysym;
}

TEST(x11_input, a_press_queues_what_the_layer_does_not_type_itself) {
  struct row {
    UINT vk;
    char32_t by_x;
    char16_t by_layer;
    bool control, alt;
    bool key_down;
    char32_t typed;
  };
  const row rows[] = {
      {'A', U'a', u'a', false, false, true, 0},          // the layer types it
      {'7', U'/', u'&', false, false, false, U'/'},      // another layout: the keymap's character alone
      {0, U'\u00E9', 0, false, false, false, U'\u00E9'}, // no key: the character alone
      {VK_OEM_102, U'<', 0, false, false, true, U'<'},   // a key the layer types nothing for
      {'C', U'c', 3, true, false, true, 0},              // Ctrl+C is a shortcut
      {'F', U'f', 0, false, true, true, 0},              // so is Alt+F
      {VK_LEFT, 0, 0, false, false, true, 0},            // no character
      {VK_DELETE, 0x7F, 0, false, false, true, 0},       // DEL is no character to type
  };
  for (const auto& r : rows) {
    auto plan = x11_input::plan_key_press(r.vk, r.by_x, r.by_layer, r.control, r.alt);
    EXPECT_EQ(plan.key_down, r.key_down) << r.vk;
    EXPECT_EQ(plan.typed, r.typed) << r.vk;
  }
}

TEST(x11_input, pointer_buttons) {
  EXPECT_EQ(x11_input::button_message(Button1, true), static_cast<UINT>(WM_LBUTTONDOWN));
  EXPECT_EQ(x11_input::button_message(Button2, false), static_cast<UINT>(WM_MBUTTONUP));
  EXPECT_EQ(x11_input::button_message(Button3, true), static_cast<UINT>(WM_RBUTTONDOWN));
  EXPECT_EQ(x11_input::button_message(Button4, true), 0u);
  EXPECT_EQ(x11_input::wheel_delta(Button4), WHEEL_DELTA);
  EXPECT_EQ(x11_input::wheel_delta(Button5), -WHEEL_DELTA);
  EXPECT_EQ(x11_input::wheel_delta(Button1), 0);
  // The state is the one before the event; the message carries the one after.
  EXPECT_EQ(x11_input::buttons_after(0, Button1, true), static_cast<WPARAM>(MK_LBUTTON));
  EXPECT_EQ(x11_input::buttons_after(Button1Mask | ShiftMask, Button1, false), static_cast<WPARAM>(MK_SHIFT));
  EXPECT_EQ(x11_input::buttons_after(Button1Mask | ControlMask, Button3, true),
            static_cast<WPARAM>(MK_LBUTTON | MK_RBUTTON | MK_CONTROL));
}

// A focused window of this thread, and the characters its loop gets from
// the router's keys through TranslateMessage.
class x11_key_router : public ::testing::Test {
 protected:
  static LRESULT CALLBACK proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_CHAR) typed() += static_cast<char16_t>(wp);
    return DefWindowProcW(w, m, wp, lp);
  }
  static std::u16string& typed() {
    static std::u16string text;
    return text;
  }
  void SetUp() override {
    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.lpszClassName = u"orx-test-x11-keys";
    RegisterClassW(&wc);
    window_ = CreateWindowExW(0, u"orx-test-x11-keys", u"", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr,
                              nullptr, nullptr);
    SetForegroundWindow(window_);
    SetFocus(window_);
    typed().clear();
  }
  void TearDown() override { DestroyWindow(window_); }
  void pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  // One key as X reports it: press and release.
  void stroke(unsigned int keycode, unsigned long keysym, unsigned long base, unsigned int state) {
    router_.press(keycode, keysym, base, state, text_of(keysym));
    router_.release(keycode, keysym, base);
    pump();
  }

  // The text of a keysym as looked up without an input method.
  static std::u32string text_of(unsigned long keysym) {
    char32_t c = x11_input::character(keysym);
    return c ? std::u32string(1, c) : std::u32string();
  }

  HWND window_ = nullptr;
  x11_input::key_router router_;
};

TEST_F(x11_key_router, every_character_arrives_once) {
  struct row {
    unsigned long keysym, base;
    unsigned int state;
    const char16_t* typed;
  };
  const row rows[] = {
      {XK_a, XK_a, 0, u"a"},
      {XK_A, XK_a, ShiftMask, u"A"},
      {XK_exclam, XK_1, ShiftMask, u"!"},
      {XK_colon, XK_semicolon, ShiftMask, u":"},
      {XK_space, XK_space, 0, u" "},
      {XK_eacute, XK_eacute, 0, u"\u00e9"},
      {XK_slash, XK_7, ShiftMask, u"/"},            // a layout other than the layer's
      {0x0101F600, 0x0101F600, 0, u"\U0001F600"},   // beyond 16 bits: a surrogate pair
      {XK_KP_3, XK_KP_Next, Mod2Mask, u"3"},
      {XK_Left, XK_Left, 0, u""},
  };
  for (const auto& r : rows) {
    typed().clear();
    bool shift = (r.state & ShiftMask) != 0;
    if (shift) router_.press(50, XK_Shift_L, XK_Shift_L, 0, U"");
    stroke(38, r.keysym, r.base, r.state);
    if (shift) router_.release(50, XK_Shift_L, XK_Shift_L);
    pump();
    EXPECT_EQ(typed(), std::u16string(r.typed)) << std::hex << r.keysym;
  }
}

TEST_F(x11_key_router, an_input_methods_composition_is_typed_as_it_stands) {
  // A dead key is swallowed by the input method; what it composes comes
  // as a press of key code 0.
  router_.press(0, NoSymbol, NoSymbol, 0, U"\u00e9");
  router_.press(0, NoSymbol, NoSymbol, 0, U"ab");
  // A key whose press the method turned into two characters.
  router_.press(40, XK_e, XK_e, 0, U"\u00e8x");
  pump();
  EXPECT_EQ(typed(), u"\u00e9ab\u00e8x");
  EXPECT_EQ(GetKeyState('E') & 0x8000, 0) << "its key down was left out";
  router_.release(40, XK_e, XK_e);
  pump();
  EXPECT_EQ(typed(), u"\u00e9ab\u00e8x");
}

TEST_F(x11_key_router, a_key_left_out_is_not_released_either) {
  // Shift+7 typing '/' queues no key down for '7', so no key up either:
  // the key state stays up.
  router_.press(50, XK_Shift_L, XK_Shift_L, 0, U"");
  router_.press(16, XK_slash, XK_7, ShiftMask, U"/");
  pump();
  EXPECT_NE(GetKeyState(VK_SHIFT) & 0x8000, 0);
  EXPECT_EQ(GetKeyState('7') & 0x8000, 0);
  router_.release(16, XK_slash, XK_7);
  router_.release(50, XK_Shift_L, XK_Shift_L);
  pump();
  EXPECT_EQ(GetKeyState(VK_SHIFT) & 0x8000, 0);
  EXPECT_EQ(typed(), u"/");
}

}  // namespace

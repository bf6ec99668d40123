// What X input means to the window manager: the virtual key of a keysym,
// the character a keysym types, what to queue for a key press, and the
// messages of pointer buttons.
#pragma once

#include <windows.h>

#include <string>
#include <unordered_set>

namespace orx::platform::display::x11_input {

// The virtual key of a keysym; 0 when it has none.
UINT virtual_key(unsigned long keysym);
// The Unicode character a keysym types (Latin-1 and Unicode keysyms, the
// keypad); 0 when it types none.
char32_t character(unsigned long keysym);
// The virtual key of a key press. keysym: with the modifiers applied;
// base: of the unmodified key. The keypad follows Num Lock; other keys are
// named by their unshifted symbol ('1' under '!').
UINT key_of(unsigned long keysym, unsigned long base);

// What to queue for one key press. TranslateMessage turns a key down into
// WM_CHAR by itself; where it would type something else than the X keymap
// says (another keyboard layout), the key down is left out and the
// keymap's character is queued alone.
struct key_press {
  bool key_down = false;   // queue virtual_key going down
  UINT virtual_key = 0;
  char32_t typed = 0;      // queue as WM_CHAR; 0: none
};
// typed_by_x: character(keysym); typed_by_layer: what TranslateMessage makes
// of the key with these modifiers (0: nothing).
key_press plan_key_press(UINT virtual_key, char32_t typed_by_x, char16_t typed_by_layer, bool control, bool alt);

// A pointer button's client message (WM_LBUTTONDOWN, ...); 0 for the
// wheel and other buttons.
UINT button_message(unsigned int button, bool press);
// The MK_ state after a button event; state: the X state before it.
WPARAM buttons_after(unsigned int state, unsigned int button, bool press);
// The wheel's turn of a button press (WHEEL_DELTA steps); 0 for others.
int wheel_delta(unsigned int button);

// Queues X key events for the layer's keyboard (input_routing): key downs
// and ups, and the characters TranslateMessage would not make.
class key_router {
 public:
  // keysym: with the modifiers applied; base: of the unmodified key;
  // state: the X modifier state before the event; typed: the text the
  // input method (or character(keysym)) made of it. Key code 0 is text an
  // input method composed, with no key of its own.
  void press(unsigned int keycode, unsigned long keysym, unsigned long base, unsigned int state,
             const std::u32string& typed);
  void release(unsigned int keycode, unsigned long keysym, unsigned long base);

 private:
  std::unordered_set<unsigned int> left_out_;  // keys whose key down was not queued
};

}  // namespace orx::platform::display::x11_input

// Keysyms to virtual keys and characters; pointer buttons to messages.
#include "platform/display/x11_input.h"

#include "platform/user/input_key_chars.h"
#include "platform/user/input_routing.h"

#include <X11/X.h>
#include <X11/keysym.h>

#include <array>
#include <utility>

namespace orx::platform::display::x11_input {

namespace {

// Keys whose virtual key is not a letter, digit, function or keypad digit.
constexpr std::array<std::pair<unsigned long, UINT>, 66> named_keys{{
    {XK_BackSpace, VK_BACK},       {XK_Tab, VK_TAB},
    {XK_ISO_Left_Tab, VK_TAB},     {XK_Return, VK_RETURN},
    {XK_KP_Enter, VK_RETURN},      {XK_Escape, VK_ESCAPE},
    {XK_space, VK_SPACE},          {XK_KP_Space, VK_SPACE},
    {XK_Delete, VK_DELETE},        {XK_KP_Delete, VK_DELETE},
    {XK_Insert, VK_INSERT},        {XK_KP_Insert, VK_INSERT},
    {XK_Home, VK_HOME},            {XK_KP_Home, VK_HOME},
    {XK_End, VK_END},              {XK_KP_End, VK_END},
    {XK_Prior, VK_PRIOR},          {XK_KP_Prior, VK_PRIOR},
    {XK_Next, VK_NEXT},            {XK_KP_Next, VK_NEXT},
    {XK_Left, VK_LEFT},            {XK_KP_Left, VK_LEFT},
    {XK_Up, VK_UP},                {XK_KP_Up, VK_UP},
    {XK_Right, VK_RIGHT},          {XK_KP_Right, VK_RIGHT},
    {XK_Down, VK_DOWN},            {XK_KP_Down, VK_DOWN},
    {XK_KP_Begin, VK_CLEAR},       {XK_Clear, VK_CLEAR},
    {XK_Shift_L, VK_SHIFT},        {XK_Shift_R, VK_SHIFT},
    {XK_Control_L, VK_CONTROL},    {XK_Control_R, VK_CONTROL},
    {XK_Alt_L, VK_MENU},           {XK_Alt_R, VK_MENU},
    {XK_Meta_L, VK_MENU},          {XK_Meta_R, VK_MENU},
    {XK_Super_L, VK_LWIN},         {XK_Super_R, VK_RWIN},
    {XK_Menu, VK_APPS},            {XK_Caps_Lock, VK_CAPITAL},
    {XK_Num_Lock, VK_NUMLOCK},     {XK_Scroll_Lock, VK_SCROLL},
    {XK_Pause, VK_PAUSE},          {XK_Print, VK_SNAPSHOT},
    {XK_Help, VK_HELP},            {XK_Cancel, VK_CANCEL},
    {XK_KP_Multiply, VK_MULTIPLY}, {XK_KP_Add, VK_ADD},
    {XK_KP_Subtract, VK_SUBTRACT}, {XK_KP_Decimal, VK_DECIMAL},
    {XK_KP_Divide, VK_DIVIDE},     {XK_semicolon, VK_OEM_1},
    {XK_equal, VK_OEM_PLUS},       {XK_comma, VK_OEM_COMMA},
    {XK_minus, VK_OEM_MINUS},      {XK_period, VK_OEM_PERIOD},
    {XK_slash, VK_OEM_2},          {XK_grave, VK_OEM_3},
    {XK_bracketleft, VK_OEM_4},    {XK_backslash, VK_OEM_5},
    {XK_bracketright, VK_OEM_6},   {XK_apostrophe, VK_OEM_7},
    {XK_less, VK_OEM_102},         {XK_KP_Equal, VK_OEM_PLUS},
}};

// Keypad keysyms that type something.
constexpr std::array<std::pair<unsigned long, char32_t>, 8> keypad_characters{{
    {XK_KP_Space, U' '},
    {XK_KP_Multiply, U'*'},
    {XK_KP_Add, U'+'},
    {XK_KP_Subtract, U'-'},
    {XK_KP_Decimal, U'.'},
    {XK_KP_Divide, U'/'},
    {XK_KP_Equal, U'='},
    {XK_KP_Separator, U','},
}};

}  // namespace

// Both cases of a letter give one key, because virtual keys of letters are the capitals' codes:
// XK_c and XK_C both give 'C'. The ranges are tried before the table, which holds what they leave
// over.
UINT virtual_key(unsigned long keysym) {
  if (keysym >= XK_a && keysym <= XK_z) return static_cast<UINT>('A' + (keysym - XK_a));
  if (keysym >= XK_A && keysym <= XK_Z) return static_cast<UINT>('A' + (keysym - XK_A));
  if (keysym >= XK_0 && keysym <= XK_9) return static_cast<UINT>('0' + (keysym - XK_0));
  if (keysym >= XK_KP_0 && keysym <= XK_KP_9) return static_cast<UINT>(VK_NUMPAD0 + (keysym - XK_KP_0));
  if (keysym >= XK_F1 && keysym <= XK_F24) return static_cast<UINT>(VK_F1 + (keysym - XK_F1));
  for (const auto& [sym, vk] : named_keys)
    if (sym == keysym) return vk;
  return 0;
}

// Latin-1 keysyms equal their code points, so they pass unchanged. The gap from 0x7F to 0x9F holds
// control codes, which type nothing.
char32_t character(unsigned long keysym) {
  if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF)) return static_cast<char32_t>(keysym);
  // Keysyms 0x01000000 + code point stand for any Unicode character.
  if (keysym >= 0x01000100 && keysym <= 0x0110FFFF) return static_cast<char32_t>(keysym - 0x01000000);
  // Keypad digits have keysyms of their own far from '0' to '9', so they are moved by their
  // distance from XK_KP_0.
  if (keysym >= XK_KP_0 && keysym <= XK_KP_9) return static_cast<char32_t>(U'0' + (keysym - XK_KP_0));
  if (keysym == XK_EuroSign) return U'\u20AC';
  for (const auto& [sym, c] : keypad_characters)
    if (sym == keysym) return c;
  return 0;
}

// The base decides for ordinary keys and the modified keysym for the keypad. With Shift, '!' over
// base '1' gives the '1' key. With Num Lock, XK_KP_7 over base XK_KP_Home gives VK_NUMPAD7, where
// the base alone would give VK_HOME.
UINT key_of(unsigned long keysym, unsigned long base) {
  bool keypad = keysym >= XK_KP_Space && keysym <= XK_KP_9;
  UINT vk = virtual_key(keysym);
  if (vk != 0 && keypad) return vk;
  UINT by_base = virtual_key(base);
  // A base without a virtual key, such as a letter of another alphabet, leaves the modified
  // keysym's key, which may be 0 too.
  return by_base != 0 ? by_base : vk;
}

key_press plan_key_press(UINT virtual_key, char32_t typed_by_x, char16_t typed_by_layer, bool control, bool alt) {
  key_press press{virtual_key != 0, virtual_key, 0};
  // Control characters such as Backspace, Enter and Delete do not count as typed text, so these
  // keys go out as a key down only.
  bool types = typed_by_x >= 0x20 && typed_by_x != 0x7F;
  // Shortcuts keep their key; the layer makes their control characters.
  if (control || alt || !types || typed_by_layer == typed_by_x) return press;
  press.typed = typed_by_x;
  // If the layer would make 'y' where X typed 'z', the key down is dropped and only 'z' is queued,
  // else both letters would appear. If the layer makes nothing, the key down can stay beside the
  // character.
  if (typed_by_layer != 0) press.key_down = false;
  return press;
}

UINT button_message(unsigned int button, bool press) {
  switch (button) {
    case Button1: return press ? WM_LBUTTONDOWN : WM_LBUTTONUP;
    case Button2: return press ? WM_MBUTTONDOWN : WM_MBUTTONUP;
    case Button3: return press ? WM_RBUTTONDOWN : WM_RBUTTONUP;
    default: return 0;
  }
}

// X reports the state from before the event, so the button that changed has to be added or taken
// away here. Releasing the left button with Shift held starts as MK_LBUTTON | MK_SHIFT and ends as
// MK_SHIFT.
WPARAM buttons_after(unsigned int state, unsigned int button, bool press) {
  WPARAM mk = 0;
  if (state & Button1Mask) mk |= MK_LBUTTON;
  if (state & Button2Mask) mk |= MK_MBUTTON;
  if (state & Button3Mask) mk |= MK_RBUTTON;
  if (state & ShiftMask) mk |= MK_SHIFT;
  if (state & ControlMask) mk |= MK_CONTROL;
  // Wheel and extra buttons have no flag here and leave the state as it was.
  WPARAM changed = button == Button1 ? MK_LBUTTON : button == Button2 ? MK_MBUTTON : button == Button3 ? MK_RBUTTON : 0;
  return press ? (mk | changed) : (mk & ~changed);
}

int wheel_delta(unsigned int button) {
  // X reports a wheel notch as a press of button 4 (away) or 5 (towards).
  return button == Button4 ? WHEEL_DELTA : button == Button5 ? -WHEEL_DELTA : 0;
}

void key_router::press(unsigned int keycode, unsigned long keysym, unsigned long base, unsigned int state,
                       const std::u32string& typed) {
  // Without a key code there is no virtual key, so the plan below holds no key down and only the
  // text is queued.
  UINT vk = keycode != 0 ? key_of(keysym, base) : 0;
  user::key_modifiers modifiers;
  modifiers.shift = (state & ShiftMask) != 0;
  modifiers.caps_lock = (state & LockMask) != 0;
  modifiers.ctrl = (state & ControlMask) != 0;
  modifiers.alt = (state & Mod1Mask) != 0;
  char16_t by_layer = vk != 0 ? user::character_of_key(vk, modifiers).value_or(0) : 0;
  // More than one character (an input method's composition) is typed as
  // it stands, like a character the layer's keyboard would not make.
  char32_t by_x = typed.size() == 1 ? typed[0] : 0;
  key_press plan = plan_key_press(vk, by_x, by_layer, modifiers.ctrl, modifiers.alt);
  std::u32string to_type = plan.typed ? std::u32string(1, plan.typed) : std::u32string();
  // The plan saw no character for longer text and so kept the key down. It is withdrawn if the
  // layer would add a character of its own to that text. With Ctrl or Alt held the text is dropped
  // and the key alone goes out.
  if (typed.size() > 1 && !modifiers.ctrl && !modifiers.alt) {
    to_type = typed;
    if (by_layer != 0) plan.key_down = false;
  }
  if (plan.key_down) {
    user::input_routing::key(vk, true);
  } else if (keycode != 0) {
    // Remembered so that release() can swallow the matching key up, as a key up without its key
    // down would confuse the receiver. Keys without a virtual key land here too.
    left_out_.insert(keycode);
  }
  for (char32_t c : to_type) {
    // WM_CHAR carries UTF-16 units, so a character above 0xFFFF goes out as two, high surrogate
    // first. For 0x1F600, v is 0xF600, which gives 0xD83D and then 0xDE00.
    if (c > 0xFFFF) {
      char32_t v = c - 0x10000;
      user::input_routing::character(static_cast<char16_t>(0xD800 + (v >> 10)));
      user::input_routing::character(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      user::input_routing::character(static_cast<char16_t>(c));
    }
  }
}

void key_router::release(unsigned int keycode, unsigned long keysym, unsigned long base) {
  // The lookup goes by key code because the keysym can change between press and release when a
  // modifier does. Erasing the entry lets the next press of the key start afresh.
  if (left_out_.erase(keycode) > 0) return;
  if (UINT vk = key_of(keysym, base)) user::input_routing::key(vk, false);
}

}  // namespace orx::platform::display::x11_input

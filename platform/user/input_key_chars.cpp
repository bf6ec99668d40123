/*
 * Tries a fixed order of cases, and the first that fits decides: Ctrl with Alt, letters, other
 * keys with Ctrl, digits, numeric pad, single keys and last the punctuation table. Ctrl is settled
 * before the digits, so the later cases have at most Shift to consider. No state is kept between
 * calls.
 */
#include "platform/user/input_key_chars.h"

namespace orx::platform::user {

namespace {

struct punctuation {
  UINT key;
  char16_t plain;
  char16_t shifted;
};

constexpr punctuation punctuation_keys[] = {
    {VK_OEM_1, u';', u':'},     {VK_OEM_PLUS, u'=', u'+'}, {VK_OEM_COMMA, u',', u'<'}, {VK_OEM_MINUS, u'-', u'_'},
    {VK_OEM_PERIOD, u'.', u'>'}, {VK_OEM_2, u'/', u'?'},    {VK_OEM_3, u'`', u'~'},     {VK_OEM_4, u'[', u'{'},
    {VK_OEM_5, u'\\', u'|'},    {VK_OEM_6, u']', u'}'},    {VK_OEM_7, u'\'', u'"'},    {VK_OEM_102, u'\\', u'|'},
};

// Indexed by the digit: Shift+2 takes entry 2, the at sign.
constexpr char16_t shifted_digits[] = u")!@#$%^&*(";

// The control codes Ctrl gives outside the letters: ESC, FS, GS from the
// bracket keys, RS and US from Shift+6 and Shift+minus.
std::optional<char16_t> control_code(UINT key, bool shift) {
  switch (key) {
    case VK_OEM_4: return char16_t{0x1B};
    case VK_OEM_5: return char16_t{0x1C};
    case VK_OEM_6: return char16_t{0x1D};
    case '6': return shift ? std::optional<char16_t>(0x1E) : std::nullopt;
    case VK_OEM_MINUS: return shift ? std::optional<char16_t>(0x1F) : std::nullopt;
    case VK_SPACE: return u' ';
    // Ctrl changes these two: Enter gives a line feed instead of a carriage return, Backspace 0x7F
    // instead of 8.
    case VK_RETURN: return u'\n';
    case VK_BACK: return char16_t{0x7F};
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<char16_t> character_of_key(UINT key, key_modifiers m) {
  // Ctrl+Alt is AltGr, which types nothing on a US layout.
  if (m.ctrl && m.alt) return std::nullopt;
  if (key >= 'A' && key <= 'Z') {
    // Ctrl+C gives 'C' - 'A' + 1 = 3, whatever Shift and Caps Lock say.
    if (m.ctrl) return static_cast<char16_t>(key - 'A' + 1);
    // Shift and Caps Lock cancel each other out, for letters only.
    bool upper = m.shift != m.caps_lock;
    return static_cast<char16_t>(upper ? key : key - 'A' + 'a');
  }
  // Returns even when there is no code, so Ctrl+1 types nothing rather than a 1.
  if (m.ctrl) return control_code(key, m.shift);
  if (key >= '0' && key <= '9') return m.shift ? shifted_digits[key - '0'] : static_cast<char16_t>(key);
  if (key >= VK_NUMPAD0 && key <= VK_NUMPAD0 + 9) return static_cast<char16_t>(u'0' + (key - VK_NUMPAD0));
  switch (key) {
    case VK_MULTIPLY: return u'*';
    case VK_ADD: return u'+';
    case VK_SUBTRACT: return u'-';
    case VK_DECIMAL: return u'.';
    case VK_DIVIDE: return u'/';
    case VK_SPACE: return u' ';
    case VK_RETURN: return u'\r';
    case VK_TAB: return u'\t';
    case VK_BACK: return char16_t{8};
    case VK_ESCAPE: return char16_t{27};
    default: break;
  }
  for (const auto& p : punctuation_keys)
    if (p.key == key) return m.shift ? p.shifted : p.plain;
  return std::nullopt;
}

}  // namespace orx::platform::user

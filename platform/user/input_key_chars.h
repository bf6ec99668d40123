// The character a key produces on a US layout, as TranslateMessage turns a
// key down into WM_CHAR (or WM_SYSCHAR with Alt).
#pragma once

#include <windows.h>

#include <optional>

namespace orx::platform::user {

struct key_modifiers {
  bool shift = false;
  bool caps_lock = false;  // toggled on
  bool ctrl = false;
  bool alt = false;
};

// Nothing for keys that type no character (arrows, function keys, Ctrl
// with keys that have no control code).
std::optional<char16_t> character_of_key(UINT virtual_key, key_modifiers modifiers);

}  // namespace orx::platform::user

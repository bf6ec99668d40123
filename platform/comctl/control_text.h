// Texts between a common control and the program, in either character form
// (the A side is CP_ACP): what a caller hands in, what the control copies
// out into a caller's buffer, and what the owner answers to a notification.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "platform/user/window_internal.h"

namespace orx::platform {

// A text a caller hands in (pszText): nothing for LPSTR_TEXTCALLBACK, empty
// for a null pointer.
template <class Text>
std::optional<std::u16string> caller_text(Text text, bool narrow) {
  if (reinterpret_cast<LONG_PTR>(text) == -1) return std::nullopt;
  if (!text) return std::u16string();
  if (narrow) return user::widen(reinterpret_cast<LPCSTR>(text));
  return std::u16string(reinterpret_cast<LPCWSTR>(text));
}

// Copies a text into a caller's buffer of `size` characters, always ended;
// the characters copied.
template <class Char>
int copy_out(const std::u16string& text, Char* out, int size) {
  if (!out || size <= 0) return 0;
  if constexpr (sizeof(Char) == 1) {
    int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), out, size - 1, nullptr,
                                nullptr);
    n = std::max(n, 0);
    out[n] = 0;
    return n;
  } else {
    size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), out);
    out[n] = 0;
    return static_cast<int>(n);
  }
}

// The text an owner answered with: the control's buffer or a pointer of the
// owner's own, read to its end but never beyond `limit` characters.
template <class Char>
std::u16string owner_text(const Char* text, size_t limit) {
  if (!text) return {};
  size_t length = 0;
  while (length < limit && text[length] != 0) ++length;
  if constexpr (sizeof(Char) == 1) {
    return user::widen(text, static_cast<int>(length));
  } else {
    return std::u16string(text, length);
  }
}

}  // namespace orx::platform

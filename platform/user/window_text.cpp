/*
 * Reads a window's text in two steps, asking for the length first, then cutting the buffer to what
 * was really copied.
 */
#include <windows.h>

#include "platform/user/window_text.h"

namespace orx::platform {

std::u16string window_text(HWND window) {
  int length = GetWindowTextLengthW(window);
  if (length <= 0) return {};
  std::u16string text(static_cast<size_t>(length) + 1, u'\0');
  int got = GetWindowTextW(window, text.data(), length + 1);
  text.resize(static_cast<size_t>(got > 0 ? got : 0));
  return text;
}

}  // namespace orx::platform

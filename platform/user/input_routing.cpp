// Queues back-end input for the right thread.
#include "platform/user/input_routing.h"

#include "platform/user/window_internal.h"

#include <atomic>

namespace orx::platform::user::input_routing {

namespace {

HWND keyboard_target() {
  HWND foreground = GetForegroundWindow();
  if (foreground == nullptr || !IsWindow(foreground)) return nullptr;
  return focus_of_thread(GetWindowThreadProcessId(foreground, nullptr), foreground);
}

}  // namespace

bool mouse(POINT screen, UINT message, WPARAM buttons) {
  SetCursorPos(screen.x, screen.y);
  HWND target = GetCapture();
  if (target == nullptr) target = window_at(screen);
  if (target == nullptr || !IsWindowEnabled(target)) return false;
  return post_raw_input(target, message, buttons, screen);
}

bool key(UINT virtual_key, bool down) {
  // Alt as the back-end holds it now: the key state of the stream lags
  // behind until the window's thread takes the messages queued so far.
  static std::atomic<bool> alt_held{false};
  if (virtual_key == VK_MENU) alt_held = down;
  HWND target = keyboard_target();
  if (target == nullptr) return false;
  bool alt = alt_held || virtual_key == VK_MENU || virtual_key == VK_F10;
  UINT message = down ? (alt ? WM_SYSKEYDOWN : WM_KEYDOWN) : (alt ? WM_SYSKEYUP : WM_KEYUP);
  LPARAM flags = down ? 1 : static_cast<LPARAM>(0xC0000001u);
  // The context bit: Alt is held with this key.
  if (alt && virtual_key != VK_F10) flags |= 0x20000000;
  return post_raw_input(target, message, virtual_key, POINT{0, 0}, flags);
}

bool character(char16_t c) {
  HWND target = keyboard_target();
  if (target == nullptr) return false;
  return post_raw_input(target, WM_CHAR, c, POINT{0, 0}, 1);
}

}  // namespace orx::platform::user::input_routing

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

// Requests travel as raw events with numbers no window message has.
constexpr UINT place_request = 0x7FFF0001;
constexpr UINT activate_request = 0x7FFF0002;
constexpr UINT focus_request = 0x7FFF0003;
constexpr UINT deactivate_request = 0x7FFF0004;
constexpr UINT minimize_request = 0x7FFF0005;
constexpr UINT restore_request = 0x7FFF0006;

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

bool wheel(POINT screen, int delta, WPARAM buttons) {
  SetCursorPos(screen.x, screen.y);
  HWND target = keyboard_target();
  if (target == nullptr || !IsWindowEnabled(target)) return false;
  WPARAM wparam = MAKEWPARAM(static_cast<WORD>(buttons), static_cast<WORD>(static_cast<SHORT>(delta)));
  return PostMessageW(target, WM_MOUSEWHEEL, wparam, MAKELPARAM(screen.x, screen.y)) != FALSE;
}

bool placed_from_outside(HWND top_level, const RECT& screen) {
  LONG width = screen.right - screen.left, height = screen.bottom - screen.top;
  if (width < 0 || height < 0 || width > 0xFFFF || height > 0xFFFF) return false;
  return post_raw_input(top_level, place_request, 0, POINT{screen.left, screen.top}, MAKELPARAM(width, height));
}

bool activated_from_outside(HWND top_level) {
  return post_raw_input(top_level, activate_request, 0, POINT{0, 0});
}

bool deactivated_from_outside(HWND top_level) {
  return post_raw_input(top_level, deactivate_request, 0, POINT{0, 0});
}

bool minimized_from_outside(HWND top_level) {
  return post_raw_input(top_level, minimize_request, 0, POINT{0, 0});
}

bool restored_from_outside(HWND top_level) {
  return post_raw_input(top_level, restore_request, 0, POINT{0, 0});
}

bool focused_from_outside(HWND window) {
  SetForegroundWindow(window);
  return post_raw_input(window, focus_request, 0, POINT{0, 0});
}

bool perform_request(const MSG& raw) {
  switch (raw.message) {
    case place_request:
      if (!IsIconic(raw.hwnd))
        SetWindowPos(raw.hwnd, nullptr, raw.pt.x, raw.pt.y, LOWORD(raw.lParam), HIWORD(raw.lParam),
                     SWP_NOZORDER | SWP_NOACTIVATE);
      return true;
    case activate_request:
      // A disabled window (the owner of a modal dialog) stays inactive.
      if (IsWindowEnabled(raw.hwnd) && GetActiveWindow() != raw.hwnd) SetActiveWindow(raw.hwnd);
      return true;
    case focus_request:
      if (IsWindowEnabled(raw.hwnd) && IsWindowEnabled(GetAncestor(raw.hwnd, GA_ROOT)) && GetFocus() != raw.hwnd)
        SetFocus(raw.hwnd);
      return true;
    case deactivate_request:
      if (GetActiveWindow() == raw.hwnd) SetActiveWindow(nullptr);
      return true;
    case minimize_request:
      // Only a shown window; one hidden since stays hidden.
      if (IsWindowVisible(raw.hwnd) && !IsIconic(raw.hwnd)) ShowWindow(raw.hwnd, SW_MINIMIZE);
      return true;
    case restore_request:
      if (IsWindowVisible(raw.hwnd) && IsIconic(raw.hwnd)) ShowWindow(raw.hwnd, SW_RESTORE);
      return true;
    default:
      return false;
  }
}

}  // namespace orx::platform::user::input_routing

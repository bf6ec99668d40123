// Dialog templates for the dialog tests: a description built in a few
// lines, written as a template and created through the layer's API.
#pragma once

#include <windows.h>

#include "platform/user/dialog_template_writer.h"

#include <string>
#include <utility>
#include <vector>

namespace orx::test {

using platform::dialog_description;
using platform::dialog_item_description;
using platform::template_name;

inline template_name template_text(std::u16string text) { return {template_name::kind::text, 0, std::move(text)}; }
inline template_name template_ordinal(WORD value) { return {template_name::kind::ordinal, value, {}}; }

// A popup dialog of cx by cy dialog units, without a font unless given.
inline dialog_description popup_dialog(DWORD style, short cx, short cy) {
  dialog_description d;
  d.extended = true;
  d.style = WS_POPUP | WS_CAPTION | style;
  d.cx = cx;
  d.cy = cy;
  d.title = u"Test dialog";
  return d;
}

// A control of a predefined class (0x80 Button, 0x81 Edit, 0x82 Static).
inline dialog_item_description dialog_item(WORD class_ordinal, DWORD id, DWORD style, short x, short y,
                                           std::u16string title = {}) {
  dialog_item_description item;
  item.style = WS_CHILD | WS_VISIBLE | style;
  item.x = x;
  item.y = y;
  item.cx = 40;
  item.cy = 12;
  item.id = id;
  item.window_class = template_ordinal(class_ordinal);
  if (!title.empty()) item.title = template_text(std::move(title));
  return item;
}

inline HWND create_test_dialog(const dialog_description& d, DLGPROC proc, HWND owner = nullptr, LPARAM param = 0) {
  auto bytes = platform::write_dialog_template(d);
  return CreateDialogIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()), owner, proc, param);
}

inline HWND create_test_dialog_a(const dialog_description& d, DLGPROC proc, HWND owner = nullptr, LPARAM param = 0) {
  auto bytes = platform::write_dialog_template(d);
  return CreateDialogIndirectParamA(nullptr, reinterpret_cast<LPCDLGTEMPLATEA>(bytes.data()), owner, proc, param);
}

// Serves what is queued for the calling thread through the dialog's
// IsDialogMessage, at most `bound` messages.
inline void pump_dialog(HWND dialog, int bound = 1000) {
  MSG msg;
  for (int i = 0; i < bound && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
    if (!IsDialogMessageW(dialog, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
}

// Ends a modal loop of the calling thread that is still running after five
// seconds (the test then fails on its answer instead of hanging), and
// drains the quit message.
class quit_guard {
 public:
  quit_guard() : timer_(SetTimer(nullptr, 0, 5000, [](HWND, UINT, UINT_PTR, DWORD) { PostQuitMessage(0); })) {}
  ~quit_guard() {
    KillTimer(nullptr, timer_);
    MSG quit;
    while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
  }
  quit_guard(const quit_guard&) = delete;
  quit_guard& operator=(const quit_guard&) = delete;

 private:
  UINT_PTR timer_;
};

inline RECT window_rect_of(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  return r;
}

}  // namespace orx::test

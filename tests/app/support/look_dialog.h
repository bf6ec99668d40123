// A main dialog for the tests of the window's look: the role answered to
// the role question the test executable's name asks, its window made from
// template 205 without the start-up (no configuration, timer or watchdog).
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <thread>

#include "client/app/main_dialog.h"
#include "client/gui/skin-frame.h"
#include "tests/app/support/app_languages.h"

namespace orx::test {

inline INT_PTR CALLBACK quiet_main_proc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

// Answers the box titled `caption` with `button` once it shows.
class box_answerer {
 public:
  box_answerer(const char16_t* caption, int button) {
    thread_ = std::thread([this, caption, button] {
      for (int i = 0; i < 2000 && !stop_; ++i) {
        if (HWND box = FindWindowW(nullptr, caption)) {
          PostMessageW(box, WM_COMMAND, button, 0);
          return;
        }
        Sleep(5);
      }
    });
  }
  ~box_answerer() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

inline std::unique_ptr<CORXDialog> make_look_dialog(bool client) {
  use_shipped_languages();
  std::unique_ptr<CORXDialog> dialog;
  {
    box_answerer answer(u"client", client ? IDYES : IDNO);
    dialog = std::make_unique<CORXDialog>();
  }
  dialog->window = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(205), nullptr, quiet_main_proc, 0);
  skin_frame::attach(dialog->window, "");
  dialog->cache_controls();
  return dialog;
}

}  // namespace orx::test

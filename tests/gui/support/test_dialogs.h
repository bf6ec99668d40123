// Small dialogs for the toolkit's tests: a template with an edit, OK and
// Cancel, built by the toolkit's own template writer.
#pragma once

#include <windows.h>

#include "client/gui/dialog-template.h"
#include "client/gui/program-folder.h"

#include <filesystem>
#include <string>

namespace orx::test {

constexpr WORD edit_id = 1001;

inline void fill_edit_ok_cancel(CDialogTemplate& t, const char* title = "Test") {
  t.set_header(WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0, 0, 160, 80);
  t.set_title(title);
  t.set_font(8, "MS Shell Dlg");
  t.add_item(5, 5, 100, 12, edit_id, WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER, "Edit", "", 0);
  t.add_item(5, 40, 40, 14, IDOK, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, "Button", "OK", 0);
  t.add_item(50, 40, 40, 14, IDCANCEL, WS_CHILD | WS_VISIBLE | WS_TABSTOP, "Button", "Cancel", 0);
}

// A top-level window of a plain class, for parents and owners.
inline HWND plain_window(const char16_t* title = u"parent") {
  static ATOM registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"orx_test_plain";
    return RegisterClassW(&wc);
  }();
  (void)registered;
  return CreateWindowExW(0, u"orx_test_plain", title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 300, 200,
                         nullptr, nullptr, nullptr, nullptr);
}

// Puts a file of tests/fixtures/gui into the program's folder. Every test
// installs the same content, replaced at once, so parallel tests agree.
inline void install_program_file(const std::string& name) {
  std::string target = path_in_folder(program_folder(), name);
  std::string temporary = target + "." + std::to_string(GetCurrentProcessId());
  std::filesystem::copy_file(ORX_SOURCE_DIR "/tests/fixtures/gui/" + name, temporary,
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::rename(temporary, target);
}

}  // namespace orx::test

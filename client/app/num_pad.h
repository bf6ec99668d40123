// The number pad: big digit buttons that type into the main window's
// session code field, for touch screens. Created hidden by the main dialog
// and shown on request; closing it only hides it.
#pragma once

#include <windows.h>

#include "client/gui/base-dialog.h"

// The main window's session code field.
inline constexpr int session_code_field_id = 1007;

class num_pad : public CBaseDialog {
 public:
  explicit num_pad(HWND main);

  bool on_init() override;
  WPARAM on_command(WPARAM command) override;
  bool on_message(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) override;

  HWND main_window;
};

// The digit a button of the pad types, or 0 for any other control id.
char num_pad_digit(WPARAM button_id);

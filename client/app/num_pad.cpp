/*
 * Maps a run of button ids to digit characters, captions the pad's buttons from that mapping and,
 * on a press, appends the digit to a field of the main window. Caption and typed digit come from
 * the same function, so they agree.
 */
#include "client/app/num_pad.h"

#include "client/app/app_resources.h"
#include "client/app/main_dialog.h"
#include "client/gui/gui-text.h"
#include "client/gui/skin-button.h"

#include <memory>
#include <string>

namespace {

constexpr int first_digit_button = 1038;  // '1'; 1038 to 1046 are '1' to '9'
constexpr int zero_button = 1047;

}  // namespace

char num_pad_digit(WPARAM button_id) {
  // The zero button follows the nine, so it is taken out before the run '1' to '9': id 1040 gives
  // '1' + 2, which is '3'.
  if (button_id == zero_button) return '0';
  if (button_id >= first_digit_button && button_id < first_digit_button + 9)
    return static_cast<char>('1' + (button_id - first_digit_button));
  return 0;
}

num_pad::num_pad(HWND main) : CBaseDialog(num_pad_dialog_id, main), main_window(main) {}

bool num_pad::on_init() {
  for (int id = first_digit_button; id <= zero_button; ++id) {
    std::u16string caption = u"<b><font size=200>";
    caption += static_cast<char16_t>(num_pad_digit(id));
    HWND button = GetDlgItem(window, id);
    skin_button::set_skin(button, "num-pad");
    skin_button::set_text(button, caption);
  }
  return true;
}

WPARAM num_pad::on_command(WPARAM command) {
  char digit = num_pad_digit(command);
  if (digit == 0) return command;
  HWND field = GetDlgItem(main_window, session_code_field_id);
  std::u16string code = get_window_text_wide(field);
  code += static_cast<char16_t>(digit);
  SetWindowTextW(field, code.c_str());
  return command;
}

bool num_pad::on_message(UINT message, WPARAM, LPARAM, LRESULT*) {
  if (message != WM_CLOSE) return false;
  ShowWindow(window, SW_HIDE);
  return true;
}

void CORXDialog::create_number_pad() {
  auto pad = std::make_unique<num_pad>(window);
  // create_hidden answers 0 for success; otherwise number_pad keeps what it held.
  if (pad->create_hidden() == 0) number_pad = std::move(pad);
}

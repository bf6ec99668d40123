// The system message box as a dialog template of the layer's own: which
// buttons a type has, which is the default, what Escape answers, which
// stock icon it shows, and the "#32770" template laid out in dialog units.
#pragma once

#include "win/base.h"

#include <string>
#include <vector>

namespace orx::platform {

struct message_box_button {
  int id;  // IDOK, IDCANCEL, ...
  std::u16string text;
};

// The buttons of MB_OK, MB_OKCANCEL, MB_ABORTRETRYIGNORE, MB_YESNOCANCEL,
// MB_YESNO and MB_RETRYCANCEL (an unknown type shows OK alone).
std::vector<message_box_button> message_box_buttons(UINT type);

// The index of the default button (MB_DEFBUTTONn; the first when the type
// has fewer buttons).
size_t message_box_default_button(UINT type);

// What Escape or the close box answers: IDCANCEL when there is a Cancel
// button, IDOK for MB_OK, else 0 (nothing happens).
int message_box_escape_answer(UINT type);

// The stock icon id of MB_ICONHAND/QUESTION/EXCLAMATION/ASTERISK, or 0.
WORD message_box_icon(UINT type);

// Control ids inside the message box dialog.
constexpr WORD message_box_text_id = 0xFFFF;
constexpr WORD message_box_icon_id = 20;

// A DLGTEMPLATEEX for the message box; `text_size` is the text's measured
// size in dialog units.
std::vector<BYTE> message_box_template(const std::u16string& text, const std::u16string& caption, UINT type,
                                       SIZE text_size);

}  // namespace orx::platform

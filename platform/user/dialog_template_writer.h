// Writes a dialog description as a template in memory (DLGTEMPLATE or, when
// `extended` is set, DLGTEMPLATEEX), the form CreateDialogIndirectParam and
// DialogBoxIndirectParam take. The layer builds its own dialogs (the message
// box) this way.
#pragma once

#include "platform/user/dialog_template.h"

#include <vector>

namespace orx::platform {

// The font is written when the style has DS_SETFONT. Texts must not hold a
// zero character; a plain template keeps only the low 16 bits of item ids.
std::vector<BYTE> write_dialog_template(const dialog_description& dialog);

}  // namespace orx::platform

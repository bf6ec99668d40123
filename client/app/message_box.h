// Every box the program shows the user: a skinned dialog (template 148)
// whose text is a language text in rich-text markup, sized to that text,
// with the system's icons and the usual MB_ flag word. Any thread may ask;
// a worker installs the dialog skin hook for itself first.
#pragma once

#include <windows.h>

#include <string>

#include "client/gui/base-dialog.h"

// The control ids of template 148.
inline constexpr int message_box_text_id = 1088;
inline constexpr int message_box_icon_id = 1089;

class CMessageBoxDialog : public CBaseDialog {
 public:
  // The texts of the keys in the current language; a key without a text is
  // shown as it stands. CR LF becomes "<br>". A null text key means
  // "Error", a null caption key "ORX Beam Error".
  CMessageBoxDialog(HWND owner, const char* text_key, const char* caption_key, UINT flags);

  bool on_init() override;
  // The end code; a Yes/No question answers IDYES for OK and IDNO for
  // anything else.
  int run(const DLGTEMPLATE* dialog_template) override;
  // A box on the main dialog's thread ends as closed once the main dialog
  // has ended (a log-off, an auto close): its loop would hold the program's
  // end for ever.
  bool pre_translate_message(MSG* message) override;

  std::u16string text;
  std::u16string caption;
  UINT flags;

 private:
  HICON icon_for_flags() const;
  void fit_to_text(bool has_icon);
};

// Runs a box over `owner` and returns its answer.
int show_message(const char* text_key, HWND owner, const char* caption_key, UINT flags);
int show_message_for(const CBaseDialog& dialog, const char* text_key, const char* caption_key, UINT flags);

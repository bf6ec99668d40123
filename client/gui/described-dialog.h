// Dialogs described in XML (the entries of "dialogs.ini"): the description
// becomes an in-memory template, runs in the dialog loop, its controls are
// filled from the description, and what the user entered comes back as a
// results document and a packet.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "client/gui/base-dialog.h"
#include "client/gui/dialog-template.h"
#include "client/gui/xml-reader.h"

// The style and id words of descriptions: the text's leading decimal number
// with the bits of every known word found in it.
DWORD parse_style_words(const std::string& text);

using placeholder_pairs = std::vector<std::pair<std::string, std::string>>;

class CDescribedDialog : public CBaseDialog {
 public:
  explicit CDescribedDialog(HWND parent);
  ~CDescribedDialog() override;

  bool load_description(const std::string& xml_text);
  // Builds the dialog from the description and runs it: 1 OK, 2 cancelled.
  int run_description(const placeholder_pairs& placeholders = {});

  bool on_init() override;
  void on_destroy() override;
  void on_timer(WPARAM timer_id) override;
  bool on_message(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) override;

  // Read after the run.
  const xml_node& results() const { return results_; }
  const std::string& result_packet() const { return result_packet_; }
  const xml_node& description() const { return description_; }

  static constexpr UINT_PTR fill_timer = 667;

 private:
  void add_element(xml_node& element, const placeholder_pairs& placeholders);
  void fill_controls(int phase);
  void fill_control(xml_node& element, int phase);
  void load_image(xml_node& element, HWND target);
  xml_node* element_of_control(int control_id) const;
  void free_images();

  CDialogTemplate template_;
  xml_node description_;
  xml_node results_;
  std::string result_packet_;
  std::vector<std::pair<HANDLE, UINT>> images_;  // loaded images and their kinds, freed with the dialog
};

// The login dialog for a web proxy or the relay (template 186). It is also
// the prompt record a worker fills and waits on: the GUI thread shows a copy
// of it and copies the answer back (credential_prompt.h).
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "client/gui/base-dialog.h"

// The controls of template 186.
namespace login_ids {
constexpr int user_name = 1020;
constexpr int password = 1022;
constexpr int description = 1024;
constexpr int save = 1027;
constexpr int user_label = 1028;
constexpr int password_label = 1029;
}  // namespace login_ids

class CProxyAuthDialog : public CBaseDialog {
 public:
  explicit CProxyAuthDialog(HWND parent);
  ~CProxyAuthDialog() override;

  // Pre-fills from the saved values, skins, shows the texts.
  bool on_init() override;
  // OK takes the fields and saves (or forgets) them; 1 and 2 end it.
  WPARAM on_command(WPARAM command) override;
  // Ends as cancelled once `give_up` says so.
  bool pre_translate_message(MSG* message) override;

  // Copies what a prompt carries (not the window, the end code or give_up).
  void copy_prompt_from(const CProxyAuthDialog& record);

  std::string password;  // a secret: never logged
  std::string user_name;
  std::u16string description;
  std::u16string title;
  std::u16string save_label = u"Save password";
  std::u16string password_label = u"Password";
  std::u16string user_label = u"Username";
  int saved = 0;
  std::string value_prefix;  // "LastHTTPProxy" or "LastVantelo"
  std::string server_key;    // relay address, or the proxy's host:port
  int result = dialog_cancelled;
  // Checked for every message the dialog's loop takes: true ends the prompt
  // (its owner is closing).
  std::function<bool()> give_up;

 private:
  void read_saved_values();
};

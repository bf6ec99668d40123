/*
 * Runs a login prompt backed by a credential store that is addressed by value_prefix and
 * server_key, so both must be set before the dialog opens. Opening it merges the stored login into
 * the members and fills the controls from them; OK reads the controls back, writes the store and
 * leaves the ending to the base class. While the loop runs, the caller's give_up can cancel it.
 */
#include "client/app/proxy_auth_dialog.h"

#include <openssl/crypto.h>

#include "client/app/app_resources.h"
#include "client/app/saved_credentials.h"
#include "client/gui/gui-log.h"
#include "client/gui/gui-text.h"
#include "client/gui/rich-view.h"
#include "client/gui/skin-frame.h"

namespace {

void wipe(std::string& secret) {
  // OPENSSL_cleanse is not optimised away as a plain memset could be. It must run before clear,
  // which sets the size to 0.
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

}  // namespace

CProxyAuthDialog::CProxyAuthDialog(HWND parent_window) : CBaseDialog(login_dialog_id, parent_window) {}

CProxyAuthDialog::~CProxyAuthDialog() { wipe(password); }

void CProxyAuthDialog::copy_prompt_from(const CProxyAuthDialog& record) {
  // The list is kept by hand: a new prompt member reaches the copy only with a line here.
  password = record.password;
  user_name = record.user_name;
  description = record.description;
  title = record.title;
  save_label = record.save_label;
  password_label = record.password_label;
  user_label = record.user_label;
  saved = record.saved;
  value_prefix = record.value_prefix;
  server_key = record.server_key;
}

void CProxyAuthDialog::read_saved_values() {
  const orx::credentials::saved_login stored =
      orx::credentials::credential_store(value_prefix, server_key).read();
  saved = stored.saved ? 1 : 0;
  // A user name set by the caller wins over the stored one.
  if (user_name.empty() && stored.user_name) user_name = *stored.user_name;
  if (!saved) {
    // A password the caller had (one whose login just failed) is not shown.
    wipe(password);
  } else if (password.empty() && stored.password) {
    password = *stored.password;
  }
}

bool CProxyAuthDialog::on_init() {
  read_saved_values();
  skin_frame::attach(window, "proxy");
  for (int id : {login_ids::user_name, login_ids::password}) skin_frame::attach(GetDlgItem(window, id), "edit-border");
  skin_children(window);
  // A text the language files lack keeps the template's.
  if (!title.empty()) set_window_text_wide(window, title);  // the skinned frame's caption too
  for (auto [id, text] : {std::pair{login_ids::description, &description}, std::pair{login_ids::user_label, &user_label},
                          std::pair{login_ids::password_label, &password_label}}) {
    if (!text->empty()) rich_view::set_window_text(GetDlgItem(window, id), *text);
  }
  set_window_text(GetDlgItem(window, login_ids::user_name), user_name);
  set_window_text(GetDlgItem(window, login_ids::password), password);
  if (!save_label.empty()) set_window_text_wide(GetDlgItem(window, login_ids::save), save_label);
  CheckDlgButton(window, login_ids::save, saved ? BST_CHECKED : BST_UNCHECKED);
  center_window(window, parent);
  // Above a topmost main window, where the user can see and reach it.
  if (parent && (GetWindowLongW(parent, GWL_EXSTYLE) & WS_EX_TOPMOST)) {
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  }
  SetForegroundWindow(window);
  return true;
}

WPARAM CProxyAuthDialog::on_command(WPARAM command) {
  if (command == IDOK) {
    user_name = get_window_text(GetDlgItem(window, login_ids::user_name));
    // The old password is overwritten first, since the assignment below may free its buffer with
    // the characters still in it.
    wipe(password);
    password = get_window_text(GetDlgItem(window, login_ids::password));
    saved = IsDlgButtonChecked(window, login_ids::save) == BST_CHECKED ? 1 : 0;
    // A failed write is only logged, and the dialog still ends with the typed login. The log line
    // names the store's keys, not the password.
    if (!orx::credentials::credential_store(value_prefix, server_key).write(saved != 0, user_name, password)) {
      log_gui_string("the login for " + value_prefix + server_key + " could not be saved");
    }
  }
  return CBaseDialog::on_command(command);
}

// give_up is optional and tested first, because calling an empty std::function throws.
bool CProxyAuthDialog::pre_translate_message(MSG* message) {
  // The message still goes where it was sent; the loop ends after it.
  if (give_up && give_up()) end_code = dialog_cancelled;
  return CBaseDialog::pre_translate_message(message);
}

/*
 * Carries a login question from a worker thread to the GUI thread and the answer back. The two
 * sides share one record: ask_on_gui_thread presets it to cancelled and sleeps on an event, while
 * answer_prompt fills it from the saved login or from a dialog. The worker must look at the result
 * before it uses the name and password, as ask_relay_login does.
 */
#include "client/app/credential_prompt.h"

#include "client/app/command_processor.h"
#include "client/app/main_dialog.h"
#include "client/app/saved_credentials.h"
#include "client/gui/lang-store.h"

namespace orx::credentials {

std::shared_ptr<CProxyAuthDialog> make_prompt_record(CORXDialog& dialog, const std::string& value_prefix,
                                                     const std::string& server_key, const std::string& user_name,
                                                     const std::string& password, const char* description_key,
                                                     const char* title_key) {
  auto record = std::make_shared<CProxyAuthDialog>(dialog.window);
  record->value_prefix = value_prefix;
  record->server_key = server_key;
  record->user_name = user_name;
  record->password = password;
  record->description = lang_text_w(description_key, true);
  record->title = lang_text_w(title_key, true);
  return record;
}

void ask_on_gui_thread(CORXDialog& dialog, const std::shared_ptr<CProxyAuthDialog>& record, prompt_kind kind,
                       bool show_dialog, const std::string& prompt_text) {
  // Set before anything can fail, so a missing event or a refused registration reads as a
  // cancelled prompt.
  record->result = dialog_cancelled;
  // A manual-reset event stays set, so an answer that arrives before the wait begins is not lost.
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!event) return;
  // The table holds the record too, so the GUI thread never reaches past it.
  const int32_t id = dialog.prompts.add([&dialog, record](bool show) { answer_prompt(dialog, *record, show); }, event);
  if (id != 0) {
    const std::string command = kind == prompt_kind::web_proxy
                                    ? commands::make_proxy_prompt_command(prompt_text, show_dialog, id)
                                    : commands::make_relay_prompt_command(id);
    // When the command cannot be queued, no answer will come from the GUI thread. The wait below
    // still runs, so it depends on forget() setting the event.
    if (!dialog.queue_command(command)) dialog.prompts.forget(id);
    WaitForSingleObject(event, INFINITE);
  }
  CloseHandle(event);
}

void answer_prompt(CORXDialog& dialog, CProxyAuthDialog& record, bool show_dialog) {
  record.result = dialog_cancelled;
  if (!show_dialog) {
    const saved_login stored = credential_store(record.value_prefix, record.server_key).read();
    // A partly stored login is not used: without the saved flag, the name or the password, the
    // record stays cancelled.
    if (stored.saved && stored.user_name && stored.password) {
      record.user_name = *stored.user_name;
      record.password = *stored.password;
      record.result = dialog_ok;
    }
    return;
  }
  // Nobody is left to answer once the main window is closing.
  if (dialog.end_code != dialog_running) return;
  CProxyAuthDialog shown(dialog.window);
  shown.copy_prompt_from(record);
  shown.save_label = lang_text_w("AUTH_PROXY_SAVE_PWD", true);
  shown.password_label = lang_text_w("AUTH_PROXY_PASSWORD", true);
  shown.user_label = lang_text_w("AUTH_PROXY_USERNAME", true);
  // Lets an open prompt end once the main window starts closing; otherwise the worker would stay
  // blocked on its event.
  shown.give_up = [&dialog] { return dialog.end_code != dialog_running; };
  record.result = shown.run(nullptr);
  // Copied back after a cancel too, so these fields alone do not show that the user agreed.
  record.user_name = shown.user_name;
  record.password = shown.password;
}

bool ask_relay_login(CORXDialog& dialog, std::string& user_name, std::string& password) {
  auto record = make_prompt_record(dialog, "LastVantelo", dialog.config.relay_address, user_name, password,
                                   "VANTELO_AUTH_DESC", "VANTELO_AUTH_TITLE");
  ask_on_gui_thread(dialog, record, prompt_kind::relay_login, true);
  // On a refusal the caller's name and password keep the values they came in with.
  if (record->result != dialog_ok) return false;
  user_name = record->user_name;
  password = record->password;
  return true;
}

}  // namespace orx::credentials

// Credential prompts of the worker threads. A worker fills a prompt record,
// registers it in the main dialog's prompt table, queues the prompt command
// with the record's id and waits on an event; the GUI thread answers the
// record (showing the login dialog, or only looking at the saved values)
// and sets the event on every path, so the worker always goes on.
#pragma once

#include <memory>
#include <string>

#include "client/app/proxy_auth_dialog.h"

class CORXDialog;

namespace orx::credentials {

enum class prompt_kind { web_proxy, relay_login };

// A record with the prefix, server key, initial values and the language
// texts of the description and title.
std::shared_ptr<CProxyAuthDialog> make_prompt_record(CORXDialog& dialog, const std::string& value_prefix,
                                                     const std::string& server_key, const std::string& user_name,
                                                     const std::string& password, const char* description_key,
                                                     const char* title_key);

// Worker side: blocks until the GUI thread has answered the record. Its
// result is dialog_ok when it holds a login: the one the user entered, or,
// without show_dialog, the one saved for the server. Anything else (cancel,
// the dialog could not be made, the main window went) leaves it cancelled.
// `prompt_text` is the proxy's realm (not shown).
void ask_on_gui_thread(CORXDialog& dialog, const std::shared_ptr<CProxyAuthDialog>& record, prompt_kind kind,
                       bool show_dialog, const std::string& prompt_text = std::string());

// GUI side: what the prompt table runs for a record.
void answer_prompt(CORXDialog& dialog, CProxyAuthDialog& record, bool show_dialog);

// The relay's login prompt (desk side): the relay address is the server
// key, the given values are shown first. True with the entered values when
// the user pressed OK.
bool ask_relay_login(CORXDialog& dialog, std::string& user_name, std::string& password);

}  // namespace orx::credentials

/*
 * Answers a web proxy's login challenge from the login remembered in this object, else from a
 * saved one, else by asking the user, and remembers the answer under the proxy's address. The
 * cache is read and written under lock_, which is released while the user is asked, so an open
 * prompt blocks no other caller.
 */
#include "client/app/httpt_proxy_password.h"

#include <openssl/crypto.h>

#include "client/app/credential_prompt.h"
#include "vora-rpt/core/vora-exception.h"

HTTPTProxyPassword::HTTPTProxyPassword(CORXDialog* dialog) : dialog_(dialog) {}

HTTPTProxyPassword::~HTTPTProxyPassword() {
  for (auto& [proxy, remembered] : cached_) {
    if (!remembered.password.empty()) OPENSSL_cleanse(remembered.password.data(), remembered.password.size());
  }
}

void HTTPTProxyPassword::httpt_password_event(bool ask_user, std::string prompt, const vora::iaddr& proxy,
                                              std::string& user, std::string& password) {
  const std::string proxy_key = vora::iaddr_to_string(proxy);
  login known;
  bool have_known = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = cached_.find(proxy_key);
    if (found != cached_.end()) {
      known = found->second;
      have_known = true;
    }
  }
  if (!ask_user && have_known && !known.user.empty() && !known.password.empty()) {
    user = known.user;
    password = known.password;
    return;
  }
  using orx::credentials::prompt_kind;
  auto record = orx::credentials::make_prompt_record(*dialog_, "LastHTTPProxy", proxy_key, known.user, known.password,
                                                     "WEB_PROXY_AUTH_DESC", "WEB_PROXY_AUTH_TITLE");
  // A first challenge is answered with the login saved for this proxy, if
  // any, without a window; a refused one brings up the dialog.
  bool answered = false;
  // A remembered login with an empty name or password skips this silent try and goes straight to
  // the window.
  if (!ask_user && !have_known) {
    orx::credentials::ask_on_gui_thread(*dialog_, record, prompt_kind::web_proxy, false, prompt);
    answered = record->result == dialog_ok;
  }
  if (!answered) {
    orx::credentials::ask_on_gui_thread(*dialog_, record, prompt_kind::web_proxy, true, prompt);
    // Thrown before anything is stored, so a cancelled prompt leaves the cache and the caller's
    // strings as they were.
    if (record->result != dialog_ok) throw vora::error_20005("HTTPTProxyPassword::httpt_password_event");
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    cached_[proxy_key] = login{record->user_name, record->password};
  }
  user = record->user_name;
  password = record->password;
}

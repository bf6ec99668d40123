// The HTTP tunnel's web-proxy credential supplier: one per connection
// attempt, remembering what the user gave for each proxy during it.
#pragma once

#include <string>

#include "vora-rpt/net/vora-httpt-auth.h"

class CORXDialog;

class HTTPTProxyPassword : public vora::httpt_password {
 public:
  // The dialog lives for the whole run.
  explicit HTTPTProxyPassword(CORXDialog* dialog);
  ~HTTPTProxyPassword() override;

  // Answers from what this attempt remembers for the proxy unless asked to
  // ask; otherwise asks the user on the GUI thread and waits for the answer.
  // A refusal (cancel, or no way to ask) throws 20005.
  void httpt_password_event(bool ask_user, std::string prompt, const vora::iaddr& proxy, std::string& user,
                            std::string& password) override;

 private:
  CORXDialog* dialog_;
};

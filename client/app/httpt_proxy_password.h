// The HTTP tunnel's web-proxy credential supplier: one per connection
// attempt. It answers from what the user gave this attempt for the proxy,
// else from the login saved for that proxy, and asks the user (on the GUI
// thread) when there is neither or the proxy refused what it gave.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "vora-rpt/net/vora-httpt-auth.h"

class CORXDialog;

class HTTPTProxyPassword : public vora::httpt_password {
 public:
  // The dialog lives for the whole run.
  explicit HTTPTProxyPassword(CORXDialog* dialog);
  ~HTTPTProxyPassword() override;

  // Blocks while the user is asked. A refusal (cancel, or nobody left to
  // ask) throws 20005.
  void httpt_password_event(bool ask_user, std::string prompt, const vora::iaddr& proxy, std::string& user,
                            std::string& password) override;

 private:
  struct login {
    std::string user;
    std::string password;  // a secret: never logged
  };

  CORXDialog* dialog_;
  std::mutex lock_;  // the cache only; never held while asking
  std::map<std::string, login> cached_;  // by the proxy's host:port
};

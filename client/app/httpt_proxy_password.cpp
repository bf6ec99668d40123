#include "client/app/httpt_proxy_password.h"

#include "vora-rpt/core/vora-exception.h"

HTTPTProxyPassword::HTTPTProxyPassword(CORXDialog* dialog) : dialog_(dialog) {}

HTTPTProxyPassword::~HTTPTProxyPassword() = default;

void HTTPTProxyPassword::httpt_password_event(bool /*ask_user*/, std::string /*prompt*/, const vora::iaddr& /*proxy*/,
                                              std::string& user, std::string& password) {
  // No prompt yet: every proxy challenge is refused.
  user.clear();
  password.clear();
  throw vora::error_20005("HTTPTProxyPassword::httpt_password_event");
}

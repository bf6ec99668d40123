// What the user gave the credential dialog, per proxy ("host:port"), for the
// life of the process: later requests through that proxy log in without
// asking. In memory only; never logged.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orx::platform::inet {

struct proxy_login {
  unsigned long scheme = 0;  // CURLAUTH_BASIC, CURLAUTH_NTLM, ...
  std::string user;
  std::string password;
};

std::optional<proxy_login> remembered_proxy_login(const std::string& proxy);
void remember_proxy_login(const std::string& proxy, proxy_login login);
// Forgets every login (tests).
void forget_proxy_logins();

// The curl scheme to answer a proxy's challenges with: NTLM before Digest
// before Basic, among those offered; 0 when none of them is.
unsigned long proxy_scheme_for(const std::vector<std::string>& challenges);

}  // namespace orx::platform::inet

/*
 * Keeps proxy logins in memory for the process and picks the curl authentication scheme that fits
 * a proxy's challenges. The table is keyed by the proxy string exactly as given, so two spellings
 * of one proxy are separate entries. Lookups return copies made under the mutex.
 */
#include "platform/inet/proxy_logins.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

namespace orx::platform::inet {
namespace {

std::mutex logins_mutex;
std::map<std::string, proxy_login>& logins() {
  // Allocated and not freed, so no destructor can run at exit while another thread still uses the
  // table.
  static auto* table = new std::map<std::string, proxy_login>;
  return *table;
}

bool names_scheme(const std::string& challenge, const char* scheme) {
  size_t n = std::char_traits<char>::length(scheme);
  if (challenge.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(challenge[i])) != scheme[i]) return false;
  // The name must end here: "Basic realm=x" matches basic, "Basicx" does not.
  return challenge.size() == n || challenge[n] == ' ';
}

}  // namespace

std::optional<proxy_login> remembered_proxy_login(const std::string& proxy) {
  std::lock_guard hold(logins_mutex);
  auto found = logins().find(proxy);
  if (found == logins().end()) return std::nullopt;
  return found->second;
}

void remember_proxy_login(const std::string& proxy, proxy_login login) {
  std::lock_guard hold(logins_mutex);
  logins()[proxy] = std::move(login);
}

void forget_proxy_logins() {
  std::lock_guard hold(logins_mutex);
  logins().clear();
}

unsigned long proxy_scheme_for(const std::vector<std::string>& challenges) {
  auto offered = [&](const char* scheme) {
    return std::any_of(challenges.begin(), challenges.end(),
                       [&](const std::string& challenge) { return names_scheme(challenge, scheme); });
  };
  // This order decides, not that of the challenges: Basic listed ahead of Digest still gives
  // CURLAUTH_DIGEST.
  if (offered("ntlm")) return CURLAUTH_NTLM;
  if (offered("digest")) return CURLAUTH_DIGEST;
  if (offered("basic")) return CURLAUTH_BASIC;
  return 0;
}

}  // namespace orx::platform::inet

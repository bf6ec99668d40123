// HTTP authentication challenges and the Basic and Digest authorization
// headers, for web proxies (407) and servers (401); a flag picks the pair.
#pragma once

#include <map>
#include <string>

#include "vora-rpt/net/kstd-http.h"

namespace knet {

// Parameter name (lower case) -> value, quotes removed.
using auth_parameters = std::map<std::string, std::string>;
// Scheme name (lower case: "digest", "basic", "ntlm") -> its parameters.
using auth_challenges = std::map<std::string, auth_parameters>;

std::string challenge_header_name(bool proxy);
std::string authorization_header_name(bool proxy);
std::string challenge_realm(const auth_parameters& parameters);

// Reads every challenge line of the response. A scheme offered twice keeps
// its first line, except that a usable Digest line replaces an unusable one
// (servers offer SHA-256 and MD5 on separate lines). Throws
// "/knet/http_auth/parse" for a malformed line.
void get_http_auth(auth_challenges& challenges, const kstd::http& response, bool proxy);

// A user with ':' or control characters is refused
// ("/knet/set_basic_auth").
void set_basic_auth(kstd::http& request, bool proxy, const std::string& user,
                    const std::string& password);

bool digest_supported(const auth_parameters& challenge, bool auth_int_allowed);

// A user with '"' or control characters, or a challenge this client cannot
// answer, is refused ("/knet/set_digest_auth"); the request is then left as
// it was.
void set_digest_auth(kstd::http& request, bool proxy, const auth_parameters& challenge,
                     const std::string& user, const std::string& password, bool auth_int_allowed,
                     const std::string& entity_body);

// The RFC 2617 digest computations, as lower-case hexadecimal text.
std::string digest_ha1(const std::string& user, const std::string& realm, const std::string& password,
                       bool md5_sess, const std::string& nonce, const std::string& client_nonce);
std::string digest_ha2(const std::string& method, const std::string& uri, bool auth_int,
                       const std::string& entity_hash);
std::string digest_response(const std::string& ha1, const std::string& ha2, const std::string& nonce,
                            const std::string& qop, const std::string& nonce_count,
                            const std::string& client_nonce);

}  // namespace knet

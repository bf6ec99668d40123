/*
 * Answers HTTP Basic and Digest authentication challenges from a server or a proxy. get_http_auth
 * turns the challenge lines of a response into parameter maps keyed by lowercase scheme; a caller
 * hands the digest map to set_digest_auth, which hashes the credentials and writes the
 * authorization header into the request, while set_basic_auth needs no challenge data. The digest_
 * helpers are the hash steps: HA1 and HA2 first, then the response built from both. The proxy flag
 * selects the header pair, so it must be the same when reading the challenge and when answering
 * it.
 */
#include "vora-rpt/net/knet-http-auth.h"

#include <openssl/rand.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <vector>

#include "vora-rpt/core/kstd-exception.h"
#include "vora-rpt/core/kstd-string.h"
#include "vora-rpt/core/kstd-text.h"
#include "vora-rpt/core/vora-file.h"
#include "vora-rpt/core/vora-log.h"

namespace knet {

namespace {

// Both sent as nc and hashed into the response, so the two uses must share this one text. Digest
// wants exactly eight hexadecimal digits.
const char nonce_count[] = "00000001";
const vora::log_channel auth_log("http auth", true);

// Digest nests hashes as hex text, not as raw bytes, so the result can go straight into the next
// concatenation.
std::string md5_hex(const std::string& bytes) { return kstd::hex_encode(vora::md5_digest(bytes)); }

// Sixteen random bytes become 32 hex characters, which need no escaping inside a quoted value. A
// failing generator raises an error, so no guessable nonce is ever sent.
std::string new_client_nonce() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1)
    kstd::throw_exception(KSTD_LOCATION("knet::set_digest_auth"), "/knet/set_digest_auth",
                          "Cannot perform digest authorization");
  return kstd::hex_encode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

[[noreturn]] void parse_error() {
  kstd::throw_exception(KSTD_LOCATION("knet::get_http_auth"), "/knet/http_auth/parse", "Parse error");
}

[[noreturn]] void digest_error(const char* message) {
  kstd::throw_exception(KSTD_LOCATION("knet::set_digest_auth"), "/knet/set_digest_auth", message);
}

// One challenge line: scheme, blank, name=value pairs separated by ", ".
void parse_challenge(const std::string& line, std::string& scheme, auth_parameters& parameters) {
  const auto blank = line.find(' ');
  // A scheme without parameters, such as "Negotiate", is valid and leaves the map empty.
  if (blank == std::string::npos) {
    scheme = kstd::to_lower(line);
    return;
  }
  scheme = kstd::to_lower(line.substr(0, blank));
  std::string rest = line.substr(blank + 1);
  while (!rest.empty()) {
    const auto equals = rest.find('=');
    if (equals == std::string::npos) parse_error();
    const std::string name = kstd::to_lower(rest.substr(0, equals));
    rest.erase(0, equals + 1);
    // A line ending in "name=" gives that name an empty value instead of a parse error.
    if (rest.empty()) {
      parameters[name].clear();
      break;
    }
    std::string value;
    if (rest[0] == '"') {
      // Searching for the closing quote keeps commas inside the value: for "auth,auth-int",
      // nonce=... the quote is found at 14, the value is the 13 characters between, and rest
      // starts at the comma.
      const auto close = rest.find('"', 1);
      if (close == std::string::npos) parse_error();
      value = rest.substr(1, close - 1);
      rest.erase(0, close + 1);
      if (!rest.empty() && rest[0] != ',') parse_error();
    } else {
      const auto comma = rest.find(',');
      value = rest.substr(0, comma);
      // The comma stays in rest, so quoted and plain values both reach the separator step below in
      // the same state.
      rest.erase(0, comma == std::string::npos ? rest.size() : comma);
    }
    if (!rest.empty()) {
      rest.erase(0, 1);  // the ','
      if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    }
    // A name repeated within one line keeps its last value.
    parameters[name] = value;
  }
}

std::vector<std::string> qop_list(const auth_parameters& challenge) {
  std::vector<std::string> list;
  kstd::split(kstd::to_lower(kstd::lookup_or_empty(challenge, "qop")), ",", list);
  return list;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// Bytes below 0x20 and DEL would end or split a header line.
bool has_control_characters(const std::string& text) {
  // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be -61, compare below
  // 0x20 and get a valid name rejected.
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

}  // namespace

std::string challenge_header_name(bool proxy) { return proxy ? "Proxy-Authenticate" : "WWW-Authenticate"; }

std::string authorization_header_name(bool proxy) { return proxy ? "Proxy-Authorization" : "Authorization"; }

std::string challenge_realm(const auth_parameters& parameters) {
  return kstd::lookup_or_empty(parameters, "realm");
}

void get_http_auth(auth_challenges& challenges, const kstd::http& response, bool proxy) {
  challenges.clear();
  // One line we cannot read must not cost the others; only when no line is
  // readable does the parse error reach the caller.
  std::exception_ptr unreadable;
  for (const auto& line : response.get_header_values(challenge_header_name(proxy))) {
    std::string scheme;
    // Fresh for each line, so a line that fails halfway leaves no partial parameters in the
    // result.
    auth_parameters parameters;
    try {
      parse_challenge(line, scheme, parameters);
    } catch (const kstd::exception&) {
      // The line may carry a token: its scheme and size only.
      auth_log.log("skipping unreadable %1% line (%2%, %3% bytes)", challenge_header_name(proxy),
                   line.substr(0, line.find(' ')), line.size());
      if (!unreadable) unreadable = std::current_exception();
      continue;
    }
    const auto known = challenges.find(scheme);
    if (known == challenges.end()) {
      // The first line of a scheme wins, except that an unusable digest challenge gives way to a
      // later usable one: SHA-256 followed by MD5 keeps the MD5 one. Passing true counts
      // challenges offering only auth-int as usable, since this function isn't told whether the
      // caller allows it.
      challenges.emplace(scheme, std::move(parameters));
    } else if (scheme == "digest" && !digest_supported(known->second, true) &&
               digest_supported(parameters, true)) {
      known->second = std::move(parameters);
    }
  }
  // A response with no challenge lines returns an empty map without an error.
  if (challenges.empty() && unreadable) std::rethrow_exception(unreadable);
}

void set_basic_auth(kstd::http& request, bool proxy, const std::string& user,
                    const std::string& password) {
  // The receiver splits the decoded text at the first colon, so one in the user name would move
  // its tail into the password. The password itself may contain colons.
  if (user.find(':') != std::string::npos)
    kstd::throw_exception(KSTD_LOCATION("knet::set_basic_auth"), "/knet/set_basic_auth",
                          "Username cannot contain ':'");
  if (has_control_characters(user))
    kstd::throw_exception(KSTD_LOCATION("knet::set_basic_auth"), "/knet/set_basic_auth",
                          "Username cannot contain control characters");
  request.set_header(authorization_header_name(proxy), "Basic " + kstd::encode_base64(user + ":" + password));
}

bool digest_supported(const auth_parameters& challenge, bool auth_int_allowed) {
  const std::string algorithm = kstd::to_lower(kstd::lookup_or_empty(challenge, "algorithm"));
  // A missing algorithm means MD5.
  if (!algorithm.empty() && algorithm != "md5" && algorithm != "md5-sess") return false;
  const auto qops = qop_list(challenge);
  // MD5-sess mixes the client nonce into HA1, and set_digest_auth makes one only when a qop is
  // chosen. With an empty list both lookups fail, so MD5-sess without qop is refused.
  if (!qops.empty() || algorithm == "md5-sess")
    return contains(qops, "auth") || (auth_int_allowed && contains(qops, "auth-int"));
  return true;
}

std::string digest_ha1(const std::string& user, const std::string& realm, const std::string& password,
                       bool md5_sess, const std::string& nonce, const std::string& client_nonce) {
  const std::string ha1 = md5_hex(user + ":" + realm + ":" + password);
  return md5_sess ? md5_hex(ha1 + ":" + nonce + ":" + client_nonce) : ha1;
}

std::string digest_ha2(const std::string& method, const std::string& uri, bool auth_int,
                       const std::string& entity_hash) {
  return auth_int ? md5_hex(method + ":" + uri + ":" + entity_hash) : md5_hex(method + ":" + uri);
}

std::string digest_response(const std::string& ha1, const std::string& ha2, const std::string& nonce,
                            const std::string& qop, const std::string& nonce_count,
                            const std::string& client_nonce) {
  // Without a qop the older form applies, which leaves out the count and client nonce; the header
  // then omits them too.
  if (qop.empty()) return md5_hex(ha1 + ":" + nonce + ":" + ha2);
  return md5_hex(ha1 + ":" + nonce + ":" + nonce_count + ":" + client_nonce + ":" + qop + ":" + ha2);
}

void set_digest_auth(kstd::http& request, bool proxy, const auth_parameters& challenge,
                     const std::string& user, const std::string& password, bool auth_int_allowed,
                     const std::string& entity_body) {
  // quoted() escapes nothing, so a quote in the name would end the value early.
  if (user.find('"') != std::string::npos) digest_error("Username cannot contain double quote");
  if (has_control_characters(user)) digest_error("Username cannot contain control characters");
  if (!digest_supported(challenge, auth_int_allowed)) digest_error("Cannot perform digest authorization");

  const std::string realm = kstd::lookup_or_empty(challenge, "realm");
  const std::string nonce = kstd::lookup_or_empty(challenge, "nonce");
  const auto opaque = challenge.find("opaque");
  const auto charset = challenge.find("charset");
  // Values the proxy sent come back in our header: they must not be able to
  // end it or add one.
  for (const auto& [name, value] : challenge)
    if (has_control_characters(value)) digest_error("Cannot perform digest authorization");
  // charset is sent back without quotes, so a blank, comma or quote in it could start another
  // parameter.
  if (charset != challenge.end() && charset->second.find_first_of(" ,\"") != std::string::npos)
    digest_error("Cannot perform digest authorization");

  const auto qops = qop_list(challenge);
  std::string qop;
  if (contains(qops, "auth")) qop = "auth";
  // Runs second so that auth-int overrides auth: an offer of "auth,auth-int" gives auth-int when
  // allowed, otherwise auth.
  if (auth_int_allowed && contains(qops, "auth-int")) qop = "auth-int";
  const bool md5_sess = kstd::to_lower(kstd::lookup_or_empty(challenge, "algorithm")) == "md5-sess";
  const std::string client_nonce = qop.empty() ? std::string() : new_client_nonce();
  // auth-int covers the body as well, so entity_body must be the exact bytes sent with the
  // request.
  const std::string entity_hash = qop == "auth-int" ? md5_hex(entity_body) : std::string();

  const std::string ha1 = digest_ha1(user, realm, password, md5_sess, nonce, client_nonce);
  // Method and URI are read here, so both must be final before this call; changing either
  // afterwards invalidates the response.
  const std::string ha2 = digest_ha2(request.method(), request.uri(), qop == "auth-int", entity_hash);
  const std::string response = digest_response(ha1, ha2, nonce, qop, nonce_count, client_nonce);

  std::vector<std::string> parts;
  parts.push_back("username=" + quoted(user));
  parts.push_back("realm=" + quoted(realm));
  if (!qop.empty()) parts.push_back("qop=" + quoted(qop));
  parts.push_back("algorithm=" + quoted(md5_sess ? "MD5-sess" : "MD5"));
  parts.push_back("uri=" + quoted(request.uri()));
  parts.push_back("nonce=" + quoted(nonce));
  if (!qop.empty()) {
    parts.push_back(std::string("nc=") + nonce_count);
    parts.push_back("cnonce=" + quoted(client_nonce));
  }
  parts.push_back("response=" + quoted(response));
  // opaque is echoed unchanged whenever the challenge had it, even if empty.
  if (opaque != challenge.end()) parts.push_back("opaque=" + quoted(opaque->second));
  if (charset != challenge.end()) parts.push_back("charset=" + charset->second);
  request.set_header(authorization_header_name(proxy), "Digest " + kstd::join(parts, ", "));
}

}  // namespace knet

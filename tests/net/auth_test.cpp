/*
 * Checks HTTP authentication from the received challenge to the header sent back. response_with
 * turns header lines into a parsed response, get_http_auth makes from it a map of schemes to their
 * parameters, and set_basic_auth or set_digest_auth writes the credentials into a request. A bool
 * picks the proxy's headers (true) or the server's own (false) along the whole path. Digest
 * results are compared with the RFC examples and with a second calculation in Python, and refusals
 * must leave a header that was set before as it was.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/net/support/net_support.h"
#include "tests/support/tools.h"
#include "vora-rpt/core/kstd-exception.h"
#include "vora-rpt/net/knet-http-auth.h"
#include "vora-rpt/net/kstd-http.h"

namespace {

using nettest::frame_of;

using knet::auth_challenges;
using knet::auth_parameters;

// Goes through the real response parser, so the tests see header lines as a connection would
// deliver them. The added empty line ends the header, which lets push report a whole response. The
// status stays 407 even for WWW-Authenticate lines; get_http_auth selects by its flag. EXPECT is
// used because ASSERT cannot stand in a function that returns a value.
kstd::http response_with(const std::vector<std::string>& header_lines) {
  kstd::http response;
  response.set_request(false);
  std::string text = "HTTP/1.1 407 Proxy Authentication Required\r\n";
  for (const auto& line : header_lines) text += line + "\r\n";
  std::string rest;
  EXPECT_TRUE(response.push(text + "\r\n", rest));
  return response;
}

TEST(HttpAuth, HeaderNames) {
  EXPECT_EQ(knet::challenge_header_name(true), "Proxy-Authenticate");
  EXPECT_EQ(knet::challenge_header_name(false), "WWW-Authenticate");
  EXPECT_EQ(knet::authorization_header_name(true), "Proxy-Authorization");
  EXPECT_EQ(knet::authorization_header_name(false), "Authorization");
  EXPECT_EQ(knet::challenge_realm({{"realm", "r"}}), "r");
  // A challenge without a realm gives an empty string, not an error.
  EXPECT_EQ(knet::challenge_realm({}), "");
}

TEST(HttpAuth, ChallengeParseTable) {
  struct row {
    std::string line;
    std::string scheme;
    auth_parameters parameters;
  };
  // Scheme and parameter names come out in lower case, while values keep theirs, as MD5 does.
  // Commas and equals signs inside quotes do not split, so "a, b=c" is one value. A separator is a
  // comma with at most one blank: in "a=1,  b=2" the second blank becomes part of the name " b".
  // Empty values are kept, and of a repeated name the last value stays.
  const std::vector<row> table = {
      {"Basic realm=\"WallyWorld\"", "basic", {{"realm", "WallyWorld"}}},
      {"NTLM", "ntlm", {}},
      {"NEGOTIATE", "negotiate", {}},
      {"Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", nonce=\"dcd98b\", algorithm=MD5",
       "digest",
       {{"realm", "testrealm@host.com"}, {"qop", "auth,auth-int"}, {"nonce", "dcd98b"}, {"algorithm", "MD5"}}},
      {"Basic Realm=\"a, b=c\"", "basic", {{"realm", "a, b=c"}}},
      {"Digest realm=", "digest", {{"realm", ""}}},
      {"Digest a=1,b=2", "digest", {{"a", "1"}, {"b", "2"}}},
      {"Digest a=1, a=2", "digest", {{"a", "2"}}},
      {"Digest a=1,  b=2", "digest", {{"a", "1"}, {" b", "2"}}},
      {"Digest a=\"\", b=x", "digest", {{"a", ""}, {"b", "x"}}},
      {"Digest a=1, b=", "digest", {{"a", "1"}, {"b", ""}}},
  };
  for (const auto& r : table) {
    // The entry put in beforehand must be gone afterwards: get_http_auth replaces the map and does
    // not add to it.
    auth_challenges challenges = {{"stale", {}}};
    knet::get_http_auth(challenges, response_with({"Proxy-Authenticate: " + r.line}), true);
    // ASSERT is needed here, as begin() of an empty map must not be dereferenced.
    ASSERT_EQ(challenges.size(), 1u) << r.line;
    EXPECT_EQ(challenges.begin()->first, r.scheme) << r.line;
    EXPECT_EQ(challenges.begin()->second, r.parameters) << r.line;
  }
}

TEST(HttpAuth, MalformedChallengesFail) {
  // In turn: a quote that does not close, text behind a closing quote, a name without an equals
  // sign, and the same in a later parameter. Each is the response's only challenge, so nothing
  // usable is left and the call throws.
  for (const std::string line : {"Digest realm=\"abc", "Digest realm=\"a\"x", "Digest realm", "Digest a=1, b"}) {
    auto response = response_with({"Proxy-Authenticate: " + line});
    auth_challenges challenges;
    // The response is built before the lambda, so an exception caught here can only come from
    // get_http_auth.
    const auto frame = frame_of([&] { knet::get_http_auth(challenges, response, true); });
    EXPECT_EQ(frame.path, "/knet/http_auth/parse") << line;
    EXPECT_EQ(frame.message, "Parse error");
    EXPECT_EQ(frame.function, "knet::get_http_auth");
  }
}

TEST(HttpAuth, AnUnreadableLineIsSkippedAndTheOthersKept) {
  // A bare token after the scheme is no name=value list.
  auth_challenges challenges;
  // The middle line would fail if it stood alone; between readable ones it is dropped with its
  // scheme, and the line after it is still read.
  knet::get_http_auth(challenges,
                      response_with({"Proxy-Authenticate: Basic realm=\"proxy\"",
                                     "Proxy-Authenticate: Negotiate YIIGhgYJKoZIhvcSAQICAQBuggZ1MIIGcaADAgEFoQMCAQ6i",
                                     "Proxy-Authenticate: Digest realm=\"d\", nonce=\"n\""}),
                      true);
  EXPECT_EQ(challenges, (auth_challenges{{"basic", {{"realm", "proxy"}}},
                                         {"digest", {{"realm", "d"}, {"nonce", "n"}}}}));
}

TEST(HttpAuth, EveryChallengeLineIsRead) {
  auth_challenges challenges;
  // The proxy header's name is matched in whatever case it is written, and the WWW-Authenticate
  // line is left out because the flag asks for the proxy.
  knet::get_http_auth(challenges,
                      response_with({"Proxy-Authenticate: NTLM", "proxy-authenticate: Basic realm=\"b\"",
                                     "PROXY-AUTHENTICATE: Digest realm=\"d\", nonce=\"n\"",
                                     "WWW-Authenticate: Negotiate"}),
                      true);
  ASSERT_EQ(challenges.size(), 3u);
  EXPECT_EQ(challenges.count("ntlm"), 1u);
  EXPECT_EQ(challenges["basic"]["realm"], "b");
  EXPECT_EQ(challenges["digest"]["nonce"], "n");

  // The same map is used again: the three proxy schemes must give way to the one server scheme.
  knet::get_http_auth(challenges, response_with({"WWW-Authenticate: Negotiate", "Proxy-Authenticate: NTLM"}), false);
  ASSERT_EQ(challenges.size(), 1u);
  EXPECT_EQ(challenges.count("negotiate"), 1u);
}

TEST(HttpAuth, RepeatedSchemeKeepsTheFirstUsableDigest) {
  auth_challenges challenges;
  // The SHA-256 challenge is passed over as unsupported, and the MD5 one that follows is taken.
  // The third would be usable too but comes later, so nonce "2" stays.
  knet::get_http_auth(challenges,
                      response_with({"Proxy-Authenticate: Digest realm=\"a\", algorithm=SHA-256, nonce=\"1\"",
                                     "Proxy-Authenticate: Digest realm=\"a\", algorithm=MD5, nonce=\"2\"",
                                     "Proxy-Authenticate: Digest realm=\"a\", nonce=\"3\""}),
                      true);
  EXPECT_EQ(challenges["digest"]["nonce"], "2");

  // For Basic the first line simply wins. Within one line it is the other way round: there the
  // last value of a repeated parameter counts.
  knet::get_http_auth(challenges,
                      response_with({"Proxy-Authenticate: Basic realm=\"first\"",
                                     "Proxy-Authenticate: Basic realm=\"second\""}),
                      true);
  EXPECT_EQ(challenges["basic"]["realm"], "first");
}

TEST(HttpAuth, DigestSupported) {
  struct row {
    auth_parameters challenge;
    // The expected answers with digest_supported's second argument true, where qop auth-int may be
    // used, and false, where it may not.
    bool with_auth_int, without_auth_int;
  };
  // No algorithm counts as MD5. MD5-sess is accepted only together with a qop, and the SHA
  // variants are refused. The order within qop matters when auth-int is not allowed: "auth,
  // auth-int" passes, but "auth-int, auth" does not. A list holding only a comma is treated like
  // no qop.
  const std::vector<row> table = {
      {{}, true, true},
      {{{"algorithm", "MD5"}}, true, true},
      {{{"algorithm", "md5-sess"}}, false, false},
      {{{"algorithm", "MD5-sess"}, {"qop", "auth"}}, true, true},
      {{{"algorithm", "SHA-256"}, {"qop", "auth"}}, false, false},
      {{{"algorithm", "SHA-512-256"}}, false, false},
      {{{"qop", "auth"}}, true, true},
      {{{"qop", "AUTH-INT"}}, true, false},
      {{{"qop", "auth, auth-int"}}, true, true},
      {{{"qop", "auth-int, auth"}}, true, false},
      {{{"qop", "token"}}, false, false},
      {{{"qop", ","}}, true, true},
  };
  for (const auto& r : table) {
    EXPECT_EQ(knet::digest_supported(r.challenge, true), r.with_auth_int);
    EXPECT_EQ(knet::digest_supported(r.challenge, false), r.without_auth_int);
  }
}

TEST(HttpAuth, DigestRfc2617Example) {
  // RFC 2617 section 3.5.
  const std::string ha1 = knet::digest_ha1("Mufasa", "testrealm@host.com", "Circle Of Life", false, "", "");
  const std::string ha2 = knet::digest_ha2("GET", "/dir/index.html", false, "");
  EXPECT_EQ(knet::digest_response(ha1, ha2, "dcd98b7102dd2f0e8b11d0f600bfb0c093", "auth", "00000001", "0a4f113b"),
            "6629fae49393a05397450978507c4ef1");
}

TEST(HttpAuth, DigestRfc7616Example) {
  // RFC 7616 section 3.9.1, the MD5 response.
  const std::string ha1 = knet::digest_ha1("Mufasa", "http-auth@example.org", "Circle of Life", false, "", "");
  const std::string ha2 = knet::digest_ha2("GET", "/dir/index.html", false, "");
  EXPECT_EQ(knet::digest_response(ha1, ha2, "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v", "auth", "00000001",
                                  "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ"),
            "8ca523f5e9506fed4657c9700eebdbec");
}

// The fields of a Digest header value, in order, quotes removed. The test
// values hold no ", ".
std::vector<std::pair<std::string, std::string>> digest_fields(const std::string& header) {
  // A failed check here does not stop the helper, since a function with a return value cannot use
  // ASSERT.
  EXPECT_EQ(header.rfind("Digest ", 0), 0u) << header;
  std::vector<std::pair<std::string, std::string>> fields;
  // 7 is the length of "Digest " with its blank.
  std::string rest = header.substr(7);
  while (!rest.empty()) {
    const auto end = rest.find(", ");
    const std::string part = rest.substr(0, end);
    // The last field has no separator behind it. Without the test for npos, end + 2 would wrap
    // round to 1 and the loop would go on with the same text.
    rest = end == std::string::npos ? std::string() : rest.substr(end + 2);
    // Only the first equals sign splits, so uri="/tunnel?x=1" keeps the one in its value.
    const auto equals = part.find('=');
    std::string value = part.substr(equals + 1);
    // The size check keeps a single quote character from being taken as both the opening and the
    // closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    fields.emplace_back(part.substr(0, equals), value);
  }
  return fields;
}

bool is_lower_hex(const std::string& text, std::size_t length) {
  return text.size() == length && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::string field(const std::vector<std::pair<std::string, std::string>>& fields, const std::string& name) {
  for (const auto& [key, value] : fields)
    if (key == name) return value;
  // A text that differs from an empty value, so a missing field cannot pass for one that is
  // present but empty.
  return "<absent>";
}

// The RFC 2617 response computed by Python's hashlib, independently of the
// code under test.
std::string python_digest_response(const std::string& user, const std::string& realm, const std::string& password,
                                   const std::string& algorithm, const std::string& nonce, const std::string& cnonce,
                                   const std::string& qop, const std::string& method, const std::string& uri,
                                   const std::string& body) {
  // The script unpacks exactly ten arguments, in the order of the loop below. The nonce count is
  // fixed at 00000001, matching a first request. With an empty qop it uses the older form, which
  // leaves out the count, cnonce and qop; auth-int adds the hash of the body to ha2.
  const std::string script =
      "import hashlib,sys\n"
      "h=lambda s: hashlib.md5(s.encode()).hexdigest()\n"
      "u,r,p,a,n,c,q,m,i,b=sys.argv[1:]\n"
      "ha1=h(u+\":\"+r+\":\"+p)\n"
      "ha1=h(ha1+\":\"+n+\":\"+c) if a==\"MD5-sess\" else ha1\n"
      "ha2=h(m+\":\"+i+\":\"+h(b)) if q==\"auth-int\" else h(m+\":\"+i)\n"
      "print(h(ha1+\":\"+n+\":00000001:\"+c+\":\"+q+\":\"+ha2) if q else h(ha1+\":\"+n+\":\"+ha2))\n";
  // Given inline: a script file at a fixed path would be shared by concurrent runs.
  std::string command = "python3 -c " + orx::test::shell_quote(script);
  // Each argument is quoted by itself, so "Circle Of Life" stays one argument and the empty ones
  // still count towards the ten.
  for (const auto& argument : {user, realm, password, algorithm, nonce, cnonce, qop, method, uri, body})
    command += " " + orx::test::shell_quote(argument);
  std::string result = orx::test::tool_output(command);
  // print ends its output with a newline, which is no part of the hash.
  if (!result.empty() && result.back() == '\n') result.pop_back();
  return result;
}

TEST(HttpAuth, DigestHeaderFieldsAndResponse) {
  struct row {
    auth_parameters challenge;
    bool auth_int_allowed;
    // The names of the header's fields in the exact order expected; an empty qop below means that
    // the challenge offered none.
    std::vector<std::string> order;
    std::string qop, algorithm;
  };
  // The first two rows offer the same qop list: auth-int is chosen where it is allowed, otherwise
  // auth. The third shows "md5-sess" being sent as "MD5-sess", with opaque and charset following
  // the response. The last has no qop, so qop, nc and cnonce are absent.
  const std::vector<row> table = {
      {{{"realm", "proxy"}, {"nonce", "abc"}, {"qop", "auth,auth-int"}, {"algorithm", "MD5"}},
       true,
       {"username", "realm", "qop", "algorithm", "uri", "nonce", "nc", "cnonce", "response"},
       "auth-int",
       "MD5"},
      {{{"realm", "proxy"}, {"nonce", "abc"}, {"qop", "auth,auth-int"}},
       false,
       {"username", "realm", "qop", "algorithm", "uri", "nonce", "nc", "cnonce", "response"},
       "auth",
       "MD5"},
      {{{"realm", "proxy"}, {"nonce", "n2"}, {"qop", "auth"}, {"algorithm", "md5-sess"}, {"opaque", "op"},
        {"charset", "UTF-8"}},
       false,
       {"username", "realm", "qop", "algorithm", "uri", "nonce", "nc", "cnonce", "response", "opaque", "charset"},
       "auth",
       "MD5-sess"},
      {{{"realm", "proxy"}, {"nonce", "n3"}},
       true,
       {"username", "realm", "algorithm", "uri", "nonce", "response"},
       "",
       "MD5"},
  };
  for (const auto& r : table) {
    auto request = kstd::http::make_request("POST", "/tunnel?x=1", 1, 1);
    // Set in lower case on purpose: the new value must replace it and not become a second header,
    // which the size check below would show.
    request.set_header("proxy-authorization", "old");
    knet::set_digest_auth(request, true, r.challenge, "Mufasa", "Circle Of Life", r.auth_int_allowed, "payload");
    ASSERT_EQ(request.get_header_values("Proxy-Authorization").size(), 1u);
    const std::string header = request.get_header("Proxy-Authorization");
    const auto fields = digest_fields(header);
    std::vector<std::string> names;
    for (const auto& f : fields) names.push_back(f.first);
    EXPECT_EQ(names, r.order) << header;
    EXPECT_EQ(field(fields, "username"), "Mufasa");
    EXPECT_EQ(field(fields, "realm"), "proxy");
    EXPECT_EQ(field(fields, "uri"), "/tunnel?x=1");
    EXPECT_EQ(field(fields, "algorithm"), r.algorithm);
    if (!r.qop.empty()) {
      // Searched in the raw header because digest_fields removes quotes: qop must be quoted, while
      // nc and charset must not be.
      EXPECT_NE(header.find("qop=\"" + r.qop + "\""), std::string::npos) << header;
      EXPECT_NE(header.find(", nc=00000001, "), std::string::npos) << header;
      EXPECT_TRUE(is_lower_hex(field(fields, "cnonce"), 32)) << header;
    }
    if (r.challenge.count("charset")) {
      EXPECT_NE(header.find(", charset=UTF-8"), std::string::npos);
    }
    // The client nonce differs from call to call, so the response cannot be a fixed string; it is
    // recomputed from the value found in the header.
    const std::string cnonce = r.qop.empty() ? "" : field(fields, "cnonce");
    EXPECT_EQ(field(fields, "response"),
              python_digest_response("Mufasa", "proxy", "Circle Of Life", r.algorithm, field(fields, "nonce"), cnonce,
                                     r.qop, "POST", "/tunnel?x=1", "payload"))
        << header;
  }
}

TEST(HttpAuth, DigestClientNoncesDiffer) {
  const auth_parameters challenge = {{"realm", "r"}, {"nonce", "n"}, {"qop", "auth"}};
  auto first = kstd::http::make_request("GET", "/", 1, 1);
  // Copied before either request gets credentials, so both start out equal.
  auto second = first;
  knet::set_digest_auth(first, true, challenge, "u", "p", false, "");
  knet::set_digest_auth(second, true, challenge, "u", "p", false, "");
  EXPECT_NE(field(digest_fields(first.get_header("Proxy-Authorization")), "cnonce"),
            field(digest_fields(second.get_header("Proxy-Authorization")), "cnonce"));
}

TEST(HttpAuth, DigestRefusals) {
  const auth_parameters good = {{"realm", "r"}, {"nonce", "n"}, {"qop", "auth"}};
  struct row {
    std::string user;
    auth_parameters challenge;
    std::string message;
  };
  // The first rows fail on the user name, the others on the challenge. The length 7 keeps the null
  // character inside the string, where a plain literal would end at "mu". auth-int alone is
  // refused because the call below does not allow it. A carriage return in the realm would break
  // the header line, and charset is sent without quotes, so a value with a comma and quotes cannot
  // be accepted.
  const std::vector<row> table = {
      {"mu\"fasa", good, "Username cannot contain double quote"},
      {"mufasa\r\nX-Injected: 1", good, "Username cannot contain control characters"},
      {std::string("mu\0fasa", 7), good, "Username cannot contain control characters"},
      {"mu\x7f", good, "Username cannot contain control characters"},
      {"mufasa", {{"realm", "r"}, {"nonce", "n"}, {"algorithm", "SHA-256"}}, "Cannot perform digest authorization"},
      {"mufasa", {{"realm", "r"}, {"nonce", "n"}, {"qop", "auth-int"}}, "Cannot perform digest authorization"},
      {"mufasa", {{"realm", "r\rX: 1"}, {"nonce", "n"}}, "Cannot perform digest authorization"},
      {"mufasa", {{"realm", "r"}, {"nonce", "n"}, {"charset", "a, b=\"c\""}}, "Cannot perform digest authorization"},
  };
  for (const auto& r : table) {
    auto request = kstd::http::make_request("GET", "/", 1, 1);
    request.set_header("Proxy-Authorization", "old");
    const auto frame = frame_of([&] { knet::set_digest_auth(request, true, r.challenge, r.user, "pw", false, ""); });
    EXPECT_EQ(frame.path, "/knet/set_digest_auth");
    EXPECT_EQ(frame.message, r.message) << r.user;
    EXPECT_EQ(frame.function, "knet::set_digest_auth");
    // The refusal must come before the request is changed, so the earlier header is still there.
    EXPECT_EQ(request.get_header("Proxy-Authorization"), "old");
  }
}

TEST(HttpAuth, BasicRfc7617Examples) {
  auto request = kstd::http::make_request("GET", "/", 1, 1);
  request.set_header("AUTHORIZATION", "old");
  knet::set_basic_auth(request, false, "Aladdin", "open sesame");
  EXPECT_EQ(request.get_header_values("Authorization"),
            std::vector<std::string>{"Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="});
  // The password holds the two UTF-8 bytes of a pound sign, which go into the Base64 text
  // unchanged.
  knet::set_basic_auth(request, true, "test", "123\xC2\xA3");
  EXPECT_EQ(request.get_header("Proxy-Authorization"), "Basic dGVzdDoxMjPCow==");
}

TEST(HttpAuth, BasicRefusals) {
  // Basic joins name and password with a colon: "Alad:din" with "pw" would give "Alad:din:pw",
  // which reads back as the user "Alad". A tab counts as a control character too.
  const std::vector<std::pair<std::string, std::string>> table = {
      {"Alad:din", "Username cannot contain ':'"},
      {"Aladdin\r\nX-Injected", "Username cannot contain control characters"},
      {"Alad\tdin", "Username cannot contain control characters"},
  };
  for (const auto& [user, message] : table) {
    auto request = kstd::http::make_request("GET", "/", 1, 1);
    request.set_header("Proxy-Authorization", "old");
    const auto frame = frame_of([&] { knet::set_basic_auth(request, true, user, "pw"); });
    EXPECT_EQ(frame.path, "/knet/set_basic_auth");
    EXPECT_EQ(frame.message, message);
    EXPECT_EQ(frame.function, "knet::set_basic_auth");
    EXPECT_EQ(request.get_header("Proxy-Authorization"), "old");
  }
}

}  // namespace

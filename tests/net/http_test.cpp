/*
 * Checks two HTTP head parsers. kstd::http takes a head in pieces of any size, hands back the
 * bytes that follow it and, once failed, stays failed; vora::http_resp parses a complete text in
 * its constructor, with http_head_complete telling beforehand whether enough has arrived. They
 * differ in ways callers depend on: for a repeated header the first keeps all values and looks up
 * the first, while the second keeps the last, and they spell header names differently. Both put a
 * limit on the size of a head and can write it out again.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/tools.h"

#include "vora-rpt/core/kstd-exception.h"
#include "vora-rpt/net/kstd-http.h"
#include "vora-rpt/net/vora-http-resp.h"

namespace {

// Packs several oddities into one head: doubled blanks in the status line, a header repeated in
// three spellings, blanks around a value, and one line that ends in a bare line feed. The five
// bytes of "hello" lie behind the blank line and belong to the body.
const std::string sample_response =
    "HTTP/1.1  407 Proxy  Authentication Required\r\n"
    "Server: squid/5.7\r\n"
    "proxy-authenticate: Basic realm=\"r\"\r\n"
    "Proxy-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n"
    "PROXY-AUTHENTICATE: NTLM\r\n"
    "content-length:  5 \r\n"
    "X-Lone-Lf: yes\n"
    "\r\n"
    "hello";

// A new kstd::http expects a request, which RequestRoundTrip relies on, so the switch to responses
// has to come before the first push.
kstd::http response_parser() {
  kstd::http head;
  head.set_request(false);
  return head;
}

// Everything a parse produced, in one comparable text.
std::string describe(const kstd::http& head, const std::string& rest) {
  std::string text;
  head.to_string(text);
  // to_string writes one value per header name, so a lost second or third value would go
  // unnoticed. All values are therefore added one by one.
  for (const auto& [name, values] : head.headers())
    for (const auto& value : values) text += "[" + name + "=" + value + "]";
  return text + "|" + head.reason() + "|" + rest;
}

TEST(KstdHttp, WholeResponseInOnePiece) {
  auto head = response_parser();
  std::string rest;
  ASSERT_TRUE(head.push(sample_response, rest));
  EXPECT_EQ(rest, "hello");
  EXPECT_EQ(head.version(), "HTTP/1.1");
  EXPECT_EQ(head.status_code(), 407);
  EXPECT_EQ(head.reason(), "Proxy Authentication Required");
  EXPECT_EQ(head.get_header("Content-Length"), "5");
  EXPECT_EQ(head.get_header("X-Lone-Lf"), "yes");
  EXPECT_EQ(head.state(), kstd::http::complete);
}

TEST(KstdHttp, EverySplitPointParsesIdentically) {
  auto whole = response_parser();
  std::string whole_rest;
  ASSERT_TRUE(whole.push(sample_response, whole_rest));
  const std::string expected = describe(whole, whole_rest);

  for (std::size_t cut = 0; cut <= sample_response.size(); ++cut) {
    auto head = response_parser();
    std::string rest;
    // A cut inside the body, or right before it, completes the head with the first piece. The
    // remainder is then body and is added by hand, since there is no head left to parse; otherwise
    // the second piece must complete it.
    bool done = head.push(sample_response.substr(0, cut), rest);
    if (!done) done = head.push(sample_response.substr(cut), rest);
    else rest += sample_response.substr(cut);
    ASSERT_TRUE(done) << "cut at " << cut;
    EXPECT_EQ(describe(head, rest), expected) << "cut at " << cut;
  }
}

TEST(KstdHttp, ByteByByte) {
  const std::string head_text = sample_response.substr(0, sample_response.size() - 5);
  auto head = response_parser();
  std::string rest;
  for (std::size_t i = 0; i + 1 < head_text.size(); ++i)
    ASSERT_FALSE(head.push(head_text.substr(i, 1), rest)) << "byte " << i;
  ASSERT_TRUE(head.push(head_text.substr(head_text.size() - 1), rest));
  EXPECT_EQ(rest, "");
  // After the head is complete, push still returns true and passes new bytes through as body
  // without parsing them.
  ASSERT_TRUE(head.push("hello", rest));
  EXPECT_EQ(rest, "hello");

  auto whole = response_parser();
  std::string whole_rest;
  ASSERT_TRUE(whole.push(head_text, whole_rest));
  EXPECT_EQ(describe(head, ""), describe(whole, whole_rest));
}

TEST(KstdHttp, CrAtTheEndIsNotYetALineEnd) {
  auto head = response_parser();
  std::string rest;
  // The final CR could be the first half of a CR LF, so the parser waits. The line feed that opens
  // the next piece ends the head, and just "body" is left over.
  EXPECT_FALSE(head.push("HTTP/1.0 200 OK\r\nA: b\r\n\r", rest));
  ASSERT_TRUE(head.push("\nbody", rest));
  EXPECT_EQ(rest, "body");
  EXPECT_EQ(head.get_header("A"), "b");
}

TEST(KstdHttp, StatusLineWithoutReason) {
  auto head = response_parser();
  std::string rest;
  ASSERT_TRUE(head.push("HTTP/1.0 204\r\n\r\n", rest));
  EXPECT_EQ(head.status_code(), 204);
  EXPECT_EQ(head.reason(), "");
}

TEST(KstdHttp, HeaderNameAndValueForms) {
  auto head = response_parser();
  std::string rest;
  ASSERT_TRUE(head.push("HTTP/1.0 200 OK\r\ncontent-length:  12 \r\nX-Tab\t: v\r\n\r\n", rest));
  ASSERT_EQ(head.headers().count("Content-Length"), 1u);
  EXPECT_EQ(head.headers().find("Content-Length")->first, "Content-Length");
  EXPECT_EQ(head.get_header("Content-Length"), "12");
  // Blanks around the value are stripped, but a tab before the colon stays in the name. Looking
  // the header up without the tab finds nothing, and a missing header reads as an empty string.
  EXPECT_EQ(head.get_header("X-Tab\t"), "v");
  EXPECT_EQ(head.get_header("X-Tab"), "");
}

// Raises the first character of each part between dashes and leaves the others alone, so
// "X-FOO-bar" keeps its FOO. Empty parts and digits pass through unchanged.
TEST(KstdHttp, CanonicalNames) {
  const std::vector<std::pair<std::string, std::string>> table = {
      {"content-length", "Content-Length"}, {"X-FOO-bar", "X-FOO-Bar"},
      {"server", "Server"},                 {"-x", "-X"},
      {"a--b", "A--B"},                     {"", ""},
      {"9-lives", "9-Lives"},               {"WWW-authenticate", "WWW-Authenticate"},
  };
  for (const auto& [name, canonical] : table) EXPECT_EQ(kstd::http::canonical_name(name), canonical) << name;
}

TEST(KstdHttp, LookupIgnoresCase) {
  auto head = response_parser();
  std::string rest;
  ASSERT_TRUE(head.push("HTTP/1.0 200 OK\r\nX-FOO-bar: 1\r\nx-foo-BAR: 2\r\n\r\n", rest));
  EXPECT_EQ(head.headers().size(), 1u);
  EXPECT_EQ(head.get_header("x-foo-bar"), "1");
  EXPECT_EQ(head.get_header("X-FOO-BAR"), "1");
  EXPECT_EQ(head.headers().begin()->first, "X-FOO-Bar");

  // Setting a header replaces all its earlier values, here "1" and "2", and removing it drops the
  // whole entry, whatever the spelling used.
  head.set_header("X-Foo-Bar", "3");
  EXPECT_EQ(head.get_header_values("x-foo-bar"), std::vector<std::string>{"3"});
  head.remove_header("X-FOO-BAR");
  EXPECT_TRUE(head.headers().empty());
}

TEST(KstdHttp, RepeatedHeadersFirstWinsAndAllChallengesKept) {
  auto head = response_parser();
  std::string rest;
  ASSERT_TRUE(head.push(sample_response, rest));
  EXPECT_EQ(head.get_header("Proxy-Authenticate"), "Basic realm=\"r\"");
  EXPECT_EQ(head.get_header_values("proxy-authenticate"),
            (std::vector<std::string>{"Basic realm=\"r\"", "Digest realm=\"r\", nonce=\"n\"", "NTLM"}));

  std::string text;
  head.to_string(text);
  EXPECT_NE(text.find("Proxy-Authenticate: Basic realm=\"r\"\r\n"), std::string::npos);
  // The written head carries just the first challenge, so code that needs the others must ask
  // get_header_values.
  EXPECT_EQ(text.find("NTLM"), std::string::npos);
}

TEST(KstdHttp, FailureIsSticky) {
  const std::vector<std::pair<bool, std::string>> bad = {
      {true, "GET / HTTP/1.1 extra\r\n"},
      {true, "GET /\r\n"},
      {true, "\r\n"},
      {false, "HTTP/1.1\r\n"},
      {false, "HTTP/1.1 200 OK\r\nno colon here\r\n"},
  };
  // The first push fails on the malformed line, and every later one throws as well, even for
  // harmless bytes, so a caller cannot resume on a broken head. The later exception has a single
  // frame with fixed path, message and function.
  for (const auto& [request, text] : bad) {
    kstd::http head;
    head.set_request(request);
    std::string rest;
    EXPECT_THROW(head.push(text, rest), kstd::exception) << text;
    EXPECT_EQ(head.state(), kstd::http::failed);
    EXPECT_THROW(head.push("\r\n", rest), kstd::exception) << text;
    try {
      head.push("x", rest);
    } catch (const kstd::exception& e) {
      ASSERT_EQ(e.frames().size(), 1u);
      EXPECT_EQ(e.frames()[0].path, "/kstd/http/parse");
      EXPECT_EQ(e.frames()[0].message, "HTTP header parse error");
      EXPECT_EQ(e.frames()[0].function, "kstd::http::push");
    }
  }
}

TEST(KstdHttp, HeadThatNeverEndsIsAParseError) {
  auto head = response_parser();
  std::string rest;
  ASSERT_FALSE(head.push("HTTP/1.1 200 OK\r\n", rest));
  // Each line is 1012 bytes long, so with the 17-byte status line the loop can offer 101,217
  // bytes. The limit has to strike before that, though every line on its own is valid.
  const std::string line = "X-Filler: " + std::string(1000, 'a') + "\r\n";
  bool thrown = false;
  for (int i = 0; i < 100 && !thrown; ++i) {
    try {
      EXPECT_FALSE(head.push(line, rest));
    } catch (const kstd::exception&) {
      thrown = true;
    }
  }
  EXPECT_TRUE(thrown);
  EXPECT_EQ(head.state(), kstd::http::failed);

  // One long line without a line feed is refused as well.
  auto unbroken = response_parser();
  EXPECT_THROW(unbroken.push(std::string(kstd::http::max_head_size + 1, 'a'), rest), kstd::exception);

  // A head just under the limit is fine.
  auto large = response_parser();
  std::string text = "HTTP/1.1 200 OK\r\nX-Big: ";
  // The opening text plus the b's comes to the limit minus 6, and the two line ends add 4, so the
  // head is 2 bytes under the limit. With "tail" the pushed piece is 2 bytes over it, which shows
  // that body bytes are not counted.
  text += std::string(kstd::http::max_head_size - text.size() - 6, 'b') + "\r\n\r\n";
  ASSERT_LE(text.size(), kstd::http::max_head_size);
  EXPECT_TRUE(large.push(text + "tail", rest));
  EXPECT_EQ(rest, "tail");
}

TEST(KstdHttp, RequestRoundTrip) {
  auto request = kstd::http::make_request("CONNECT", "relay.example:443", 1, 1);
  request.set_header("user-agent", "ORX");
  request.set_header("Host", "relay.example:443");
  std::string text;
  request.to_string(text);
  // Host comes first although it was set second: headers are written in name order, not in the
  // order of the calls, and under their canonical names.
  EXPECT_EQ(text, "CONNECT relay.example:443 HTTP/1.1\r\nHost: relay.example:443\r\nUser-Agent: ORX\r\n\r\n");

  kstd::http parsed;
  std::string rest;
  ASSERT_TRUE(parsed.push(text, rest));
  std::string again;
  parsed.to_string(again);
  EXPECT_EQ(again, text);
  EXPECT_EQ(parsed.method(), "CONNECT");
  EXPECT_EQ(parsed.uri(), "relay.example:443");
  EXPECT_EQ(parsed.version(), "HTTP/1.1");
}

TEST(KstdHttp, ResponseRoundTrip) {
  auto head = response_parser();
  std::string rest;
  ASSERT_TRUE(head.push("HTTP/1.1 404\r\nServer: x\r\n\r\n", rest));
  std::string text;
  head.to_string(text);
  // A response that arrived without a reason is written with the standard phrase for its code. For
  // 599, which has none, the blank after the code remains and nothing follows it.
  EXPECT_EQ(text, "HTTP/1.1 404 Not Found\r\nServer: x\r\n\r\n");

  auto reparsed = response_parser();
  ASSERT_TRUE(reparsed.push(text, rest));
  std::string again;
  reparsed.to_string(again);
  EXPECT_EQ(again, text);

  auto unknown = response_parser();
  ASSERT_TRUE(unknown.push("HTTP/1.1 599\r\n\r\n", rest));
  text.clear();
  unknown.to_string(text);
  EXPECT_EQ(text, "HTTP/1.1 599 \r\n\r\n");
}

TEST(KstdHttp, StatusTextsAreTheStandardPhrases) {
  // Python's http.HTTPStatus is the independent list of the standard phrases.
  std::map<int, std::string> standard;
  std::istringstream listed(orx::test::tool_output(
      "python3 -c 'import http; [print(s.value, s.phrase) for s in http.HTTPStatus]'"));
  for (std::string line; std::getline(listed, line);) {
    // Cuts at the first blank only, so "404 Not Found" gives 404 and the full phrase "Not Found".
    std::size_t space = line.find(' ');
    if (space != std::string::npos) standard[std::stoi(line.substr(0, space))] = line.substr(space + 1);
  }
  // Without this check, a missing python3 would show up as a confusing mismatch at the first
  // status code.
  ASSERT_GT(standard.size(), 40u) << "python3 listed no status phrases";

  kstd::init_http_status_texts();
  // Looks one way: each text the table offers must match the standard phrase, while codes without
  // a text are skipped. The short list of codes after the loop covers those that must be present.
  for (int code = -1; code < 1000; ++code) {
    std::string text = kstd::http::status_text(code);
    if (text.empty()) continue;
    auto phrase = standard.find(code);
    ASSERT_NE(phrase, standard.end()) << code << " " << text << " is no standard status";
    EXPECT_EQ(text, phrase->second) << code;
  }
  // The ones the proxy and tunnel code reads and writes are all there.
  for (int code : {100, 200, 204, 301, 302, 400, 401, 403, 404, 407, 500, 502, 503, 504})
    EXPECT_EQ(kstd::http::status_text(code), standard[code]) << code;
}

// --- vora::http_resp -------------------------------------------------------

TEST(HttpResp, ParsesAWholeHead) {
  // A bare LF and a bare CR both end a line here. The two challenges fall under one name and the
  // later one, NTLM, replaces the first, so two headers remain. The status is kept as 4 and 7,
  // that is 4 * 100 + 7, and the body keeps its own line end.
  const vora::http_resp resp(
      "HTTP/1.0 407 Proxy Authentication Required\r\n"
      "proxy-AUTHENTICATE: Basic realm=\"a\"\n"
      "Proxy-Authenticate:  NTLM \r"
      "Protocol: ORXMUX\r\n"
      "\r\n"
      "body\r\n");
  EXPECT_EQ(resp.status_code(), 407);
  EXPECT_EQ(resp.status_class, 4);
  EXPECT_EQ(resp.status_detail, 7);
  EXPECT_EQ(resp.reason, "Proxy Authentication Required");
  EXPECT_EQ(resp.major_version, 1);
  EXPECT_EQ(resp.minor_version, 0);
  ASSERT_EQ(resp.headers.size(), 2u);
  EXPECT_EQ(resp.headers.at("Proxy-Authenticate"), "NTLM");
  EXPECT_EQ(resp.headers.at("protocol"), "ORXMUX");
  EXPECT_EQ(resp.body, "body\r\n");
}

TEST(HttpResp, DefaultAndNonNumericStatus) {
  const vora::http_resp fresh;
  EXPECT_EQ(fresh.status_code(), 200);
  std::string text;
  fresh.to_string(text, false);
  // Unlike kstd::http, an empty reason leaves no blank after the code.
  EXPECT_EQ(text, "HTTP/1.0 200\r\n\r\n");

  const vora::http_resp odd("HTTP/1.1 abc\r\n\r\n");
  EXPECT_EQ(odd.status_class, 0);
  EXPECT_EQ(odd.status_code(), 0);
}

TEST(HttpResp, RefusesMalformedHeads) {
  for (const std::string text : {"HTTP/1.0\r\n\r\n", "", "HTTPS/1.0 200 OK\r\n\r\n",
                                 "HTTP/1.0 200 OK\r\nno colon\r\n\r\n"}) {
    EXPECT_THROW(vora::http_resp resp(text), vora::http_invalid_e) << text;
  }
  try {
    vora::http_resp resp("HTTP/1.0 200 OK\r\nbad\r\n\r\n");
    FAIL();
  } catch (const vora::exception& e) {
    EXPECT_EQ(e.code(), 20006);
    EXPECT_EQ(e.where(), "parse_header");
    EXPECT_NE(e.message().find("'http_invalid_e'"), std::string::npos);
    EXPECT_NE(e.message().find("'invalid HTTP request/response'"), std::string::npos);
  }
  // The value alone is as long as the limit, so the name and the line ends push the head past it
  // although it is otherwise well formed.
  std::string huge = "HTTP/1.0 200 OK\r\nX: " + std::string(vora::max_http_head_size, 'a') + "\r\n\r\n";
  EXPECT_THROW(vora::http_resp resp(huge), vora::http_invalid_e);
}

TEST(HttpResp, ToStringRoundTrip) {
  const std::string text = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nProtocol: ORXMUX\r\n\r\nabc";
  const vora::http_resp resp(text);
  std::string out;
  resp.to_string(out, false);
  EXPECT_EQ(out, text);
  out.clear();
  // The flag leaves out the body, here the last 3 bytes. The head can be parsed again on its own:
  // a Content-Length of 3 with no body behind it is not treated as an error.
  resp.to_string(out, true);
  EXPECT_EQ(out, text.substr(0, text.size() - 3));
  EXPECT_EQ(vora::http_resp(out).headers, resp.headers);
}

// Lowers all letters after the first in each part and drops empty parts, so "CONTENT--length"
// becomes "Content-Length" and "-server-" becomes "Server". kstd::http::canonical_name does
// neither.
TEST(HttpResp, CanonicalHeaderNames) {
  const std::vector<std::pair<std::string, std::string>> table = {
      {"CONTENT--length", "Content-Length"}, {"x-FOO-bar", "X-Foo-Bar"}, {"-server-", "Server"},
      {"www-authenticate", "Www-Authenticate"}, {"", ""}, {"a", "A"},
  };
  for (const auto& [name, canonical] : table) EXPECT_EQ(vora::canonical_header_name(name), canonical) << name;
}

TEST(HttpResp, GetVer) {
  struct row {
    std::string text;
    bool ok;
    int major, minor;
  };
  const std::vector<row> table = {
      {"HTTP/1.0", true, 1, 0},   {"HTTP/1.1", true, 1, 1},   {"HTTP//2.0", true, 2, 0},
      {"HTTPS/1.0", false, 0, 0}, {"HTTP/1", false, 0, 0},    {"HTTP/1.0.1", false, 0, 0},
      {"http/1.0", false, 0, 0},  {"HTTP/1.0/x", false, 0, 0}, {"", false, 0, 0},
  };
  for (const auto& r : table) {
    // Starting at -1, a number that get_ver failed to set cannot pass for a parsed 0. The name
    // must be "HTTP" in capitals with exactly two numbers after it, though a doubled slash is
    // accepted.
    int major = -1, minor = -1;
    if (r.ok) {
      vora::get_ver(r.text, major, minor);
      EXPECT_EQ(major, r.major) << r.text;
      EXPECT_EQ(minor, r.minor) << r.text;
    } else {
      try {
        vora::get_ver(r.text, major, minor);
        ADD_FAILURE() << r.text;
      } catch (const vora::http_invalid_e& e) {
        EXPECT_EQ(e.where(), "get_ver");
      }
    }
  }
}

TEST(HttpResp, HeadComplete) {
  // The head ends at a line that is empty or holds just blanks and tabs, and an empty first line
  // is enough. A CR at the very end of the text does not count yet, so "\r\r" is incomplete while
  // "\r\r\n" is complete. The check looks for the line's end, so trailing blanks alone are not
  // sufficient.
  const std::vector<std::pair<std::string, bool>> table = {
      {"", false},
      {"HTTP/1.0 200 OK\r\n", false},
      {"HTTP/1.0 200 OK\r\n\r\n", true},
      {"HTTP/1.0 200 OK\n  \n", true},
      {"HTTP/1.0 200 OK\r\n\r", false},  // the LF of the last CR LF may follow
      {"HTTP/1.0 200 OK\r\n\r\n\r", true},
      {"HTTP/1.0 200 OK\r\r", false},
      {"HTTP/1.0 200 OK\r\r\n", true},
      {"HTTP/1.0 200 OK\r\nA: b\r\n \t \r\nbody", true},
      {"HTTP/1.0 200 OK\r\nA: b\r\n   ", false},
      {"\r\n", true},
      {"\n", true},
      {"\r", false},
  };
  for (const auto& [text, complete] : table) EXPECT_EQ(vora::http_head_complete(text), complete) << text;
}

TEST(HttpResp, HeadCompleteRefusesHeadsPastTheLimit) {
  std::string text = "HTTP/1.0 200 OK\r\n";
  while (text.size() <= vora::max_http_head_size) text += "X-Filler: aaaaaaaaaaaaaaaaaaaa\r\n";
  EXPECT_THROW(vora::http_head_complete(text), vora::http_invalid_e);
  // The added blank line would complete the head, but the size limit takes precedence: too long a
  // head is refused rather than reported as complete.
  EXPECT_THROW(vora::http_head_complete(text + "\r\n"), vora::http_invalid_e);
  EXPECT_THROW(vora::http_head_complete(std::string(vora::max_http_head_size + 1, 'a')), vora::http_invalid_e);
}

}  // namespace

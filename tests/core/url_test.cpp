/*
 * Checks URL escaping, query strings and the url class with tables of inputs and expected results.
 * Splitting is done on the encoded text and decoding on the pieces, so an escaped separator stays
 * part of its piece. Round trips through encoding and decoding guard that both sides agree, and
 * long inputs guard against texts being cut.
 */
#include "vora-rpt/core/kstd-url.h"

#include <gtest/gtest.h>

namespace {

using string_map = std::map<std::string, std::string>;
using namespace std::string_literals;

TEST(KstdUrlEncode, KeepsLettersDigitsUnderscoreOnly) {
  struct row {
    std::string in, out;
  };
  // Blank becomes "+", and other bytes become "%" with two lower-case hex digits. The s suffix
  // keeps the zero byte inside the string; a plain literal would end there.
  const row rows[] = {
      {"a b/c", "a+b%2fc"},
      {"AZaz09_", "AZaz09_"},
      {"-.~*", "%2d%2e%7e%2a"},
      {"\xff\x00\n"s, "%ff%00%0a"},
      {"100%", "100%25"},
      {"", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(kstd::url_encode(r.in), r.out) << r.out;
}

TEST(KstdUrlDecode, EscapesPlusesAndCutOffEscapes) {
  struct row {
    std::string in, out;
  };
  // An escape cut off by the end of the input ends the result, so "100%4" gives "100". In "%%41"
  // the first "%" is followed by "%4", which is no escape, so it stays, and "%41" after it gives
  // "A".
  const row rows[] = {
      {"a+b%2fc", "a b/c"},
      {"100%4", "100"},
      {"100%", "100"},
      {"%41%61%4a%4A", "AaJJ"},
      {"a%00b", "a\0b"s},
      {"%ff", "\xff"},
      // Not an escape: the '%' stays and decoding goes on after it.
      {"%zz1", "%zz1"},
      {"%%41", "%A"},
      {"%4g", "%4g"},
      {"", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(kstd::url_decode(r.in), r.out) << "input '" << r.in << "'";
}

TEST(KstdUrlDecode, EveryByteRoundTripsAndLongTextsAreWhole) {
  std::string all_bytes;
  for (int b = 0; b < 256; ++b) all_bytes += static_cast<char>(b);
  EXPECT_EQ(kstd::url_decode(kstd::url_encode(all_bytes)), all_bytes);

  std::string long_encoded;
  for (int i = 0; i < 3000; ++i) long_encoded += "%41";
  EXPECT_EQ(kstd::url_decode(long_encoded), std::string(3000, 'A'));
}

TEST(KstdHexDigitValue, BothCasesAndNonDigits) {
  EXPECT_EQ(kstd::hex_digit_value('0'), 0);
  EXPECT_EQ(kstd::hex_digit_value('9'), 9);
  EXPECT_EQ(kstd::hex_digit_value('a'), 10);
  EXPECT_EQ(kstd::hex_digit_value('F'), 15);
  EXPECT_EQ(kstd::hex_digit_value('g'), -1);
  EXPECT_EQ(kstd::hex_digit_value('%'), -1);
}

TEST(KstdParseQuery, EntriesKeysAndValues) {
  struct row {
    std::string in;
    string_map out;
  };
  // Splitting is at "&" and then at the first "=": "b=2=3" gives b the value "2=3", "=x" is
  // dropped for its empty key and "c" gets an empty value. For a repeated key the last value wins.
  const row rows[] = {
      {"a=1&b=2=3&&=x&c", {{"a", "1"}, {"b", "2=3"}, {"c", ""}}},
      {"", {}},
      {"&&", {}},
      {"a=1&a=2", {{"a", "2"}}},
      {"x=%41+b&y+z=%2b", {{"x", "A b"}, {"y z", "+"}}},
      {"k%3d=v", {{"k=", "v"}}},
      // Each part is decoded on its own: the cut-off escape ends only the key.
      {"%4&b=%4", {{"b", ""}}},
      {"open_url=http%3a%2f%2fexample.org%2fa%3fb%3d1", {{"open_url", "http://example.org/a?b=1"}}},
  };
  for (const auto& r : rows) EXPECT_EQ(kstd::parse_query(r.in), r.out) << "input '" << r.in << "'";
}

TEST(KstdParseQuery, LongKeysAndValuesAreKeptWhole) {
  const std::string key(300, 'k');
  const std::string value(5000, 'v');
  EXPECT_EQ(kstd::parse_query(key + "=" + value), (string_map{{key, value}}));
}

TEST(KstdEncodeQuery, SkipsEmptyKeysAndRoundTrips) {
  const string_map map{{"a b", "c&d=e"}, {"", "dropped"}, {"z", ""}, {"\xe9", "%"}};
  const std::string query = kstd::encode_query(map);
  // The order is that of std::map, which compares bytes as unsigned, so 0xE9 comes after "z". An
  // empty value keeps its "=".
  EXPECT_EQ(query, "a+b=c%26d%3de&z=&%e9=%25");

  string_map without_empty_key = map;
  without_empty_key.erase("");
  EXPECT_EQ(kstd::parse_query(query), without_empty_key);
  EXPECT_EQ(kstd::encode_query({}), "");
}

TEST(KstdSplitUrlPath, FragmentFirstThenQuery) {
  struct row {
    std::string in, path, query, fragment;
  };
  // The "#" is looked for first, so a "?" behind it belongs to the fragment, as in "/p#f?x". Path
  // and fragment come out decoded, while the query stays encoded for parse_query, which must split
  // it before decoding.
  const row rows[] = {
      {"/a%20b?x=%41#fr%41g", "/a b", "x=%41", "frAg"},
      {"/p#f?x", "/p", "", "f?x"},
      {"/p?q?r", "/p", "q?r", ""},
      {"/only+path", "/only path", "", ""},
      {"?x#", "", "x", ""},
      {"", "", "", ""},
  };
  for (const auto& r : rows) {
    // Preset values show that a part missing from the input clears its output instead of leaving
    // it alone.
    std::string path = "stale", query = "stale", fragment = "stale";
    kstd::split_url_path(r.in, &path, &query, &fragment);
    EXPECT_EQ(path, r.path) << "input '" << r.in << "'";
    EXPECT_EQ(query, r.query) << "input '" << r.in << "'";
    EXPECT_EQ(fragment, r.fragment) << "input '" << r.in << "'";
  }
}

TEST(KstdSplitUrlPath, OutputsAreOptional) {
  std::string query = "stale";
  kstd::split_url_path("/p?a=1#f", nullptr, &query, nullptr);
  EXPECT_EQ(query, "a=1");
  std::string fragment = "stale";
  kstd::split_url_path("/p", nullptr, nullptr, &fragment);
  EXPECT_EQ(fragment, "");
}

TEST(KstdUrl, ParsesEveryPart) {
  const kstd::url u("http://relay.example.org:8080/dir/file?x=%41#top");
  EXPECT_EQ(u.scheme, "http");
  EXPECT_EQ(u.host, "relay.example.org");
  EXPECT_EQ(u.given_port, 8080);
  EXPECT_EQ(u.port(), 8080);
  EXPECT_EQ(u.path, "/dir/file");
  EXPECT_EQ(u.parameters, (string_map{{"x", "A"}}));
  EXPECT_EQ(u.fragment, "top");
}

TEST(KstdUrl, SchemeHostPortTable) {
  struct row {
    std::string in, scheme, host;
    int given_port, port;
    std::string path;
  };
  // given_port is 0 when the text has no usable port, and port() then falls back to the scheme's
  // default, or to 0 for a scheme without one. The number ends at the first non-digit, so "8080:9"
  // gives 8080 and "abc" gives 0.
  const row rows[] = {
      {"https://secure.example.org", "https", "secure.example.org", 0, 443, ""},
      {"http://h/", "http", "h", 0, 80, "/"},
      {"ftp://files/pub", "ftp", "files", 0, 21, "/pub"},
      {"gopher://g/", "gopher", "g", 0, 0, "/"},
      {"http://h:0/x", "http", "h", 0, 80, "/x"},
      {"host:81/x", "", "host", 81, 81, "/x"},
      {"host", "", "host", 0, 0, ""},
      {"http://h:abc/", "http", "h", 0, 80, "/"},
      {"http://h:8080:9/", "http", "h", 8080, 8080, "/"},
      {"", "", "", 0, 0, ""},
  };
  for (const auto& r : rows) {
    const kstd::url u(r.in);
    EXPECT_EQ(u.scheme, r.scheme) << r.in;
    EXPECT_EQ(u.host, r.host) << r.in;
    EXPECT_EQ(u.given_port, r.given_port) << r.in;
    EXPECT_EQ(u.port(), r.port) << r.in;
    EXPECT_EQ(u.path, r.path) << r.in;
  }
}

TEST(KstdUrl, ToStringGivesTheRequestTarget) {
  struct row {
    std::string in, target;
  };
  // Parameters are written from the sorted map, so "b=2&a=1" comes out as "a=1&b=2". "?=x" leaves
  // no parameter, and then the "?" is dropped too. An empty path becomes "/".
  const row rows[] = {
      {"http://h/dir/file?b=2&a=1#top", "/dir/file?a=1&b=2#top"},
      {"http://h", "/"},
      {"http://h/?=x", "/"},
      {"http://h/p?q=a+b#x+y", "/p?q=a+b#x+y"},
      {"http://h/a:b@c;d=e,f", "/a:b@c;d=e,f"},
  };
  for (const auto& r : rows) EXPECT_EQ(kstd::url(r.in).to_string(), r.target) << r.in;

  kstd::url relative;
  // A path set directly may lack the leading slash, which a request target needs; to_string() adds
  // it.
  relative.path = "relative";
  EXPECT_EQ(relative.to_string(), "/relative");
}

TEST(KstdUrl, DecodedPathCannotBreakTheRequestLine) {
  // A decoded blank, CR LF, '?', '#' or '%' would change the request that
  // carries the target; they go out escaped.
  const kstd::url u("http://h/a%20b%0d%0aX:%20y%3f%23%25?k=v");
  EXPECT_EQ(u.path, "/a b\r\nX: y?#%");
  const std::string target = u.to_string();
  EXPECT_EQ(target, "/a%20b%0d%0aX:%20y%3f%23%25?k=v");

  // Parsing the target again must give the same parts, so the escaping loses nothing and does not
  // escape twice.
  const kstd::url again("http://h" + target);
  EXPECT_EQ(again.path, u.path);
  EXPECT_EQ(again.parameters, u.parameters);
}

}  // namespace

/*
 * Checks the kstd text functions: conversion between UTF-8 and UTF-16, hex, base64, trimming,
 * case, joining and splitting. One fixture compares them with results that a Python script prints
 * once per suite run, parsed into lists by kind. The other tests use hand-written tables for what
 * the random data does not pin down, such as malformed UTF-8, output buffers that are too small
 * and base64 that must be refused. Expected and actual bytes are often compared or printed as hex
 * so that a failure can be read.
 */
#include "vora-rpt/core/kstd-text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "tests/support/tools.h"
#include "vora-rpt/core/kstd-exception.h"

namespace {

using namespace std::string_literals;

// Kept apart from kstd::hex_encode, so the reference data does not depend on the code under test.
// Digits are taken in pairs and a last odd one is dropped.
std::string from_hex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// The bytes 3D D8 give the unit 0xD83D. Without the casts to unsigned char, a byte such as D8
// could be sign-extended and spoil the upper bits. An odd last byte is ignored.
std::u16string units_from_le(const std::string& bytes) {
  std::u16string units;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                   static_cast<unsigned char>(bytes[i + 1]) << 8);
  return units;
}

std::string hex_of(const std::u16string& units) {
  std::string out;
  // Four digits, a space and the terminating null take six of the eight bytes.
  char buffer[8];
  for (char16_t u : units) {
    std::snprintf(buffer, sizeof buffer, "%04X ", static_cast<unsigned>(u));
    out += buffer;
  }
  return out;
}

// Runs a Python script with python3 and returns what it printed.
std::string run_python(const std::string& script) {
  return orx::test::tool_output("python3 -c " + orx::test::shell_quote(script));
}

// Empty fields are kept, so "V||" gives "V" and two empty strings. That is how the empty text gets
// past the check for three fields in SetUpTestSuite.
std::vector<std::string> split_fields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t begin = 0;
  for (;;) {
    std::size_t bar = line.find('|', begin);
    fields.push_back(line.substr(begin, bar == std::string::npos ? std::string::npos : bar - begin));
    if (bar == std::string::npos) return fields;
    begin = bar + 1;
  }
}

// Python's codecs as the independent counterpart: valid texts with their
// UTF-8 and UTF-16LE forms (V), UTF-16 with unpaired surrogates and their
// UTF-8 with the surrogates written as they are (S), and random bytes with
// their base64 (B).
constexpr char reference_script[] = R"py(
import base64, random
rng = random.Random(4648)

def valid_code_point():
    r = rng.random()
    if r < 0.25:
        return rng.randrange(0x00, 0x80)
    if r < 0.45:
        return rng.randrange(0x80, 0x800)
    if r < 0.7:
        while True:
            c = rng.randrange(0x800, 0x10000)
            if not 0xD800 <= c <= 0xDFFF and c not in (0xFFFE, 0xFFFF):
                return c
    return rng.randrange(0x10000, 0x110000)

texts = ["", "A", "\u00e9", "\u20ac", "\U0001F600", "\U00010000", "\U0010FFFF",
         "\uFFFD", "\uD7FF", "\uE000", "\x00", "\x7f\x80\u07ff\u0800",
         "Gr\u00fc\u00dfe \u4e16\u754c \U0001F44B\U0001F3FD"]
for _ in range(300):
    texts.append("".join(chr(valid_code_point()) for _ in range(rng.randrange(1, 40))))
for t in texts:
    print("V|%s|%s" % (t.encode("utf-8").hex(), t.encode("utf-16-le").hex()))

unit_lists = [[0xD800], [0xDC00], [0xDBFF, 0x41], [0xDE00, 0xD83D], [0x41, 0xD83D],
              [0xD83D, 0xD83D, 0xDE00], [0xDBFF, 0xDFFF]]
for _ in range(200):
    unit_lists.append([rng.randrange(0xD800, 0xE000) if rng.random() < 0.5 else rng.randrange(0, 0x10000)
                       for _ in range(rng.randrange(1, 20))])
for units in unit_lists:
    le = b"".join(u.to_bytes(2, "little") for u in units)
    text = le.decode("utf-16-le", "surrogatepass")
    print("S|%s|%s" % (le.hex(), text.encode("utf-8", "surrogatepass").hex()))

for n in range(0, 80):
    data = rng.randbytes(n)
    print("B|%s|%s" % (data.hex(), base64.b64encode(data).decode()))
)py";

// The script runs once, before the first test of the suite, and the tests share its results
// through the static map. A failed run is recorded by tool_output and leaves the lists short,
// which the size check at the start of each test turns into a stop.
class KstdTextReference : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cases_.clear();  // set up again on every --gtest_repeat
    const std::string output = run_python(reference_script);
    std::size_t begin = 0;
    while (begin < output.size()) {
      std::size_t end = output.find('\n', begin);
      // A last line without a line break still counts. The next start is then one past the end,
      // which ends the loop.
      if (end == std::string::npos) end = output.size();
      std::vector<std::string> fields = split_fields(output.substr(begin, end - begin));
      begin = end + 1;
      if (fields.size() != 3) continue;
      // The second field stays text because its meaning depends on the kind: hex for V and S,
      // base64 for B.
      cases_[fields[0]].push_back({from_hex(fields[1]), fields[2]});
    }
  }

  struct reference_case {
    std::string first;   // bytes
    std::string second;  // hex or base64 text
  };
  // An unknown kind gives a new, empty list instead of an error, so callers must check the size
  // before they rely on the loop.
  static std::vector<reference_case>& cases(const std::string& kind) { return cases_[kind]; }

 private:
  static inline std::map<std::string, std::vector<reference_case>> cases_;
};

// Each text goes through both directions. For the e-acute the script gives c3a9 and e900: the
// UTF-8 bytes must become the unit 0x00E9 and the bytes e9 00, and the unit must become c3a9
// again. The script leaves out U+FFFE and U+FFFF because utf8_to_wide replaces them, as the table
// in InvalidTextIsReplaced shows.
TEST_F(KstdTextReference, ValidTextMatchesPythonBothWays) {
  const auto& valid = cases("V");
  // The script writes 13 fixed and 300 random texts, so a full run gives 313.
  ASSERT_GT(valid.size(), 300u) << "python3 gave no reference texts";
  for (const auto& c : valid) {
    const std::string& utf8 = c.first;
    const std::string utf16le = from_hex(c.second);
    EXPECT_EQ(kstd::hex_encode(kstd::utf8_to_utf16le(utf8)), c.second) << kstd::hex_encode(utf8);
    EXPECT_EQ(kstd::utf8_to_wide(utf8), units_from_le(utf16le)) << kstd::hex_encode(utf8);
    EXPECT_EQ(kstd::hex_encode(kstd::wide_to_utf8(units_from_le(utf16le))), kstd::hex_encode(utf8))
        << c.second;
  }
}

// Only the direction to UTF-8 is compared, since utf8_to_wide turns encoded surrogates into U+FFFD
// and could not give the units back. For D83D D83D DE00 the first unit stands alone and becomes ED
// A0 BD, while the other two join into F0 9F 98 80.
TEST_F(KstdTextReference, UnpairedSurrogatesAreWrittenAsTheyAre) {
  const auto& surrogates = cases("S");
  ASSERT_GT(surrogates.size(), 200u);
  for (const auto& c : surrogates) {
    const std::u16string units = units_from_le(c.first);
    EXPECT_EQ(kstd::hex_encode(kstd::wide_to_utf8(units)), c.second) << hex_of(units);
  }
}

TEST_F(KstdTextReference, Base64MatchesPython) {
  const auto& vectors = cases("B");
  // One vector for each length from 0 to 79 bytes, so each of the three padding forms comes up
  // many times.
  ASSERT_EQ(vectors.size(), 80u);
  for (const auto& c : vectors) {
    EXPECT_EQ(kstd::encode_base64(c.first), c.second);
    EXPECT_EQ(kstd::decode_base64(c.second), c.first) << c.second;
  }
}

TEST(KstdUtf8DecodeChar, CodePointsAndBytesConsumed) {
  struct row {
    std::string bytes;
    uint32_t code_point;
    std::size_t consumed;
  };
  // The third row shows the arithmetic: E2 82 AC carries the bits 2, 02 and 2C, and 0x2000 + 0x80
  // + 0x2C is 0x20AC. Malformed input gives 0xFFFD, and the count is at least 1 in each row, so a
  // loop over the text moves on even past bad bytes.
  const row rows[] = {
      {"A", 0x41, 1},
      {"\xC3\xA9", 0xE9, 2},
      {"\xE2\x82\xAC", 0x20AC, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      // Overlong forms
      {"\xC0\x80", 0xFFFD, 2},
      {"\xC1\xBF", 0xFFFD, 2},
      {"\xE0\x80\xAF", 0xFFFD, 3},
      {"\xF0\x8F\xBF\xBF", 0xFFFD, 4},
      // Five- and six-byte forms always count as too small
      {"\xF8\x88\x80\x80\x80", 0xFFFD, 5},
      {"\xFC\x84\x80\x80\x80\x80", 0xFFFD, 6},
      // Cut short: the bytes read are consumed
      {"\xE2\x82", 0xFFFD, 2},
      {"\xF0\x9F\x98", 0xFFFD, 3},
      {"\xC3", 0xFFFD, 1},
      // A foreign byte ends the sequence and is not consumed
      {"\xC3\x41", 0xFFFD, 1},
      {"\xE2\x28\xA1", 0xFFFD, 1},
      {"\xF0\x9F\x41", 0xFFFD, 2},
      // Bytes that cannot lead
      {"\x80", 0xFFFD, 1},
      {"\xBF\x80", 0xFFFD, 1},
      {"\xFE", 0xFFFD, 1},
      {"\xFF", 0xFFFD, 1},
      // Values the UTF-16 side rejects still decode here
      {"\xED\xA0\x80", 0xD800, 3},
      {"\xF4\x90\x80\x80", 0x110000, 4},
  };
  for (const auto& r : rows) {
    // Reset for each row; no row expects 0, so a decoder that leaves the output alone cannot pass.
    uint32_t code_point = 0;
    EXPECT_EQ(kstd::utf8_decode_char(r.bytes.data(), r.bytes.size(), &code_point), r.consumed)
        << kstd::hex_encode(r.bytes);
    EXPECT_EQ(code_point, r.code_point) << kstd::hex_encode(r.bytes);
  }
}

TEST(KstdUtf8DecodeChar, NothingToReadGivesZero) {
  // The 7 is a marker: it must still be there at the end, as a call that returns 0 leaves the
  // output untouched.
  uint32_t code_point = 7;
  EXPECT_EQ(kstd::utf8_decode_char("A", 0, &code_point), 0u);
  EXPECT_EQ(kstd::utf8_decode_char(nullptr, 3, &code_point), 0u);
  EXPECT_EQ(kstd::utf8_decode_char("A", 1, nullptr), 0u);
  EXPECT_EQ(code_point, 7u);
}

TEST(KstdUtf8ToWide, InvalidTextIsReplaced) {
  struct row {
    std::string utf8;
    std::u16string wide;
  };
  // Each malformed sequence becomes one U+FFFD, and how many bytes it swallows follows the counts
  // in the table for utf8_decode_char. C3 41 keeps its "A" because only C3 is consumed. Two
  // surrogates encoded in UTF-8 are refused one by one and not joined into a pair. The s suffix on
  // "a\0b" keeps the text after the null, which a plain literal would lose.
  const row rows[] = {
      {"\xC3\xA9", u"\u00E9"},
      {"\xC0\x80", u"\uFFFD"},
      {"a\xE2\x82", u"a\uFFFD"},
      {"\xC3\x41", u"\uFFFD\u0041"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xED\xA0\x80\xED\xB0\x80", u"\uFFFD\uFFFD"},  // surrogates in UTF-8
      {"\xEF\xBF\xBE|\xEF\xBF\xBF", u"\uFFFD|\uFFFD"},  // U+FFFE, U+FFFF
      {"\xEF\xBF\xBD", u"\uFFFD"},
      {"\xF4\x90\x80\x80", u"\uFFFD"},            // above U+10FFFF
      {"\xF7\xBF\xBF\xBF", u"\uFFFD"},
      {"\x80\x80x", u"\uFFFD\uFFFDx"},
      {"a\0b"s, u"a\0b"s},
      {"", u""},
  };
  for (const auto& r : rows)
    EXPECT_EQ(kstd::utf8_to_wide(r.utf8), r.wide) << kstd::hex_encode(r.utf8);
}

// The room argument goes in as the capacity in units and comes out as the number of units written,
// so it is set again before each call. The return value counts the UTF-8 bytes used, which tells a
// caller where to resume.
TEST(KstdUtf8ToUtf16, StopsBeforeAPairThatDoesNotFit) {
  const std::string text = "a\xF0\x9F\x98\x80" "b";
  char16_t out[4] = {};

  // The "a" takes one unit, and the pair needs two where one is left. One byte is used and no half
  // of the pair is written.
  std::size_t room = 2;
  EXPECT_EQ(kstd::utf8_to_utf16(out, room, text.data(), text.size()), 1u);
  EXPECT_EQ(room, 1u);
  EXPECT_EQ(out[0], u'a');

  // Now "a" and the pair fill all three units, and the 1 + 4 bytes before "b" are used. U+1F600
  // less 0x10000 is 0xF600; its upper ten bits give D83D and its lower ten DE00.
  room = 3;
  EXPECT_EQ(kstd::utf8_to_utf16(out, room, text.data(), text.size()), 5u);
  EXPECT_EQ(room, 3u);
  EXPECT_EQ(out[1], 0xD83D);
  EXPECT_EQ(out[2], 0xDE00);

  room = 0;
  EXPECT_EQ(kstd::utf8_to_utf16(out, room, text.data(), text.size()), 0u);
  EXPECT_EQ(room, 0u);
}

TEST(KstdUtf16ToUtf8, PairsAndLoneSurrogates) {
  struct row {
    std::u16string units;
    std::string utf8;
  };
  // A high surrogate without a partner must not swallow the unit after it, so the "a" following
  // D800 survives. DE00 before D83D is the wrong order for a pair, and each is written as three
  // bytes of its own.
  const row rows[] = {
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {{0xD800}, "\xED\xA0\x80"},
      {{0xDC00}, "\xED\xB0\x80"},
      {{0xD800, u'a'}, "\xED\xA0\x80" "a"},
      {{0xDE00, 0xD83D}, "\xED\xB8\x80\xED\xA0\xBD"},
      {u"\u00E9\u20AC", "\xC3\xA9\xE2\x82\xAC"},
  };
  for (const auto& r : rows) EXPECT_EQ(kstd::wide_to_utf8(r.units), r.utf8) << hex_of(r.units);
}

TEST(KstdUtf16ToUtf8, StopsAtTheFirstCodePointThatDoesNotFit) {
  const std::u16string source = u"a\u00E9\U0001F600";
  char buffer[8] = {};

  // Both pointers are moved by the call and used again by the next one, so the three calls convert
  // one text in parts. False means that text is left because the next code point did not fit.
  const char16_t* from = source.data();
  char* to = buffer;
  // "a" fills one of the two bytes, and the e-acute needs two, so both pointers stop after one
  // step.
  EXPECT_FALSE(kstd::utf16_to_utf8(from, source.data() + source.size(), to, buffer + 2));
  EXPECT_EQ(from - source.data(), 1);
  EXPECT_EQ(to - buffer, 1);

  // The pair needs four bytes; three are left after "a" and the e-acute.
  EXPECT_FALSE(kstd::utf16_to_utf8(from, source.data() + source.size(), to, buffer + 6));
  EXPECT_EQ(from - source.data(), 2);
  EXPECT_EQ(to - buffer, 3);

  // The pair now fits into bytes 3 to 6, leaving the last of the eight bytes unused.
  EXPECT_TRUE(kstd::utf16_to_utf8(from, source.data() + source.size(), to, buffer + 8));
  EXPECT_EQ(from, source.data() + source.size());
  EXPECT_EQ(std::string(buffer, to), "a\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(KstdUtf8ToUtf16le, LowByteFirst) {
  // The pair keeps its order, high surrogate first; only the bytes inside each unit are swapped,
  // so D83D DE00 reads 3dd800de.
  EXPECT_EQ(kstd::hex_encode(kstd::utf8_to_utf16le("a\xC3\xA9\xF0\x9F\x98\x80")),
            "6100e9003dd800de");
  EXPECT_EQ(kstd::utf8_to_utf16le(""), "");
}

TEST(KstdText, NativeStringIsUnchanged) {
  EXPECT_EQ(kstd::to_native_string("C:\\dir\\f\xC3\xA9.txt"), "C:\\dir\\f\xC3\xA9.txt");
}

TEST(KstdText, HexEncode) {
  // The s suffix is needed because the text starts with a null byte. FF must give two digits, not
  // a sign-extended value.
  EXPECT_EQ(kstd::hex_encode("\x00\xFF\x10"s), "00ff10");
  EXPECT_EQ(kstd::hex_encode(""), "");
}

// trim_crlf changes its argument and removes the whole run of CR and LF at the end in whatever
// order they come, but leaves breaks inside the text alone. trim_chars works on both ends and
// returns the result; an empty set of characters trims nothing, not even spaces.
TEST(KstdText, TrimCrlfAndTrimChars) {
  std::string line = "value\r\n\n\r";
  kstd::trim_crlf(line);
  EXPECT_EQ(line, "value");
  std::string inner = "a\r\nb";
  kstd::trim_crlf(inner);
  EXPECT_EQ(inner, "a\r\nb");
  std::string breaks = "\r\n";
  kstd::trim_crlf(breaks);
  EXPECT_EQ(breaks, "");

  EXPECT_EQ(kstd::trim_chars("\"quoted\"", "\""), "quoted");
  EXPECT_EQ(kstd::trim_chars("--a-b--", "-"), "a-b");
  EXPECT_EQ(kstd::trim_chars("----", "-"), "");
  EXPECT_EQ(kstd::trim_chars(" x ", ""), " x ");
}

// The bytes C3 89 and C3 A9 are the capital and small e-acute. Both stay as they are, since
// changing single bytes above 0x7F could break the UTF-8.
TEST(KstdText, CaseChangesTouchOnlyAsciiLetters) {
  EXPECT_EQ(kstd::to_lower("MiXeD 123 \xC3\x89"), "mixed 123 \xC3\x89");
  EXPECT_EQ(kstd::to_upper("MiXeD 123 \xC3\xA9"), "MIXED 123 \xC3\xA9");
}

TEST(KstdText, JoinAndSplitStrings) {
  EXPECT_EQ(kstd::join_strings({}, ", "), "");
  EXPECT_EQ(kstd::join_strings({"a", "b"}, ", "), "a, b");
  // The text has five fields, three of them empty, and only the other two are returned. Splitting
  // therefore does not undo a join that had empty parts.
  EXPECT_EQ(kstd::split_string(",a,,b,", ","), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(kstd::split_string("", ","), std::vector<std::string>{});
}

TEST(KstdBase64, Rfc4648Vectors) {
  struct row {
    std::string bytes, text;
  };
  // The last row reaches the two characters that are neither letters nor digits: FB FF BF splits
  // into the six-bit values 62, 63, 62, 63.
  const row rows[] = {
      {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},
      {"foo", "Zm9v"},   {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}, {"a", "YQ=="},    {"ab", "YWI="},
      {"abc", "YWJj"},   {"\xFB\xFF\xBF", "+/+/"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(kstd::encode_base64(r.bytes), r.text) << r.text;
    EXPECT_EQ(kstd::decode_base64(r.text), r.bytes) << r.text;
  }
}

// Decoding works on groups of four characters, and one to three left at the end are dropped
// unread. "YWI=YW" is accepted because its padding stands in the last whole group. "YQ" gives
// nothing at all, so unpadded base64 is not completed.
TEST(KstdBase64, TextAfterTheLastWholeGroupIsIgnored) {
  EXPECT_EQ(kstd::decode_base64("YWJjY"), "abc");
  EXPECT_EQ(kstd::decode_base64("YWI=YW"), "ab");
  EXPECT_EQ(kstd::decode_base64("YWJj\r\n"), "abc");
  EXPECT_EQ(kstd::decode_base64("YQ"), "");
  EXPECT_EQ(kstd::decode_base64("Y*="), "");  // shorter than a group
}

TEST(KstdBase64, InvalidTextThrows) {
  struct row {
    std::string text;
    std::string function;
  };
  // The function name tells the two kinds of error apart: misplaced padding is reported by
  // decode_base64, a character outside the alphabet by base64_char. The line break in "YWJ\n" is
  // an error because it completes a group of four, unlike one that is left over.
  const row rows[] = {
      {"YQ==YWJj", "kstd::decode_base64"},  // padding before the last group
      {"YWI=YWJj", "kstd::decode_base64"},
      {"=WJj", "kstd::decode_base64"},
      {"Y=Jj", "kstd::decode_base64"},
      {"YQ=j", "kstd::decode_base64"},      // '=' third needs '=' fourth
      {"YW*j", "base64_char"},
      {" YWJ", "base64_char"},              // no whitespace is skipped
      {"YWJ\n", "base64_char"},
      {"YW-_", "base64_char"},              // the URL-safe alphabet is not accepted
  };
  for (const auto& r : rows) {
    try {
      kstd::decode_base64(r.text);
      ADD_FAILURE() << "no exception for '" << r.text << "'";
    } catch (const kstd::exception& e) {
      // Stops the test unless there is exactly one frame, since front() on an empty list would be
      // undefined.
      ASSERT_EQ(e.frames().size(), 1u);
      const kstd::error_frame& frame = e.frames().front();
      EXPECT_EQ(frame.path, "/kstd/base64/decode") << r.text;
      EXPECT_EQ(frame.message, "Decode error") << r.text;
      EXPECT_EQ(frame.function, r.function) << r.text;
    }
  }
}

TEST(KstdBase64, EveryByteValueRoundTrips) {
  std::string all_bytes;
  for (int b = 0; b < 256; ++b) all_bytes += static_cast<char>(b);
  // The lengths 256, 255 and 254 leave remainders of 1, 0 and 2 when divided by three, so the
  // encoded texts end in "==", without padding and in "=".
  for (std::size_t cut = 0; cut < 3; ++cut) {
    const std::string bytes = all_bytes.substr(cut);
    EXPECT_EQ(kstd::decode_base64(kstd::encode_base64(bytes)), bytes);
  }
}

}  // namespace

/*
 * Pins down the kstd text helpers by example: trimming, splitting, tokenizing, replacing,
 * key=value maps, number conversion, lookups and formatting. Many tests walk a table of inputs and
 * expected results and name the input when a row fails. Output variables of the splitting and
 * tokenizing helpers start with stale content, so appending where replacing is expected would
 * show. Expected failures go through expect_vora_error, which compares the exception's code and
 * the function name it carries.
 */
#include "vora-rpt/core/kstd-string.h"

#include <gtest/gtest.h>

#include <climits>
#include <locale>

#include <windows.h>

#include "vora-rpt/core/vora-exception.h"
#include "vora-rpt/core/vora-object.h"

namespace {

using string_list = std::vector<std::string>;
using string_map = std::map<std::string, std::string>;

// Runs `action`, expecting a vora::exception with this code and where.
template <class Action>
void expect_vora_error(Action action, int code, const std::string& where) {
  try {
    action();
    // Reached only when the action returned normally. An exception of another type is not caught
    // here and fails the test by itself.
    ADD_FAILURE() << "no exception, expected code " << code;
  } catch (const vora::exception& e) {
    EXPECT_EQ(e.code(), code);
    EXPECT_EQ(e.where(), where);
  }
}

TEST(KstdTrim, RemovesBlanksTabsAndLineBreaksAtBothEnds) {
  struct row {
    std::string in, out;
  };
  const row rows[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"  a b  ", "a b"},
      {"\r\nkey=value\t\n", "key=value"},
      {"x", "x"},
      {"\va\v", "\va\v"},  // only the four characters count
  };
  for (const auto& r : rows) {
    // The rows are const and trim edits its argument in place, so it works on a copy.
    std::string text = r.in;
    kstd::trim(text);
    EXPECT_EQ(text, r.out) << "input '" << r.in << "'";
  }
}

TEST(KstdNextLine, ReturnsContentEndAndSkipsEachKindOfBreak) {
  const std::string text = "ab\r\ncd\nef\rgh";
  const char* position = text.data();
  const char* end = position + text.size();
  string_list lines;
  std::vector<std::size_t> positions;
  while (position != end) {
    // next_line moves position past the break, so the start of the line has to be saved before the
    // call.
    const char* begin = position;
    const char* content_end = kstd::next_line(position, end);
    lines.emplace_back(begin, content_end);
    positions.push_back(static_cast<std::size_t>(position - text.data()));
  }
  EXPECT_EQ(lines, (string_list{"ab", "cd", "ef", "gh"}));
  // Each offset is the start of the next line: "ab" and its two-character break end at 4, "cd" at
  // 7, "ef" at 10, and "gh" at 12, the end of the text.
  EXPECT_EQ(positions, (std::vector<std::size_t>{4, 7, 10, 12}));
}

TEST(KstdSplitLines, KeepsEmptyLinesButNoTrailingOne) {
  struct row {
    std::string in;
    string_list out;
  };
  // A break ends a line and does not open a new one, so "a\n" is one line. "\r\n" counts as a
  // single break but "\n\r" as two: "a\n\r" gives "a" and an empty line.
  const row rows[] = {
      {"", {}},
      {"\n", {""}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\r\nb\n\nc\n", {"a", "b", "", "c"}},
      {"a\r\r\nb", {"a", "", "b"}},
      {"a\n\r", {"a", ""}},
  };
  for (const auto& r : rows) {
    string_list out{"stale"};
    kstd::split_lines(r.in, out);
    EXPECT_EQ(out, r.out) << "input '" << r.in << "'";
  }
}

TEST(KstdSplit, DropsOrKeepsEmptyPieces) {
  struct row {
    std::string text, delimiters;
    string_list dropped, kept;
  };
  // Each character of the delimiter string separates on its own. When empty pieces are kept there
  // is one piece more than there are delimiters: ",a,,b," has four and gives five, and an empty
  // text gives one empty piece.
  const row rows[] = {
      {",a,,b,", ",", {"a", "b"}, {"", "a", "", "b", ""}},
      {"a,,b,", ",", {"a", "b"}, {"a", "", "b", ""}},
      {"", ",", {}, {""}},
      {"abc", ",", {"abc"}, {"abc"}},
      {"a b;c", " ;", {"a", "b", "c"}, {"a", "b", "c"}},
      {";;", ";", {}, {"", "", ""}},
  };
  for (const auto& r : rows) {
    string_list out{"stale"};
    kstd::split(r.text, r.delimiters, out);
    EXPECT_EQ(out, r.dropped) << "split '" << r.text << "'";
    // The list still holds the result of split, so this call too must replace what it finds.
    kstd::split_keep_empty(r.text, r.delimiters, out);
    EXPECT_EQ(out, r.kept) << "split_keep_empty '" << r.text << "'";
  }
}

TEST(KstdJoin, PutsSeparatorBetweenPieces) {
  EXPECT_EQ(kstd::join({}, ","), "");
  EXPECT_EQ(kstd::join({"a"}, ","), "a");
  // An empty piece still gets its separators, which leaves two in a row.
  EXPECT_EQ(kstd::join({"a", "", "b"}, ", "), "a, , b");
}

TEST(KstdStrtok, SkipsLeadingDelimitersAndCutsOneToken) {
  struct row {
    std::string text, delimiter, token, rest;
  };
  // All leading delimiters are skipped, but only one is removed after the token: "a,,b" leaves
  // ",b", and the next call would skip that comma.
  const row rows[] = {
      {",,a,b", ",", "a", "b"},
      {"a", ",", "a", ""},
      {"a,", ",", "a", ""},
      {"f(x)", "(", "f", "x)"},
      {"  one two  ", " ", "one", "two  "},
      {"a,,b", ",", "a", ",b"},
  };
  for (const auto& r : rows) {
    std::string token = "stale";
    std::string text = r.text;
    kstd::strtok(token, text, r.delimiter);
    EXPECT_EQ(token, r.token) << "input '" << r.text << "'";
    EXPECT_EQ(text, r.rest) << "input '" << r.text << "'";
  }
}

TEST(KstdStrtok, NothingLeftAfterDelimitersThrows23002) {
  for (std::string input : {",,", "", ","}) {
    std::string token;
    std::string text = input;
    expect_vora_error([&] { kstd::strtok(token, text, ","); }, 23002, "strtok");
  }
  std::string token;
  // Repeats one case by hand, because expect_vora_error does not compare the message.
  std::string text = ",,";
  try {
    kstd::strtok(token, text, ",");
  } catch (const vora::exception& e) {
    EXPECT_EQ(e.message(), "tokenizing zero length string");
  }
}

TEST(KstdStrtok, RepeatedCallsWalkTheFields) {
  std::string text = "a b  c";
  string_list tokens;
  std::string token;
  // The loop relies on the text not ending in surplus delimiters: "a  " would leave a single blank
  // after the first token, and the next call would throw 23002.
  while (!text.empty()) {
    kstd::strtok(token, text, " ");
    tokens.push_back(token);
  }
  EXPECT_EQ(tokens, (string_list{"a", "b", "c"}));
}

TEST(KstdStartsWith, NeedsWholePrefix) {
  EXPECT_TRUE(kstd::starts_with("my_intern_x", "my_intern_"));
  EXPECT_TRUE(kstd::starts_with("abc", ""));
  EXPECT_TRUE(kstd::starts_with("abc", "abc"));
  EXPECT_FALSE(kstd::starts_with("ab", "abc"));
  EXPECT_FALSE(kstd::starts_with("xabc", "abc"));
}

TEST(KstdReplaceAll, ReplacesInKeyOrderAndRescansFromTheReplacement) {
  struct row {
    std::string text;
    string_map substitutions;
    std::string out;
  };
  // The map sorts its keys, which fixes the order of the replacements. In "abbbb" each "ab"
  // becomes "a" and the search resumes at that "a", so the text shrinks through "abbb", "abb" and
  // "ab" to "a". An empty key changes nothing.
  const row rows[] = {
      {"hello %name%, %name%!", {{"%name%", "Ann"}}, "hello Ann, Ann!"},
      // "a" is replaced before "b", so the b it makes is replaced too.
      {"a b", {{"a", "b"}, {"b", "c"}}, "c c"},
      // What a replacement forms with the text after it is replaced again.
      {"abbbb", {{"ab", "a"}}, "a"},
      {"xyz", {{"y", "y"}}, "xyz"},
      {"", {{"a", "b"}}, ""},
      {"abc", {{"", "x"}}, "abc"},
  };
  for (const auto& r : rows) {
    std::string text = r.text;
    kstd::replace_all(text, r.substitutions);
    EXPECT_EQ(text, r.out) << "input '" << r.text << "'";
  }
}

TEST(KstdReplaceAll, ValueHoldingItsKeyStillEnds) {
  std::string text = "a-a";
  // Searching again from the start of "[a]" would find the same "a" without end, so a value that
  // contains its key is replaced once per occurrence.
  kstd::replace_all(text, {{"a", "[a]"}});
  EXPECT_EQ(text, "[a]-[a]");
}

TEST(KstdRandomizeStars, EachStarBecomesSevenLettersFromTheRuntimeGenerator) {
  crt_srand(7);
  std::string letters;
  // Works out the expected letters with the same generator: seven draws, each reduced to one of 26
  // letters.
  for (int i = 0; i < 7; ++i) letters += static_cast<char>('a' + crt_rand() % 26);

  // The same seed again makes randomize_stars draw the same numbers; without it the letters would
  // differ.
  crt_srand(7);
  const std::string out = kstd::randomize_stars("geo*.");
  EXPECT_EQ(out, "geo" + letters + ".");
  for (char c : letters) EXPECT_TRUE(c >= 'a' && c <= 'z') << c;

  EXPECT_EQ(kstd::randomize_stars("plain").size(), 5u);
  EXPECT_EQ(kstd::randomize_stars("**").size(), 14u);
}

TEST(KstdParseMapLine, TrimsKeyAndValueAndKeepsLaterEquals) {
  string_map map;
  // The first equals sign divides key from value, so later ones belong to the value. Blanks are
  // trimmed around both parts but kept inside the value.
  kstd::parse_map_line("  key = value = x ", map);
  EXPECT_EQ(map, (string_map{{"key", "value = x"}}));

  // A key that is already there takes the new value. The empty line further down adds nothing and
  // is no error.
  kstd::parse_map_line("key=second", map);
  kstd::parse_map_line("empty=", map);
  kstd::parse_map_line("", map);
  EXPECT_EQ(map, (string_map{{"key", "second"}, {"empty", ""}}));
}

TEST(KstdParseMapLine, MissingEqualsOrEmptyKeyThrows23004) {
  // A line of blanks only is refused, unlike the empty line accepted above.
  for (std::string line : {"=value", "no equals sign", " = x", "   "}) {
    string_map map;
    expect_vora_error([&] { kstd::parse_map_line(line, map); }, 23004, "parse_map_line");
    EXPECT_TRUE(map.empty()) << line;
  }
  string_map map;
  try {
    kstd::parse_map_line("x", map);
  } catch (const vora::exception& e) {
    // The code has no description of its own, so the message is the general text with the number
    // filled in.
    EXPECT_EQ(e.message(), "no exception description found for code 23004");
  }
}

TEST(KstdParseMapLines, ReadsTrimmedLinesUpToTheFirstZeroByte) {
  const char raw[] = "a=1\r\n\r\n  b = 2 \n\tc=3\rd=4\0e=5";
  // The explicit size keeps the zero byte and "e=5" in the text and drops only the literal's own
  // terminator. Built from the pointer alone, the string would end at "d=4" and the test would
  // prove nothing about the zero.
  const std::string text(raw, sizeof raw - 1);
  string_map map;
  kstd::parse_map_lines(text, map);
  EXPECT_EQ(map, (string_map{{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}}));

  // The error names parse_map_line, so a failure in a single line passes through parse_map_lines
  // unchanged.
  expect_vora_error([&] { kstd::parse_map_lines("a=1\nbroken\n", map); }, 23004,
                    "parse_map_line");
}

TEST(KstdBuildQuery, LinesInKeyOrderReadBackByParseMapLines) {
  const string_map map{{"version", "2.3"}, {"name", "viewer"}, {"a", "x=y"}};
  const std::string text = kstd::build_query(map);
  EXPECT_EQ(text, "a=x=y\nname=viewer\nversion=2.3\n");
  string_map back;
  kstd::parse_map_lines(text, back);
  // The round trip works for "a=x=y" because reading divides at the first equals sign. A key
  // containing one, or a value with line breaks or outer blanks, would not come back the same.
  EXPECT_EQ(back, map);
  EXPECT_EQ(kstd::build_query({}), "");
}

TEST(KstdNumbers, TextToIntegers) {
  struct row {
    std::string text;
    int32_t to_int;
    int atoi;
  };
  // Leading blanks and a sign are accepted and reading stops at the first character that is not a
  // digit; no digits give 0. Values out of range stop at the nearest limit: 2147483648 gives
  // INT_MAX.
  const row rows[] = {
      {"42", 42, 42},
      {"-7", -7, -7},
      {"  12", 12, 12},
      {"12abc", 12, 12},
      {"abc", 0, 0},
      {"", 0, 0},
      {"+5", 5, 5},
      {"2147483647", INT_MAX, INT_MAX},
      {"2147483648", INT_MAX, INT_MAX},
      {"-99999999999", INT_MIN, INT_MIN},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(kstd::to_int(r.text), r.to_int) << "to_int '" << r.text << "'";
    EXPECT_EQ(kstd::lexical_cast<int>(r.text), r.to_int) << "lexical_cast '" << r.text << "'";
    EXPECT_EQ(kstd::atoi(r.text), r.atoi) << "atoi '" << r.text << "'";
  }
  EXPECT_EQ(kstd::lexical_cast<short>("-1234"), -1234);
  // 40000 does not fit into a short and stops at 32767 instead of wrapping to a negative number.
  EXPECT_EQ(kstd::lexical_cast<short>("40000"), SHRT_MAX);
  EXPECT_EQ(kstd::lexical_cast<short>("x"), 0);
}

TEST(KstdNumbers, IntegersToText) {
  EXPECT_EQ(kstd::to_string<int>(-12), "-12");
  EXPECT_EQ(kstd::to_string<int>(0), "0");
  EXPECT_EQ(kstd::to_string<long>(2147483647L), "2147483647");
  // The value is above INT_MAX, so handling it as a signed int would print a negative number.
  EXPECT_EQ((kstd::concat<const char*, unsigned int>("channel_", 4000000000u)), "channel_4000000000");
  EXPECT_EQ(kstd::ushort_to_string(65535), "65535");
  EXPECT_EQ(kstd::ushort_to_string(0), "0");

  struct row {
    int value, base;
    std::string out;
  };
  // Only 8 and 16 change the output here; base 2 falls back to decimal, so 255 stays "255".
  const row rows[] = {
      {255, 16, "ff"}, {255, 8, "377"}, {255, 10, "255"}, {255, 2, "255"}, {0, 16, "0"},
  };
  for (const auto& r : rows)
    EXPECT_EQ(kstd::to_string_base(r.value, r.base), r.out) << r.value << " base " << r.base;
}

// A locale that groups thousands, to show that conversions ignore the
// program's global locale.
struct grouping_punct : std::numpunct<char> {
  char do_thousands_sep() const override { return '.'; }
  // The character with value 3 asks for groups of three, so a stream using this locale would write
  // 1234567 as "1.234.567".
  std::string do_grouping() const override { return "\3"; }
};

TEST(KstdNumbers, GlobalLocaleDoesNotChangeDigits) {
  // The locale owns the facet created here and deletes it when no longer used. The previous global
  // locale is kept so that later tests do not run with this one.
  const std::locale previous =
      std::locale::global(std::locale(std::locale::classic(), new grouping_punct));
  EXPECT_EQ(kstd::to_string<int>(1234567), "1234567");
  // Were the grouping honoured, the dot would count as a separator and the result would be 1234.
  EXPECT_EQ(kstd::to_int("1.234"), 1);
  std::locale::global(previous);
}

TEST(KstdLookups, AbsentKeysGiveEmptyValues) {
  const string_map names{{"a", "1"}};
  EXPECT_EQ(kstd::lookup_or_empty(names, "a"), "1");
  EXPECT_EQ(kstd::lookup_or_empty(names, "b"), "");
  EXPECT_EQ(kstd::lookup_or_empty_cstr(names, "a"), "1");
  EXPECT_EQ(kstd::lookup_or_empty_cstr(names, "zz"), "");
  // A null key is accepted and treated like an absent one.
  EXPECT_EQ(kstd::lookup_or_empty_cstr(names, nullptr), "");

  const std::map<int, std::string> codes{{404, "Not Found"}};
  EXPECT_EQ(kstd::lookup_or_empty<int>(codes, 404), "Not Found");
  EXPECT_EQ(kstd::lookup_or_empty<int>(codes, 500), "");

  struct plugin {
    int id;
  };
  const vora::object<plugin> viewer(new plugin{3});
  const std::map<std::string, vora::object<plugin>> handles{{"viewer", viewer}};
  const vora::object<plugin> found = kstd::lookup_object(handles, "viewer");
  EXPECT_TRUE(found == viewer);
  EXPECT_EQ(found->id, 3);
  // An absent name gives an empty handle, so a caller must check empty() before using the result.
  EXPECT_TRUE(kstd::lookup_object(handles, "chat").empty());
}

TEST(KstdFormatFixed, FormatsAndCutsAt5119Characters) {
  EXPECT_EQ(kstd::format_fixed("%d:%s", 12345, "unknown"), "12345:unknown");
  const std::string long_text(6000, 'x');
  // The full text would have 6002 characters. The cut to 5119 loses the closing bracket, which is
  // why the last character is an x.
  const std::string out = kstd::format_fixed("<%s>", long_text.c_str());
  // This check is fatal because front and back must not be called on an empty string.
  ASSERT_EQ(out.size(), 5119u);
  EXPECT_EQ(out.front(), '<');
  EXPECT_EQ(out.back(), 'x');
}

TEST(KstdResizeStringBuffer, GivesWritableBufferOfTheLength) {
  std::string text = "old";
  // The pointer leads into the string itself, so the loop fills the text directly and must stay
  // within the five characters. A later resize may move the buffer, so the pointer should not be
  // used after one.
  char* buffer = kstd::resize_string_buffer(text, 5);
  for (int i = 0; i < 5; ++i) buffer[i] = static_cast<char>('a' + i);
  EXPECT_EQ(text, "abcde");
  // Shrinking keeps the beginning of the text.
  kstd::resize_string_buffer(text, 2);
  EXPECT_EQ(text, "ab");
}

}  // namespace

/*
 * Fixes the exact output of kstd::format, which replaces %N% in a pattern by the Nth argument
 * given with operator %. Rows of pattern, argument function and expected text all run through one
 * parameterised test: the first group sets out the parsing rules, the second holds captured
 * output. A further test hashes the results of every short pattern, so a change in any of them
 * shows even if no row covers it. The remaining tests cover copying, string_printf and int_to_hex.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <string_view>
#include <string>

#include "vora-rpt/core/kstd-format.h"

namespace {

// One row of the tables. The name becomes part of the test's name, so it must be unique within its
// group and use only letters, digits and underscores. The pattern is a borrowed pointer and must
// outlive the tests.
struct format_case {
  const char* name;
  const char* pattern;
  std::function<void(kstd::format&)> apply;
  std::string expected;
};

// Used by rows that give no arguments, since calling an empty std::function would throw.
void no_arguments(kstd::format&) {}

class FormatCases : public testing::TestWithParam<format_case> {};

TEST_P(FormatCases, RendersPattern) {
  const format_case& c = GetParam();
  // Each row gets a fresh object, and str() is read only after apply has given all its arguments.
  kstd::format text(c.pattern);
  c.apply(text);
  EXPECT_EQ(text.str(), c.expected);
}

// The scan runs from left to right. "%%" yields one percent sign, a percent sign with digits and a
// closing percent sign is a placeholder, and other text is copied. So "%%1%" gives "%" and then
// the plain text "1%". Arguments count from 1, which leaves %0% a placeholder that is never filled
// and renders as nothing.
INSTANTIATE_TEST_SUITE_P(
    Parser, FormatCases,
    testing::Values(
        format_case{"number_and_text", "[%1%] %2%", [](kstd::format& f) { f % 5 % "x"; }, "[5] x"},
        format_case{"second_named_first", "%2% then %1%", [](kstd::format& f) { f % "a" % "b"; },
                    "b then a"},
        format_case{"same_argument_twice", "%1%-%1%", [](kstd::format& f) { f % "z"; }, "z-z"},
        format_case{"double_percent", "100%% sure", no_arguments, "100% sure"},
        format_case{"percent_then_non_digit", "%a %", no_arguments, "%a %"},
        format_case{"percent_digits_non_digit", "%12x", [](kstd::format& f) { f % "unused"; },
                    "%12x"},
        format_case{"percent_at_end", "end%", no_arguments, "end%"},
        format_case{"percent_digits_at_end", "end%12", no_arguments, "end%12"},
        format_case{"escaped_percent_before_digits", "%%1%", [](kstd::format& f) { f % "a"; },
                    "%1%"},
        format_case{"missing_argument_stays_empty", "%1% and %2%.",
                    [](kstd::format& f) { f % "one"; }, "one and ."},
        format_case{"extra_argument_ignored", "%1%", [](kstd::format& f) { f % "a" % "b"; }, "a"},
        format_case{"argument_zero_never_filled", "<%0%>", [](kstd::format& f) { f % "a"; }, "<>"},
        format_case{"huge_argument_number", "<%99999999999999999999%>",
                    [](kstd::format& f) { f % "a"; }, "<>"},
        format_case{"empty_pattern", "", [](kstd::format& f) { f % "a"; }, ""},
        format_case{"bool_as_digit", "%1%%2%", [](kstd::format& f) { f % true % false; }, "10"},
        format_case{"integer_types", "%1% %2% %3%",
                    [](kstd::format& f) {
                      // These limits show a wrong width or sign at once: 4294967295 would print as
                      // -1 if it passed through a signed 32-bit integer.
                      f % std::numeric_limits<int64_t>::min() %
                          std::numeric_limits<uint64_t>::max() % 4294967295u;
                    },
                    "-9223372036854775808 18446744073709551615 4294967295"},
        format_case{"characters_as_characters", "%1%%2%",
                    [](kstd::format& f) { f % 'x' % static_cast<unsigned char>('y'); }, "xy"},
        format_case{"null_c_string_renders_empty", "<%1%>",
                    [](kstd::format& f) { f % static_cast<const char*>(nullptr); }, "<>"},
        format_case{"strings", "%1%/%2%",
                    [](kstd::format& f) {
                      // A non-const array, to check that mutable characters are rendered as text
                      // just as constant ones are.
                      static char mutable_text[] = "char";
                      f % std::string("std") % mutable_text;
                    },
                    "std/char"}),
    [](const testing::TestParamInfo<format_case>& info) { return std::string(info.param.name); });

// Outputs of the former formatter (a vector of pieces and a map of slots),
// captured before it was rewritten to substitute in one pass: the rewrite
// must give the same bytes for every pattern and argument type.
struct streamed_point {
  int x;
  int y;
};
// Declared in the namespace of its type, so that argument-dependent lookup finds it from inside
// the formatter's templates.
std::ostream& operator<<(std::ostream& out, const streamed_point& point) {
  return out << '(' << point.x << ',' << point.y << ')';
}
// Unscoped, so it converts to an integer and is rendered as 7.
enum plain_enum { plain_enum_seven = 7 };
// Kept as an object at namespace scope because the row that uses it stores only its c_str()
// pointer. It is 300 + 5 + 100 = 405 bytes long, and its middle renders as the argument followed
// by one percent sign.
const std::string long_pattern = std::string(300, 'p') + "%1%%%" + std::string(100, 'q');

// A closing percent sign is used up by its placeholder: "%1%2%" becomes "a" followed by the plain
// text "2%". Digits that meet another character are copied and the scan goes on, so "%1x%1%" gives
// "%1xa". Numbers at and beyond the largest int must both end as empty placeholders, without
// wrapping round to a real argument.
INSTANTIATE_TEST_SUITE_P(
    FormerOutput, FormatCases,
    testing::Values(
        format_case{"repeated_three_times", "%1%%1%%1%", [](kstd::format& f) { f % "ab"; }, "ababab"},
        format_case{"out_of_order", "%3%%1%%2%", [](kstd::format& f) { f % "a" % "b" % "c"; }, "cab"},
        format_case{"only_second_named", "<%2%>", [](kstd::format& f) { f % "a"; }, "<>"},
        format_case{"extra_arguments", "x%1%y", [](kstd::format& f) { f % "a" % "b" % "c"; }, "xay"},
        format_case{"skipped_argument", "%1% %3%", [](kstd::format& f) { f % "a" % "b" % "c"; }, "a c"},
        format_case{"no_arguments_given", "[%1%][%2%]", no_arguments, "[][]"},
        format_case{"escaped_around_placeholder", "%%%1%%%", [](kstd::format& f) { f % "a"; }, "%a%"},
        format_case{"three_percent", "%%%", no_arguments, "%%"},
        format_case{"four_percent", "%%%%", no_arguments, "%%"},
        format_case{"lone_percent", "%", no_arguments, "%"},
        format_case{"digits_then_letter_then_placeholder", "%1x%1%", [](kstd::format& f) { f % "a"; }, "%1xa"},
        format_case{"letter_then_placeholder", "%x%1%", [](kstd::format& f) { f % "a"; }, "%xa"},
        format_case{"blank_after_percent", "% %1%", [](kstd::format& f) { f % "a"; }, "% a"},
        format_case{"leading_zero", "%01%", [](kstd::format& f) { f % "a"; }, "a"},
        format_case{"placeholder_then_percent", "%1%%", [](kstd::format& f) { f % "a"; }, "a%"},
        format_case{"placeholders_sharing_percent", "%1%2%", [](kstd::format& f) { f % "a" % "b"; }, "a2%"},
        format_case{"escaped_placeholder", "%%1%%", [](kstd::format& f) { f % "a"; }, "%1%"},
        format_case{"minus_sign", "%-1%", [](kstd::format& f) { f % "a"; }, "%-1%"},
        format_case{"largest_int", "<%2147483647%>", [](kstd::format& f) { f % "a"; }, "<>"},
        format_case{"beyond_int", "<%2147483648%>", [](kstd::format& f) { f % "a"; }, "<>"},
        format_case{"twelve_arguments", "%12% %11% %1%",
                    [](kstd::format& f) {
                      // Twelve arguments make the parser read both digits: %12% must not be taken
                      // as argument 1 followed by a 2.
                      for (int i = 1; i <= 12; ++i) f % i;
                    },
                    "12 11 1"},
        format_case{"long_pattern_and_argument", long_pattern.c_str(),
                    [](kstd::format& f) { f % std::string(500, 'v'); },
                    std::string(300, 'p') + std::string(500, 'v') + "%" + std::string(100, 'q')},
        format_case{"null_mutable_c_string", "<%1%>",
                    [](kstd::format& f) { f % static_cast<char*>(nullptr); }, "<>"},
        format_case{"empty_string", "<%1%>", [](kstd::format& f) { f % std::string(); }, "<>"},
        format_case{"embedded_nul", "<%1%>",
                    [](kstd::format& f) { f % std::string("a\0b", 3); }, std::string("<a\0b>", 5)},
        format_case{"string_view", "<%1%>",
                    [](kstd::format& f) { f % std::string_view("view"); }, "<view>"},
        format_case{"negative_numbers", "%1% %2% %3%",
                    [](kstd::format& f) {
                      // The middle value is minus 2 to the power 32, which would print as 0 if it
                      // were cut to 32 bits.
                      f % -1 % static_cast<int64_t>(-4294967296LL) % static_cast<short>(-7);
                    },
                    "-1 -4294967296 -7"},
        format_case{"unsigned_numbers", "%1% %2% %3%",
                    [](kstd::format& f) {
                      // 4294967296 is 2 to the power 32 and would likewise turn into 0 in 32 bits.
                      f % 0u % static_cast<unsigned long>(4294967296UL) %
                          std::numeric_limits<int64_t>::max();
                    },
                    "0 4294967296 9223372036854775807"},
        format_case{"bools_repeated", "%2%%1%%2%", [](kstd::format& f) { f % false % true; }, "101"},
        format_case{"doubles_via_stream", "%1% %2% %3% %4% %5%",
                    [](kstd::format& f) { f % 3.14159265 % 1e20 % 0.1 % -0.0 % 2.5f; }, "3.14159 1e+20 0.1 -0 2.5"},
        format_case{"signed_char", "%1%", [](kstd::format& f) { f % static_cast<signed char>('s'); },
                    "s"},
        format_case{"enum_as_number", "%1%", [](kstd::format& f) { f % plain_enum_seven; }, "7"},
        format_case{"own_stream_operator", "at %1%",
                    [](kstd::format& f) { f % streamed_point{3, -4}; }, "at (3,-4)"}),
    [](const testing::TestParamInfo<format_case>& info) { return std::string(info.param.name); });

// Every pattern of up to six bytes from "%", "1", "2" and "x", given the
// arguments "a" and "bc": the outputs, each ended by a line feed, hash
// (64-bit FNV-1a) to what the former formatter gave.
TEST(Format, AllShortPatternsGiveTheFormerOutput) {
  // These four bytes are enough to form escapes, placeholders for either argument, numbers with no
  // argument such as %12%, and broken placeholders.
  const std::string alphabet = "%12x";
  uint64_t digest = 14695981039346656037ULL;
  size_t total = 0;
  std::string pattern;
  // Extends the shared pattern by one byte per level and takes it off again on return. It is a
  // std::function so that the lambda can call itself. The hash depends on the order of visits,
  // which is by length and then by the order of the alphabet.
  std::function<void(size_t)> each = [&](size_t length) {
    if (pattern.size() == length) {
      kstd::format text(pattern);
      // The arguments differ in length as well as content, so mixing them up alters both the total
      // and the hash.
      text % "a" % "bc";
      // The line feed marks where each output ends; without it, bytes moving from one output to
      // the next could go unnoticed.
      for (unsigned char c : text.str() + "\n") {
        digest = (digest ^ c) * 1099511628211ULL;
        ++total;
      }
      return;
    }
    for (char c : alphabet) {
      pattern.push_back(c);
      each(length);
      pattern.pop_back();
    }
  };
  // Lengths 0 to 6 give 1 + 4 + 16 + 64 + 256 + 1024 + 4096 = 5461 patterns.
  for (size_t length = 0; length <= 6; ++length) each(length);
  // Counts the hashed bytes including one line feed per pattern, so 33290 - 5461 = 27829 bytes are
  // real output. A wrong total tells of changed lengths, a wrong hash alone of changed content.
  EXPECT_EQ(total, 33290u);
  EXPECT_EQ(digest, 3217233825739786346ULL);
}

// A copy carries on from the arguments given so far, whether the pattern
// fits in the object or not.
TEST(Format, CopyCarriesOnFromTheArgumentsGiven) {
  for (const std::string& lead : {std::string("short"), std::string(300, 'p')}) {
    kstd::format original(lead + "<%1%|%2%>");
    original % "a";
    kstd::format copy(original);
    // Given to the copy only: the original must still render its second placeholder as empty, so
    // the two may not share their state.
    copy % std::string(300, 'b');
    kstd::format assigned("%1%");
    assigned = copy;
    // Assigning an object to itself must keep both its pattern and its arguments.
    assigned = assigned;
    EXPECT_EQ(original.str(), lead + "<a|>");
    EXPECT_EQ(copy.str(), lead + "<a|" + std::string(300, 'b') + ">");
    EXPECT_EQ(assigned.str(), copy.str());
  }
}

TEST(StringPrintf, SizesToTheResult) {
  std::string long_argument(5000, 'q');
  // The result has 5003 bytes, so a fixed buffer of a few kilobytes would cut it off.
  EXPECT_EQ(kstd::string_printf("%s-%d", long_argument.c_str(), 42), long_argument + "-42");
  EXPECT_EQ(kstd::string_printf("%s", ""), "");
  // A width of 5 with zero padding turns 2.5 into "002.5".
  EXPECT_EQ(kstd::string_printf("%05.1f|%x", 2.5, 255u), "002.5|ff");
}

TEST(IntToHex, WritesBytesInMemoryOrder) {
  // The lowest byte is written first, so 0x12345678 gives 78, 56, 34, 12. Each byte keeps its
  // leading zero, which is why 0x0A begins with "0a".
  EXPECT_EQ(kstd::int_to_hex(0x12345678u), "78563412");
  EXPECT_EQ(kstd::int_to_hex(0x0000000Au), "0a000000");
  EXPECT_EQ(kstd::int_to_hex(0xFFFFFFFFu), "ffffffff");
}

}  // namespace

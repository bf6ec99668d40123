#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "vora-rpt/core/kstd-format.h"

namespace {

struct format_case {
  const char* name;
  const char* pattern;
  std::function<void(kstd::format&)> apply;
  std::string expected;
};

void no_arguments(kstd::format&) {}

class FormatCases : public testing::TestWithParam<format_case> {};

TEST_P(FormatCases, RendersPattern) {
  const format_case& c = GetParam();
  kstd::format text(c.pattern);
  c.apply(text);
  EXPECT_EQ(text.str(), c.expected);
}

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
                      static char mutable_text[] = "char";
                      f % std::string("std") % mutable_text;
                    },
                    "std/char"}),
    [](const testing::TestParamInfo<format_case>& info) { return std::string(info.param.name); });

TEST(StringPrintf, SizesToTheResult) {
  std::string long_argument(5000, 'q');
  EXPECT_EQ(kstd::string_printf("%s-%d", long_argument.c_str(), 42), long_argument + "-42");
  EXPECT_EQ(kstd::string_printf("%s", ""), "");
  EXPECT_EQ(kstd::string_printf("%05.1f|%x", 2.5, 255u), "002.5|ff");
}

TEST(IntToHex, WritesBytesInMemoryOrder) {
  EXPECT_EQ(kstd::int_to_hex(0x12345678u), "78563412");
  EXPECT_EQ(kstd::int_to_hex(0x0000000Au), "0a000000");
  EXPECT_EQ(kstd::int_to_hex(0xFFFFFFFFu), "ffffffff");
}

}  // namespace

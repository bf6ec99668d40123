// Skin coordinate expressions: precedence as the file format has it (right
// grouping), variables found inside words, anchor words and control ids,
// and 64-bit arithmetic clamped to 32 bits.
#include <gtest/gtest.h>

#include <climits>

#include "client/gui/skin-expression.h"

namespace {

TEST(SkinExpression, ValuesAndAnchors) {
  const skin_variables variables{{"M", 5}, {"Width", 7}, {"bmWidth", 20}, {"big", INT_MAX}};
  struct row {
    const char* text;
    bool with_anchor;
    int32_t value;
    uint32_t anchor;
  } rows[] = {
      {"10-2*3", false, 4, 0},
      {"-2*3", false, -6, 0},
      {"7/0", false, 7, 0},
      {"2*3/4", false, 0, 0},  // 2*(3/4)
      {"8/2/2", false, 8, 0},  // 8/(2/2)
      {"M*2", false, 10, 0},
      {"bmWidth-2", false, 18, 0},  // the longer name wins where both start
      {"xWidthx", false, 7, 0},     // a name is found inside a word
      {"Width", false, 7, 0},
      {"Width", true, 0, skin_anchor_width},
      {"3.Left+4", true, 4, skin_anchor_left | (3u << 16)},
      {"Right+ABS", true, 0, skin_anchor_right | skin_anchor_abs},
      {"Bottom-5", true, -5, skin_anchor_bottom},
      {"12.Top.Height", true, 0, skin_anchor_top | skin_anchor_height | (12u << 16)},
      {"*5", false, 5, 0},
      {"5x", false, 5, 0},
      {"abc", false, 0, 0},
      {"", false, 0, 0},
      {"big*big*big", false, INT_MAX, 0},
      {"0-big-big-big", false, INT_MIN, 0},
      {"99999999999", false, INT_MAX, 0},
  };
  for (const auto& r : rows) {
    uint32_t anchor = 0;
    int32_t value = eval_skin_expression(r.text, variables, r.with_anchor ? &anchor : nullptr);
    EXPECT_EQ(value, r.value) << r.text;
    EXPECT_EQ(anchor, r.anchor) << r.text;
  }
}

}  // namespace

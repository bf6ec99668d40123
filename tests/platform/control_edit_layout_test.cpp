// The lines an Edit shows: line breaks, wrapping at spaces and inside long
// words, and the positions under an x offset, with a fixed-width measure.
#include "platform/user/controls/edit_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using orx::platform::edit_layout;

constexpr int char_width = 10;
int fixed_width(const char16_t*, size_t count) { return static_cast<int>(count) * char_width; }

struct span {
  size_t start, end, next;
  bool operator==(const span&) const = default;
};

std::vector<span> lines_of(const edit_layout& layout) {
  std::vector<span> out;
  for (size_t i = 0; i < layout.line_count(); ++i) out.push_back({layout.at(i).start, layout.at(i).end, layout.at(i).next});
  return out;
}

TEST(edit_layout, cuts_lines_at_breaks_and_wraps_at_spaces) {
  struct row {
    const char* name;
    std::u16string text;
    int wrap;
    bool multiline;
    std::vector<span> lines;
  };
  const row rows[] = {
      {"one line ignores breaks", u"hello\r\nx", 0, false, {{0, 8, 8}}},
      {"both kinds of break", u"ab\r\ncd\nef", 0, true, {{0, 2, 4}, {4, 6, 7}, {7, 9, 9}}},
      {"a final break opens an empty line", u"ab\r\n", 0, true, {{0, 2, 4}, {4, 4, 4}}},
      {"empty text", u"", 0, true, {{0, 0, 0}}},
      {"spaces stay at the end of a wrapped line", u"hello world again", 50, true, {{0, 6, 6}, {6, 12, 12}, {12, 17, 17}}},
      {"a long word is cut where it stops fitting", u"abcdefghij", 40, true, {{0, 4, 4}, {4, 8, 8}, {8, 10, 10}}},
      {"a word that does not fit moves down whole", u"ab cdefghij", 40, true, {{0, 3, 3}, {3, 7, 7}, {7, 11, 11}}},
      {"wrapping inside hard lines", u"aaaa bb\r\ncc", 50, true, {{0, 5, 5}, {5, 7, 9}, {9, 11, 11}}},
      {"narrower than a character", u"abc", 5, true, {{0, 1, 1}, {1, 2, 2}, {2, 3, 3}}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    edit_layout layout(r.text, fixed_width, r.wrap, r.multiline);
    EXPECT_EQ(lines_of(layout), r.lines);
  }
}

TEST(edit_layout, positions_lines_and_offsets) {
  edit_layout layout(u"hello world again", fixed_width, 50, true);  // "hello " "world " "again"
  const std::pair<size_t, size_t> line_of[] = {{0, 0}, {5, 0}, {6, 1}, {11, 1}, {12, 2}, {17, 2}};
  for (auto [pos, line] : line_of) EXPECT_EQ(layout.line_of(pos), line) << "position " << pos;
  EXPECT_EQ(layout.x_of(8), 20);
  EXPECT_EQ(layout.x_of(17), 50);
  struct hit {
    size_t line;
    int x;
    size_t pos;
  };
  const hit hits[] = {
      {0, -5, 0}, {0, 0, 0},  {0, 14, 1}, {0, 15, 2}, {0, 16, 2},
      {0, 1000, 5},            // past a wrapped line's end: before its last space, still on it
      {2, 1000, 17},           // past the last line's end: the end of the text
      {1, 25, 9},
  };
  for (const hit& h : hits) EXPECT_EQ(layout.pos_at(h.line, h.x), h.pos) << "line " << h.line << " x " << h.x;
}

}  // namespace

// The scroll bar model: clamping of range, page and position, the thumb's
// size and place along the bar, the part under a point and the position a
// dragged thumb stands for.
#include <windows.h>

#include "platform/user/scroll_bar_model.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

using orx::platform::scroll_bar_model;
using orx::platform::scroll_geometry;
using orx::platform::scroll_part;

// The fields up to `pos` go into set(); the `want` fields are what the model must report
// afterwards.
struct setting_case {
  const char* name;
  UINT mask;
  int min, max;
  UINT page;
  int pos;
  int want_min, want_max;
  UINT want_page;
  int want_pos, want_max_pos;
  bool want_scrollable;
};

TEST(scroll_model, set_clamps_page_and_position) {
  // The last position is max - page + 1, or max without a page: 100 - 10 + 1 = 91. The page is cut
  // to the number of units, so 50 over 0..9 becomes 10. A minimum above the maximum is ignored and
  // the default 0..100 stays. The whole int range has 2^32 units, more than 32 bits can count, yet
  // its last position must come out as INT_MAX - 0x7FFFFFFF + 1 = 1. With SIF_POS alone the values
  // 7, 8 and 9 are not looked at.
  const setting_case cases[] = {
      {"position past the last page", SIF_ALL, 0, 100, 10, 95, 0, 100, 10, 91, 91, true},
      {"no page: up to the maximum", SIF_ALL, 0, 100, 0, 150, 0, 100, 0, 100, 100, true},
      {"below the minimum", SIF_ALL, 0, 100, 0, -5, 0, 100, 0, 0, 100, true},
      {"page shows everything", SIF_ALL, 0, 9, 10, 3, 0, 9, 10, 0, 0, false},
      {"page wider than the range", SIF_ALL, 0, 9, 50, 0, 0, 9, 10, 0, 0, false},
      {"one page short of the range", SIF_ALL, 0, 9, 9, 5, 0, 9, 9, 1, 1, true},
      {"empty range", SIF_ALL, 5, 5, 0, 9, 5, 5, 0, 5, 5, false},
      {"minimum above maximum keeps the range", SIF_ALL, 10, 0, 0, 3, 0, 100, 0, 3, 100, true},
      {"negative range", SIF_ALL, -50, 50, 1, -60, -50, 50, 1, -50, 50, true},
      {"whole int range", SIF_ALL, INT_MIN, INT_MAX, 0x7FFFFFFF, INT_MAX, INT_MIN, INT_MAX, 0x7FFFFFFF, 1, 1, true},
      {"position alone within the default range", SIF_POS, 7, 8, 9, 42, 0, 100, 0, 42, 100, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new model for each row, because fields outside the mask keep their earlier values.
    scroll_bar_model m;
    // The answer is the position after clamping, not the previous one.
    EXPECT_EQ(m.set(c.mask, c.min, c.max, c.page, c.pos), c.want_pos);
    EXPECT_EQ(m.min(), c.want_min);
    EXPECT_EQ(m.max(), c.want_max);
    EXPECT_EQ(m.page(), c.want_page);
    EXPECT_EQ(m.pos(), c.want_pos);
    EXPECT_EQ(m.max_pos(), c.want_max_pos);
    EXPECT_EQ(m.scrollable(), c.want_scrollable);
  }
}

TEST(scroll_model, shrinking_the_range_pulls_position_and_track_position_in) {
  scroll_bar_model m;
  m.set(SIF_ALL, 0, 1000, 100, 800);
  m.set_track_pos(850);
  EXPECT_EQ(m.track_pos(), 850);
  // SIF_RANGE keeps the page of 100, so the last position becomes 300 - 100 + 1 = 201. Both 800
  // and 850 lie beyond it.
  m.set(SIF_RANGE, 0, 300, 0, 0);
  EXPECT_EQ(m.pos(), 201);
  EXPECT_EQ(m.track_pos(), 201);
}

struct geometry_case {
  const char* name;
  int length, arrow;
  int max;
  UINT page;
  int pos;
  int want_arrow, want_thumb_start, want_thumb_length;
};

TEST(scroll_model, thumb_is_sized_by_the_page_and_placed_by_the_position) {
  // For a 117 pixel bar the track is 117 - 2 * 17 = 83. A page of 10 in 100 gives 83 * 10 / 100 =
  // 8 pixels and 75 of room, so position 45 of 90 is 37 pixels in, rounded down, and starts at 54.
  // A 20 pixel bar splits its length between two arrows of 10. A 40 pixel bar leaves a track of
  // only 6, too short for a thumb.
  const geometry_case cases[] = {
      {"small page at the start", 117, 17, 99, 10, 0, 17, 17, 8},
      {"small page at the end", 117, 17, 99, 10, 90, 17, 92, 8},
      {"small page halfway", 117, 17, 99, 10, 45, 17, 54, 8},
      {"half page at the end", 117, 17, 99, 50, 50, 17, 59, 41},
      {"no page: an arrow-sized thumb", 117, 17, 99, 0, 99, 17, 83, 17},
      {"tiny page: the smallest thumb", 117, 17, 9999, 1, 0, 17, 17, scroll_bar_model::min_thumb},
      {"nothing to scroll: no thumb", 117, 17, 9, 10, 0, 17, 0, 0},
      {"bar too short for both arrows", 20, 17, 99, 10, 0, 10, 0, 0},
      {"track too short for a thumb", 40, 17, 99, 10, 0, 17, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scroll_bar_model m;
    m.set(SIF_ALL, 0, c.max, c.page, c.pos);
    // The position is passed in, so a thumb can also be placed for one the model does not hold.
    scroll_geometry g = m.geometry(c.length, c.arrow, m.pos());
    EXPECT_EQ(g.arrow, c.want_arrow);
    EXPECT_EQ(g.thumb_length, c.want_thumb_length);
    // Without a thumb its start has no meaning, and the 0 in those rows is not compared.
    if (c.want_thumb_length) {
      EXPECT_EQ(g.thumb_start, c.want_thumb_start);
    }
  }
}

TEST(scroll_model, disabled_bar_has_no_thumb) {
  scroll_bar_model m;
  m.set(SIF_ALL, 0, 99, 10, 0);
  // The thumb goes only when both directions are disabled, even though the range could still
  // scroll. With one arrow disabled it stays.
  m.set_disabled_arrows(ESB_DISABLE_BOTH);
  EXPECT_EQ(m.geometry(117, 17, 0).thumb_length, 0);
  m.set_disabled_arrows(ESB_DISABLE_UP);
  EXPECT_GT(m.geometry(117, 17, 0).thumb_length, 0);
}

TEST(scroll_model, part_at_each_offset) {
  scroll_bar_model m;
  m.set(SIF_ALL, 0, 99, 50, 0);
  scroll_geometry g = m.geometry(117, 17, 0);  // thumb 17..58
  // Each part includes its first offset and excludes its end: the thumb at 17..58 covers 17 to 57,
  // and 58 already pages forward. Offset 117 equals the length and is outside.
  const std::pair<int, scroll_part> cases[] = {
      {-1, scroll_part::none},          {0, scroll_part::arrow_back},      {16, scroll_part::arrow_back},
      {17, scroll_part::thumb},         {57, scroll_part::thumb},          {58, scroll_part::page_forward},
      {99, scroll_part::page_forward},  {100, scroll_part::arrow_forward}, {116, scroll_part::arrow_forward},
      {117, scroll_part::none},
  };
  for (auto [offset, part] : cases) EXPECT_EQ(scroll_bar_model::part_at(g, offset), part) << "offset " << offset;
  // Only the position is taken; the zeros for range and page are masked out.
  m.set(SIF_POS, 0, 0, 0, 50);
  scroll_geometry end = m.geometry(117, 17, m.pos());  // thumb 59..100
  EXPECT_EQ(scroll_bar_model::part_at(end, 30), scroll_part::page_back);
  EXPECT_EQ(scroll_bar_model::part_at(end, 59), scroll_part::thumb);
  // With nothing to scroll the track does nothing; the arrows stay.
  m.set(SIF_ALL, 0, 9, 10, 0);
  scroll_geometry none = m.geometry(117, 17, 0);
  EXPECT_EQ(scroll_bar_model::part_at(none, 50), scroll_part::none);
  EXPECT_EQ(scroll_bar_model::part_at(none, 5), scroll_part::arrow_back);
}

TEST(scroll_model, dragged_thumb_stands_for_the_nearest_position) {
  scroll_bar_model m;
  m.set(SIF_ALL, 0, 99, 50, 0);
  scroll_geometry g = m.geometry(117, 17, 0);  // room 42 for positions 0..50
  // A start of 38 is 21 of 42 pixels in, hence 25 of 50, and 18 gives 50 / 42, rounded to 1.
  // Starts outside the track, 0 and 500, are held at the first and last position.
  const std::pair<int, int> cases[] = {{17, 0}, {59, 50}, {38, 25}, {0, 0}, {500, 50}, {18, 1}};
  for (auto [start, pos] : cases) EXPECT_EQ(m.pos_for_thumb(g, start), pos) << "thumb at " << start;
  m.set(SIF_ALL, -10, 10, 0, 0);
  scroll_geometry signed_range = m.geometry(117, 17, 0);
  EXPECT_EQ(m.pos_for_thumb(signed_range, signed_range.track_start()), -10);
  // The track's end lies beyond the last place where the thumb can start, so this is clamped to
  // the maximum.
  EXPECT_EQ(m.pos_for_thumb(signed_range, signed_range.track_end()), 10);
}

}  // namespace

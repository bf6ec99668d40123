// The rich-text renderer with the layer's test font (16 pixels: 8 wide,
// ascent 12, descent 4, external leading 2, so a line is 18 high): tags as
// runs and fonts (bold and italic do not change the test font's pixels),
// colours and sizes within bounds, wrapping tables, one-line modes, images
// that raise the line, links, and conversion to plain text.
#include <gtest/gtest.h>

#include "client/gui/rich-text.h"
#include "client/gui/skin-store.h"
#include "tests/gui/support/skin_fixtures.h"

namespace {

// Selects the fixed test font into a canvas, so expected positions can be worked out by counting
// characters.
class RichText : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Static, so the folder exists until the program ends and not just until this function
    // returns.
    static skin_test::skin_folder folder;
    // 4 * 30 = 120 pixels, all blue; its height exceeds a normal line's, which the image test
    // relies on.
    folder.write("tall.bmp", skin_test::bmp_file(4, 30, 24, std::vector<uint32_t>(120, 0x0000FF)));
    folder.write("skin.txt", "texture rich_tall tall.bmp 4,30 0,0\n");
    load_skin_data(folder.path(), "skin.txt", true);
  }

  void SetUp() override {
    LOGFONTW font{};
    // A negative height asks for the character height without internal leading.
    font.lfHeight = -16;
    font.lfWeight = FW_NORMAL;
    std::u16string face = u"Orx Test Fixed";
    std::copy(face.begin(), face.end(), font.lfFaceName);
    font_ = CreateFontIndirectW(&font);
    previous_ = SelectObject(c_.dc(), font_);
    SetBkMode(c_.dc(), TRANSPARENT);
  }
  void TearDown() override {
    // The old font goes back first, because a font must not be deleted while it is selected into a
    // device context.
    SelectObject(c_.dc(), previous_);
    DeleteObject(font_);
  }

  // The default width of 400 holds 50 characters, so short test texts do not wrap.
  std::vector<rich_run> runs(std::u16string_view text, int width = 400, int mode = rich_left) {
    return rich_text_runs(c_.dc(), text, mode, width);
  }

  skin_test::canvas c_{200, 60};
  HFONT font_ = nullptr;
  HGDIOBJ previous_ = nullptr;
};

TEST_F(RichText, TagsChangeFontAndColourOfTheRunsAfterThem) {
  auto r = runs(u"A<b>B</b>C");
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].text, u"A");
  EXPECT_EQ(r[1].text, u"B");
  EXPECT_EQ(r[1].x, 8);
  EXPECT_EQ(r[1].baseline, 12);
  EXPECT_EQ(r[0].font.lfWeight, FW_NORMAL);
  EXPECT_EQ(r[1].font.lfWeight, FW_BOLD);
  EXPECT_EQ(r[2].font.lfWeight, FW_NORMAL);
  for (const char16_t* text : {u"<b><i>X", u"<i><b>X"}) {
    auto both = runs(text);
    ASSERT_EQ(both.size(), 1u);
    EXPECT_EQ(both[0].font.lfWeight, FW_BOLD) << both[0].text.size();
    EXPECT_EQ(both[0].font.lfItalic, 1);
  }
  // Sizes are percentages of the current height: 200 turns 16 into 32, and 50 twice gives 8 and
  // then 4. Results are held within the two limits. <cl> resets both colour and size. Unknown or
  // unclosed tags remain as text.
  struct row {
    const char16_t* text;
    COLORREF colour;
    LONG height;
    const char16_t* run;
  } rows[] = {
      {u"<font color=ff0000>R", RGB(255, 0, 0), -16, u"R"},
      {u"<font color = 00ff80>R", RGB(0, 255, 128), -16, u"R"},
      {u"<font  color=0000FF>R", RGB(0, 0, 255), -16, u"R"},
      {u"<font color=#ff0000>R", RGB(0, 0, 0), -16, u"R"},  // consumed, colour unchanged
      {u"<font color=ff00>R", RGB(0, 0, 0), -16, u"R"},     // fewer than six digits inside the tag
      {u"<font color=ff0000", RGB(0, 0, 0), -16, u"<font color=ff0000"},
      {u"<font size=200>X", RGB(0, 0, 0), -32, u"X"},
      {u"<font size=50><font size=50>X", RGB(0, 0, 0), -4, u"X"},
      {u"<font size=50><font color=ff0000><cl>X", RGB(0, 0, 0), -16, u"X"},
      {u"<font size=100000>X", RGB(0, 0, 0), -rich_max_font_pixels, u"X"},
      {u"<font size=0>X", RGB(0, 0, 0), -rich_min_font_pixels, u"X"},
      {u"a<x>b", RGB(0, 0, 0), -16, u"a<x>b"},
  };
  for (const auto& row : rows) {
    auto got = runs(row.text);
    ASSERT_FALSE(got.empty());
    const rich_run& last = got.back();
    // Text may be spread over several runs, so it is joined before comparing, while colour and
    // height are taken from the last run.
    std::u16string joined;
    for (const auto& g : got) joined += g.text;
    EXPECT_EQ(joined, row.run);
    EXPECT_EQ(last.colour, row.colour) << joined.size();
    EXPECT_EQ(last.font.lfHeight, row.height);
  }
}

TEST_F(RichText, WrappingTable) {
  // 80 pixels hold ten characters. The eight a's fill 64, more than three quarters (60), so the
  // next word starts a new line; three a's fill only 24, and seven x's still follow them. The
  // space at a break is dropped.
  struct row {
    const char16_t* text;
    int width;
    std::vector<std::u16string> lines;
  } rows[] = {
      {u"aaaa bbbb cccc", 80, {u"aaaa bbbb", u"cccc"}},
      {u"xxxxxxxxxxxxxxxxxxxxxxxxx", 80, {u"xxxxxxxxxx", u"xxxxxxxxxx", u"xxxxx"}},
      // A word that starts on a line three quarters full moves on whole.
      {u"aaaaaaaa<b>xxxxxxxxxxxx", 80, {u"aaaaaaaa", u"xxxxxxxxxx", u"xx"}},
      {u"aaa<b>xxxxxxxxxxxx", 80, {u"aaaxxxxxxx", u"xxxxx"}},
      {u"a<br><br>b", 80, {u"a", u"b"}},
      {u"one<br>two", 80, {u"one", u"two"}},
      {u"w", 3, {u"w"}},  // a line takes one character even when none fits
  };
  for (const auto& r : rows) {
    auto got = runs(r.text, r.width);
    std::vector<std::u16string> lines;
    int baseline = -1;
    for (const auto& run : got) {
      // A change of baseline marks a new line. An empty line has no run and would not show up in
      // this list.
      if (run.baseline != baseline) lines.emplace_back();
      baseline = run.baseline;
      lines.back() += run.text;
    }
    EXPECT_EQ(lines, r.lines) << std::string(r.text, r.text + 3);
    for (size_t i = 1; i < got.size(); ++i) {
      if (got[i].baseline != got[i - 1].baseline) {
        // This also holds for "a<br><br>b": two breaks in a row move down by one line only.
        EXPECT_EQ(got[i].baseline - got[i - 1].baseline, 18);
      }
    }
  }
  EXPECT_EQ(layout_rich_text(c_.dc(), u"aaaa bbbb cccc", rich_left, 80).cy, 36);
  // The widest line is "aaaa bbbb", 9 * 8 = 72, without the space at the break.
  EXPECT_EQ(layout_rich_text(c_.dc(), u"aaaa bbbb cccc", rich_left, 80).cx, 72);
  EXPECT_EQ(layout_rich_text(c_.dc(), u"abc", rich_left, 0).cx, 0);
}

TEST_F(RichText, ModesAlignAndCutToOneLine) {
  // Two characters are 16 wide: (100 - 16) / 2 = 42 when centred and 100 - 16 = 84 at the right.
  EXPECT_EQ(runs(u"ab", 100, rich_centre)[0].x, 42);
  EXPECT_EQ(runs(u"ab", 100, rich_right)[0].x, 84);
  EXPECT_EQ(runs(u"aaaa bbbb cccc", 80, rich_one_line).size(), 1u);
  EXPECT_EQ(runs(u"a<br>b", 80, rich_one_line_ellipsis).size(), 1u);
  // "..." follows a cut first line only.
  for (int mode : {rich_one_line, rich_one_line_ellipsis}) {
    // Each mode gets a blank canvas, so pixels of one cannot be mistaken for the other's.
    skin_test::canvas c(200, 20);
    HGDIOBJ old = SelectObject(c.dc(), font_);
    SetBkMode(c.dc(), TRANSPARENT);
    draw_rich_text(nullptr, c.dc(), u"aaaa bbbb cccc", RECT{0, 0, 80, 20}, mode, rich_top);
    // The cut line "aaaa bbbb" ends at 72, so only the dots can colour a pixel at 74.
    EXPECT_EQ(c.at(74, 6) != RGB(255, 255, 255), mode == rich_one_line_ellipsis);
    EXPECT_NE(c.at(2, 6), RGB(255, 255, 255));
    SelectObject(c.dc(), old);
  }
}

TEST_F(RichText, ImagesRaiseTheLine) {
  auto r = runs(u"<img src=\"rich_tall\">x");
  ASSERT_EQ(r.size(), 1u);
  // The image is not a run of its own, but its width of 4 moves the text along.
  EXPECT_EQ(r[0].x, 4);
  EXPECT_EQ(r[0].baseline, 26);  // 30 high: ascent 30 - descent 4
  // 30 for the image plus the font's external leading of 2.
  EXPECT_EQ(layout_rich_text(c_.dc(), u"<img src=\"rich_tall\">x", rich_left, 100).cy, 32);
  // Drawn with its bottom on the baseline.
  draw_rich_text(nullptr, c_.dc(), u"<img src=\"rich_tall\">x", RECT{0, 0, 100, 60}, rich_left, rich_top);
  EXPECT_EQ(c_.at(1, 0), RGB(0, 0, 255));
  // Row 25 is the last above the baseline at 26. The image is 30 high, so its top four rows fall
  // outside the rectangle.
  EXPECT_EQ(c_.at(1, 25), RGB(0, 0, 255));
  EXPECT_EQ(c_.at(1, 26), RGB(255, 255, 255));
}

TEST_F(RichText, DrawsColoursLinksAndRestoresTheDc) {
  SetTextColor(c_.dc(), RGB(0, 0, 0));
  std::vector<rich_link> links;
  RECT out{};
  draw_rich_text(nullptr, c_.dc(), u"<font color=ff0000>a<a href=\"http://x.test/\">bc</a>d", RECT{0, 0, 200, 60},
                 rich_left, rich_middle, &out, &links);
  EXPECT_EQ(out.top, 21);  // (60 - 18) / 2
  // Four characters of 8 pixels; the tags take no width.
  EXPECT_EQ(out.right, 32);
  EXPECT_EQ(c_.at(2, 30), RGB(255, 0, 0));
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].url, u"http://x.test/");
  // The link covers "bc", the second and third characters, so 8 to 24. Its height runs from the
  // line's top to the baseline, 21 + 12 = 33, without the descent.
  EXPECT_EQ(links[0].rect.left, 8);
  EXPECT_EQ(links[0].rect.right, 24);
  EXPECT_EQ(links[0].rect.top, 21);
  EXPECT_EQ(links[0].rect.bottom, 33);
  // Colour, font and alignment must be as they were before the call, since the caller goes on
  // using the same device context.
  EXPECT_EQ(GetTextColor(c_.dc()), RGB(0, 0, 0));
  EXPECT_EQ(GetCurrentObject(c_.dc(), OBJ_FONT), font_);
  EXPECT_EQ(GetTextAlign(c_.dc()), static_cast<UINT>(TA_LEFT | TA_TOP));
  // An all-zero matrix has no inverse; the call only has to return.
  XFORM singular{0, 0, 0, 0, 0, 0};
  draw_rich_text(&singular, c_.dc(), u"x", RECT{0, 0, 10, 10}, rich_left, rich_top);
}

TEST_F(RichText, LongChatsMeasureToTheirEnd) {
  std::u16string chat;
  for (int i = 0; i < 2000; ++i) chat += u"line<br>";
  // The total of 36000 is beyond a signed 16-bit coordinate. The last <br> adds no further line.
  EXPECT_EQ(layout_rich_text(c_.dc(), chat, rich_left, 100).cy, 2000 * 18);
}

TEST(RichTextPlain, TagsRemovedAndBreaksKept) {
  // Links keep their text and images vanish, while a "<" that starts no known, closed tag stays as
  // it is.
  struct row {
    const char16_t* text;
    const char16_t* plain;
  } rows[] = {
      {u"a<br>b<b>c</b>", u"a\nbc"},
      {u"<a href=\"http://x/\">link</a> <img src=\"7\">!", u"link !"},
      {u"<font color=ff0000>red<cl> <font size=50>small", u"red small"},
      {u"1 < 2 <x> <b", u"1 < 2 <x> <b"},
      {u"", u""},
  };
  for (const auto& r : rows) EXPECT_EQ(rich_text_to_plain(r.text), r.plain);
  // position is where the search starts and is then set to the tag found, or to -1 when none
  // follows. Starting at 3 skips the "<" at 2.
  std::ptrdiff_t position = 0;
  EXPECT_EQ(next_markup_run(u"ab<i>c", position), u"<i>");
  EXPECT_EQ(position, 2);
  position = 3;
  EXPECT_EQ(next_markup_run(u"ab<i>c", position), u"");
  EXPECT_EQ(position, -1);
}

}  // namespace

/*
 * Tests the path from the bytes of a dialog template to a dialog_description and back. Fixture
 * files and hand-built byte vectors go through parse_dialog_template, mostly by way of
 * parse_exact, and the resulting fields, item classes and creation data are compared. Further
 * tests cover the conversion from dialog units to pixels, which the item checks also use, and the
 * base units taken from fonts. The last test writes parsed descriptions out again and expects the
 * original bytes.
 */
#include <windows.h>

#include "platform/user/dialog_template.h"
#include "platform/user/dialog_template_writer.h"
#include "platform/user/dialog_units.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using orx::platform::dialog_base_units;
using orx::platform::dialog_description;
using orx::platform::item_class_name;
using orx::platform::map_dialog_rect;
using orx::platform::parse_dialog_template;
using orx::platform::template_error;
using orx::platform::template_name;

// Returns an empty vector when the file can't be opened. An empty input never parses, so a missing
// fixture ends in a failed check and not in a silent pass.
std::vector<BYTE> fixture(const std::string& name) {
  std::ifstream in(std::string(ORX_SOURCE_DIR) + "/tests/fixtures/dialogs/" + name, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

// A heap copy of exactly `size` bytes, so that a read past the end shows
// under AddressSanitizer.
std::optional<dialog_description> parse_exact(const std::vector<BYTE>& bytes, size_t size,
                                              template_error* error = nullptr) {
  // A size of 0 still allocates one byte, so the parser gets a valid pointer and has to refuse
  // because of the size alone.
  std::unique_ptr<BYTE[]> copy(new BYTE[size ? size : 1]);
  std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size), copy.get());
  return parse_dialog_template(copy.get(), size, error);
}

template_name text(std::u16string value) { return {template_name::kind::text, 0, std::move(value)}; }
template_name ordinal(WORD value) { return {template_name::kind::ordinal, value, {}}; }

bool same_rect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Maps the two corners and not the width and height, so rounding applies to each edge. With a base
// of 6, an item at x = 1 with cx = 1 runs from 1.5, rounded to 2, up to 3, and is 1 pixel wide,
// although one unit alone would round to 2.
RECT item_pixels(const orx::platform::dialog_item_description& item, dialog_base_units base) {
  return map_dialog_rect(RECT{item.x, item.y, item.x + item.cx, item.y + item.cy}, base);
}

TEST(DialogTemplateTest, PlainTemplateReadsEveryField) {
  auto bytes = fixture("plain.dlg");
  ASSERT_FALSE(bytes.empty());
  auto dialog = parse_exact(bytes, bytes.size());
  ASSERT_TRUE(dialog);
  EXPECT_FALSE(dialog->extended);
  EXPECT_EQ(dialog->style, 0x80C800C0u);
  EXPECT_EQ(dialog->ex_style, 8u);
  EXPECT_EQ(dialog->x, 10);
  EXPECT_EQ(dialog->y, 20);
  EXPECT_EQ(dialog->cx, 131);
  EXPECT_EQ(dialog->cy, 59);
  EXPECT_EQ(dialog->menu.form, template_name::kind::none);
  EXPECT_EQ(dialog->window_class.form, template_name::kind::none);
  EXPECT_EQ(dialog->title, u"Message Box");
  ASSERT_TRUE(dialog->font);
  EXPECT_EQ(dialog->font->point_size, 8);
  EXPECT_EQ(dialog->font->face, u"MS Shell Dlg");
  // The plain form stores only a point size and a face name, so the weight stays at its zero
  // default.
  EXPECT_EQ(dialog->font->weight, 0);

  struct expected_item {
    std::u16string window_class;
    DWORD id;
    template_name title;
    DWORD style;
    DWORD ex_style;
    RECT pixels;  // under base units 6 x 13
    std::vector<BYTE> data;
  };
  // Covers the ways a class and title can be given: predefined classes and one named by text, and
  // titles that are text, an ordinal or absent. The id 0xFFFF is the largest that the plain form's
  // 16-bit field can hold and must not be widened with its sign.
  const expected_item expected[] = {
      {u"Button", 1, text(u"IDC_OK"), 0x50010001, 0, {21, 62, 96, 85}, {}},
      {u"Static", 1089, ordinal(0x81), 0x50000003, 4, {11, 11, 41, 44}, {}},
      // An empty title is the same two zero bytes as none.
      {u"Edit", 1088, template_name{}, 0x50810080, 0x200, {56, 11, 186, 52}, {1, 2, 3}},
      {u"msctls_progress32", 0xFFFF, text(u"p"), 0x50000000, 0, {2, 3, 6, 10}, {}},
  };
  ASSERT_EQ(dialog->items.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const auto& item = dialog->items[i];
    SCOPED_TRACE(i);
    // item_class_name gives one text form for predefined ordinals and for classes named in the
    // template, so all rows can be compared in the same way.
    EXPECT_EQ(item_class_name(item.window_class), expected[i].window_class);
    EXPECT_EQ(item.id, expected[i].id);
    EXPECT_EQ(item.title, expected[i].title);
    EXPECT_EQ(item.style, expected[i].style);
    EXPECT_EQ(item.ex_style, expected[i].ex_style);
    EXPECT_TRUE(same_rect(item_pixels(item, {6, 13}), expected[i].pixels));
    EXPECT_EQ(item.creation_data, expected[i].data);
  }
}

TEST(DialogTemplateTest, ExtendedTemplateReadsEveryField) {
  auto bytes = fixture("extended.dlg");
  ASSERT_FALSE(bytes.empty());
  auto dialog = parse_exact(bytes, bytes.size());
  ASSERT_TRUE(dialog);
  EXPECT_TRUE(dialog->extended);
  EXPECT_EQ(dialog->help_id, 77u);
  EXPECT_EQ(dialog->ex_style, 0x00040000u);
  EXPECT_EQ(dialog->style, 0x80C800C8u);
  // Coordinates are signed 16-bit values, and a negative one must survive the reading.
  EXPECT_EQ(dialog->x, -5);
  EXPECT_EQ(dialog->cx, 176);
  EXPECT_EQ(dialog->cy, 239);
  EXPECT_EQ(dialog->menu, ordinal(100));
  EXPECT_EQ(dialog->window_class, text(u"MyDlgClass"));
  EXPECT_EQ(dialog->title, u"R\u00e9glages");
  ASSERT_TRUE(dialog->font);
  EXPECT_EQ(dialog->font->point_size, 9);
  EXPECT_EQ(dialog->font->weight, 700);
  EXPECT_TRUE(dialog->font->italic);
  EXPECT_EQ(dialog->font->charset, 1);
  EXPECT_EQ(dialog->font->face, u"Tahoma");

  ASSERT_EQ(dialog->items.size(), 3u);
  const auto& combo = dialog->items[0];
  EXPECT_EQ(combo.help_id, 5u);
  EXPECT_EQ(combo.style, 0x50210003u);
  EXPECT_EQ(combo.id, 0x12345u);  // a full DWORD in this form
  EXPECT_EQ(item_class_name(combo.window_class), u"ComboBox");
  EXPECT_EQ(combo.title.form, template_name::kind::none);
  EXPECT_TRUE(same_rect(item_pixels(combo, {7, 16}), RECT{7, 16, 182, 136}));

  const auto& scroll = dialog->items[1];
  EXPECT_EQ(scroll.ex_style, 0x20000u);
  EXPECT_EQ(item_class_name(scroll.window_class), u"ScrollBar");
  EXPECT_EQ(scroll.title, ordinal(300));
  // Five bytes that begin on a WORD boundary end on an odd offset. The third item can only be read
  // correctly if the parser skips padding up to the next DWORD.
  EXPECT_EQ(scroll.creation_data, (std::vector<BYTE>{0xAA, 0xBB, 0xCC, 0xDD, 0xEE}));

  // An ordinal outside the predefined classes names no class: creating it fails.
  EXPECT_EQ(dialog->items[2].window_class, ordinal(0x90));
  EXPECT_FALSE(item_class_name(dialog->items[2].window_class));
}

TEST(DialogTemplateTest, EveryTruncationIsRefusedWithoutReadingPastTheEnd) {
  for (const char* name : {"plain.dlg", "extended.dlg"}) {
    auto bytes = fixture(name);
    ASSERT_FALSE(bytes.empty());
    // Stops one short of the full size, because the whole file is valid. Each shorter prefix lacks
    // something the template needs and must be refused.
    for (size_t size = 0; size < bytes.size(); ++size) {
      template_error error{};
      EXPECT_FALSE(parse_exact(bytes, size, &error)) << name << " cut to " << size;
      // The reported offset may equal the size, when the data ends just where the next field
      // should begin, but must not lie beyond it.
      EXPECT_LE(error.offset, size);
      EXPECT_FALSE(error.what.empty());
    }
  }
}

TEST(DialogTemplateTest, MalformedTemplatesAreRefused) {
  auto plain = fixture("plain.dlg");
  ASSERT_FALSE(plain.empty());
  struct row {
    const char* what;
    std::vector<BYTE> bytes;
  };
  auto more_items = plain;
  // Offset 8 is the low byte of the item count, after the 4-byte style and the 4-byte extended
  // style. The fixture holds 4 items, so a count of 5 makes the parser look for one past the end.
  more_items[8] = 5;  // one item more than there is
  // The first 18 bytes are the fixed header: two DWORDs, the count and four coordinates. Two zero
  // WORDs then stand for no menu and no class, and the title that follows runs into the end of the
  // data.
  auto unterminated = std::vector<BYTE>(plain.begin(), plain.begin() + 18);
  unterminated.insert(unterminated.end(), {0, 0, 0, 0, 'A', 0, 'B', 0});  // a title without its zero
  const row rows[] = {
      {"more items than bytes", more_items},
      {"unterminated title", unterminated},
  };
  for (const row& r : rows) {
    EXPECT_FALSE(parse_exact(r.bytes, r.bytes.size())) << r.what;
  }
  EXPECT_FALSE(parse_dialog_template(nullptr, 100));
}

TEST(DialogTemplateTest, ItemsAlignOnDwordsFromTheStartWhateverTheTextLengths) {
  // Headers whose texts end on each WORD position before the first item.
  for (std::u16string title : {u"", u"a", u"ab", u"abc"}) {
    // These 22 bytes reach up to the title. With its terminator an empty title ends at 24, "a" at
    // 26, "ab" at 28 and "abc" at 30, so the item must be looked for at 24, 28, 28 and 32.
    std::vector<BYTE> bytes = {0, 0, 0x80, 0x50, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 10, 0, 10, 0, 0, 0, 0, 0};
    for (char16_t c : title) bytes.insert(bytes.end(), {static_cast<BYTE>(c), 0});
    bytes.insert(bytes.end(), {0, 0});
    while (bytes.size() % 4) bytes.push_back(0xEE);  // padding is skipped, whatever it holds
    const BYTE item[] = {0, 0, 0, 0x50, 0, 0, 0, 0, 1, 0, 2, 0, 3, 0, 4, 0, 42, 0, 0xFF, 0xFF, 0x82, 0, 0, 0, 0, 0};
    bytes.insert(bytes.end(), std::begin(item), std::end(item));
    auto dialog = parse_exact(bytes, bytes.size());
    ASSERT_TRUE(dialog) << bytes.size();
    EXPECT_EQ(dialog->title, title);
    ASSERT_EQ(dialog->items.size(), 1u);
    EXPECT_EQ(dialog->items[0].id, 42u);
    EXPECT_EQ(item_class_name(dialog->items[0].window_class), u"Static");
  }
}

TEST(DialogUnitsTest, MapDialogRectUsesQuartersAndEighthsRounded) {
  struct row {
    RECT units;
    dialog_base_units base;
    RECT pixels;
  };
  // Horizontal values are multiplied by the base width and divided by 4, vertical ones by the base
  // height and divided by 8. In the last row 176 * 8 / 4 = 352 and 239 * 16 / 8 = 478, and
  // negative units give negative pixels.
  const row rows[] = {
      {{0, 0, 4, 8}, {6, 13}, {0, 0, 6, 13}},
      {{1, 1, 3, 3}, {6, 13}, {2, 2, 5, 5}},  // 1.5 -> 2, 1.625 -> 2, 4.5 -> 5, 4.875 -> 5
      {{-4, -8, 176, 239}, {8, 16}, {-8, -16, 352, 478}},
  };
  for (const row& r : rows) {
    EXPECT_TRUE(same_rect(map_dialog_rect(r.units, r.base), r.pixels));
  }
}

TEST(DialogUnitsTest, BaseUnitsFromMetricsAndFontHeights) {
  // 52 letters 312 pixels wide: average 6; 338 pixels: 6.5 rounds to 7.
  EXPECT_EQ(orx::platform::base_units_from_metrics(312, 13).x, 6);
  EXPECT_EQ(orx::platform::base_units_from_metrics(338, 13).x, 7);
  EXPECT_EQ(orx::platform::base_units_from_metrics(338, 13).y, 13);
  // The height is points times dots per inch over 72, rounded and negated: 8 * 96 / 72 = 10.67
  // gives -11, 9 * 96 / 72 gives exactly -12, and 8 * 120 / 72 = 13.33 gives -13.
  EXPECT_EQ(orx::platform::font_height_for_points(8, 96), -11);
  EXPECT_EQ(orx::platform::font_height_for_points(9, 96), -12);
  EXPECT_EQ(orx::platform::font_height_for_points(8, 120), -13);
}

TEST(DialogUnitsTest, BaseUnitsOfARealFontFollowItsSize) {
  LOGFONTW small{};
  small.lfHeight = -11;
  LOGFONTW large = small;
  large.lfHeight = -22;
  std::u16string face = u"MS Shell Dlg";
  // Only the characters are copied. The terminating zero comes from the {} initialisation above,
  // which cleared the whole face array.
  std::copy(face.begin(), face.end(), small.lfFaceName);
  std::copy(face.begin(), face.end(), large.lfFaceName);
  HFONT small_font = CreateFontIndirectW(&small);
  HFONT large_font = CreateFontIndirectW(&large);
  ASSERT_NE(small_font, nullptr);
  ASSERT_NE(large_font, nullptr);
  auto small_units = orx::platform::base_units_of_font(small_font);
  auto large_units = orx::platform::base_units_of_font(large_font);
  ASSERT_TRUE(small_units);
  ASSERT_TRUE(large_units);
  // Only lower bounds and the order of the two sizes are checked, since the exact metrics depend
  // on the font that is found for the face.
  EXPECT_GT(small_units->x, 2);
  EXPECT_GT(small_units->y, 10);
  EXPECT_GT(large_units->x, small_units->x);
  EXPECT_GT(large_units->y, small_units->y);
  DeleteObject(small_font);
  DeleteObject(large_font);
}

}  // namespace

namespace {

TEST(DialogTemplateWriterTest, WrittenTemplatesMatchTheFixturesByteForByte) {
  for (const char* name : {"plain.dlg", "extended.dlg"}) {
    auto bytes = fixture(name);
    auto dialog = parse_exact(bytes, bytes.size());
    ASSERT_TRUE(dialog) << name;
    // Equality down to the byte means the writer must also reproduce the padding, the choice
    // between ordinal and text, and the plain or extended form of the source.
    EXPECT_EQ(orx::platform::write_dialog_template(*dialog), bytes) << name;
  }
}

}  // namespace

/*
 * Tests the text helpers of the GUI: detecting an encoding, converting between bytes and UTF-16,
 * replacing substrings, and moving texts in and out of windows. ANSI conversions depend on the
 * thread's locale, and the window helpers also on a narrow-text mode, so tests that change these
 * set them back. The window tests run on a real dialog built from a CDialogTemplate with one combo
 * box and one edit field.
 */
#include "client/gui/gui-text.h"

#include "client/gui/dialog-template.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One input with its expected detection and both decodings. bytes is a std::string because UTF-16
// input contains zero bytes; mark is the length in bytes of the byte order mark, 0 without one.
struct decode_case {
  const char* name;
  std::string bytes;
  text_encoding kind;
  std::size_t mark;
  std::u16string as_utf8;  // text_to_wide_utf8
  std::u16string as_ansi;  // text_to_wide under code page 1252
};

class TextDecoding : public ::testing::TestWithParam<decode_case> {};

TEST_P(TextDecoding, MarksKindsAndTexts) {
  const decode_case& c = GetParam();
  // US English makes the ANSI code page 1252, which the as_ansi column assumes.
  SetThreadLocale(MAKELCID(0x0409, SORT_DEFAULT));
  detected_encoding found = detect_text_encoding(c.bytes.data(), c.bytes.size());
  EXPECT_EQ(found.kind, c.kind);
  EXPECT_EQ(found.mark_length, c.mark);
  EXPECT_EQ(text_to_wide_utf8(c.bytes.data(), c.bytes.size()), c.as_utf8);
  EXPECT_EQ(text_to_wide(c.bytes.data(), c.bytes.size()), c.as_ansi);
}

// The UTF-16 rows pass an explicit length, since the string would otherwise end at its first zero
// byte. In the odd row 5 bytes less the 2-byte mark leave 3: one whole unit and a spare byte. A
// lone 0xFE is invalid UTF-8 and becomes U+FFFD, but it is a valid character in 1252. The name
// column becomes part of the test name, so it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, TextDecoding,
    ::testing::Values(
        decode_case{"Utf16Le", std::string("\xFF\xFE\x41\x00", 4), text_encoding::utf16_le, 2, u"A", u"A"},
        decode_case{"Utf16Be", std::string("\xFE\xFF\x00\x41", 4), text_encoding::utf16_be, 2, u"A", u"A"},
        decode_case{"Utf8Mark", "\xEF\xBB\xBF\x41", text_encoding::utf8, 3, u"A", u"A"},
        decode_case{"OddUtf16DropsLastByte", std::string("\xFF\xFE\x41\x00\x42", 5),
                    text_encoding::utf16_le, 2, u"A", u"A"},
        decode_case{"PlainAscii", "AB", text_encoding::ansi, 0, u"AB", u"AB"},
        decode_case{"Empty", "", text_encoding::ansi, 0, u"", u""},
        decode_case{"LoneFeIsNoMark", "\xFE", text_encoding::ansi, 0, u"\xFFFD", u"\u00FE"},
        // Unmarked UTF-8 umlauts: right as UTF-8, two 1252 characters each as ANSI.
        decode_case{"UnmarkedUmlaut", "\xC3\xA4", text_encoding::ansi, 0, u"\u00E4", u"\u00C3\u00A4"}),
    [](const auto& info) { return std::string(info.param.name); });

// 7 lies outside the kinds used here; the converter answers with an empty string instead of
// guessing.
TEST(TextDecoding, BytesToWideOfAnUnknownKindIsEmpty) {
  EXPECT_EQ(bytes_to_wide("AB", 2, static_cast<text_encoding>(7)), u"");
}

// The ANSI code page follows the thread's locale: the same bytes read and
// written differently under a Western and a Cyrillic thread locale.
TEST(TextDecoding, AnsiCodePageFollowsTheThreadLocale) {
  // The helper returns the symbolic CP_THREAD_ACP, not a fixed number, so each conversion resolves
  // it against the locale at that moment.
  EXPECT_EQ(ansi_code_page(), UINT{CP_THREAD_ACP});
  const std::string byte_e4("\xE4");
  SetThreadLocale(MAKELCID(0x0407, SORT_DEFAULT));
  EXPECT_EQ(text_to_wide(byte_e4.data(), 1), u"\u00E4");  // a-umlaut in 1252
  EXPECT_EQ(wide_to_ansi(u"Gr\u00FC\u00DFe"), "Gr\xFC\xDF" "e");
  SetThreadLocale(MAKELCID(0x0419, SORT_DEFAULT));
  EXPECT_EQ(text_to_wide(byte_e4.data(), 1), u"\u0434");  // de in 1251
  EXPECT_EQ(wide_to_ansi(u"\u041F\u0440\u0438"), "\xCF\xF0\xE8");
  // Later tests on this thread would otherwise inherit the Cyrillic code page.
  SetThreadLocale(MAKELCID(0x0409, SORT_DEFAULT));
}

TEST(TextDecoding, Utf8WithAndWithoutMark) {
  EXPECT_EQ(wide_to_utf8_bom(u"\u00E4", false), "\xC3\xA4");
  EXPECT_EQ(wide_to_utf8_bom(u"\u00E4", true), "\xEF\xBB\xBF\xC3\xA4");
  // The round trip shows that the mark is removed on reading and does not appear as U+FEFF in the
  // text.
  EXPECT_EQ(text_to_wide_utf8(wide_to_utf8_bom(u"\u041F\u00E4", true)), u"\u041F\u00E4");
}

// In "aaa" each original letter is replaced once, giving six, because inserted text is not
// searched again. An empty search text changes nothing, where a naive loop would never end.
TEST(Replacement, OnePassLeftToRightThatContinuesAfterEachInsertion) {
  struct row {
    std::string text, from, to, expected;
  } rows[] = {
      {"a@x@b@x@", "@x@", "[@x@]", "a[@x@]b[@x@]"},  // a replacement holding `from` ends
      {"aaa", "a", "aa", "aaaaaa"},
      {"abc", "", "z", "abc"},
      {"abab", "ab", "", ""},
      {"xyz", "q", "r", "xyz"},
  };
  for (const auto& r : rows) {
    std::string narrow = r.text;
    replace_all(narrow, r.from, r.to);
    EXPECT_EQ(narrow, r.expected) << r.text;
    // The same table is converted to UTF-16 so that both functions are held to identical results.
    std::u16string wide = text_to_wide_utf8(r.text);
    replace_all_wide(wide, text_to_wide_utf8(r.from), text_to_wide_utf8(r.to));
    EXPECT_EQ(wide, text_to_wide_utf8(r.expected)) << r.text;
  }
}

}  // namespace

namespace {

// Creates a fresh dialog for each test. gtest calls TearDown even when SetUp fails, so the narrow
// mode and locale are reset in any case.
class WindowTexts : public ::testing::Test {
 protected:
  void SetUp() override {
    t.set_header(WS_POPUP, 0, 0, 0, 120, 60);
    t.set_font(8, "MS Shell Dlg");
    // The height of a drop-down combo box includes its open list, hence 50 units although the edit
    // field starts at 40.
    t.add_item(2, 2, 80, 50, 10, WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST, "ComboBox", "", 0);
    t.add_item(2, 40, 80, 12, 11, WS_CHILD | WS_VISIBLE, "Edit", "", 0);
    dialog = CreateDialogIndirectParamW(nullptr, t.build(), nullptr,
                                        [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return 0; }, 0);
    ASSERT_NE(dialog, nullptr);
  }
  void TearDown() override {
    set_narrow_window_text_mode(false);
    SetThreadLocale(MAKELCID(0x0409, SORT_DEFAULT));
    DestroyWindow(dialog);
  }
  CDialogTemplate t;
  HWND dialog = nullptr;
};

TEST_F(WindowTexts, Utf8ThroughTheWideFunctions) {
  HWND edit = GetDlgItem(dialog, 11);
  // Code page 1251 has no a-umlaut and 1252 no Cyrillic, so this text survives only if no ANSI
  // step is involved.
  const std::string cyrillic_umlaut = "\xD0\x9F\xD1\x80\xD0\xB8 \xC3\xA4";  // При ä
  ASSERT_TRUE(set_window_text(edit, cyrillic_umlaut));
  EXPECT_EQ(get_window_text(edit), cyrillic_umlaut);
  EXPECT_EQ(get_window_text_wide(edit), u"\u041F\u0440\u0438 \u00E4");
  char16_t wide[32] = {};
  GetWindowTextW(edit, wide, 32);
  EXPECT_EQ(std::u16string(wide), u"\u041F\u0440\u0438 \u00E4");
}

// Narrow-window-text mode (the 9x family) goes through the A functions in
// the thread's ANSI code page: what that code page holds comes back.
TEST_F(WindowTexts, NarrowModeUsesTheAnsiCodePage) {
  HWND edit = GetDlgItem(dialog, 11);
  set_narrow_window_text_mode(true);
  // Code page 1251 can hold the Cyrillic text below; under 1252 it would be lost on the way
  // through the A functions.
  SetThreadLocale(MAKELCID(0x0419, SORT_DEFAULT));
  ASSERT_TRUE(set_window_text_wide(edit, u"\u041F\u0440\u0438"));
  EXPECT_EQ(get_window_text_wide(edit), u"\u041F\u0440\u0438");
}

TEST_F(WindowTexts, ComboBoxFillAndSelect) {
  HWND combo = GetDlgItem(dialog, 10);
  std::vector<std::string> items{"eins", "zw\xC3\xB6lf", "drei"};
  fill_combo_box(combo, items);
  EXPECT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), 3);
  char16_t text[32] = {};
  SendMessageW(combo, CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(text));
  EXPECT_EQ(std::u16string(text), u"zw\u00F6lf");
  select_combo_item(combo, items, "drei");
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 2);
  // A text that is not in the list selects the first entry, so the box does not stay on "drei" or
  // become empty.
  select_combo_item(combo, items, "none");
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 0);
}

}  // namespace

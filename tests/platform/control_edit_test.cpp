/*
 * Tests the editing rules of an edit control on the model alone: options choose the line,
 * password, read-only and number behaviour, then typing, caret moves, cut, paste and undo work on
 * one text with a caret and a selection. Outcomes are read from flags such as changed, refused and
 * hit_limit, and from the text. Positions count UTF-16 units from 0, a selection's end is
 * exclusive, and a line break is stored as two units. Several tests contrast the user's edits with
 * the program's, which pass the limit or read-only state.
 */
#include "platform/user/controls/edit_model.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using orx::platform::edit_model;
using orx::platform::edit_options;

// Sends the keys one by one through type_char to an empty edit, so \b and \r act as Backspace and
// Enter instead of being stored as they are. The results are dropped; callers look at the final
// text and caret.
edit_model typed(const std::u16string& keys, edit_options options = {}) {
  edit_model edit(options);
  for (char16_t c : keys) edit.type_char(c);
  return edit;
}

TEST(EditModelTest, TypingInsertsAtTheCaretAndBackspaceDeletes) {
  struct row {
    std::u16string keys;
    bool multiline;
    std::u16string text;
    size_t caret;
  };
  const row rows[] = {
      {u"abc", false, u"abc", 3},
      {u"abc\b", false, u"ab", 2},
      {u"\b\b", false, u"", 0},
      {u"a\rb", false, u"ab", 2},        // Enter does nothing in one line
      {u"a\rb", true, u"a\r\nb", 4},     // and makes a line break in several
      {u"a\r\b", true, u"a", 1},         // a line break goes in one backspace
      {u"a\tb", false, u"ab", 2},
      {u"a\x01" u"b", false, u"ab", 2},  // control characters are not text
  };
  for (const row& r : rows) {
    edit_options options;
    options.multiline = r.multiline;
    auto edit = typed(r.keys, options);
    EXPECT_EQ(edit.text(), r.text);
    EXPECT_EQ(edit.caret(), r.caret);
  }
}

TEST(EditModelTest, TypingReplacesTheSelection) {
  edit_model edit;
  edit.set_text(u"hello world");
  edit.set_selection(0, 5);
  EXPECT_EQ(edit.selection_start(), 0u);
  EXPECT_EQ(edit.selection_end(), 5u);
  edit.type_char(u'J');
  EXPECT_EQ(edit.text(), u"J world");
  EXPECT_FALSE(edit.has_selection());
  EXPECT_TRUE(edit.modified());
}

TEST(EditModelTest, SetSelectionFollowsEmSetSel) {
  struct row {
    // Signed, because -1 has a meaning of its own in either place: as the end it stands for the
    // end of the text, as the start it drops the selection.
    long start, end;
    size_t sel_start, sel_end, caret;
  };
  const row rows[] = {
      {0, -1, 0, 5, 5},   // all
      {2, 100, 2, 5, 5},  // the end is clamped
      {4, 1, 1, 4, 1},    // backwards: the caret goes to the end argument
      {-1, 0, 4, 4, 4},   // -1 drops the selection and leaves the caret
  };
  edit_model edit;
  edit.set_text(u"hello");
  for (const row& r : rows) {
    // Gives each row the same starting state, selection 1 to 4 with the caret at 4. The last row
    // depends on it: its expected 4 is this caret left in place.
    edit.set_selection(1, 4);
    edit.set_selection(r.start, r.end);
    EXPECT_EQ(edit.selection_start(), r.sel_start);
    EXPECT_EQ(edit.selection_end(), r.sel_end);
    EXPECT_EQ(edit.caret(), r.caret);
  }
}

TEST(EditModelTest, ShiftArrowsSelectAndPlainArrowsCollapse) {
  edit_model edit;
  edit.set_text(u"one two three");
  edit.move_end(false);
  // Goes from the end at 13 to the start of the last word at 8.
  edit.move_left(true, true);  // Ctrl+Shift+Left
  EXPECT_EQ(edit.copy(), u"three");
  edit.move_left(false);  // collapses to the start of the selection
  EXPECT_EQ(edit.caret(), 8u);
  EXPECT_FALSE(edit.has_selection());
  edit.move_home(true);
  EXPECT_EQ(edit.copy(), u"one two ");
  // The word step counts from the caret, which move_home left at 0, and not from the other end of
  // the selection at 8. It lands on 4, the start of "two".
  edit.move_right(false, true);
  EXPECT_EQ(edit.caret(), 4u);
}

TEST(EditModelTest, HomeAndEndStayOnTheLineInAMultiLineEdit) {
  edit_options options;
  options.multiline = true;
  edit_model edit(options);
  edit.set_text(u"first\r\nsecond\r\nthird");
  // The lines start at 0, 7 and 15, so 10 is inside "second", whose text runs from 7 to 13.
  edit.set_selection(10, 10);
  edit.move_home(false);
  EXPECT_EQ(edit.caret(), 7u);
  edit.move_end(true);
  EXPECT_EQ(edit.copy(), u"second");
  edit.set_selection(13, 13);
  edit.move_right(false);  // over the line break in one step
  EXPECT_EQ(edit.caret(), 15u);
  edit.move_left(false);
  EXPECT_EQ(edit.caret(), 13u);
}

TEST(EditModelTest, CutCopyAndPaste) {
  edit_model edit;
  edit.set_text(u"abcdef");
  EXPECT_FALSE(edit.copy());  // nothing selected
  edit.set_selection(1, 3);
  EXPECT_EQ(edit.cut(), u"bc");
  EXPECT_EQ(edit.text(), u"adef");
  edit.set_selection(4, 4);
  // The selection was set to 4, the end of "adef", so the paste appends. Everything from the line
  // break on is dropped, which leaves "XY" and the caret at 6.
  edit.paste(u"XY\r\nZ");  // one line keeps only the first line
  EXPECT_EQ(edit.text(), u"adefXY");
  EXPECT_EQ(edit.caret(), 6u);
}

TEST(EditModelTest, UndoPutsBackTheLastEditAndASecondUndoRedoesIt) {
  edit_model edit;
  edit.set_text(u"abc");
  EXPECT_FALSE(edit.can_undo());  // WM_SETTEXT leaves nothing to undo
  edit.set_selection(3, 3);
  edit.paste(u"def");
  ASSERT_TRUE(edit.can_undo());
  EXPECT_TRUE(edit.undo());
  EXPECT_EQ(edit.text(), u"abc");
  EXPECT_EQ(edit.caret(), 3u);
  // Undo swaps the current text with the remembered one, so a second call brings "abcdef" back and
  // "abc" becomes the remembered text again.
  EXPECT_TRUE(edit.undo());
  EXPECT_EQ(edit.text(), u"abcdef");
  edit.replace_selection(u"!", false);
  EXPECT_EQ(edit.text(), u"abcdef!");
  EXPECT_TRUE(edit.undo());  // a replacement that cannot be undone leaves the earlier undo
  EXPECT_EQ(edit.text(), u"abc");
  // Without this the next undo would succeed, since each undo leaves its own reverse behind.
  edit.empty_undo();
  EXPECT_FALSE(edit.undo());
}

TEST(EditModelTest, TheLimitCutsWhatTheUserAddsButNotSetText) {
  edit_model edit;
  edit.set_limit(5);
  // A paste that fits only in part is cut, not refused, so changed and hit_limit are both set.
  auto result = edit.paste(u"1234567");
  EXPECT_TRUE(result.changed);
  EXPECT_TRUE(result.hit_limit);
  EXPECT_EQ(edit.text(), u"12345");
  result = edit.type_char(u'6');
  EXPECT_FALSE(result.changed);
  EXPECT_TRUE(result.hit_limit);
  edit.set_selection(0, 2);
  // Two of the five characters are selected, so the text shrinks to 5 - 2 + 1 = 4 and stays under
  // the limit.
  EXPECT_FALSE(edit.type_char(u'x').hit_limit);  // replacing makes room
  EXPECT_EQ(edit.text(), u"x345");
  edit.set_text(u"much longer than five");
  EXPECT_EQ(edit.text(), u"much longer than five");
  // Zero asks for the largest limit, not for an edit that takes no text; a new edit starts with
  // the default limit instead.
  edit.set_limit(0);
  EXPECT_EQ(edit.limit(), edit_model::largest_limit);
  EXPECT_EQ(edit_model().limit(), edit_model::default_limit);
}

TEST(EditModelTest, TheLimitNeverSplitsALineBreak) {
  edit_options options;
  options.multiline = true;
  edit_model edit(options);
  edit.set_limit(3);
  // Three units would end in "ab\r", half a line break, so the cut moves back to two.
  edit.paste(u"ab\r\ncd");
  EXPECT_EQ(edit.text(), u"ab");
}

TEST(EditModelTest, PasswordEditsNeverRevealTheirText) {
  edit_options options;
  options.password = true;
  auto edit = typed(u"secret", options);
  EXPECT_EQ(edit.text(), u"secret");  // WM_GETTEXT still gives the owner the text
  EXPECT_EQ(edit.display_text(), u"******");
  // With the whole text selected, the empty results below come from the password option and not
  // from a missing selection.
  edit.select_all();
  EXPECT_FALSE(edit.copy());
  EXPECT_FALSE(edit.cut());
  EXPECT_EQ(edit.text(), u"secret");
  edit.set_password_char(0);  // asking to show it again is refused
  EXPECT_EQ(edit.display_text(), u"******");
  edit.set_password_char(u'#');
  EXPECT_EQ(edit.display_text(), u"######");
  // The selection from select_all still stands, so the paste replaces all six characters and one
  // mask character remains.
  edit.paste(u"x");
  EXPECT_EQ(edit.display_text(), u"#");
}

TEST(EditModelTest, ReadOnlyRefusesTheUserButNotTheProgram) {
  edit_options options;
  options.read_only = true;
  edit_model edit(options);
  edit.set_text(u"fixed");
  // Gives the delete calls something to remove, so that read-only is what stops them. The same
  // selection is what replace_selection later swaps for "new".
  edit.select_all();
  EXPECT_TRUE(edit.type_char(u'x').refused);
  EXPECT_TRUE(edit.delete_back().refused);
  EXPECT_TRUE(edit.delete_forward().refused);
  EXPECT_TRUE(edit.paste(u"y").refused);
  EXPECT_FALSE(edit.cut());
  EXPECT_EQ(edit.copy(), u"fixed");
  EXPECT_EQ(edit.text(), u"fixed");
  EXPECT_TRUE(edit.replace_selection(u"new", true).changed);
  EXPECT_EQ(edit.text(), u"new");
  edit.set_read_only(false);
  EXPECT_FALSE(edit.type_char(u'!').refused);
  EXPECT_EQ(edit.text(), u"new!");
}

TEST(EditModelTest, NumberEditsTakeOnlyTypedDigits) {
  edit_options options;
  options.number = true;
  edit_model edit(options);
  for (char16_t c : std::u16string(u"1a2-3")) edit.type_char(c);
  EXPECT_EQ(edit.text(), u"123");
  EXPECT_TRUE(edit.type_char(u'x').refused);
  // Backspace comes in through type_char as well, so the digit filter must let it pass; it takes
  // "123" to "12".
  EXPECT_FALSE(edit.type_char(u'\b').refused);
  EXPECT_EQ(edit.text(), u"12");
}

TEST(EditModelTest, DeleteForwardRemovesTheNextCharacterOrTheSelection) {
  edit_model edit;
  edit.set_text(u"abc");
  // set_text left the caret at 0, so the first character goes.
  edit.delete_forward();
  EXPECT_EQ(edit.text(), u"bc");
  edit.set_selection(2, 2);
  EXPECT_FALSE(edit.delete_forward().changed);  // at the end
  edit.set_selection(0, -1);
  edit.delete_forward();
  EXPECT_EQ(edit.text(), u"");
}

}  // namespace

namespace {

TEST(EditModelTest, DoubleClickSelectsTheWordOrSpacesAroundAPosition) {
  struct row {
    size_t pos;
    size_t start, end;
  };
  edit_options options;
  options.multiline = true;
  edit_model edit(options);
  // The words lie at 0 to 3, 5 to 8 and 10 to 15, with spaces at 3 to 5 and the line break at 8 to
  // 10.
  edit.set_text(u"one  two\r\nthree");
  const row rows[] = {
      {0, 0, 3},    // start of a word
      {2, 0, 3},    // inside it
      {3, 3, 5},    // the run of spaces
      {6, 5, 8},    // the next word
      {8, 5, 8},    // at the end of a line: the word before
      {10, 10, 15}, // the next line's word, not the line break
      {15, 10, 15}, // end of the text
      {99, 10, 15}, // beyond it
  };
  for (const row& r : rows) {
    edit.select_word_at(r.pos);
    EXPECT_EQ(edit.selection_start(), r.start) << "at " << r.pos;
    EXPECT_EQ(edit.selection_end(), r.end) << "at " << r.pos;
  }
  // A text that is just a line break has no word or spaces to take, so the earlier selection must
  // not survive.
  edit.set_text(u"\r\n");
  edit.select_word_at(0);
  EXPECT_FALSE(edit.has_selection());
}

TEST(EditModelTest, PlaceCaretMovesOrExtendsAndStaysInTheText) {
  edit_model edit;
  edit.set_text(u"hello world");
  edit.place_caret(3, false);
  // Extending moves the caret and keeps the anchor at 3. Going to 8 gives 3 to 8, then going to 1
  // gives 1 to 3, with start and end still in ascending order.
  edit.place_caret(8, true);
  EXPECT_EQ(edit.selection_start(), 3u);
  EXPECT_EQ(edit.selection_end(), 8u);
  EXPECT_EQ(edit.caret(), 8u);
  edit.place_caret(1, true);  // back past the anchor
  EXPECT_EQ(edit.selection_start(), 1u);
  EXPECT_EQ(edit.selection_end(), 3u);
  edit.place_caret(500, false);
  EXPECT_EQ(edit.caret(), 11u);
  EXPECT_FALSE(edit.has_selection());
}

}  // namespace

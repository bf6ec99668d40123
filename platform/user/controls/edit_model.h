// The text of an Edit control without its window: caret and selection,
// typing, clipboard texts, undo of the last edit, the length limit and the
// password, read-only and number modes. The window class draws it and turns
// messages into these calls.
#pragma once

#include "win/base.h"

#include <cstddef>
#include <optional>
#include <string>

namespace orx::platform {

struct edit_options {
  bool multiline = false;
  bool password = false;
  bool read_only = false;
  bool number = false;  // typed characters are digits only
  char16_t password_char = u'*';
};

// What an edit did: whether the text changed, whether the length limit cut
// it short (EN_MAXTEXT), whether it was refused (read-only, not a digit).
struct edit_result {
  bool changed = false;
  bool hit_limit = false;
  bool refused = false;
};

class edit_model {
 public:
  static constexpr size_t default_limit = 30000;
  static constexpr size_t largest_limit = 0x7FFFFFFE;

  explicit edit_model(edit_options options = {});

  // The real text (WM_GETTEXT) and what the control shows.
  const std::u16string& text() const { return text_; }
  std::u16string display_text() const;

  // WM_SETTEXT: not cut by the limit, caret to the start, nothing to undo.
  void set_text(std::u16string text);

  const edit_options& options() const { return options_; }
  void set_read_only(bool read_only) { options_.read_only = read_only; }
  void set_password_char(char16_t c);  // 0 shows the text again (not for password edits)

  size_t limit() const { return limit_; }
  void set_limit(size_t limit);  // 0: the largest
  bool modified() const { return modified_; }
  void set_modified(bool modified) { modified_ = modified; }

  // Selection as EM_GETSEL gives it (start <= end) and the caret's place.
  size_t selection_start() const;
  size_t selection_end() const;
  size_t caret() const { return caret_; }
  bool has_selection() const { return anchor_ != caret_; }
  // EM_SETSEL: a start of -1 leaves no selection; an end of -1 (or beyond)
  // is the end of the text; the caret goes to `end`.
  void set_selection(long start, long end);

  // User input.
  edit_result type_char(char16_t c);  // printable characters, '\b', '\r' (multi-line)
  edit_result delete_back();
  edit_result delete_forward();
  edit_result paste(const std::u16string& text);
  std::optional<std::u16string> copy() const;  // nothing in a password edit
  std::optional<std::u16string> cut();         // nothing in a password or read-only edit

  // EM_REPLACESEL: also in a read-only edit; cut by the limit.
  edit_result replace_selection(const std::u16string& text, bool can_undo);

  // Caret movement; `extend` keeps the anchor (Shift).
  void move_left(bool extend, bool by_word = false);
  void move_right(bool extend, bool by_word = false);
  void move_home(bool extend);  // start of the line (multi-line) or the text
  void move_end(bool extend);
  void select_all();
  // The caret to a position (a click, a line key); `extend` keeps the anchor.
  void place_caret(size_t pos, bool extend);
  // A double click: the word (or run of spaces) around a position.
  void select_word_at(size_t pos);

  bool can_undo() const { return undo_.has_value(); }
  // Puts back the text before the last edit; a second undo redoes it.
  bool undo();
  void empty_undo() { undo_.reset(); }

 private:
  struct snapshot {
    std::u16string text;
    size_t anchor;
    size_t caret;
  };

  edit_result user_edit();
  edit_result replace(std::u16string text, bool can_undo);
  std::u16string accepted_text(const std::u16string& text) const;
  size_t clamp(long position) const;
  size_t previous_position(size_t from) const;
  size_t next_position(size_t from) const;
  size_t line_start(size_t from) const;
  size_t line_end(size_t from) const;

  edit_options options_;
  std::u16string text_;
  size_t anchor_ = 0;
  size_t caret_ = 0;
  size_t limit_ = default_limit;
  bool modified_ = false;
  std::optional<snapshot> undo_;
};

}  // namespace orx::platform

/*
 * Keeps an edit's text with two positions, the anchor and the caret, whose span is the selection,
 * and works on them without a window. Typing, deleting, pasting and cutting change the text
 * through replace, which swaps the selection for new text, applies the length limit, keeps one
 * snapshot for undo and marks the text modified. Movement calls change only the two positions.
 */
#include "platform/user/controls/edit_model.h"

#include <algorithm>

namespace orx::platform {
namespace {

bool is_word_char(char16_t c) { return !(c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'); }

}  // namespace

edit_model::edit_model(edit_options options) : options_(options) {
  // A mask of 0 would fill display_text with null characters, so a password edit falls back to
  // '*'.
  if (options_.password && options_.password_char == 0) options_.password_char = u'*';
}

std::u16string edit_model::display_text() const {
  // One mask character per stored character keeps positions in the shown text equal to positions
  // in the real one.
  if (options_.password) return std::u16string(text_.size(), options_.password_char);
  return text_;
}

void edit_model::set_text(std::u16string text) {
  text_ = std::move(text);
  if (!options_.multiline) text_ = accepted_text(text_);
  anchor_ = caret_ = 0;
  undo_.reset();
  modified_ = false;
}

void edit_model::set_password_char(char16_t c) {
  // A password edit keeps masking: its text is never shown.
  if (options_.password && c == 0) return;
  options_.password_char = c;
  if (c != 0 && !options_.multiline) options_.password = true;
}

void edit_model::set_limit(size_t limit) { limit_ = (limit == 0 || limit > largest_limit) ? largest_limit : limit; }

size_t edit_model::selection_start() const { return std::min(anchor_, caret_); }
size_t edit_model::selection_end() const { return std::max(anchor_, caret_); }

size_t edit_model::clamp(long position) const {
  // In a text of 5 characters, -1 and 9 both give 5, while 3 stays 3.
  if (position < 0 || static_cast<size_t>(position) > text_.size()) return text_.size();
  return static_cast<size_t>(position);
}

void edit_model::set_selection(long start, long end) {
  if (start == -1) {
    anchor_ = caret_;
    return;
  }
  anchor_ = clamp(start);
  caret_ = clamp(end);
}

// Single-line edits keep only the first line of what they are given.
std::u16string edit_model::accepted_text(const std::u16string& text) const {
  if (options_.multiline) return text;
  size_t stop = text.find_first_of(u"\r\n");
  return stop == std::u16string::npos ? text : text.substr(0, stop);
}

edit_result edit_model::replace(std::u16string insert, bool can_undo) {
  edit_result result;
  size_t start = selection_start();
  size_t end = selection_end();
  // Only the text outside the selection counts against the limit: with a limit of 10, 9 characters
  // and 2 selected, 7 are kept and 3 may come in. Testing for a text already at or over the limit
  // first keeps the unsigned subtraction from wrapping.
  size_t kept = text_.size() - (end - start);
  size_t room = kept >= limit_ ? 0 : limit_ - kept;
  if (insert.size() > room) {
    insert.resize(room);
    // Never split a line break.
    if (!insert.empty() && insert.back() == u'\r') insert.pop_back();
    result.hit_limit = true;
  }
  // Nothing goes in or out, so the undo snapshot and the modified flag stay as they were;
  // hit_limit may still be set.
  if (insert.empty() && start == end) return result;
  // Taken before the change but after delete_back or delete_forward moved the anchor, so undoing
  // such a deletion shows the restored character selected.
  snapshot before{text_, anchor_, caret_};
  text_.replace(start, end - start, insert);
  anchor_ = caret_ = start + insert.size();
  if (can_undo) undo_ = std::move(before);
  modified_ = true;
  result.changed = true;
  return result;
}

edit_result edit_model::replace_selection(const std::u16string& text, bool can_undo) {
  return replace(accepted_text(text), can_undo);
}

edit_result edit_model::user_edit() {
  edit_result refused;
  refused.refused = true;
  return refused;
}

edit_result edit_model::type_char(char16_t c) {
  if (options_.read_only) return user_edit();
  // Backspace is below 0x20 and must be handled before the control character test drops it.
  if (c == u'\b') return delete_back();
  if (c == u'\r' || c == u'\n') {
    if (!options_.multiline) return {};
    return replace(u"\r\n", true);
  }
  if (c < 0x20 && c != u'\t') return {};
  if (c == u'\t' && !options_.multiline) return {};
  if (options_.number && (c < u'0' || c > u'9')) return user_edit();
  return replace(std::u16string(1, c), true);
}

size_t edit_model::previous_position(size_t from) const {
  if (from == 0) return 0;
  // In "a\r\nb" position 3 goes back to 1, not to 2 inside the pair.
  if (from >= 2 && text_[from - 1] == u'\n' && text_[from - 2] == u'\r') return from - 2;
  return from - 1;
}

size_t edit_model::next_position(size_t from) const {
  if (from >= text_.size()) return text_.size();
  if (text_[from] == u'\r' && from + 1 < text_.size() && text_[from + 1] == u'\n') return from + 2;
  return from + 1;
}

edit_result edit_model::delete_back() {
  if (options_.read_only) return user_edit();
  // At the start of the text the anchor stays on the caret, and replace then reports no change.
  if (!has_selection()) anchor_ = previous_position(caret_);
  return replace(u"", true);
}

edit_result edit_model::delete_forward() {
  if (options_.read_only) return user_edit();
  if (!has_selection()) anchor_ = next_position(caret_);
  return replace(u"", true);
}

edit_result edit_model::paste(const std::u16string& text) {
  if (options_.read_only) return user_edit();
  return replace_selection(text, true);
}

std::optional<std::u16string> edit_model::copy() const {
  if (options_.password || !has_selection()) return std::nullopt;
  return text_.substr(selection_start(), selection_end() - selection_start());
}

std::optional<std::u16string> edit_model::cut() {
  if (options_.read_only) return std::nullopt;
  auto copied = copy();
  if (copied) replace(u"", true);
  return copied;
}

size_t edit_model::line_start(size_t from) const {
  if (!options_.multiline) return 0;
  // The search starts one before the position: in "ab\r\ncd" position 5 finds the '\n' at 3 and
  // gives 4. At 0 the subtraction would wrap and search the whole text.
  size_t found = from == 0 ? std::u16string::npos : text_.rfind(u'\n', from - 1);
  return found == std::u16string::npos ? 0 : found + 1;
}

size_t edit_model::line_end(size_t from) const {
  if (!options_.multiline) return text_.size();
  size_t found = text_.find(u"\r\n", from);
  return found == std::u16string::npos ? text_.size() : found;
}

void edit_model::move_left(bool extend, bool by_word) {
  size_t to;
  if (!extend && has_selection() && !by_word) {
    // Without Shift, a plain left step only drops the selection, landing on its start whichever
    // end the caret is at.
    to = selection_start();
  } else if (by_word) {
    // Spaces and breaks before the caret are skipped first, then the word: in "one two" 7 goes to
    // 4, and 4 to 0.
    to = caret_;
    while (to > 0 && !is_word_char(text_[to - 1])) --to;
    while (to > 0 && is_word_char(text_[to - 1])) --to;
  } else {
    to = previous_position(caret_);
  }
  caret_ = to;
  if (!extend) anchor_ = caret_;
}

void edit_model::move_right(bool extend, bool by_word) {
  size_t to;
  if (!extend && has_selection() && !by_word) {
    to = selection_end();
  } else if (by_word) {
    // The word is skipped first here and the gap after it, so in "one two" 0 goes to 4, the start
    // of the next word.
    to = caret_;
    while (to < text_.size() && is_word_char(text_[to])) ++to;
    while (to < text_.size() && !is_word_char(text_[to])) ++to;
  } else {
    to = next_position(caret_);
  }
  caret_ = to;
  if (!extend) anchor_ = caret_;
}

void edit_model::move_home(bool extend) {
  caret_ = line_start(caret_);
  if (!extend) anchor_ = caret_;
}

void edit_model::move_end(bool extend) {
  caret_ = line_end(caret_);
  if (!extend) anchor_ = caret_;
}

void edit_model::place_caret(size_t pos, bool extend) {
  caret_ = std::min(pos, text_.size());
  if (!extend) anchor_ = caret_;
}

void edit_model::select_word_at(size_t pos) {
  pos = std::min(pos, text_.size());
  // At the end of the text (or of a line) the word is the one before.
  size_t probe = (pos == text_.size() || text_[pos] == u'\r' || text_[pos] == u'\n') && pos > 0 ? pos - 1 : pos;
  if (probe >= text_.size() || text_[probe] == u'\r' || text_[probe] == u'\n') {
    place_caret(pos, false);
    return;
  }
  bool word = is_word_char(text_[probe]);
  // The run stops at line breaks, even though they count as non-word characters. In "one two"
  // position 7 probes 6 and selects 4 to 7.
  auto same = [&](char16_t c) { return c != u'\r' && c != u'\n' && is_word_char(c) == word; };
  size_t start = probe, end = probe + 1;
  while (start > 0 && same(text_[start - 1])) --start;
  while (end < text_.size() && same(text_[end])) ++end;
  anchor_ = start;
  caret_ = end;
}

void edit_model::select_all() {
  anchor_ = 0;
  caret_ = text_.size();
}

bool edit_model::undo() {
  if (!undo_) return false;
  // Copied before text_ is overwritten, since it becomes the snapshot that the next undo returns
  // to.
  snapshot now{text_, anchor_, caret_};
  text_ = std::move(undo_->text);
  anchor_ = std::min(undo_->anchor, text_.size());
  caret_ = std::min(undo_->caret, text_.size());
  undo_ = std::move(now);
  modified_ = true;
  return true;
}

}  // namespace orx::platform

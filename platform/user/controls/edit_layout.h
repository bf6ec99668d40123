// The lines an Edit shows: its text cut at line breaks ("\r\n" or "\n")
// and, when wrapping, at the last space that fits the width (a word wider
// than the width is cut where it stops fitting). Positions are character
// indexes into the text; x offsets are pixels from the line's start, as the
// given measure reports them.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace orx::platform {

class edit_layout {
 public:
  // Width in pixels of `count` characters starting at `text`.
  using measure_fn = std::function<int(const char16_t* text, size_t count)>;

  struct line {
    size_t start;  // first character
    size_t end;    // past the last shown character (before a line break)
    size_t next;   // where the next line starts
  };

  // `wrap_width` <= 0: no wrapping. A single-line layout is one line.
  edit_layout(const std::u16string& text, measure_fn measure, int wrap_width, bool multiline);

  size_t line_count() const { return lines_.size(); }
  const line& at(size_t index) const { return lines_[index]; }
  // The line holding a position; a position between two wrapped lines is
  // the start of the later one.
  size_t line_of(size_t pos) const;
  int x_of(size_t pos) const;
  int line_width(size_t index) const;
  // The position on a line nearest to x.
  size_t pos_at(size_t index, int x) const;

 private:
  void add_hard_line(size_t start, size_t end, size_t next, int wrap_width);

  std::u16string text_;
  measure_fn measure_;
  std::vector<line> lines_;
};

}  // namespace orx::platform

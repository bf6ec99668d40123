#include "vora-rpt/core/kstd-format.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

namespace kstd {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The argument number of a placeholder. A number too large for an int can
// never be reached by the argument counter, so it saturates.
int argument_number(std::string_view digits) {
  long long number = 0;
  for (char digit : digits) {
    number = number * 10 + (digit - '0');
    if (number > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  }
  return static_cast<int>(number);
}

// Walks the pattern once, handing its literal text to literal (in runs, "%%"
// already made one "%") and the number of each placeholder to placeholder.
// "%" then a non-digit, "%" and digits then a byte other than "%", and a "%"
// (with or without digits) at the very end are literal text as written.
template <class Literal, class Placeholder>
void walk_pattern(std::string_view pattern, Literal&& literal, Placeholder&& placeholder) {
  const size_t size = pattern.size();
  size_t run = 0;  // start of the literal text not yet handed on
  size_t at = 0;
  while ((at = pattern.find('%', at)) != std::string_view::npos) {
    const size_t next = at + 1;
    if (next == size) break;
    if (pattern[next] == '%') {
      literal(pattern.substr(run, next - run));  // up to and with the first "%"
      run = at = next + 1;
      continue;
    }
    size_t digits_end = next;
    while (digits_end < size && is_digit(pattern[digits_end])) ++digits_end;
    if (digits_end == next || digits_end == size || pattern[digits_end] != '%') {
      // Not a placeholder: what was read stays literal; the byte that ended it
      // is not a "%", so it is plain literal text too.
      at = std::max(next, digits_end);
      continue;
    }
    literal(pattern.substr(run, at - run));
    placeholder(argument_number(pattern.substr(next, digits_end - next)));
    run = at = digits_end + 1;
  }
  literal(pattern.substr(run));
}

}  // namespace

inline_text& inline_text::operator=(const inline_text& other) {
  if (this != &other) {
    heap_.clear();
    size_ = 0;
    spilled_ = false;
    append(other.view());
  }
  return *this;
}

void inline_text::append(std::string_view bytes) {
  if (!spilled_ && bytes.size() <= inline_capacity - size_) {
    std::memcpy(inline_ + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
    return;
  }
  if (!spilled_) {
    heap_.reserve(2 * (size_ + bytes.size()));
    heap_.assign(inline_, size_);
    spilled_ = true;
  }
  heap_.append(bytes);
  size_ = heap_.size();
}

format::format(std::string_view pattern) {
  text_.append(pattern);
  pattern_size_ = pattern.size();
  walk_pattern(
      pattern, [](std::string_view) {},
      [this](int argument) {
        if (argument < 64) named_ |= uint64_t{1} << argument;
        highest_named_ = std::max(highest_named_, argument);
      });
}

void format::keep_argument(int argument, size_t begin) {
  const rendering kept{begin, text_.size()};
  if (argument <= inline_arguments) {
    first_arguments_[argument - 1] = kept;
    return;
  }
  const size_t later = static_cast<size_t>(argument - inline_arguments - 1);
  if (later_arguments_.size() <= later) later_arguments_.resize(later + 1);
  later_arguments_[later] = kept;
}

std::string_view format::argument_text(int argument) const {
  if (argument < 1 || argument > counter_) return {};
  rendering kept;
  if (argument <= inline_arguments) {
    kept = first_arguments_[argument - 1];
  } else if (const size_t later = static_cast<size_t>(argument - inline_arguments - 1);
             later < later_arguments_.size()) {
    kept = later_arguments_[later];  // absent: its rendering threw
  }
  return text_.view().substr(kept.begin, kept.end - kept.begin);
}

void format::append_to(std::string& out) const {
  walk_pattern(
      text_.view().substr(0, pattern_size_), [&out](std::string_view literal) { out.append(literal); },
      [this, &out](int argument) { out.append(argument_text(argument)); });
}

std::string format::str() const {
  std::string text;
  text.reserve(text_.size());
  append_to(text);
  return text;
}

std::string string_printf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list measuring;
  va_copy(measuring, arguments);
  int length = std::vsnprintf(nullptr, 0, format, measuring);
  va_end(measuring);
  std::string text;
  if (length > 0) {
    text.resize(static_cast<size_t>(length));
    // The buffer includes room for the terminator std::string keeps anyway.
    std::vsnprintf(text.data(), text.size() + 1, format, arguments);
  }
  va_end(arguments);
  return text;
}

std::string int_to_hex(uint32_t value) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (int byte = 0; byte < 4; ++byte) {
    uint32_t octet = (value >> (8 * byte)) & 0xFF;
    text += digits[octet >> 4];
    text += digits[octet & 0xF];
  }
  return text;
}

}  // namespace kstd

#include "vora-rpt/core/kstd-format.h"

#include <cstdarg>
#include <cstdio>
#include <limits>

namespace kstd {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The argument number of a placeholder. A number too large for an int can
// never be reached by the argument counter, so it saturates.
int argument_number(const std::string& digits) {
  long long number = 0;
  for (char digit : digits) {
    number = number * 10 + (digit - '0');
    if (number > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  }
  return static_cast<int>(number);
}

}  // namespace

format::format(std::string_view pattern) {
  enum class state { literal, after_percent, in_number };
  state current = state::literal;
  std::string literal;
  std::string digits;
  for (char c : pattern) {
    switch (current) {
      case state::literal:
        if (c == '%') {
          current = state::after_percent;
        } else {
          literal += c;
        }
        break;
      case state::after_percent:
        if (c == '%') {
          literal += '%';
          current = state::literal;
        } else if (is_digit(c)) {
          digits = c;
          current = state::in_number;
        } else {
          literal += '%';
          literal += c;
          current = state::literal;
        }
        break;
      case state::in_number:
        if (is_digit(c)) {
          digits += c;
        } else if (c == '%') {
          add_placeholder(argument_number(digits), literal);
          digits.clear();
          current = state::literal;
        } else {
          literal += '%';
          literal += digits;
          literal += c;
          digits.clear();
          current = state::literal;
        }
        break;
    }
  }
  if (current != state::literal) literal += '%';
  if (current == state::in_number) literal += digits;
  pieces_.push_back(std::move(literal));
}

void format::add_placeholder(int argument, std::string& literal) {
  pieces_.push_back(std::move(literal));
  literal.clear();
  slots_[argument].push_back(pieces_.size());
  pieces_.emplace_back();
}

std::string format::str() const {
  std::string text;
  for (const std::string& piece : pieces_) text += piece;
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

// Positional formatting ("%1%", "%2%", ...) and printf into a std::string.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kstd {

// Bytes kept in the object up to a fixed size and on the heap beyond it: a
// log line's pattern and arguments fit inline, so formatting one allocates
// nothing.
class inline_text {
 public:
  inline_text() = default;
  inline_text(const inline_text& other) { append(other.view()); }
  inline_text& operator=(const inline_text& other);

  void append(std::string_view bytes);
  std::string_view view() const { return {spilled_ ? heap_.data() : inline_, size_}; }
  size_t size() const { return size_; }

 private:
  static constexpr size_t inline_capacity = 240;
  char inline_[inline_capacity];
  std::string heap_;  // all the bytes once they outgrew inline_
  size_t size_ = 0;
  bool spilled_ = false;
};

// A pattern with placeholders "%N%" (N from 1). Each argument given with
// operator% fills every placeholder that names its number; placeholders
// without an argument stay empty and extra arguments are ignored. "%%" stands
// for "%"; any other percent sign is kept as written.
class format {
 public:
  explicit format(std::string_view pattern);

  template <class T>
  format& operator%(const T& value) {
    ++counter_;
    if (names(counter_)) {
      const size_t begin = text_.size();
      render(value);
      keep_argument(counter_, begin);
    }
    return *this;
  }

  // The pattern with every placeholder replaced.
  std::string str() const;
  // The same, appended to out.
  void append_to(std::string& out) const;

 private:
  // An argument's rendering: bytes [begin, end) of text_.
  struct rendering {
    size_t begin = 0;
    size_t end = 0;
  };

  template <class T>
  static constexpr bool is_whole_number =
      std::is_integral_v<T> && sizeof(T) <= sizeof(int64_t) && !std::is_same_v<T, bool> &&
      !std::is_same_v<T, char> && !std::is_same_v<T, signed char> &&
      !std::is_same_v<T, unsigned char> && !std::is_same_v<T, wchar_t> &&
      !std::is_same_v<T, char8_t> && !std::is_same_v<T, char16_t> && !std::is_same_v<T, char32_t>;

  // Default stream formatting, appended to text_; a null C string renders as
  // nothing. Strings, whole numbers, bools and narrow characters skip the
  // stream (same text, a fraction of the cost: busy components log a line per
  // datagram).
  template <class T>
  void render(const T& value) {
    if constexpr (std::is_convertible_v<const T&, const char*>) {
      const char* text = value;
      if (text != nullptr) text_.append(text);
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
      text_.append(value);
    } else if constexpr (std::is_same_v<T, bool>) {
      text_.append(value ? "1" : "0");
    } else if constexpr (std::is_same_v<T, char> || std::is_same_v<T, signed char> ||
                         std::is_same_v<T, unsigned char>) {
      const char character = static_cast<char>(value);
      text_.append(std::string_view(&character, 1));
    } else if constexpr (is_whole_number<T>) {
      char digits[24];
      const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, value);
      text_.append(std::string_view(digits, static_cast<size_t>(written.ptr - digits)));
    } else {
      std::ostringstream rendering;
      rendering << value;
      text_.append(rendering.str());
    }
  }

  // Whether the pattern has a placeholder for the argument.
  bool names(int argument) const {
    return argument < 64 ? ((named_ >> argument) & 1) != 0 : argument <= highest_named_;
  }
  void keep_argument(int argument, size_t begin);
  std::string_view argument_text(int argument) const;

  static constexpr int inline_arguments = 8;

  inline_text text_;  // the pattern, then the renderings of named arguments
  size_t pattern_size_ = 0;
  uint64_t named_ = 0;  // bit N: the pattern names argument N (below 64)
  int highest_named_ = 0;
  int counter_ = 0;  // arguments given so far
  rendering first_arguments_[inline_arguments];
  std::vector<rendering> later_arguments_;  // arguments beyond the first few
};

// printf-style formatting into a string sized exactly to the result.
std::string string_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The value's four bytes in memory order (least significant first) as eight
// lower-case hexadecimal digits.
std::string int_to_hex(uint32_t value);

}  // namespace kstd

// Positional formatting ("%1%", "%2%", ...) and printf into a std::string.
#pragma once

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kstd {

// A pattern split into literal pieces and empty placeholder pieces. Each
// argument given with operator% fills every placeholder that names its number;
// placeholders without an argument stay empty and extra arguments are ignored.
class format {
 public:
  explicit format(std::string_view pattern);

  template <class T>
  format& operator%(const T& value) {
    ++counter_;
    auto slot = slots_.find(counter_);
    if (slot != slots_.end()) {
      std::string text = render(value);
      for (size_t piece : slot->second) pieces_[piece] = text;
    }
    return *this;
  }

  // All pieces in order.
  std::string str() const;

 private:
  // Default stream formatting; a null C string renders as nothing. Whole
  // numbers skip the stream (same text, a fraction of the cost: busy
  // components log a line per datagram).
  template <class T>
  static std::string render(const T& value) {
    if constexpr (std::is_convertible_v<const T&, const char*>) {
      const char* text = value;
      return text != nullptr ? std::string(text) : std::string();
    } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
                         !std::is_same_v<T, signed char> && !std::is_same_v<T, unsigned char> &&
                         !std::is_same_v<T, wchar_t> && !std::is_same_v<T, char8_t> &&
                         !std::is_same_v<T, char16_t> && !std::is_same_v<T, char32_t>) {
      return std::to_string(value);
    } else {
      std::ostringstream rendering;
      rendering << value;
      return rendering.str();
    }
  }
  void add_placeholder(int argument, std::string& literal);

  std::vector<std::string> pieces_;
  std::map<int, std::vector<size_t>> slots_;
  int counter_ = 0;
};

// printf-style formatting into a string sized exactly to the result.
std::string string_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The value's four bytes in memory order (least significant first) as eight
// lower-case hexadecimal digits.
std::string int_to_hex(uint32_t value);

}  // namespace kstd

// The library's exception: a numeric code, the throwing function ("where"),
// a message made from the code's printf template, and an owned cause chain.
#pragma once

#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>

namespace vora {

class exception {
 public:
  // Message from the code's template formatted with printf-style arguments
  // (C strings, std::string and integers); the cause, when given, is cloned.
  template <class... Args>
  exception(std::string_view where, int code, const exception* cause, const Args&... args)
      : where_(where), code_(code), message_(format_code(code, printf_arg(args)...)) {
    adopt_cause(cause);
  }
  // A ready message; the cause, when given, is cloned.
  exception(std::string_view where, int code, std::string message, const exception* cause);

  exception(const exception& other);
  exception& operator=(const exception& other);
  exception(exception&& other) noexcept = default;
  exception& operator=(exception&& other) noexcept = default;

  virtual ~exception();
  // A heap copy with a cloned cause chain; derived classes come back as a
  // plain vora::exception.
  virtual std::unique_ptr<exception> clone() const;
  // The direct cause, or null.
  virtual const exception* cause() const;
  // The innermost exception of the chain (this one when it has no cause).
  virtual const exception& root_cause() const;
  virtual const std::string& where() const;
  virtual int code() const;
  virtual std::string message() const;
  // Cause descriptions first, one per line, then "<code>:<message>".
  virtual std::string description() const;

  // The code's template, or the "no exception description found" text.
  static std::string template_of(int code);

  // Longest message kept; longer formatted results are cut.
  static constexpr size_t max_message_length = 1023;

 private:
  template <class T>
  static auto printf_arg(const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
      return value.c_str();
    } else if constexpr (std::is_enum_v<T>) {
      return static_cast<std::underlying_type_t<T>>(value);
    } else if constexpr (std::is_array_v<T>) {
      return static_cast<const std::remove_extent_t<T>*>(value);
    } else {
      static_assert(std::is_arithmetic_v<T> || std::is_pointer_v<T>,
                    "exception arguments are C strings, std::string or numbers");
      return value;
    }
  }
  // Formats the code's template with C varargs, bounded to the message length.
  static std::string format_code(int code, ...);
  void adopt_cause(const exception* cause);

  std::string where_;
  int code_ = 0;
  std::string message_;
  std::unique_ptr<exception> cause_;
};

// Code 20005 named after the function it happened in, carrying the file and
// line of the throw site (not of a helper).
inline exception error_20005(const char* where, std::source_location at = std::source_location::current()) {
  return exception(where, 20005, nullptr, at.file_name(), static_cast<int>(at.line()), where);
}

// The operating system's message for the calling thread's last error, as the
// system gives it (trailing line break included).
std::string system_error_text();

// Base of the named exception classes ("..._e"): code 20006 with the class
// name, the source position, the throwing function and a fixed text.
class named_exception : public exception {
 protected:
  named_exception(const char* class_name, const char* text, const char* file, int line,
                  const char* function)
      : exception(function, 20006, nullptr, class_name, file, line, function, text) {}
};

}  // namespace vora

// Declares a named exception class in the current namespace:
//   VORA_NAMED_EXCEPTION(packet_parse_e, "error parsing packet");
//   throw packet_parse_e(__FILE__, __LINE__, "vora_packet<int>::pop");
#define VORA_NAMED_EXCEPTION(class_name, text)                             \
  class class_name : public ::vora::named_exception {                     \
   public:                                                                \
    class_name(const char* file, int line, const char* function)          \
        : ::vora::named_exception(#class_name, text, file, line, function) {} \
  }

// Throws a named exception from here, naming the throwing function.
#define VORA_THROW_NAMED(class_name, function) throw class_name(__FILE__, __LINE__, function)

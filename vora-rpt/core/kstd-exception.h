// The simpler exception of the kstd and knet utility functions: a list of
// frames, each naming an error path and where it was raised.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kstd {

// Where an error was raised.
struct source_location {
  const char* file;
  int line;
  const char* function;
};

struct error_frame {
  std::string path;  // e.g. "/kstd/base64/decode"
  // Message text kept as written ("$1$" placeholders included); the argument
  // map stays empty.
  std::string message;
  bool message_set = false;
  std::map<std::string, std::string> arguments;
  std::string file;
  int line = 0;
  std::string function;
};

class exception {
 public:
  exception() = default;
  explicit exception(error_frame frame) { frames_.push_back(std::move(frame)); }

  const std::vector<error_frame>& frames() const { return frames_; }

 private:
  std::vector<error_frame> frames_;
};

// Throws a kstd::exception holding one frame made from these.
[[noreturn]] void throw_exception(const source_location& location, std::string path,
                                  std::string message);

}  // namespace kstd

// The caller's source position: KSTD_LOCATION("kstd::decode_base64") names the
// function explicitly; KSTD_HERE uses the enclosing function's own name.
#define KSTD_LOCATION(function) (::kstd::source_location{__FILE__, __LINE__, function})
#define KSTD_HERE KSTD_LOCATION(__func__)

// KSTD_THROW("/kstd/base64/decode", "Wrong size $1$");
#define KSTD_THROW(path, message) ::kstd::throw_exception(KSTD_HERE, path, message)

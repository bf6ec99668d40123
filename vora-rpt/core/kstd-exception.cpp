/*
 * Packs an error's path, text and source position into one frame and throws it.
 */
#include "vora-rpt/core/kstd-exception.h"

#include <utility>

namespace kstd {

void throw_exception(const source_location& location, std::string path, std::string message) {
  error_frame frame;
  frame.path = std::move(path);
  frame.message = std::move(message);
  frame.message_set = true;
  // A std::string must not be built from null, so a missing name becomes empty.
  frame.file = location.file != nullptr ? location.file : "";
  frame.line = location.line;
  frame.function = location.function != nullptr ? location.function : "";
  throw exception(std::move(frame));
}

}  // namespace kstd

// A test's end of the layer's automation line protocol (the socket a program
// serves when ORX_AUTOMATION names it): one request line, an "OK" answer with
// its lines up to "END", or "ERR <reason>". Every read is bounded.
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace e2e {

struct automation_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct top_window {
  long handle = 0;
  std::string class_name, title;
  bool visible = false;
};

struct child_window {
  int id = 0;
  long handle = 0;
  std::string class_name, text;
  bool visible = false, enabled = false;
};

class automation_link {
 public:
  // Connects, trying again until the program serves the socket or the limit
  // has passed (then throws).
  automation_link(const std::string& socket_path, std::chrono::milliseconds limit);
  ~automation_link();
  automation_link(const automation_link&) = delete;
  automation_link& operator=(const automation_link&) = delete;

  // The answer's lines; throws automation_error for "ERR", a closed socket or
  // no answer within the time-out.
  std::vector<std::string> request(const std::string& line);

  std::vector<top_window> windows();
  std::vector<child_window> children(long handle);
  std::string text(long handle);
  void set_text(long handle, const std::string& text);
  void click(long handle);
  void key(long handle, int virtual_key);
  void screenshot(const std::string& path, long handle);

 private:
  std::string read_line();

  int fd_ = -1;
  std::string buffer_;
  std::chrono::milliseconds answer_timeout_{15000};
};

}  // namespace e2e

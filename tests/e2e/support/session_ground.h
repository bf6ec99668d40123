// The ground of an end-to-end session: the Python test relay, and a desk and
// a client program started against it, the desk with "--get-code
// --output-file", the client with "--connect" and the code the desk wrote.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/support/program_instance.h"
#include "tests/relay/relay_process.h"

namespace e2e {

// A field of one compact JSON log entry: a string value unescaped, any other
// value as written; "" when the entry has no such field.
std::string entry_field(const std::string& entry, const std::string& name);

// The code the desk wrote to its code file (the code, then a blank and the
// session id), once it is there; empty when it is not within the limit.
std::string wait_for_code_file(const std::string& path, std::chrono::milliseconds limit);

class session_ground {
 public:
  // relay_arguments: further options of the test relay (fronts, keep-alive).
  explicit session_ground(std::vector<std::string> relay_arguments = {"--keepalive", "1"});

  orx_test::relay_process& relay() { return *relay_; }
  // The configuration keys that make a program use the relay's first
  // multiplexer port.
  std::map<std::string, std::string> relay_settings() const;

  // Starts the desk with "--get-code --output-file code.txt" (plus the
  // arguments) and the settings over relay_settings().
  program_instance& start_desk(std::map<std::string, std::string> settings = {},
                               std::vector<std::string> arguments = {});
  // The session code the desk wrote; throws when it does not come.
  std::string desk_code(std::chrono::milliseconds limit = 30s);
  // Starts the client with "--connect <code>".
  program_instance& start_client(const std::string& code, std::map<std::string, std::string> settings = {},
                                 std::vector<std::string> arguments = {});
  // Desk, then client with the desk's code; both shown connected to each
  // other ("connected" host event) or throws.
  void start_session(std::map<std::string, std::string> settings = {});

  program_instance& desk() { return *desk_; }
  program_instance& client() { return *client_; }
  bool has_desk() const { return desk_ != nullptr; }
  bool has_client() const { return client_ != nullptr; }

  // Set for every program started from here on.
  std::vector<std::pair<std::string, std::string>> environment;
  std::vector<registry_value> registry;

  // Relay call log entries of one kind, as JSON texts.
  std::vector<std::string> log_entries(const std::string& kind);
  // The control methods each relay connection called, in order, by
  // connection id ("c1", ...).
  std::map<std::string, std::vector<int>> calls_by_connection();
  // The connection that called the method first ("" when none did).
  std::string caller_of(int method);

 private:
  std::unique_ptr<orx_test::relay_process> relay_;
  std::unique_ptr<program_instance> desk_, client_;
};

}  // namespace e2e

/*
 * Runs a relay with a desk and a client that meet through it, and reads from the relay's log which
 * connection made which call. start_desk() must come before desk_code(), whose result goes to
 * start_client(); start_session() does all three and waits for both sides. The log is handled as
 * text: log_entries() cuts it into entries and entry_field() takes single values out of them.
 */
#include "tests/e2e/support/session_ground.h"

#include <cctype>
#include <stdexcept>
#include <thread>

#include "tests/support/temp_folder.h"

namespace e2e {

// Takes the first match of the quoted name anywhere in the entry, nested objects included. A
// missing field and an empty string both give an empty result.
std::string entry_field(const std::string& entry, const std::string& name) {
  const std::string key = "\"" + name + "\":";
  size_t at = entry.find(key);
  if (at == std::string::npos) return {};
  at += key.size();
  if (at >= entry.size()) return {};
  // A bare value runs up to the next comma or brace: "method":12, gives "12", and null comes back
  // as the text "null".
  if (entry[at] != '"') {
    size_t end = entry.find_first_of(",}", at);
    return entry.substr(at, end - at);
  }
  std::string value;
  for (size_t i = at + 1; i < entry.size() && entry[i] != '"'; ++i) {
    if (entry[i] != '\\' || i + 1 >= entry.size()) {
      value += entry[i];
      continue;
    }
    switch (entry[++i]) {
      case 'r': value += '\r'; break;
      case 'n': value += '\n'; break;
      case 't': value += '\t'; break;
      case 'u': value += static_cast<char>(std::stoi(entry.substr(i + 1, 4), nullptr, 16)); i += 4; break;
      default: value += entry[i]; break;
    }
  }
  return value;
}

// Returns the leading digits only, so "123456\n" gives "123456". A file that is missing, empty or
// starts with something else counts as not ready, and an empty result means that the time ran out.
std::string wait_for_code_file(const std::string& path, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::string text;
    try {
      text = orx::test::read_binary_file(path);
    } catch (const std::exception&) {
      // not written yet
    }
    // Written whole by one fprintf and close: a code is there once a digit is.
    size_t digits = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
    if (digits > 0) return text.substr(0, digits);
    if (std::chrono::steady_clock::now() >= deadline) return {};
    std::this_thread::sleep_for(20ms);
  }
}

session_ground::session_ground(std::vector<std::string> relay_arguments)
    : relay_(std::make_unique<orx_test::relay_process>(ORX_SOURCE_DIR, std::move(relay_arguments))) {}

std::map<std::string, std::string> session_ground::relay_settings() const {
  return {{"ProxyHost", "127.0.0.1:" + std::to_string(relay_->mux_port())}};
}

program_instance& session_ground::start_desk(std::map<std::string, std::string> settings,
                                             std::vector<std::string> arguments) {
  instance_options options;
  options.settings = relay_settings();
  // The caller's settings come second and so can replace the relay's ProxyHost.
  for (auto& [key, value] : settings) options.settings[key] = value;
  options.environment = environment;
  options.registry = registry;
  // desk_code() reads this same name from the desk's working folder, so the two must stay equal.
  options.arguments = {"--get-code", "--output-file", "code.txt"};
  options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
  // The new desk is built before the old one is destroyed, so a repeated call has both alive for a
  // moment. References to the earlier desk are invalid afterwards.
  desk_ = std::make_unique<program_instance>(role::desk, std::move(options));
  return *desk_;
}

std::string session_ground::desk_code(std::chrono::milliseconds limit) {
  std::string code = wait_for_code_file(desk_->work_file("code.txt"), limit);
  if (code.empty()) throw std::runtime_error("the desk wrote no session code; its log:\n" + desk_->log());
  return code;
}

program_instance& session_ground::start_client(const std::string& code, std::map<std::string, std::string> settings,
                                               std::vector<std::string> arguments) {
  instance_options options;
  options.settings = relay_settings();
  for (auto& [key, value] : settings) options.settings[key] = value;
  options.environment = environment;
  options.registry = registry;
  options.arguments = {"--connect", code};
  options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
  client_ = std::make_unique<program_instance>(role::client, std::move(options));
  return *client_;
}

void session_ground::start_session(std::map<std::string, std::string> settings) {
  start_desk(settings);
  // desk_code() holds the client back until the desk has written its code.
  start_client(desk_code(), settings);
  // The wait searches all output so far, so the desk's event may come while the client is still
  // being waited for and is found all the same.
  if (!client_->wait_for_host_event(2, 30s))
    throw std::runtime_error("the client did not connect; its log:\n" + client_->log());
  if (!desk_->wait_for_host_event(2, 30s))
    throw std::runtime_error("the desk did not connect; its log:\n" + desk_->log());
}

std::vector<std::string> session_ground::log_entries(const std::string& kind) {
  const std::string log = relay_->command("log");
  std::vector<std::string> entries;
  const std::string marker = "\"kind\":\"" + kind + "\"";
  for (size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
    // The marker lies inside an entry, so the start is sought backwards and the end is the start
    // of the next entry. The 1 taken off drops the comma between entries or, after the last one,
    // the log's closing bracket. This needs "seq" to be the first key of each entry.
    const size_t start = log.rfind("{\"seq\":", at);
    const size_t next = log.find("{\"seq\":", at);
    entries.push_back(log.substr(start, (next == std::string::npos ? log.size() - 1 : next - 1) - start));
  }
  return entries;
}

std::map<std::string, std::vector<int>> session_ground::calls_by_connection() {
  std::map<std::string, std::vector<int>> calls;
  for (const std::string& entry : log_entries("call")) {
    const std::string method = entry_field(entry, "method");
    // stoi would throw on an empty or null method, so such calls are left out. The others keep the
    // order of the log.
    if (method.empty() || method == "null") continue;
    calls[entry_field(entry, "conn")].push_back(std::stoi(method));
  }
  return calls;
}

// The first such call in the log decides; an empty result means that there was none.
std::string session_ground::caller_of(int method) {
  for (const std::string& entry : log_entries("call"))
    if (entry_field(entry, "method") == std::to_string(method)) return entry_field(entry, "conn");
  return {};
}

}  // namespace e2e

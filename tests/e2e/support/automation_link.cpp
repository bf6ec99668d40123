/*
 * Drives a program through a Unix stream socket with one text line per request. The window calls
 * go through request(), which sends the line, checks the status line and gathers the body, while
 * read_line() cuts lines from bytes that buffer_ keeps between reads. Answers carry nothing that
 * ties them to a request, so calls on one link must follow one another.
 */
#include "tests/e2e/support/automation_link.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace e2e {

namespace {

// Empty fields are kept so that column numbers hold: "a\t\tb" gives "a", "" and "b", and an empty
// line gives one empty field.
std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  std::string::size_type start = 0;
  for (;;) {
    auto tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

}  // namespace

automation_link::automation_link(const std::string& socket_path, std::chrono::milliseconds limit) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path as long as sun_path is refused too, because the copy below also needs room for the
  // closing zero byte.
  if (socket_path.size() >= sizeof address.sun_path) throw automation_error("socket path too long: " + socket_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Each attempt takes a new socket, since POSIX leaves a socket's state unspecified after a
    // failed connect. The deadline is checked after the attempt, so a zero limit still tries once.
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw automation_error(std::string("socket: ") + std::strerror(errno));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return;
    ::close(fd_);
    fd_ = -1;
    if (std::chrono::steady_clock::now() >= deadline) throw automation_error("no automation socket at " + socket_path);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

automation_link::~automation_link() {
  if (fd_ >= 0) ::close(fd_);
}

std::string automation_link::read_line() {
  // The time limit covers one line, so a long answer gets a new one for each of its lines.
  const auto deadline = std::chrono::steady_clock::now() + answer_timeout_;
  for (;;) {
    auto newline = buffer_.find('\n');
    if (newline != std::string::npos) {
      std::string line = buffer_.substr(0, newline);
      // One read may bring several lines; what follows the newline stays for the next call.
      buffer_.erase(0, newline + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Less than a millisecond left counts as over. This also keeps a negative value from poll,
    // which would take it as "wait for ever".
    if (left.count() <= 0) throw automation_error("no answer from the program in time");
    pollfd ready{fd_, POLLIN, 0};
    int n = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) continue;
    char chunk[8192];
    ssize_t got = ::read(fd_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw automation_error("the program closed the automation socket");
    buffer_.append(chunk, static_cast<size_t>(got));
  }
}

std::vector<std::string> automation_link::request(const std::string& line) {
  const std::string sent = line + "\n";
  // send may take only part of the line, so done marks where the next round goes on. MSG_NOSIGNAL
  // turns a closed peer into an error here instead of a SIGPIPE that would end the test.
  for (size_t done = 0; done < sent.size();) {
    ssize_t n = ::send(fd_, sent.data() + done, sent.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw automation_error("the program closed the automation socket");
    done += static_cast<size_t>(n);
  }
  const std::string first = read_line();
  // An "ERR" answer has no body and no "END", so nothing more may be read for it.
  if (first.rfind("ERR", 0) == 0) throw automation_error(line + ": " + first);
  if (first != "OK") throw automation_error(line + ": unexpected answer " + first);
  std::vector<std::string> lines;
  for (std::string next = read_line(); next != "END"; next = read_line()) lines.push_back(next);
  return lines;
}

std::vector<top_window> automation_link::windows() {
  std::vector<top_window> found;
  for (const std::string& line : request("windows")) {
    auto fields = split_tabs(line);
    // Shorter rows are skipped, which keeps the indexes below in range. Field 3 is not used.
    if (fields.size() < 5) continue;
    found.push_back({std::stol(fields[0]), fields[1], fields[2], fields[4] == "1"});
  }
  return found;
}

std::vector<child_window> automation_link::children(long handle) {
  std::vector<child_window> found;
  for (const std::string& line : request("children " + std::to_string(handle))) {
    auto fields = split_tabs(line);
    if (fields.size() < 7) continue;
    // Fields "12", "77", "Edit", "hi", "x", "1", "0" give id 12, handle 77, visible and disabled;
    // field 4 is passed over.
    found.push_back({std::stoi(fields[0]), std::stol(fields[1]), fields[2], fields[3], fields[5] == "1", fields[6] == "1"});
  }
  return found;
}

std::string automation_link::text(long handle) {
  auto lines = request("text " + std::to_string(handle));
  return lines.empty() ? std::string() : lines[0];
}

void automation_link::set_text(long handle, const std::string& text) {
  // The text goes out as it is, so it must hold no newline: that would end the request early and
  // put the answers out of step.
  request("settext " + std::to_string(handle) + " " + text);
}

void automation_link::click(long handle) { request("click " + std::to_string(handle)); }

void automation_link::key(long handle, int virtual_key) {
  request("key " + std::to_string(handle) + " " + std::to_string(virtual_key));
}

void automation_link::screenshot(const std::string& path, long handle) {
  request("screenshot " + path + " " + std::to_string(handle));
}

}  // namespace e2e

/*
 * Lets processes of one user share named events over Unix sockets. The event's name is turned into
 * a socket path; the process that creates the event listens there, and others connect, send a
 * one-byte request and wait for a one-byte answer. Creating and opening reach this code through
 * the hooks installed at the end: serve_created starts an endpoint for a local event, while
 * open_foreign probes for a server and returns a proxy that forwards set, reset and pulse.
 */
#include "platform/kernel/named_event.h"

#include "platform/kernel/runtime_dir.h"
#include "platform/kernel/sync_internal.h"
#include "platform/kernel/unix_socket.h"

#include <windows.h>

#include <cerrno>

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace orx::platform::named_event {
namespace {

constexpr char kAnswer = 'K';
// A requester that connects and then says nothing must not hold the server.
constexpr int kRequestTimeoutMs = 2000;
constexpr int kAnswerTimeoutMs = 5000;

bool read_byte(int fd, char& byte, int timeout_ms, int stop_fd = -1) {
  return read_exact(fd, &byte, 1, timeout_ms, stop_fd);
}

bool write_byte(int fd, char byte) { return write_all(fd, &byte, 1); }

bool is_known_request(char byte) {
  switch (static_cast<request>(byte)) {
    case request::probe:
    case request::set:
    case request::reset:
    case request::pulse:
      return true;
  }
  return false;
}

// Since '%' is escaped too, two different names never give the same file name, and a '/' cannot
// lead into another folder: "a/b" becomes "a%2Fb".
void append_escaped(std::string& out, std::string_view name) {
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char byte : name) {
    bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                 (byte >= '0' && byte <= '9') || byte == '_' || byte == '-' || byte == '.';
    if (plain) {
      out += static_cast<char>(byte);
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
}

}  // namespace

std::optional<std::string> socket_path(std::string_view name, DWORD& error) {
  // At most one prefix is dropped, matched by exact case, so "Global\X", "Local\X" and plain "X"
  // all meet at the same socket.
  for (std::string_view prefix : {std::string_view("Global\\"), std::string_view("Local\\")}) {
    if (name.substr(0, prefix.size()) == prefix) {
      name.remove_prefix(prefix.size());
      break;
    }
  }
  if (name.empty()) {
    error = ERROR_INVALID_NAME;
    return std::nullopt;
  }
  auto folder = user_runtime_directory();
  if (!folder) {
    error = ERROR_ACCESS_DENIED;
    return std::nullopt;
  }
  std::string path = *folder + "/event-";
  append_escaped(path, name);
  // The terminating zero needs a byte as well, so a path exactly as long as sun_path is already
  // refused.
  if (path.size() >= sizeof(sockaddr_un::sun_path)) {
    error = ERROR_FILENAME_EXCED_RANGE;
    return std::nullopt;
  }
  return path;
}

struct endpoint::state {
  std::unique_ptr<unix_listener> listener;
};

endpoint::endpoint(std::unique_ptr<state> state) : state_(std::move(state)) {}

endpoint::~endpoint() = default;

std::unique_ptr<endpoint> endpoint::create(const std::string& path,
                                           std::function<void(request)> apply, outcome& result,
                                           DWORD& error) {
  result = outcome::failed;
  // Handles one connection. The answer is written after apply returns, so a sender that gets it
  // knows the request has been carried out; an unknown byte or a timeout ends without an answer.
  auto answer = [apply = std::move(apply)](int fd, int stop_fd) {
    char byte = 0;
    if (!read_byte(fd, byte, kRequestTimeoutMs, stop_fd) || !is_known_request(byte)) return;
    if (static_cast<request>(byte) != request::probe) apply(static_cast<request>(byte));
    write_byte(fd, kAnswer);
  };
  auto served = std::make_unique<state>();
  // A few rounds: another process may be replacing the same stale socket.
  for (int round = 0; round < 3 && !served->listener; ++round) {
    int failure = 0;
    served->listener = unix_listener::start(path, answer, failure);
    if (served->listener) break;
    // Only an address in use is worth another look, since the file there may be stale; other
    // failures end the attempt at once.
    if (failure != EADDRINUSE) {
      error = failure == ENAMETOOLONG ? ERROR_FILENAME_EXCED_RANGE
              : failure == EMFILE || failure == ENFILE ? ERROR_TOO_MANY_OPEN_FILES
              : failure == EACCES ? ERROR_ACCESS_DENIED
                                  : ERROR_PATH_NOT_FOUND;
      return nullptr;
    }
    unique_fd probe;
    // Connecting tells a live server from a leftover file: success means another process serves
    // the event, a refused connection means nobody listens. The file is removed only when refused
    // and private to this user.
    failure = connect_unix(path, probe);
    if (failure == 0) {
      result = outcome::served_elsewhere;
      error = ERROR_ALREADY_EXISTS;
      return nullptr;
    }
    if (failure != ECONNREFUSED || !is_private_to_user(path)) {
      error = ERROR_ACCESS_DENIED;
      return nullptr;
    }
    unlink(path.c_str());  // left behind by a process that has ended
  }
  // Every round found the path taken again; result stays failed, as no live server was confirmed.
  if (!served->listener) {
    error = ERROR_ALREADY_EXISTS;
    return nullptr;
  }
  result = outcome::created;
  return std::unique_ptr<endpoint>(new endpoint(std::move(served)));
}

bool send(const std::string& path, request what, DWORD& error) {
  if (!is_private_to_user(path)) {
    // lstat looks at the entry itself, not a link's target, to tell a missing socket from one that
    // is there but not private to this user.
    struct stat info {};
    error = lstat(path.c_str(), &info) == 0 ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
    return false;
  }
  unique_fd fd;
  int failure = connect_unix(path, fd);
  if (failure != 0) {
    error = failure == ECONNREFUSED || failure == ENOENT ? ERROR_FILE_NOT_FOUND
                                                          : ERROR_ACCESS_DENIED;
    return false;
  }
  // The path check covers the file, this one the process at the other end; it comes before the
  // request byte is sent.
  if (!peer_is_same_user(fd.get())) {
    error = ERROR_ACCESS_DENIED;
    return false;
  }
  char answer = 0;
  if (!write_byte(fd.get(), static_cast<char>(what)) ||
      !read_byte(fd.get(), answer, kAnswerTimeoutMs) || answer != kAnswer) {
    error = ERROR_FILE_NOT_FOUND;
    return false;
  }
  return true;
}

}  // namespace orx::platform::named_event

namespace orx::platform {
namespace {

using named_event::request;

// An event that another process of this user serves: set, reset and pulse
// are sent there. It cannot be waited on from here (it never looks signalled).
class foreign_event : public event_object {
 public:
  explicit foreign_event(std::string path) : path_(std::move(path)) {}
  bool signaled(uint64_t) const override { return false; }
  bool set() override { return deliver(request::set); }
  bool reset() override { return deliver(request::reset); }
  bool pulse() override { return deliver(request::pulse); }

 private:
  // Each request opens its own connection, so once the serving process has ended, later calls
  // return false with the last error set.
  bool deliver(request what) {
    DWORD error = 0;
    if (named_event::send(path_, what, error)) return true;
    SetLastError(error);
    return false;
  }
  std::string path_;
};

std::shared_ptr<event_object> open_foreign(const std::string& name) {
  DWORD error = 0;
  auto path = named_event::socket_path(name, error);
  // The probe changes nothing in the event; its answer shows that a live process serves the name
  // before a proxy is handed out.
  if (!path || !named_event::send(*path, request::probe, error)) return nullptr;
  return std::make_shared<foreign_event>(*path);
}

std::shared_ptr<void> serve_created(const std::string& name,
                                    const std::weak_ptr<event_object>& event) {
  DWORD error = 0;
  auto path = named_event::socket_path(name, error);
  if (!path) return nullptr;
  // The weak reference keeps the listener from prolonging the event's life, and lock holds the
  // event while a request runs. Once the event is gone, requests do nothing but are still
  // answered.
  auto apply = [event](request what) {
    auto target = event.lock();
    if (!target) return;
    switch (what) {
      case request::set:
        target->set();
        break;
      case request::reset:
        target->reset();
        break;
      case request::pulse:
        target->pulse();
        break;
      case request::probe:
        break;
    }
  };
  named_event::endpoint::outcome outcome;
  // Served elsewhere or not servable: the event still works in this process.
  return named_event::endpoint::create(*path, apply, outcome, error);
}

}  // namespace

bool install_named_event_hooks() {
  named_event_hooks hooks;
  hooks.open_foreign = open_foreign;
  hooks.created = serve_created;
  set_named_event_hooks(hooks);
  return true;
}

}  // namespace orx::platform

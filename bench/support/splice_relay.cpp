/*
 * Accepts loopback connections on one thread, answers their handshakes there one after another,
 * and keeps a finished side waiting until the next one completes. The two then go to a pair, whose
 * two threads splice one direction each. Bytes read past the session request travel with the side
 * as early and are written to the peer before splicing starts, so the stream keeps its order.
 * stopping_ is what ends the accept thread, including a handshake in progress; the pairs are ended
 * after it.
 */
#include "bench/support/splice_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <stdexcept>
#include <utility>

#include "bench/support/wire.h"

namespace bench {

namespace {

constexpr auto handshake_limit = std::chrono::seconds(10);
// Both the pipe size asked for and the most one splice may move. If the resize is refused, the
// pipe keeps its size and the splices move less at a time.
constexpr size_t pipe_bytes = 1u << 20;

// Moves one direction until either end goes, then ends both connections.
void pass_on(int from, int to, const std::string& early) {
  // splice needs a pipe on one side, so the bytes go from socket to pipe to socket.
  int pipe_fds[2];
  if (wire::write_all(to, early) && ::pipe2(pipe_fds, O_CLOEXEC) == 0) {
    ::fcntl(pipe_fds[1], F_SETPIPE_SZ, static_cast<int>(pipe_bytes));
    for (bool open = true; open;) {
      ssize_t in = ::splice(from, nullptr, pipe_fds[1], nullptr, pipe_bytes, SPLICE_F_MOVE);
      if (in < 0 && errno == EINTR) continue;
      // End of stream or an error. The shutdowns after the loop also wake the opposite direction,
      // which may be blocked on the same two sockets.
      if (in <= 0) break;
      // A splice out may move only part, so the pipe is drained fully before it is filled again.
      while (in > 0) {
        const ssize_t out = ::splice(pipe_fds[0], nullptr, to, nullptr, static_cast<size_t>(in), SPLICE_F_MOVE);
        if (out < 0 && errno == EINTR) continue;
        if (out <= 0) {
          open = false;
          break;
        }
        in -= out;
      }
    }
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
  }
  ::shutdown(from, SHUT_RDWR);
  ::shutdown(to, SHUT_RDWR);
}

}  // namespace

// Owns both descriptors and the two threads that use them. running falls from 2 to 0 as the
// directions end, which lets start_pair find finished pairs without joining them.
struct splice_relay::pair {
  int fds[2];
  std::atomic<int> running{2};
  std::thread directions[2];

  pair(side first, side second) : fds{first.fd, second.fd} {
    // Each side's early bytes go to the other side: this thread reads from fds[1], so it carries
    // those of second.
    directions[0] = std::thread([this, early = std::move(second.early)] { pass(1, 0, early); });
    directions[1] = std::thread([this, early = std::move(first.early)] { pass(0, 1, early); });
  }
  // The order matters: the shutdowns make blocked splices return, the joins wait for the threads,
  // and only then are the descriptors closed, so no thread can touch a number the system has given
  // out again.
  ~pair() {
    for (int fd : fds) ::shutdown(fd, SHUT_RDWR);
    for (std::thread& direction : directions) direction.join();
    for (int fd : fds) ::close(fd);
  }
  void pass(int from, int to, const std::string& early) {
    pass_on(fds[from], fds[to], early);
    --running;
  }
};

splice_relay::splice_relay() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  // The port stays 0, so the system picks a free one and getsockname reads it back.
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (listener_ >= 0) ::close(listener_);
    throw std::runtime_error("splice relay: cannot listen on loopback");
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

splice_relay::~splice_relay() {
  // The accept thread is joined first, so no pair can be added while the list is cleared.
  stopping_ = true;
  acceptor_.join();
  ::close(listener_);
  std::lock_guard hold(pairs_mutex_);
  pairs_.clear();
}

void splice_relay::accept_loop() {
  side waiting;
  while (!stopping_) {
    pollfd listening{listener_, POLLIN, 0};
    // The 100 ms timeout bounds how long an idle accept loop takes to see stopping_.
    if (::poll(&listening, 1, 100) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // On failure the handshake has closed the descriptor itself.
    side fresh = handshake(fd);
    if (fresh.fd < 0) continue;
    if (waiting.fd < 0) {
      waiting = std::move(fresh);
    } else {
      // Moving a side would leave its fd number in place, so waiting is reset to an empty side;
      // otherwise the next connection would be paired with a descriptor already owned by a pair.
      start_pair(std::exchange(waiting, side{}), std::move(fresh));
    }
  }
  // A side that never found a partner belongs to no pair and is closed here.
  if (waiting.fd >= 0) ::close(waiting.fd);
}

splice_relay::side splice_relay::handshake(int fd) {
  const auto deadline = wire::clock::now() + handshake_limit;
  std::string buffer;
  side accepted;
  size_t end = std::string::npos;
  while ((end = wire::head_end(buffer)) == std::string::npos) {
    if (!wire::read_more(fd, buffer, deadline, &stopping_)) break;
  }
  if (end != std::string::npos && buffer.compare(0, end, wire::mux_request) == 0 &&
      wire::write_all(fd, wire::mux_reply)) {
    buffer.erase(0, end);
    // Frames up to the end of the session request; other sub-channels are
    // dropped until the sides are paired.
    std::string head;
    for (bool reading = true; reading;) {
      uint16_t subchannel = 0;
      std::string payload;
      while (wire::take_frame(buffer, subchannel, payload)) {
        if (subchannel != wire::session_subchannel) continue;
        head += payload;
        end = wire::head_end(head);
        if (end == std::string::npos) continue;
        if (head.rfind("ORXB ", 0) == 0 &&
            wire::write_all(fd, wire::mux_frame(wire::session_subchannel, wire::session_reply))) {
          // The frame header of these bytes was already taken off, so they are framed again. What
          // remains in buffer is still framed, perhaps cut mid-frame, and follows unchanged.
          if (end < head.size()) accepted.early = wire::mux_frame(wire::session_subchannel, head.substr(end));
          accepted.early += buffer;
          accepted.fd = fd;
          return accepted;
        }
        // A wrong request or a failed reply leaves both loops and falls through to the close.
        reading = false;
        break;
      }
      reading = reading && wire::read_more(fd, buffer, deadline, &stopping_);
    }
  }
  ::close(fd);
  return side{};
}

void splice_relay::start_pair(side first, side second) {
  std::lock_guard hold(pairs_mutex_);
  // Pairs whose connections have ended go now.
  pairs_.remove_if([](const std::unique_ptr<pair>& old) { return old->running == 0; });
  pairs_.push_back(std::make_unique<pair>(std::move(first), std::move(second)));
}

}  // namespace bench

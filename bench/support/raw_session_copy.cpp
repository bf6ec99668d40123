/*
 * Opens plain blocking connections to a relay, takes them through the multiplexer and session
 * handshakes, and times either a one-way copy or a ping-pong between two of them. A connection
 * keeps what it has read but not yet parsed in buffer_, so bytes that arrive behind a reply are
 * there for the next step. Both sides finish open_session before the clock starts, so handshakes
 * are not timed. A refusal, a stall or a lost connection seen by the measuring thread surfaces as
 * std::runtime_error.
 */
#include "bench/support/raw_session_copy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "bench/support/wire.h"

namespace bench {

namespace {

// Bounds one handshake or one wait for a frame; in the copy it bounds the gap between two reads,
// not the whole copy.
constexpr auto patience = std::chrono::seconds(10);

// One blocking connection to the relay, owned.
class raw_connection {
 public:
  // Through the proxy's CONNECT when proxy_port is not 0.
  raw_connection(uint16_t port, uint16_t proxy_port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // With a proxy the TCP connection goes to the proxy, and the relay's port appears only in the
    // CONNECT target.
    address.sin_port = htons(proxy_port != 0 ? proxy_port : port);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      // The destructor does not run for a constructor that throws, so the descriptor is closed
      // here and in the catch below.
      if (fd_ >= 0) ::close(fd_);
      throw std::runtime_error("raw peer: cannot reach the relay");
    }
    // Without this, small frames could be held back until earlier data is acknowledged, which
    // would distort the round-trip times.
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (proxy_port == 0) return;
    try {
      connect_through_proxy(port);
    } catch (...) {
      ::close(fd_);
      throw;
    }
  }
  ~raw_connection() { ::close(fd_); }
  raw_connection(const raw_connection&) = delete;
  raw_connection& operator=(const raw_connection&) = delete;

  int fd() const { return fd_; }

  // Multiplexer handshake and session request, as the program opens a session.
  void open_session(const std::string& session_id) {
    // One deadline covers both replies, the multiplexer's and the session's.
    const auto deadline = wire::clock::now() + patience;
    send(wire::mux_request);
    size_t end = std::string::npos;
    while ((end = wire::head_end(buffer_)) == std::string::npos) more(deadline);
    const std::string reply = buffer_.substr(0, end);
    if (reply.rfind("HTTP/1.0 2", 0) != 0 || reply.find("Protocol: ORXMUX\r\n") == std::string::npos)
      throw std::runtime_error("raw peer: multiplexer refused: " + reply);
    // Only the head goes; frames that came in the same read stay for take_frame.
    buffer_.erase(0, end);
    send(wire::mux_frame(wire::session_subchannel, "ORXB / HTTP/1.0\r\nID: " + session_id +
                                                      "\r\nKey: raw\r\nOrx-Compliant: yes\r\n\r\n"));
    // The session reply may be spread over several frames, so payloads of the session sub-channel
    // are joined until the blank line shows.
    std::string head;
    for (;;) {
      uint16_t subchannel = 0;
      std::string payload;
      while (wire::take_frame(buffer_, subchannel, payload)) {
        if (subchannel == wire::session_subchannel) head += payload;
      }
      end = wire::head_end(head);
      if (end != std::string::npos) break;
      more(deadline);
    }
    if (head.rfind("HTTP/1.0 200", 0) != 0) throw std::runtime_error("raw peer: session refused: " + head);
  }

  // Counts session payload bytes until `total` have come. Frames may be cut
  // anywhere by the reads (and are re-cut by a relay that frames anew).
  void receive_session_bytes(size_t total) {
    // Parses frames in place instead of through take_frame, so payload is counted without being
    // gathered into strings. What is left of the last chunk is not put back into buffer_, so
    // nothing can be parsed from this connection afterwards.
    size_t counted = 0;
    // The parser state outlives a read: a header cut into 4 and 2 bytes is completed by the second
    // read, and a payload longer than the chunk continues in the next one.
    size_t payload_left = 0;
    bool counting = false;
    std::string header;
    std::vector<char> chunk(1u << 18);
    // Bytes of the session reply's read that were already frames.
    std::string pending = std::move(buffer_);
    while (counted < total) {
      const char* at = pending.data();
      size_t available = pending.size();
      // The first pass uses up the bytes left from the handshake; once pending is empty, the
      // socket is read.
      if (available == 0) {
        pollfd waiting{fd_, POLLIN, 0};
        if (::poll(&waiting, 1, static_cast<int>(std::chrono::milliseconds(patience).count())) <= 0)
          throw std::runtime_error("raw peer: the copy stalled");
        const ssize_t n = ::recv(fd_, chunk.data(), chunk.size(), 0);
        if (n <= 0) throw std::runtime_error("raw peer: the relay closed during the copy");
        at = chunk.data();
        available = static_cast<size_t>(n);
      }
      while (available > 0) {
        if (payload_left > 0) {
          const size_t take = std::min(payload_left, available);
          // Payload of other sub-channels is stepped over by its length but not counted.
          if (counting) counted += take;
          payload_left -= take;
          at += take;
          available -= take;
          continue;
        }
        header += *at++;
        --available;
        if (header.size() < 6) continue;
        auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(header[i])); };
        counting = (byte(0) << 8 | byte(1)) == wire::session_subchannel;
        // Lengths are big-endian: the header 00 01 00 00 40 00 means sub-channel 1 with 16384
        // payload bytes. With length 0 the next byte starts a new header.
        payload_left = byte(2) << 24 | byte(3) << 16 | byte(4) << 8 | byte(5);
        header.clear();
      }
      pending.clear();
    }
  }

  void send(const std::string& bytes) {
    if (!wire::write_all(fd_, bytes)) throw std::runtime_error("raw peer: the relay closed");
  }

  // The payload of the next whole session frame (keep-alives and other
  // sub-channels skipped; what follows it stays buffered).
  std::string next_session_payload() {
    // Set once per call, so frames on other sub-channels do not extend the wait.
    const auto deadline = wire::clock::now() + patience;
    for (;;) {
      uint16_t subchannel = 0;
      std::string payload;
      while (wire::take_frame(buffer_, subchannel, payload)) {
        if (subchannel == wire::session_subchannel) return payload;
      }
      more(deadline);
    }
  }

 private:
  void connect_through_proxy(uint16_t port) {
    const auto deadline = wire::clock::now() + patience;
    const std::string target = "127.0.0.1:" + std::to_string(port);
    send("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
    size_t end = std::string::npos;
    while ((end = wire::head_end(buffer_)) == std::string::npos) more(deadline);
    // The first 12 characters hold the version and the status, so the reason phrase may be
    // anything.
    if (buffer_.compare(0, 12, "HTTP/1.1 200") != 0 && buffer_.compare(0, 12, "HTTP/1.0 200") != 0) {
      throw std::runtime_error("raw peer: the proxy refused the CONNECT: " + buffer_.substr(0, end));
    }
    // Whatever follows the proxy's head already belongs to the relay's stream and must stay.
    buffer_.erase(0, end);
  }

  void more(wire::clock::time_point deadline) {
    if (!wire::read_more(fd_, buffer_, deadline)) throw std::runtime_error("raw peer: no answer from the relay");
  }

  int fd_;
  std::string buffer_;
};

}  // namespace

double raw_session_copy_rate(uint16_t relay_port, const std::string& session_id, size_t total_bytes,
                             size_t frame_payload, uint16_t proxy_port) {
  raw_connection sender(relay_port, proxy_port);
  sender.open_session(session_id);
  raw_connection receiver(relay_port, proxy_port);
  receiver.open_session(session_id);
  // Built once and sent repeatedly, so framing costs nothing inside the timed part.
  const std::string frame = wire::mux_frame(wire::session_subchannel, std::string(frame_payload, 'r'));
  const auto start = wire::clock::now();
  std::thread writing([&] {
    // Whole frames are sent, so the total is rounded up: 100 bytes in payloads of 64 make two
    // frames, 128 bytes. frame_payload must be above 0, or sent never grows.
    for (size_t sent = 0; sent < total_bytes; sent += frame_payload) {
      // A failed write just ends the thread; the receiver notices the missing bytes and reports
      // it.
      if (!wire::write_all(sender.fd(), frame)) return;
    }
  });
  // The writer may be blocked in a send when the receiver fails. Shutting its socket down makes
  // that send fail, so the join returns; leaving without the join would destroy a joinable thread
  // and end the process.
  try {
    receiver.receive_session_bytes(total_bytes);
  } catch (...) {
    ::shutdown(sender.fd(), SHUT_RDWR);
    writing.join();
    throw;
  }
  // Taken before the join, so the time ends when the receiver has its bytes, not when the writer
  // finishes.
  const double seconds = std::chrono::duration<double>(wire::clock::now() - start).count();
  writing.join();
  return static_cast<double>(total_bytes) / seconds;
}

double raw_session_round_trip_seconds(uint16_t relay_port, const std::string& session_id, int rounds,
                                      size_t payload_size) {
  raw_connection asking(relay_port, 0);
  asking.open_session(session_id);
  raw_connection echoing(relay_port, 0);
  echoing.open_session(session_id);
  const std::string frame = wire::mux_frame(wire::session_subchannel, std::string(payload_size, 'e'));
  const auto start = wire::clock::now();
  // One frame is in flight at a time. A relay may cut a frame into several, so each side gathers
  // payloads until payload_size bytes are there. The echo is the same prebuilt frame, not the
  // received bytes. rounds must be above 0 because the total time is divided by it.
  for (int round = 0; round < rounds; ++round) {
    asking.send(frame);
    std::string got;
    while (got.size() < payload_size) got += echoing.next_session_payload();
    echoing.send(frame);
    got.clear();
    while (got.size() < payload_size) got += asking.next_session_payload();
  }
  return std::chrono::duration<double>(wire::clock::now() - start).count() / rounds;
}

}  // namespace bench

// Blocking socket I/O and the few wire forms the benchmark relay and its
// raw peers speak: HTTP-like heads and multiplexer frames. POSIX only.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>

namespace bench::wire {

using clock = std::chrono::steady_clock;

constexpr const char* mux_request = "ORXMUX / HTTP/1.0\r\n\r\n";
constexpr const char* mux_reply = "HTTP/1.0 200 OK\r\nProtocol: ORXMUX\r\n\r\n";
constexpr const char* session_reply = "HTTP/1.0 200 OK\r\n\r\n";
constexpr uint16_t session_subchannel = 1;

// The offset just past a head's blank line, or npos while it is incomplete.
inline size_t head_end(const std::string& bytes) {
  const size_t at = bytes.find("\r\n\r\n");
  return at == std::string::npos ? at : at + 4;
}

inline std::string mux_frame(uint16_t subchannel, const std::string& payload) {
  std::string frame;
  frame.reserve(6 + payload.size());
  frame += static_cast<char>(subchannel >> 8);
  frame += static_cast<char>(subchannel & 0xff);
  const auto size = static_cast<uint32_t>(payload.size());
  for (int shift = 24; shift >= 0; shift -= 8) frame += static_cast<char>((size >> shift) & 0xff);
  return frame + payload;
}

// Takes one whole frame off the front of the buffer; false while incomplete.
inline bool take_frame(std::string& buffer, uint16_t& subchannel, std::string& payload) {
  if (buffer.size() < 6) return false;
  auto byte = [&](size_t at) { return static_cast<uint32_t>(static_cast<unsigned char>(buffer[at])); };
  const uint32_t length = byte(2) << 24 | byte(3) << 16 | byte(4) << 8 | byte(5);
  if (buffer.size() - 6 < length) return false;
  subchannel = static_cast<uint16_t>(byte(0) << 8 | byte(1));
  payload = buffer.substr(6, length);
  buffer.erase(0, 6 + static_cast<size_t>(length));
  return true;
}

inline bool write_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Appends what arrives before the deadline; false at its end, on an error,
// at the end of the stream or once `stop` is set (checked every 100 ms).
inline bool read_more(int fd, std::string& buffer, clock::time_point deadline,
                      const std::atomic<bool>* stop = nullptr) {
  for (;;) {
    if ((stop != nullptr && stop->load()) || clock::now() >= deadline) return false;
    pollfd waiting{fd, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, 100);
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    char chunk[65536];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(n));
    return true;
  }
}

}  // namespace bench::wire

/*
 * Finds a UDP socket of this process by its bound port, without needing the object that owns it,
 * and switches off checksums on its sends.
 */
#include "tests/net/support/udp_checksum.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <stdexcept>

namespace nettest {

int udp_descriptor_on(uint16_t port) {
  // Starts after the standard streams. Closed numbers and non-sockets fail getsockopt and are
  // skipped; only IPv4 datagram sockets below 4096 can match.
  for (int descriptor = 3; descriptor < 4096; ++descriptor) {
    int type = 0;
    socklen_t type_length = sizeof type;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_TYPE, &type, &type_length) != 0 || type != SOCK_DGRAM) continue;
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&bound), &length) != 0) continue;
    if (bound.sin_family == AF_INET && ntohs(bound.sin_port) == port) return descriptor;
  }
  return -1;
}

void send_without_checksums(int descriptor) {
  const int on = 1;
  if (::setsockopt(descriptor, SOL_SOCKET, SO_NO_CHECK, &on, sizeof on) != 0)
    throw std::runtime_error("setsockopt(SO_NO_CHECK) failed");
}

}  // namespace nettest

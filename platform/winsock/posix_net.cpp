/*
 * Wraps the POSIX socket calls for IPv4 behind plain types, so that descriptors, raw address bytes
 * and the layer's own options go in and native calls come out. Most functions return the native
 * result and leave the reason for a failure in errno; resolve_ipv4 returns Winsock error numbers
 * instead. Accepting, sending, receiving and polling start again when a signal interrupts them.
 * Address lengths work both ways: the buffer's size goes in, and the address's size comes back on
 * success. Nothing is kept between calls.
 */
#include "platform/winsock/posix_net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace orx::platform::posix_net {

namespace {

// The level and name pair that setsockopt and getsockopt need together; the same name number can
// mean something else at another level.
struct native_option {
  int level;
  int name;
};

native_option native(option which) {
  switch (which) {
    case option::reuse_address: return {SOL_SOCKET, SO_REUSEADDR};
    case option::keepalive: return {SOL_SOCKET, SO_KEEPALIVE};
    case option::send_buffer: return {SOL_SOCKET, SO_SNDBUF};
    case option::receive_buffer: return {SOL_SOCKET, SO_RCVBUF};
    case option::error: return {SOL_SOCKET, SO_ERROR};
    case option::type: return {SOL_SOCKET, SO_TYPE};
    case option::accept_conn: return {SOL_SOCKET, SO_ACCEPTCONN};
    case option::broadcast: return {SOL_SOCKET, SO_BROADCAST};
    case option::no_delay: return {IPPROTO_TCP, TCP_NODELAY};
    case option::udp_send_segment: return {SOL_UDP, UDP_SEGMENT};
    case option::udp_receive_coalesced: return {SOL_UDP, UDP_GRO};
  }
  // Reached for a value that has no case above.
  return {SOL_SOCKET, SO_ERROR};
}

// The layer's flags are Winsock's; only those with a POSIX meaning pass.
int native_flags(int flags) { return (flags & (MSG_OOB | MSG_PEEK | MSG_DONTROUTE)) | MSG_NOSIGNAL; }

}  // namespace

// SOCK_CLOEXEC sets the flag in the same step that makes the socket, so a program started by
// another thread in between cannot inherit it.
int open_socket(int type_is_datagram, int protocol) {
  return ::socket(AF_INET, (type_is_datagram ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, protocol);
}

// An interrupted close is not repeated: on Linux the descriptor is already released by then, and a
// second close could hit a new file with the same number.
int close_descriptor(int fd) { return ::close(fd); }

int shutdown_descriptor(int fd, int how) {
  // Takes Winsock's numbering: 0 stops receiving, 1 stops sending, and other values stop both.
  int native_how = how == 0 ? SHUT_RD : how == 1 ? SHUT_WR : SHUT_RDWR;
  return ::shutdown(fd, native_how);
}

// An interruption is returned to the caller here, because POSIX lets the connection attempt
// continue in the background and a repeated call would not start afresh.
int connect_to(int fd, const void* address, unsigned length) {
  return ::connect(fd, static_cast<const sockaddr*>(address), length);
}

int bind_to(int fd, const void* address, unsigned length) {
  return ::bind(fd, static_cast<const sockaddr*>(address), length);
}

int listen_on(int fd, int backlog) { return ::listen(fd, backlog); }

int accept_from(int fd, void* address, unsigned* length) {
  for (;;) {
    // Set again in each round, since the call may write to it; the caller's length changes only on
    // success.
    socklen_t native_length = length ? *length : 0;
    int result = ::accept4(fd, static_cast<sockaddr*>(address), length ? &native_length : nullptr, SOCK_CLOEXEC);
    if (result < 0 && errno == EINTR) continue;
    if (result >= 0 && length) *length = native_length;
    return result;
  }
}

long send_bytes(int fd, const void* data, std::size_t length, int flags) {
  for (;;) {
    ssize_t result = ::send(fd, data, length, native_flags(flags));
    // EINTR means that no data was transferred yet, so repeating the call sends nothing twice. A
    // result smaller than the length is returned as it is, and the caller has to send the rest.
    if (result < 0 && errno == EINTR) continue;
    return result;
  }
}

long send_bytes_to(int fd, const void* data, std::size_t length, int flags, const void* address, unsigned address_length) {
  for (;;) {
    ssize_t result = ::sendto(fd, data, length, native_flags(flags), static_cast<const sockaddr*>(address), address_length);
    if (result < 0 && errno == EINTR) continue;
    return result;
  }
}

long receive_bytes(int fd, void* data, std::size_t length, int flags) {
  for (;;) {
    // native_flags adds MSG_NOSIGNAL, which concerns sending alone, so it is taken out again for
    // receiving.
    ssize_t result = ::recv(fd, data, length, native_flags(flags) & ~MSG_NOSIGNAL);
    if (result < 0 && errno == EINTR) continue;
    return result;
  }
}

long receive_bytes_from(int fd, void* data, std::size_t length, int flags, void* address, unsigned* address_length) {
  for (;;) {
    socklen_t native_length = address_length ? *address_length : 0;
    ssize_t result = ::recvfrom(fd, data, length, native_flags(flags) & ~MSG_NOSIGNAL, static_cast<sockaddr*>(address),
                                address_length ? &native_length : nullptr);
    if (result < 0 && errno == EINTR) continue;
    if (result >= 0 && address_length) *address_length = native_length;
    return result;
  }
}

namespace {

// Copies pointers and lengths but not the bytes, so the memory of the pieces must stay valid until
// the native call is done.
std::vector<iovec> io_vectors(const byte_span* pieces, std::size_t count) {
  std::vector<iovec> vectors(count);
  for (std::size_t i = 0; i < count; ++i) vectors[i] = {pieces[i].data, pieces[i].length};
  return vectors;
}

}  // namespace

// Sends the pieces joined as one message. A segment above 0 asks the kernel to split it into
// datagrams of that size: 3000 bytes with segment 1200 leave as 1200, 1200 and 600.
long send_message_to(int fd, const byte_span* pieces, std::size_t count, unsigned segment, const void* address,
                     unsigned address_length) {
  std::vector<iovec> vectors = io_vectors(pieces, count);
  msghdr message{};
  // msg_name is not const in the structure, although sendmsg only reads the address.
  message.msg_name = const_cast<void*>(address);
  message.msg_namelen = address != nullptr ? address_length : 0;
  message.msg_iov = vectors.data();
  message.msg_iovlen = vectors.size();
  // CMSG_SPACE counts the header, the value and the padding, and the alignment allows the buffer
  // to be used as a cmsghdr.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint16_t))] = {};
  if (segment > 0) {
    // The kernel takes the size as 16 bits. Without this test 65537 would be cut to 1 by the cast
    // below.
    if (segment > UINT16_MAX) {
      errno = EINVAL;
      return -1;
    }
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_UDP;
    header->cmsg_type = UDP_SEGMENT;
    header->cmsg_len = CMSG_LEN(sizeof(uint16_t));
    const uint16_t size = static_cast<uint16_t>(segment);
    std::memcpy(CMSG_DATA(header), &size, sizeof size);
  }
  for (;;) {
    ssize_t result = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (result < 0 && errno == EINTR) continue;
    return result;
  }
}

// Fills the pieces in order and reports in details whether data was cut and whether several
// datagrams were joined. On failure neither details nor the address length is changed.
long receive_message_from(int fd, const byte_span* pieces, std::size_t count, void* address, unsigned* address_length,
                          received_message& details) {
  std::vector<iovec> vectors = io_vectors(pieces, count);
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  for (;;) {
    // Built anew in each round, because recvmsg uses the name length, control length and flags as
    // outputs too.
    msghdr message{};
    message.msg_name = address;
    message.msg_namelen = address != nullptr && address_length != nullptr ? *address_length : 0;
    message.msg_iov = vectors.data();
    message.msg_iovlen = vectors.size();
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t result = ::recvmsg(fd, &message, 0);
    if (result < 0 && errno == EINTR) continue;
    if (result < 0) return result;
    if (address != nullptr && address_length != nullptr) *address_length = message.msg_namelen;
    // Clears what an earlier call left, so an old segment size is not taken for this message's.
    details = {};
    // The kernel sets MSG_TRUNC when the datagram was longer than all pieces together; the part
    // that did not fit is lost.
    details.truncated = (message.msg_flags & MSG_TRUNC) != 0;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
      if (header->cmsg_level != SOL_UDP || header->cmsg_type != UDP_GRO) continue;
      // The received size comes as an int, unlike the 16-bit value used for sending. With 3000
      // bytes and size 1200 the segment is 1200; with 800 bytes and size 800 it is not set.
      int size = 0;
      std::memcpy(&size, CMSG_DATA(header), sizeof size);
      // One datagram is reported with its own size: it is not joined.
      if (size > 0 && static_cast<unsigned>(size) < static_cast<unsigned long>(result))
        details.segment = static_cast<unsigned>(size);
    }
    return result;
  }
}

int set_nonblocking(int fd, bool on) {
  // The current flags are read first, because F_SETFL replaces the whole set and would otherwise
  // drop others such as O_APPEND.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return -1;
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return ::fcntl(fd, F_SETFL, flags);
}

int bytes_readable(int fd, int* count) { return ::ioctl(fd, FIONREAD, count); }

int set_option(int fd, option which, int value) {
  native_option n = native(which);
  return ::setsockopt(fd, n.level, n.name, &value, sizeof value);
}

// Reading option::error also clears the pending error in the socket, so a second read does not
// return it again.
int get_option(int fd, option which, int* value) {
  native_option n = native(which);
  socklen_t length = sizeof *value;
  *value = 0;
  return ::getsockopt(fd, n.level, n.name, value, &length);
}

int local_name(int fd, void* address, unsigned* length) {
  // The length pointer is read without a test and must not be null, here as in peer_name.
  socklen_t native_length = *length;
  int result = ::getsockname(fd, static_cast<sockaddr*>(address), &native_length);
  if (result == 0) *length = native_length;
  return result;
}

int peer_name(int fd, void* address, unsigned* length) {
  socklen_t native_length = *length;
  int result = ::getpeername(fd, static_cast<sockaddr*>(address), &native_length);
  if (result == 0) *length = native_length;
  return result;
}

int host_name(char* buffer, std::size_t length) { return ::gethostname(buffer, length); }

// Returns the number of items with at least one wanted state, so a socket both readable and
// writable counts once. A negative timeout waits without limit, and 0 only looks.
int poll_items(std::vector<poll_item>& items, int timeout_ms) {
  std::vector<pollfd> fds(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    fds[i].fd = items[i].fd;
    fds[i].events = static_cast<short>((items[i].want_read ? POLLIN : 0) | (items[i].want_write ? POLLOUT : 0) |
                                       (items[i].want_except ? POLLPRI : 0));
  }
  // A number that cannot be a descriptor is answered at once as invalid.
  bool any_invalid = false;
  for (const auto& item : items) any_invalid = any_invalid || item.fd < 0;
  if (any_invalid) timeout_ms = 0;
  using clock = std::chrono::steady_clock;
  // A fixed deadline keeps signals from extending the wait: 500 ms interrupted after 200 continues
  // with 300.
  const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  int result;
  for (;;) {
    int wait_ms = timeout_ms;
    if (timeout_ms >= 0) {
      // Rounded up, since a remaining 0.4 ms cut to 0 would end the wait before the deadline.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
      wait_ms = left > 0 ? static_cast<int>(left) : 0;
    }
    result = ::poll(fds.data(), fds.size(), wait_ms);
    if (result < 0 && errno == EINTR) continue;
    break;
  }
  if (result < 0) return result;
  int ready = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // poll skips negative descriptors and reports no events for them, so the invalid mark is set
    // here.
    short r = items[i].fd < 0 ? POLLNVAL : fds[i].revents;
    poll_item& item = items[i];
    item.invalid = (r & POLLNVAL) != 0;
    // A reset or failed connection makes the socket readable (the next
    // receive reports it) and, for a pending connect, exceptional.
    item.readable = item.want_read && (r & (POLLIN | POLLHUP | POLLERR | POLLNVAL));
    // An error suppresses writability, so a failed connect shows up as exceptional and is not
    // taken for an established connection.
    item.writable = item.want_write && (r & (POLLOUT | POLLNVAL)) && !(r & POLLERR);
    item.exceptional = item.want_except && (r & (POLLPRI | POLLERR | POLLNVAL));
    if (item.readable || item.writable || item.exceptional) ++ready;
  }
  return ready;
}

// Returns 0 or a Winsock error number. If the lookup itself fails, both outputs stay as they were;
// otherwise the addresses replace the old ones, without duplicates and in the resolver's order.
int resolve_ipv4(const char* name, std::string& canonical, std::vector<uint32_t>& addresses) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Without a socket type, getaddrinfo would list each address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* list = nullptr;
  int rc = ::getaddrinfo(name, nullptr, &hints, &list);
  if (rc != 0) {
    switch (rc) {
      case EAI_AGAIN: return 11002;      // WSATRY_AGAIN
      case EAI_FAIL: return 11003;       // WSANO_RECOVERY
      case EAI_NODATA: return 11004;     // WSANO_DATA
      case EAI_ADDRFAMILY: return 11004;
      default: return 11001;             // WSAHOST_NOT_FOUND
    }
  }
  // The name is copied because it belongs to the list, which is freed below. Only the first
  // element carries it.
  canonical = list->ai_canonname ? list->ai_canonname : name;
  addresses.clear();
  for (addrinfo* p = list; p; p = p->ai_next) {
    if (p->ai_family != AF_INET) continue;
    // Kept in network byte order, as parse_ipv4 does.
    uint32_t a = reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr.s_addr;
    bool seen = false;
    for (uint32_t b : addresses) seen = seen || a == b;
    if (!seen) addresses.push_back(a);
  }
  ::freeaddrinfo(list);
  return addresses.empty() ? 11004 : 0;
}

bool parse_ipv4(const char* text, uint32_t& network_order) {
  in_addr a{};
  if (::inet_aton(text, &a) == 0) return false;
  network_order = a.s_addr;
  return true;
}

}  // namespace orx::platform::posix_net

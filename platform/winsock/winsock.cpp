// Winsock 1.1 calls over the POSIX side (posix_net).
#include <windows.h>
#include <winsock.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/winsock/posix_net.h"

namespace net = orx::platform::posix_net;

namespace {

// Each Winsock call here follows one path: the SOCKET becomes a descriptor, the arguments are
// checked, posix_net makes the system call, and a failure is turned from errno into a WSA number.
// That number goes into the thread's last error, so errno has to be read before another call can
// change it. Lengths pass through local unsigned variables and reach the caller's int only on
// success. Results that Winsock returns by pointer, from gethostbyname and inet_ntoa, live in
// per-thread storage that the next such call on that thread overwrites.
int wsa_from_errno(int e) {
  switch (e) {
    case 0: return 0;
    case EINTR: return WSAEINTR;
    // A descriptor that is no longer open gives the same number as a SOCKET that to_descriptor
    // refuses.
    case EBADF: return WSAENOTSOCK;
    case EACCES: return WSAEACCES;
    case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE: return WSAEMFILE;
    case ENFILE: return WSAEMFILE;
    case EAGAIN: return WSAEWOULDBLOCK;
#if EWOULDBLOCK != EAGAIN
    // Where both names have one value, a second case label would not compile, hence the guard.
    case EWOULDBLOCK: return WSAEWOULDBLOCK;
#endif
    // POSIX reports a non-blocking connect that has begun as EINPROGRESS. Winsock callers expect
    // WSAEWOULDBLOCK there and then wait with select; WSAEINPROGRESS has another meaning in
    // Winsock.
    case EINPROGRESS: return WSAEWOULDBLOCK;
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK: return WSAENOTSOCK;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EPFNOSUPPORT: return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET: return WSAECONNRESET;
    // Winsock has no broken-pipe number, so a send on a connection that is gone reads as a reset.
    case EPIPE: return WSAECONNRESET;
    case ENOBUFS: return WSAENOBUFS;
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETOOMANYREFS: return WSAETOOMANYREFS;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case ELOOP: return WSAELOOP;
    case ENAMETOOLONG: return WSAENAMETOOLONG;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    case ENOTEMPTY: return WSAENOTEMPTY;
    case EUSERS: return WSAEUSERS;
    case EDQUOT: return WSAEDQUOT;
    case ESTALE: return WSAESTALE;
    case EREMOTE: return WSAEREMOTE;
    // EIO ends up here as well, except in WSASendMsg, which catches it first when a segment size
    // was asked for.
    default: return WSASYSCALLFAILURE;
  }
}

// Records the current errno as the thread's socket error; returns SOCKET_ERROR.
int fail_from_errno() {
  WSASetLastError(wsa_from_errno(errno));
  return SOCKET_ERROR;
}

// For errors found before any system call, when errno holds nothing of use.
int fail_with(int wsa_error) {
  WSASetLastError(wsa_error);
  return SOCKET_ERROR;
}

// A SOCKET that cannot be a descriptor (INVALID_SOCKET, or beyond int).
bool to_descriptor(SOCKET s, int& fd) {
  // SOCKET is unsigned and INVALID_SOCKET is its highest value, so one comparison catches both
  // cases: 2147483647 passes, 2147483648 does not. On false fd is left unset and must not be used.
  if (s > static_cast<SOCKET>(INT32_MAX)) return false;
  fd = static_cast<int>(s);
  return true;
}

// Option numbers are unique only within a level, so level and name are matched together. out is
// written only when the result is true; setsockopt and getsockopt answer false with
// WSAENOPROTOOPT.
bool option_of(int level, int name, net::option& out) {
  if (level == SOL_SOCKET) {
    switch (name) {
      case SO_REUSEADDR: out = net::option::reuse_address; return true;
      case SO_KEEPALIVE: out = net::option::keepalive; return true;
      case SO_SNDBUF: out = net::option::send_buffer; return true;
      case SO_RCVBUF: out = net::option::receive_buffer; return true;
      case SO_ERROR: out = net::option::error; return true;
      case SO_TYPE: out = net::option::type; return true;
      case SO_ACCEPTCONN: out = net::option::accept_conn; return true;
      case SO_BROADCAST: out = net::option::broadcast; return true;
      default: return false;
    }
  }
  if (level == IPPROTO_TCP && name == TCP_NODELAY) {
    out = net::option::no_delay;
    return true;
  }
  if (level == IPPROTO_UDP && name == UDP_SEND_MSG_SIZE) {
    out = net::option::udp_send_segment;
    return true;
  }
  if (level == IPPROTO_UDP && name == UDP_RECV_MAX_COALESCED_SIZE) {
    out = net::option::udp_receive_coalesced;
    return true;
  }
  return false;
}

// The length is tested before sa_family is read, so a short buffer is not read past its end. A
// longer one is accepted, and the callers then pass on sizeof(sockaddr_in) instead of the caller's
// length.
bool valid_ipv4_name(const struct sockaddr* name, int length) {
  return name && length >= static_cast<int>(sizeof(sockaddr_in)) && name->sa_family == AF_INET;
}

// Owns everything the returned hostent points to. entry holds pointers into its sibling members,
// so a copy of this struct would still point into the original, and the vectors must not change
// after entry is filled.
struct host_result {
  std::string name;
  std::vector<ULONG> addresses;
  std::vector<char*> address_pointers;
  // An alias list that holds just its terminating null, since no aliases are collected.
  char* no_aliases[1] = {nullptr};
  hostent entry{};
};

thread_local host_result host_storage;
thread_local char ntoa_buffer[16];

}  // namespace

// Socket errors share the slot of GetLastError, so a call in between that sets the last error
// replaces the socket error.
int WSAGetLastError() { return static_cast<int>(GetLastError()); }
void WSASetLastError(int error) { SetLastError(static_cast<DWORD>(error)); }

// Errors come back as the return value, not through WSAGetLastError.
int WSAStartup(WORD version_requested, LPWSADATA data) {
  if (!data) return WSAEFAULT;
  orx_register_wsa_error_texts();
  const WORD supported = MAKEWORD(2, 2);
  std::memset(data, 0, sizeof *data);
  data->wHighVersion = supported;
  // A major version of 0 is refused, but data has been filled by then, so the caller still sees
  // which version is offered.
  if (LOBYTE(version_requested) < 1) {
    data->wVersion = supported;
    return WSAVERNOTSUPPORTED;
  }
  // The lower of the asked and the offered version, compared major first.
  bool asked_is_lower = LOBYTE(version_requested) < 2 ||
                        (LOBYTE(version_requested) == 2 && HIBYTE(version_requested) < 2);
  // A version word holds the major number in its low byte, so comparing whole words would go
  // wrong: 1.3 is 0x0301, above 0x0202 for 2.2, yet it is the lower version and is returned
  // unchanged. A request for 3.0 gets 2.2.
  data->wVersion = asked_is_lower ? version_requested : supported;
  std::snprintf(data->szDescription, sizeof data->szDescription, "WinSock 2.0");
  std::snprintf(data->szSystemStatus, sizeof data->szSystemStatus, "Running");
  data->iMaxSockets = 0;
  data->iMaxUdpDg = 0;
  return 0;
}

// WSAStartup keeps no count and acquires nothing that must be released, so there is nothing to
// undo. Sockets still open stay open.
int WSACleanup() { return 0; }

SOCKET socket(int af, int type, int protocol) {
  if (af != AF_INET) {
    WSASetLastError(WSAEAFNOSUPPORT);
    return INVALID_SOCKET;
  }
  if (type != SOCK_STREAM && type != SOCK_DGRAM) {
    WSASetLastError(WSAESOCKTNOSUPPORT);
    return INVALID_SOCKET;
  }
  // The type crosses the interface as a 0 or 1 flag, so neither side depends on the other's SOCK_
  // numbers; the protocol number goes through unchanged.
  int fd = net::open_socket(type == SOCK_DGRAM, protocol);
  if (fd < 0) {
    fail_from_errno();
    return INVALID_SOCKET;
  }
  return static_cast<SOCKET>(fd);
}

// The system may give the descriptor number to a later socket, so a SOCKET value kept after this
// call can come to name a different one.
int closesocket(SOCKET s) {
  int fd;
  if (!to_descriptor(s, fd)) return fail_with(WSAENOTSOCK);
  // A close interrupted by a signal has still released the descriptor on
  // Linux, so it is not repeated.
  if (net::close_descriptor(fd) != 0 && errno != EINTR) return fail_from_errno();
  return 0;
}

int shutdown(SOCKET s, int how) {
  int fd;
  if (!to_descriptor(s, fd)) return fail_with(WSAENOTSOCK);
  // how is passed on by number: 0 for receive, 1 for send, 2 for both.
  if (how < SD_RECEIVE || how > SD_BOTH) return fail_with(WSAEINVAL);
  return net::shutdown_descriptor(fd, how) == 0 ? 0 : fail_from_errno();
}

int connect(SOCKET s, const struct sockaddr* name, int namelen) {
  int fd;
  if (!to_descriptor(s, fd)) return fail_with(WSAENOTSOCK);
  // A null name is WSAEFAULT; a short one or one of another family is WSAEAFNOSUPPORT. bind makes
  // the same split.
  if (!valid_ipv4_name(name, namelen)) return fail_with(name ? WSAEAFNOSUPPORT : WSAEFAULT);
  if (net::connect_to(fd, name, sizeof(sockaddr_in)) == 0) return 0;
  // An interrupted connect goes on in the background, as a pending one.
  if (errno == EINTR) return fail_with(WSAEWOULDBLOCK);
  return fail_from_errno();
}

int bind(SOCKET s, const struct sockaddr* name, int namelen) {
  int fd;
  if (!to_descriptor(s, fd)) return fail_with(WSAENOTSOCK);
  if (!valid_ipv4_name(name, namelen)) return fail_with(name ? WSAEAFNOSUPPORT : WSAEFAULT);
  return net::bind_to(fd, name, sizeof(sockaddr_in)) == 0 ? 0 : fail_from_errno();
}

int listen(SOCKET s, int backlog) {
  int fd;
  if (!to_descriptor(s, fd)) return fail_with(WSAENOTSOCK);
  // A negative backlog counts as 0 instead of failing; the upper limit is left to the system.
  if (backlog < 0) backlog = 0;
  return net::listen_on(fd, backlog) == 0 ? 0 : fail_from_errno();
}

SOCKET accept(SOCKET s, struct sockaddr* addr, int* addrlen) {
  int fd;
  if (!to_descriptor(s, fd)) {
    WSASetLastError(WSAENOTSOCK);
    return INVALID_SOCKET;
  }
  // addrlen matters only when addr is given; then the buffer must hold a whole IPv4 address, or
  // the call stops before a connection is taken from the queue.
  if (addr && (!addrlen || *addrlen < static_cast<int>(sizeof(sockaddr_in)))) {
    WSASetLastError(WSAEFAULT);
    return INVALID_SOCKET;
  }
  unsigned length = addr ? static_cast<unsigned>(*addrlen) : 0;
  int result = net::accept_from(fd, addr, addr ? &length : nullptr);
  if (result < 0) {
    fail_from_errno();
    return INVALID_SOCKET;
  }
  // Reached only on success, so a failed accept leaves the caller's length as it was.
  if (addr) *addrlen = static_cast<int>(length);
  return static_cast<SOCKET>(result);
}

int send(SOCKET s, const char* buf, int len, int flags) {
  int fd;
  if (!to_descriptor(s, fd)) return fail_with(WSAENOTSOCK);
  // A null buffer is fine as long as the length is 0, which permits an empty datagram.
  if (len < 0 || (len > 0 && !buf)) return fail_with(WSAEFAULT);
  long sent = net::send_bytes(fd, buf, static_cast<std::size_t>(len), flags);
  // The count can be smaller than len on a stream socket, so callers must send the rest
  // themselves. It cannot exceed len, so it fits an int.
  return sent < 0 ? fail_from_errno() : static_cast<int>(sent);
}

int sendto(SOCKET s, const char* buf, int len, int flags, const struct sockaddr* to, int tolen) {
  int fd;
  if (!to_descriptor(s, fd)) return fail_with(WSAENOTSOCK);
  if (len < 0 || (len > 0 && !buf)) return fail_with(WSAEFAULT);
  // Without an address this is a plain send to the connected peer, and tolen is ignored.
  if (!to) {
    long sent = net::send_bytes(fd, buf, static_cast<std::size_t>(len), flags);
    return sent < 0 ? fail_from_errno() : static_cast<int>(sent);
  }
  if (!valid_ipv4_name(to, tolen)) return fail_with(WSAEAFNOSUPPORT);
  long sent = net::send_bytes_to(fd, buf, static_cast<std::size_t>(len), flags, to, sizeof(sockaddr_in));
  return sent < 0 ? fail_from_errno() : static_cast<int>(sent);
}

int recv(SOCKET s, char* buf, int len, int flags) {
  int fd;
  if (!to_descriptor(s, fd)) return fail_with(WSAENOTSOCK);
  if (len < 0 || (len > 0 && !buf)) return fail_with(WSAEFAULT);
  long got = net::receive_bytes(fd, buf, static_cast<std::size_t>(len), flags);
  // A result of 0 is no error: on a stream it means the peer has finished sending, on a datagram
  // socket it can be an empty datagram.
  return got < 0 ? fail_from_errno() : static_cast<int>(got);
}

int recvfrom(SOCKET s, char* buf, int len, int flags, struct sockaddr* from, int* fromlen) {
  int fd;
  if (!to_descriptor(s, fd)) return fail_with(WSAENOTSOCK);
  if (len < 0 || (len > 0 && !buf)) return fail_with(WSAEFAULT);
  // The same rule as in accept: from may be null, but if given it needs room for a full
  // sockaddr_in.
  if (from && (!fromlen || *fromlen < static_cast<int>(sizeof(sockaddr_in)))) return fail_with(WSAEFAULT);
  unsigned length = from ? static_cast<unsigned>(*fromlen) : 0;
  long got = net::receive_bytes_from(fd, buf, static_cast<std::size_t>(len), flags, from, from ? &length : nullptr);
  if (got < 0) return fail_from_errno();
  if (from) *fromlen = static_cast<int>(length);
  return static_cast<int>(got);
}

namespace {

// The message's buffers as the POSIX side's pieces; false when one is bad.
bool pieces_of(const WSAMSG& msg, std::vector<net::byte_span>& pieces) {
  if (msg.dwBufferCount > 0 && msg.lpBuffers == nullptr) return false;
  pieces.clear();
  for (ULONG i = 0; i < msg.dwBufferCount; ++i) {
    const WSABUF& buffer = msg.lpBuffers[i];
    // An empty buffer may have a null pointer. It still becomes a piece, so the pieces keep the
    // order and number of the buffers.
    if (buffer.len > 0 && buffer.buf == nullptr) return false;
    pieces.push_back({buffer.buf, buffer.len});
  }
  return true;
}

// The segment size the control data asks for (0: none); false for control
// data this layer does not know.
bool send_segment_of(const WSAMSG& msg, unsigned& segment) {
  segment = 0;
  if (msg.Control.len == 0) return true;
  if (msg.Control.buf == nullptr) return false;
  // Stepping to the next header relies on cmsg_len, so the check below has to pass before the loop
  // moves on: the message must hold a DWORD and end within the control buffer.
  for (LPWSACMSGHDR cmsg = WSA_CMSG_FIRSTHDR(&msg); cmsg != nullptr; cmsg = WSA_CMSG_NXTHDR(&msg, cmsg)) {
    if (cmsg->cmsg_len < WSA_CMSG_LEN(sizeof(DWORD)) ||
        reinterpret_cast<char*>(cmsg) + cmsg->cmsg_len > msg.Control.buf + msg.Control.len)
      return false;
    // Unknown control data fails the send instead of being skipped, so the caller learns that the
    // request was not carried out.
    if (cmsg->cmsg_level != IPPROTO_UDP || cmsg->cmsg_type != UDP_SEND_MSG_SIZE) return false;
    DWORD size = 0;
    // Copied bytewise because the control buffer is plain char memory with no promised DWORD
    // alignment.
    std::memcpy(&size, WSA_CMSG_DATA(cmsg), sizeof size);
    // If the size is given more than once, the last one counts. With 1200, a send of 3000 bytes
    // leaves as datagrams of 1200, 1200 and 600.
    segment = size;
  }
  return true;
}

}  // namespace

int WSASendMsg(SOCKET s, LPWSAMSG msg, DWORD flags, LPDWORD sent, LPWSAOVERLAPPED overlapped,
               LPWSAOVERLAPPED_COMPLETION_ROUTINE completion) {
  int fd;
  if (!to_descriptor(s, fd)) return fail_with(WSAENOTSOCK);
  // Only the immediate form exists. An accepted overlapped request would leave the caller waiting
  // for a completion that nothing here signals.
  if (overlapped != nullptr || completion != nullptr || flags != 0) return fail_with(WSAEINVAL);
  if (msg == nullptr) return fail_with(WSAEFAULT);
  if (msg->name != nullptr && !valid_ipv4_name(msg->name, msg->namelen)) return fail_with(WSAEAFNOSUPPORT);
  std::vector<net::byte_span> pieces;
  unsigned segment = 0;
  if (!pieces_of(*msg, pieces)) return fail_with(WSAEFAULT);
  if (!send_segment_of(*msg, segment)) return fail_with(WSAEINVAL);
  long count = net::send_message_to(fd, pieces.data(), pieces.size(), segment, msg->name,
                                    msg->name != nullptr ? sizeof(sockaddr_in) : 0);
  if (count < 0) {
    // The path cannot cut datagrams (no checksum offload on its device).
    if (errno == EIO && segment > 0) return fail_with(WSAEOPNOTSUPP);
    return fail_from_errno();
  }
  if (sent != nullptr) *sent = static_cast<DWORD>(count);
  return 0;
}

// Success rewrites namelen, dwFlags and Control.len in msg. A caller that reuses one WSAMSG must
// set them again: after a receive without control data Control.len is 0, and the next receive
// would have no room to report a segment size.
int WSARecvMsg(SOCKET s, LPWSAMSG msg, LPDWORD received, LPWSAOVERLAPPED overlapped,
               LPWSAOVERLAPPED_COMPLETION_ROUTINE completion) {
  int fd;
  if (!to_descriptor(s, fd)) return fail_with(WSAENOTSOCK);
  if (overlapped != nullptr || completion != nullptr) return fail_with(WSAEINVAL);
  if (msg == nullptr) return fail_with(WSAEFAULT);
  if (msg->name != nullptr && msg->namelen < static_cast<int>(sizeof(sockaddr_in))) return fail_with(WSAEFAULT);
  if (msg->Control.len > 0 && msg->Control.buf == nullptr) return fail_with(WSAEFAULT);
  std::vector<net::byte_span> pieces;
  if (!pieces_of(*msg, pieces)) return fail_with(WSAEFAULT);
  unsigned name_length = msg->name != nullptr ? static_cast<unsigned>(msg->namelen) : 0;
  net::received_message details;
  long count = net::receive_message_from(fd, pieces.data(), pieces.size(), msg->name,
                                         msg->name != nullptr ? &name_length : nullptr, details);
  if (count < 0) return fail_from_errno();
  if (msg->name != nullptr) msg->namelen = static_cast<INT>(name_length);
  // Assigned, not added, so bits from an earlier receive disappear. A cut datagram still counts as
  // success; this flag is the only sign of it.
  msg->dwFlags = details.truncated ? MSG_TRUNC : 0;
  ULONG control_used = 0;
  if (details.segment > 0) {
    // The full space with its trailing padding is required. If it is lacking, the bytes are still
    // delivered, but MSG_CTRUNC tells the caller that the size needed to split them is missing.
    if (msg->Control.len >= WSA_CMSG_SPACE(sizeof(DWORD))) {
      auto* cmsg = reinterpret_cast<LPWSACMSGHDR>(msg->Control.buf);
      cmsg->cmsg_len = WSA_CMSG_LEN(sizeof(DWORD));
      cmsg->cmsg_level = IPPROTO_UDP;
      cmsg->cmsg_type = UDP_COALESCED_INFO;
      // With 3000 bytes received and a size of 1200, the caller splits at 1200 and 2400, and the
      // last datagram has 600 bytes.
      const DWORD size = details.segment;
      std::memcpy(WSA_CMSG_DATA(cmsg), &size, sizeof size);
      control_used = static_cast<ULONG>(WSA_CMSG_SPACE(sizeof(DWORD)));
    } else {
      msg->dwFlags |= MSG_CTRUNC;
    }
  }
  // 0 tells the caller that there is no control message to walk.
  msg->Control.len = control_used;
  if (received != nullptr) *received = static_cast<DWORD>(count);
  return 0;
}

int ioctlsocket(SOCKET s, LONG cmd, u_long* argp) {
  int fd;
  if (!to_descriptor(s, fd)) return fail_with(WSAENOTSOCK);
  if (!argp) return fail_with(WSAEFAULT);
  if (cmd == FIONBIO) return net::set_nonblocking(fd, *argp != 0) == 0 ? 0 : fail_from_errno();
  if (cmd == FIONREAD) {
    int count = 0;
    // The count goes through an int of its own, so *argp keeps its value when the query fails.
    if (net::bytes_readable(fd, &count) != 0) return fail_from_errno();
    *argp = static_cast<u_long>(count);
    return 0;
  }
  return fail_with(WSAEINVAL);
}

int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) {
  int fd;
  if (!to_descriptor(s, fd)) return fail_with(WSAENOTSOCK);
  net::option which;
  if (!option_of(level, optname, which)) return fail_with(WSAENOPROTOOPT);
  if (!optval || optlen < 1) return fail_with(WSAEFAULT);
  // Four or more bytes are read as an int, of which only the first four count. From one to three
  // bytes only the first is used, unsigned, so 0xFF becomes 255 and not -1.
  int value = 0;
  // Boolean options may be given as one byte, as Winsock allows.
  if (optlen >= static_cast<int>(sizeof(int)))
    std::memcpy(&value, optval, sizeof value);
  else
    value = static_cast<unsigned char>(optval[0]);
  // Any coalesced size turns joining on: the system joins up to what one
  // receive of 64 KiB holds.
  if (which == net::option::udp_receive_coalesced) value = value != 0;
  return net::set_option(fd, which, value) == 0 ? 0 : fail_from_errno();
}

int getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen) {
  int fd;
  if (!to_descriptor(s, fd)) return fail_with(WSAENOTSOCK);
  net::option which;
  if (!option_of(level, optname, which)) return fail_with(WSAENOPROTOOPT);
  // Reading needs room for a full int even for boolean options, unlike setsockopt, which takes a
  // single byte.
  if (!optval || !optlen || *optlen < static_cast<int>(sizeof(int))) return fail_with(WSAEFAULT);
  int value = 0;
  if (net::get_option(fd, which, &value) != 0) return fail_from_errno();
  // The pending error is an errno value and needs the same translation as a failed call: a refused
  // non-blocking connect reads as WSAECONNREFUSED, and 0 stays 0.
  if (which == net::option::error) value = wsa_from_errno(value);
  if (which == net::option::type) value = value == 2 ? SOCK_DGRAM : SOCK_STREAM;
  // The system may report a set flag as some other nonzero number, so these become exactly 0 or 1.
  // Buffer sizes and the UDP values stay as they are.
  if (which == net::option::keepalive || which == net::option::no_delay || which == net::option::reuse_address ||
      which == net::option::broadcast || which == net::option::accept_conn)
    value = value != 0;
  std::memcpy(optval, &value, sizeof value);
  *optlen = sizeof value;
  return 0;
}

int getsockname(SOCKET s, struct sockaddr* name, int* namelen) {
  int fd;
  if (!to_descriptor(s, fd)) return fail_with(WSAENOTSOCK);
  if (!name || !namelen || *namelen < static_cast<int>(sizeof(sockaddr_in))) return fail_with(WSAEFAULT);
  unsigned length = static_cast<unsigned>(*namelen);
  if (net::local_name(fd, name, &length) != 0) return fail_from_errno();
  *namelen = static_cast<int>(length);
  return 0;
}

int getpeername(SOCKET s, struct sockaddr* name, int* namelen) {
  int fd;
  if (!to_descriptor(s, fd)) return fail_with(WSAENOTSOCK);
  if (!name || !namelen || *namelen < static_cast<int>(sizeof(sockaddr_in))) return fail_with(WSAEFAULT);
  unsigned length = static_cast<unsigned>(*namelen);
  // A socket without a peer fails here with ENOTCONN, which the caller sees as WSAENOTCONN.
  if (net::peer_name(fd, name, &length) != 0) return fail_from_errno();
  *namelen = static_cast<int>(length);
  return 0;
}

// A Winsock fd_set is a counted array, not a bit mask, so membership is a linear search. After
// select it tells whether the socket was ready, as only ready ones remain in the set.
int __WSAFDIsSet(SOCKET s, fd_set* set) {
  if (!set) return 0;
  for (u_int i = 0; i < set->fd_count; ++i) {
    if (set->fd_array[i] == s) return 1;
  }
  return 0;
}

// The three sets are merged into one poll list, polled once, and then each is reduced in place to
// its ready sockets, so callers must refill them before the next call. The first parameter is
// unused because the sets carry their own counts.
int select(int, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, const TIMEVAL* timeout) {
  std::vector<net::poll_item> items;
  std::unordered_map<SOCKET, size_t> index;  // one poll item per socket, whatever sets name it
  // The returned reference points into items and is good only until the next push_back; collect
  // uses it at once.
  auto item_for = [&](SOCKET s) -> net::poll_item& {
    // The size before the push is the position the new item will have. A socket already known
    // keeps its old position and nothing is added.
    auto [at, added] = index.emplace(s, items.size());
    if (added) {
      int fd = -1;
      if (!to_descriptor(s, fd)) fd = -1;
      items.push_back({});
      items.back().fd = fd;
    }
    return items[at->second];
  };
  auto collect = [&](fd_set* set, bool net::poll_item::*want) {
    if (!set) return;
    // Keeps this loop and the one in keep_ready inside the array.
    if (set->fd_count > FD_SETSIZE) set->fd_count = FD_SETSIZE;
    for (u_int i = 0; i < set->fd_count; ++i) item_for(set->fd_array[i]).*want = true;
  };
  collect(readfds, &net::poll_item::want_read);
  collect(writefds, &net::poll_item::want_write);
  collect(exceptfds, &net::poll_item::want_except);
  // Null or empty sets are an error even with a time-out, so this select cannot serve as a sleep.
  if (items.empty()) return fail_with(WSAEINVAL);
  if (timeout && (timeout->tv_sec < 0 || timeout->tv_usec < 0)) return fail_with(WSAEINVAL);

  int timeout_ms = -1;
  if (timeout) {
    // Microseconds round up, so a wait of 1 becomes 1 ms and not 0, which would turn a short wait
    // into a busy loop; 1 s and 500000 give 1500. The 64-bit sum keeps large second counts from
    // overflowing before the cap.
    long long ms = static_cast<long long>(timeout->tv_sec) * 1000 + (timeout->tv_usec + 999) / 1000;
    timeout_ms = ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms);
  }
  if (net::poll_items(items, timeout_ms) < 0) return fail_from_errno();

  auto keep_ready = [&](fd_set* set, bool net::poll_item::*ready) {
    if (!set) return 0;
    u_int kept = 0;
    for (u_int i = 0; i < set->fd_count; ++i) {
      // kept never passes i, so an entry is read before its place can be overwritten. The lookup
      // finds each socket because collect has entered them all.
      if (items[index[set->fd_array[i]]].*ready) set->fd_array[kept++] = set->fd_array[i];
    }
    set->fd_count = kept;
    return static_cast<int>(kept);
  };
  // Counts per set: a socket that is both readable and writable and is in both sets adds 2.
  return keep_ready(readfds, &net::poll_item::readable) + keep_ready(writefds, &net::poll_item::writable) +
         keep_ready(exceptfds, &net::poll_item::exceptional);
}

ULONG inet_addr(const char* text) {
  uint32_t address;
  if (!text || !net::parse_ipv4(text, address)) return INADDR_NONE;
  return address;
}

char* inet_ntoa(struct in_addr address) {
  const u_char* b = reinterpret_cast<const u_char*>(&address.S_un.S_addr);
  // The bytes are in network order in memory, so printing them in sequence is right on either
  // endianness. Two calls within one expression yield the same buffer, holding the later text.
  std::snprintf(ntoa_buffer, sizeof ntoa_buffer, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return ntoa_buffer;
}

struct hostent* gethostbyname(const char* name) {
  if (!name) {
    WSASetLastError(WSAEFAULT);
    return nullptr;
  }
  host_result& r = host_storage;
  std::string canonical;
  std::vector<uint32_t> found;
  // Resolved into locals first, so a failed lookup leaves the thread's previous result intact. rc
  // is already a WSA number and needs no translation.
  int rc = net::resolve_ipv4(name, canonical, found);
  if (rc != 0) {
    WSASetLastError(rc);
    return nullptr;
  }
  r.name = canonical;
  r.addresses.assign(found.begin(), found.end());
  r.address_pointers.clear();
  // Taken only after the addresses are in place, since assign may move the storage these pointers
  // refer to.
  for (ULONG& a : r.addresses) r.address_pointers.push_back(reinterpret_cast<char*>(&a));
  r.address_pointers.push_back(nullptr);
  r.entry.h_name = r.name.data();
  r.entry.h_aliases = r.no_aliases;
  r.entry.h_addrtype = AF_INET;
  r.entry.h_length = sizeof(ULONG);
  // Read after the terminating null is added, because that push_back may move the array.
  r.entry.h_addr_list = r.address_pointers.data();
  return &r.entry;
}

int gethostname(char* name, int length) {
  if (!name || length <= 0) return fail_with(WSAEFAULT);
  char buffer[256] = {};
  // One byte less than the buffer is offered, so the zeroed last byte ends the string even if the
  // name fills the rest.
  if (net::host_name(buffer, sizeof buffer - 1) != 0) return fail_from_errno();
  // The null counts too: a name of 4 characters needs a length of 5. If it does not fit, nothing
  // is written.
  if (std::strlen(buffer) + 1 > static_cast<std::size_t>(length)) return fail_with(WSAEFAULT);
  std::memcpy(name, buffer, std::strlen(buffer) + 1);
  return 0;
}

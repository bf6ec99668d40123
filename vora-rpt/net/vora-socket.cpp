/*
 * Wraps Winsock IPv4 sockets, TCP and UDP, with an optional TLS layer on top of TCP. A descriptor
 * is made in socket_init, then connected or bound. From there send and receive hand their bytes to
 * the TLS object once there is one, and to the system otherwise. A transfer that would block
 * returns false; other system failures become exceptions built by socket_failure. The settings and
 * the table of open descriptors are shared by the whole process, the table under the global lock.
 * init_socket has to succeed before the first socket is made.
 */
#include "vora-rpt/net/vora-socket.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/core/vora-log.h"
#include "vora-rpt/core/vora-thread.h"
#include "vora-rpt/net/rptmodule.h"
#include "vora-rpt/net/vora-ssl.h"

namespace vora {

// The most bytes handed to one system send; zero or less lifts the limit. It caps datagrams too,
// though never below min_datagram_limit.
int32_t max_send_size = 2147483647;
// Zero keeps the system's buffer size. This and the two flags below are applied by socket_init to
// new TCP sockets, so a later change does not by itself reach sockets already open.
int32_t send_buffer_size = 0;
bool tcp_nodelay = false;
bool tcp_keepalive = false;
// Holds TCP descriptors only: socket_init enters them once their options are set, and close takes
// them out. Touch it only under the global lock.
std::set<SOCKET> open_sockets;
int32_t socket_count = 0;

namespace {

sockaddr_in ipv4_name(uint32_t address, uint16_t port) {
  sockaddr_in name{};
  name.sin_family = AF_INET;
  name.sin_port = htons(port);
  name.sin_addr.s_addr = htonl(address);
  return name;
}

iaddr iaddr_of(const sockaddr_in& name) { return iaddr(ntohl(name.sin_addr.s_addr), ntohs(name.sin_port)); }

// The thread's scratch buffer for receiving, at least the size asked for:
// filling a fresh 64 KiB buffer for every datagram cost more than receiving it.
std::string& receive_buffer(size_t size) {
  // One buffer per thread, which grows and never shrinks. The next receive on the thread
  // overwrites it, so callers copy their bytes out before they return.
  thread_local std::string buffer;
  if (buffer.size() < size) buffer.resize(size);
  return buffer;
}

const log_channel socket_log("socket", true);

// Names the operation on the thread's context stack while it runs.
class thread_context {
 public:
  explicit thread_context(const char* operation) { push_thread_context(operation); }
  ~thread_context() { pop_thread_context(); }
  // A copy would pop the context stack a second time for a single push.
  thread_context(const thread_context&) = delete;
  thread_context& operator=(const thread_context&) = delete;
};


std::string wsa_text(int code) {
  char text[512] = {};
  // Without IGNORE_INSERTS a message holding placeholders such as %1 would look for arguments, and
  // none are passed.
  if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(code), 0,
                     text, sizeof text, nullptr) == 0)
    return "";
  return text;
}

void set_int_option(SOCKET s, int level, int name, int value, const char* where, const char* call) {
  if (::setsockopt(s, level, name, reinterpret_cast<const char*>(&value), sizeof value) == SOCKET_ERROR)
    throw socket_failure(where, call);
}

// The error a connect in progress ended with (SO_ERROR; reading clears it).
int pending_error(SOCKET s) {
  int value = 0;
  int length = sizeof value;
  if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&value), &length) == SOCKET_ERROR)
    throw socket_failure("vora::socket::is_error", "getsockopt");
  return value;
}

// One select on a single socket; the result of select.
int select_one(SOCKET s, bool read, bool write, int seconds) {
  fd_set r, w, e;
  FD_ZERO(&r);
  FD_ZERO(&w);
  FD_ZERO(&e);
  if (read) FD_SET(s, &r);
  if (write) FD_SET(s, &w);
  // Winsock reports a failed non-blocking connect here and not in the write set, so without this
  // set a refused connect would look like a timeout.
  FD_SET(s, &e);
  TIMEVAL timeout{seconds, 0};
  int result = ::select(0, &r, &w, &e, &timeout);
  if (result > 0 && FD_ISSET(s, &e)) return -2;
  return result;
}

}  // namespace

exception socket_failure(const char* where, const char* call) {
  // Read first, because the logging below may make system calls that replace the thread's last
  // error. The exception is returned, not thrown, so the caller's throw stays visible at the place
  // of failure.
  int code = WSAGetLastError();
  socket_log.log("exception in [%1%] - [%2%]", where, call);
  return exception(where, 22017, nullptr, call, code, wsa_text(code));
}

void for_each_socket(const std::function<void(SOCKET)>& fn) {
  // Held while fn runs. If fn opens or closes a TCP socket, the same thread takes the lock again,
  // so this relies on a lock that one thread may nest.
  global_guard hold;
  // A copy, so that fn may open or close sockets.
  std::set<SOCKET> descriptors = open_sockets;
  for (SOCKET s : descriptors) {
    // A failure on one descriptor must not keep the others from being visited.
    try {
      fn(s);
    } catch (...) {
    }
  }
}

void set_sndbuf(SOCKET s) {
  if (send_buffer_size > 0) set_int_option(s, SOL_SOCKET, SO_SNDBUF, send_buffer_size, "set_sndbuf", "setsockopt(SO_SNDBUF)");
}

void set_nodelay(SOCKET s) {
  if (tcp_nodelay) set_int_option(s, IPPROTO_TCP, TCP_NODELAY, 1, "set_nodelay", "setsockopt(TCP_NODELAY)");
}

void set_kalive(SOCKET s) {
  if (tcp_keepalive) set_int_option(s, SOL_SOCKET, SO_KEEPALIVE, 1, "set_kalive", "setsockopt(SO_KEEPALIVE)");
}

socket::live_counter::live_counter() {
  global_guard hold;
  ++socket_count;
  socket_log.log("socket objects count: %1%", socket_count);
}

socket::live_counter::~live_counter() {
  global_guard hold;
  --socket_count;
  socket_log.log("socket objects count: %1%", socket_count);
}

socket::socket(int kind, const iaddr& address, bool close_on_destroy) {
  socket_init(kind, address.address, address.port, close_on_destroy);
}

void socket::socket_init(int kind, uint32_t address, uint16_t port, bool close_on_destroy) {
  close_on_destroy_ = close_on_destroy;
  open_ = 1;
  connect_pending_ = 1;
  if (kind != tcp && kind != udp) throw error_20005("vora::socket::socket_init");
  kind_ = kind;
  descriptor_ = ::socket(AF_INET, kind == tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
  if (descriptor_ == INVALID_SOCKET) {
    // Nothing was opened, so close must find nothing to do.
    open_ = 0;
    throw socket_failure("vora::socket::socket_init", "socket");
  }
  if (kind == tcp) {
    try {
      set_sndbuf(descriptor_);
      set_nodelay(descriptor_);
      set_kalive(descriptor_);
    } catch (...) {
      // When this runs inside the constructor, a throw means the destructor never runs, and the
      // descriptor would leak without this close.
      close();
      throw;
    }
    global_guard hold;
    open_sockets.insert(descriptor_);
  }
  // The one stored address serves both directions: connect uses it as the destination, listen
  // binds to it.
  address_.sin_family = AF_INET;
  address_.sin_port = htons(port);
  address_.sin_addr.s_addr = htonl(address);
}

socket::~socket() {
  // Without the flag the descriptor outlives the object, and a TCP one also stays in open_sockets.
  if (close_on_destroy_) close();
}

void socket::close() {
  if (!open_) return;
  // Cleared before the work starts, so a second close, or the destructor after an explicit close,
  // does nothing.
  open_ = 0;
  if (!tls_.empty()) {
    try {
      // The TLS goodbye needs a finished handshake and a descriptor that is still open. Its
      // failure is dropped so that the descriptor is closed regardless.
      if (tls_->handshake_done()) tls_->shutdown();
    } catch (...) {
    }
    tls_.reset();
  }
  {
    // The number leaves every table before it is closed: the system hands
    // it out again at once.
    global_guard hold;
    open_sockets.erase(descriptor_);
    if (rpt_module && rpt_module->is_registered(descriptor_)) {
      socket_log.log("descriptor %1% closed while registered with the poller", static_cast<unsigned long long>(descriptor_));
      try {
        rpt_module->remove(descriptor_);
      } catch (...) {
      }
    }
  }
  ::closesocket(descriptor_);
}

void socket::set_nonblocking(bool on) {
  u_long mode = on ? 1 : 0;
  if (::ioctlsocket(descriptor_, FIONBIO, &mode) == SOCKET_ERROR)
    throw socket_failure("vora::socket::set_nonblocking", "ioctlsocket");
}

void socket::create_tls_connection() {
  tls_ = object<ssl>(new ssl(tls_context_, descriptor_));
  std::string name = ssl_peer_name_;
  // With no name set, the peer is named by its dotted address. inet_ntoa returns a buffer it
  // reuses, so the text is copied at once.
  if (name.empty()) {
    in_addr a = address_.sin_addr;
    name = inet_ntoa(a);
  }
  tls_->set_peer_name(name);
}

bool socket::connect() {
  // Stays set until TCP is up. On a non-blocking socket false means call again; later calls skip
  // this block and only carry the TLS handshake on.
  if (connect_pending_) {
    if (::connect(descriptor_, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) == SOCKET_ERROR) {
      int error = WSAGetLastError();
      // A second connect on a socket whose first one went through.
      if (error == WSAEISCONN) {
        connect_pending_ = 0;
      } else if (error == WSAEWOULDBLOCK || error == WSAEALREADY) {
        return false;
      } else {
        throw socket_failure("vora::socket::connect", "connect");
      }
    }
    // Done before the flag is cleared: if it throws, the next call comes back here, gets
    // WSAEISCONN from the system and tries again.
    if (!tls_context_.empty() && tls_.empty()) create_tls_connection();
    connect_pending_ = 0;
  }
  if (tls_.empty()) return true;
  return tls_->connect();
}

// Reading the error clears it, so a failure is reported once and the next call returns false
// unless a new one came up.
bool socket::is_error() { return pending_error(descriptor_) != 0; }

void socket::connect_with_timeout(int seconds) {
  // A blocking connect would wait for the system's own timeout and ignore the seconds given.
  set_nonblocking(true);
  try {
    if (!connect()) {
      int result = select_one(descriptor_, true, true, seconds);
      // A writable socket may still carry a connect error, so SO_ERROR is read for every result
      // but 0 (timeout) and -1 (select's own error).
      const int failure = result == -1 ? WSAGetLastError() : result != 0 ? pending_error(descriptor_) : 0;
      if (result < 0 || failure != 0) {
        in_addr to = address_.sin_addr;
        throw exception("vora::socket::connect", 20005, nullptr, __FILE__, __LINE__,
                        "vora::socket::connect: connecting to " + std::string(inet_ntoa(to)) + ":" +
                            std::to_string(ntohs(address_.sin_port)) + " failed: " + wsa_text(failure));
      }
      if (result == 0) VORA_THROW_NAMED(connect_timeout_e, "vora::socket::connect");
      // The connection is up; a TLS context gets its connection now.
      connect_pending_ = 0;
      // This only creates the TLS object. After a wait the handshake is still to be run, by
      // connect or ssl_connect_step.
      if (!tls_context_.empty() && tls_.empty()) create_tls_connection();
    }
  } catch (...) {
    // The socket goes back to blocking mode on failure too; an error in doing so must not replace
    // the one being rethrown.
    try {
      set_nonblocking(false);
    } catch (...) {
    }
    throw;
  }
  set_nonblocking(false);
}

void socket::listen(int backlog) {
  if (::bind(descriptor_, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) == SOCKET_ERROR)
    throw socket_failure("vora::socket::listen", "bind");
  // A UDP socket is only bound, and the backlog is ignored.
  if (kind_ == tcp && ::listen(descriptor_, backlog) == SOCKET_ERROR)
    throw socket_failure("vora::socket::listen", "listen");
}

// False means the rest was queued, not lost, so the caller must not pass the same bytes again. If
// 4 of 10 bytes go out, 6 are queued; a next send of 5 bytes makes the queue 11 and sends from it,
// which keeps the order. A call with length 0 just pushes the queue.
bool socket::send(const char* data, size_t length) {
  thread_context context("vora::socket::send");
  if (!tls_.empty()) return tls_->write(data, length);
  // With nothing pending the bytes go out straight from the caller's buffer;
  // only what the system does not take now is copied into the queue.
  const bool direct = pending_output_.empty();
  if (!direct) pending_output_.append(std::string_view(data, length));
  const char* from = direct ? data : pending_output_.data();
  const size_t total = direct ? length : pending_output_.size();
  const size_t limit = max_send_size > 0 ? static_cast<size_t>(max_send_size) : static_cast<size_t>(INT32_MAX);
  size_t written = 0;
  // The queue must hold exactly the unsent bytes, on an error as well as on a would-block, or a
  // later send would repeat or skip some.
  auto keep_unwritten = [&] {
    if (direct) {
      pending_output_.append(std::string_view(data + written, length - written));
    } else {
      pending_output_.consume(written);
    }
  };
  while (written < total) {
    size_t chunk = std::min(total - written, std::min(limit, static_cast<size_t>(INT32_MAX)));
    int n = ::send(descriptor_, from + written, static_cast<int>(chunk), 0);
    if (n == SOCKET_ERROR) {
      const bool would_block = WSAGetLastError() == WSAEWOULDBLOCK;
      keep_unwritten();
      if (would_block) return false;
      throw socket_failure("vora::socket::send", "send");
    }
    written += static_cast<size_t>(n);
  }
  if (!direct) pending_output_.clear();
  return true;
}

bool socket::sendto(uint32_t address, uint16_t port, const std::string& datagram) {
  thread_context context("vora::socket::sendto");
  // A lower TCP send limit never takes datagrams below min_datagram_limit.
  if (max_send_size > 0 && datagram.size() > std::max<size_t>(static_cast<size_t>(max_send_size), min_datagram_limit))
    throw exception("vora::socket::sendto", 20004, nullptr, "packet size to large");
  if (datagram.size() > static_cast<size_t>(INT32_MAX))
    throw exception("vora::socket::sendto", 20004, nullptr, "packet size to large");
  sockaddr_in to = ipv4_name(address, port);
  int n = ::sendto(descriptor_, datagram.data(), static_cast<int>(datagram.size()), 0,
                   reinterpret_cast<const sockaddr*>(&to), sizeof to);
  if (n != SOCKET_ERROR) return true;
  // Unlike send, nothing is queued here: on false the datagram did not go out, and keeping it is
  // up to the caller.
  if (WSAGetLastError() == WSAEWOULDBLOCK) return false;
  throw socket_failure("vora::socket::sendto", "sendto");
}

bool socket::sendto_segmented(uint32_t address, uint16_t port, std::span<const std::string* const> datagrams) {
  thread_context context("vora::socket::sendto_segmented");
  const size_t count = datagrams.size();
  if (count == 0) return true;
  const size_t segment = datagrams[0]->size();
  const size_t limit = max_send_size > 0 ? std::max<size_t>(static_cast<size_t>(max_send_size), min_datagram_limit)
                                         : max_segmented_bytes;
  size_t total = 0;
  std::vector<WSABUF> buffers(count);
  // Sizes 1200, 1200, 700 pass: only the last may be shorter. 1200, 700, 1200 throws, since the
  // system cuts the joined bytes every 1200.
  for (size_t i = 0; i < count; ++i) {
    const std::string& datagram = *datagrams[i];
    // Cut at the first one's size, a longer one would arrive as two.
    if (datagram.empty() || datagram.size() > segment || (i + 1 < count && datagram.size() != segment))
      throw exception("vora::socket::sendto_segmented", 20004, nullptr, "datagrams of unequal size");
    total += datagram.size();
    buffers[i].len = static_cast<ULONG>(datagram.size());
    buffers[i].buf = const_cast<char*>(datagram.data());
  }
  if (segment > limit || count > max_segments || total > max_segmented_bytes)
    throw exception("vora::socket::sendto_segmented", 20004, nullptr, "packet size to large");
  sockaddr_in to = ipv4_name(address, port);
  alignas(WSACMSGHDR) char control[WSA_CMSG_SPACE(sizeof(DWORD))] = {};
  WSAMSG message{};
  message.name = reinterpret_cast<sockaddr*>(&to);
  message.namelen = sizeof to;
  message.lpBuffers = buffers.data();
  message.dwBufferCount = static_cast<ULONG>(buffers.size());
  // A single datagram goes without the segment size option, so it also works where the system
  // lacks segmentation.
  if (count > 1) {
    auto* cmsg = reinterpret_cast<LPWSACMSGHDR>(control);
    cmsg->cmsg_len = WSA_CMSG_LEN(sizeof(DWORD));
    cmsg->cmsg_level = IPPROTO_UDP;
    cmsg->cmsg_type = UDP_SEND_MSG_SIZE;
    const DWORD size = static_cast<DWORD>(segment);
    std::memcpy(WSA_CMSG_DATA(cmsg), &size, sizeof size);
    message.Control.buf = control;
    message.Control.len = sizeof control;
  }
  DWORD sent = 0;
  if (WSASendMsg(descriptor_, &message, 0, &sent, nullptr, nullptr) != SOCKET_ERROR) return true;
  const int error = WSAGetLastError();
  if (error == WSAEWOULDBLOCK) return false;
  // A system that refuses the option gets its own exception type, so a caller can tell this from a
  // real send failure and send the datagrams singly.
  if (count > 1 && (error == WSAEOPNOTSUPP || error == WSAEINVAL || error == WSAENOPROTOOPT))
    VORA_THROW_NAMED(segmentation_unsupported_e, "vora::socket::sendto_segmented");
  throw socket_failure("vora::socket::sendto_segmented", "WSASendMsg");
}

// False when the system does not know the option. receive_datagrams works either way, then getting
// one datagram per call.
bool socket::allow_joined_receive() {
  const DWORD size = 65536;
  return ::setsockopt(descriptor_, IPPROTO_UDP, UDP_RECV_MAX_COALESCED_SIZE, reinterpret_cast<const char*>(&size),
                      sizeof size) != SOCKET_ERROR;
}

bool socket::receive_datagrams(std::vector<std::string>& out, iaddr* source, int max_size) {
  if (!tls_.empty()) throw exception("vora::socket::receive_datagrams", 20003, nullptr, "not for SSL sockets");
  if (max_size <= 0) max_size = 1;
  std::string& buffer = receive_buffer(static_cast<size_t>(max_size));
  sockaddr_in from{};
  alignas(WSACMSGHDR) char control[WSA_CMSG_SPACE(sizeof(DWORD))] = {};
  WSABUF piece{static_cast<ULONG>(max_size), buffer.data()};
  WSAMSG message{};
  message.name = reinterpret_cast<sockaddr*>(&from);
  message.namelen = sizeof from;
  message.lpBuffers = &piece;
  message.dwBufferCount = 1;
  message.Control.buf = control;
  message.Control.len = sizeof control;
  DWORD received = 0;
  if (WSARecvMsg(descriptor_, &message, &received, nullptr, nullptr) == SOCKET_ERROR) {
    if (WSAGetLastError() == WSAEWOULDBLOCK) return false;
    throw socket_failure("vora::socket::receive_datagrams", "WSARecvMsg");
  }
  if (source) *source = iaddr_of(from);
  // Without a coalescing message the whole read is one datagram.
  size_t segment = received;
  for (LPWSACMSGHDR cmsg = WSA_CMSG_FIRSTHDR(&message); cmsg != nullptr; cmsg = WSA_CMSG_NXTHDR(&message, cmsg)) {
    if (cmsg->cmsg_level != IPPROTO_UDP || cmsg->cmsg_type != UDP_COALESCED_INFO) continue;
    DWORD size = 0;
    std::memcpy(&size, WSA_CMSG_DATA(cmsg), sizeof size);
    if (size > 0) segment = size;
  }
  // An empty datagram still counts as an arrival, but the loop below would add nothing for it.
  if (received == 0) {
    out.emplace_back();
    return true;
  }
  // 3100 bytes with a segment of 1200 become datagrams of 1200, 1200 and 700. They are appended;
  // what out already held stays.
  for (size_t start = 0; start < received; start += segment)
    out.emplace_back(buffer.data() + start, std::min<size_t>(segment, received - start));
  return true;
}

bool socket::receive(std::string& out, iaddr* source, int max_size) {
  out.clear();
  if (!tls_.empty()) {
    if (source)
      throw exception("vora::socket::receive", 20003, nullptr, "source tIProcessId is not supported for SSL sockets");
    return tls_->read(out);
  }
  if (max_size <= 0) max_size = 1;
  std::string& buffer = receive_buffer(static_cast<size_t>(max_size));
  sockaddr_in from{};
  int from_length = sizeof from;
  int n = ::recvfrom(descriptor_, buffer.data(), max_size, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
  if (n == SOCKET_ERROR) {
    if (WSAGetLastError() == WSAEWOULDBLOCK) return false;
    throw socket_failure("vora::socket::receive", "recvfrom");
  }
  if (source) *source = iaddr_of(from);
  // True with an empty out is a valid result: a TCP peer that ended its side, or an empty
  // datagram.
  out.assign(buffer.data(), static_cast<size_t>(n));
  return true;
}

bool socket::receive_with_timeout(int seconds, std::string& out, iaddr* source, int max_size) {
  int result = select_one(descriptor_, true, false, seconds);
  if (result == 0) VORA_THROW_NAMED(receive_timeout_e, "vora::socket::receive");
  // A failed wait must not turn into a receive that blocks for good.
  if (result == -1) throw socket_failure("vora::socket::receive_with_timeout", "select");
  return receive(out, source, max_size);
}

// Affects only a TLS object created later. Once connect has finished without a context,
// ssl_connect_step is the call that starts TLS.
void socket::set_ssl_ctx(object<ssl_ctx> context) { tls_context_ = context; }

bool socket::ssl_connect_step() {
  // The first call creates the TLS object on the connected socket; repeated calls carry on the
  // same handshake.
  if (tls_.empty()) {
    if (tls_context_.empty()) throw error_20005("vora::socket::ssl_connect_step");
    create_tls_connection();
  }
  return tls_->connect();
}

}  // namespace vora

void init_socket() {
  WSADATA data;
  if (WSAStartup(0x0101, &data) != 0) throw vora::exception("init_socket", 20004, nullptr, "WSAStartup failed");
}

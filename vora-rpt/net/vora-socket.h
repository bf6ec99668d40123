// One Winsock socket (IPv4, TCP or UDP) of the library: queues what cannot
// be written at once, caps each send call, applies the process-wide tuning
// values to TCP sockets and turns Winsock failures into library exceptions
// (code 22017). Held through vora::object handles.
#pragma once

#include <winsock.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "vora-rpt/core/vora-byte-queue.h"
#include "vora-rpt/core/vora-exception.h"
#include "vora-rpt/core/vora-object.h"
#include "vora-rpt/net/vora-ipv4.h"

namespace vora {

class ssl_ctx;
class ssl;

// Largest number of bytes handed to one send call and largest datagram;
// 0 or less means no limit.
extern int32_t max_send_size;
// The largest datagram is never below this (what every IPv4 path carries),
// however low max_send_size is set for TCP: reliable UDP needs room for its
// trailer.
constexpr size_t min_datagram_limit = 576;
// SO_SNDBUF for new TCP sockets; 0 or less keeps the system default.
extern int32_t send_buffer_size;
extern bool tcp_nodelay;
extern bool tcp_keepalive;

// Descriptors of all open TCP sockets, in order; guarded by the global lock.
extern std::set<SOCKET> open_sockets;
// Live vora::socket objects; changed under the global lock.
extern int32_t socket_count;

// Calls fn for every open TCP socket under the global lock; an exception of
// fn is swallowed and the walk goes on.
void for_each_socket(const std::function<void(SOCKET)>& fn);

// Each switches its option on when its tuning value asks for it, never off.
void set_sndbuf(SOCKET s);
void set_nodelay(SOCKET s);
void set_kalive(SOCKET s);

// Builds code 22017 for a failed Winsock call (after the log line
// "exception in [where] - [call]") from WSAGetLastError.
exception socket_failure(const char* where, const char* call);

class socket {
 public:
  VORA_NAMED_EXCEPTION(connect_timeout_e, "Connect attempt timed out");
  VORA_NAMED_EXCEPTION(receive_timeout_e, "Receive timed out");
  VORA_NAMED_EXCEPTION(segmentation_unsupported_e, "UDP segmentation not supported");
  // Datagrams one segmented send carries at most (the system's limit is 64
  // on older kernels), and the bytes of one such send at most.
  static constexpr size_t max_segments = 64;
  static constexpr size_t max_segmented_bytes = 65507;

  enum { tcp = 0, udp = 1 };

  // kind 0 TCP, 1 UDP; the address is the peer for connect, the local one
  // for listen.
  socket(int kind, const iaddr& address, bool close_on_destroy);
  virtual ~socket();
  socket(const socket&) = delete;
  socket& operator=(const socket&) = delete;

  SOCKET descriptor() const { return descriptor_; }
  int kind() const { return kind_; }
  bool is_open() const { return open_ != 0; }

  void set_nonblocking(bool on);
  // True once connected (and, with a TLS context, once its handshake is
  // done); false while the connection or the handshake is in progress.
  bool connect();
  // Blocking connect bounded by the given seconds; the socket is blocking
  // again on every way out.
  void connect_with_timeout(int seconds);
  bool is_error();
  void listen(int backlog);

  // False when bytes stay pending (the socket would block).
  bool send(const char* data, size_t length);
  bool send(const std::string& data) { return send(data.data(), data.size()); }
  bool sendto(uint32_t address, uint16_t port, const std::string& datagram);
  // Sends the datagrams in one call, the system cutting them apart (UDP
  // segmentation): all but the last must have one size, and the last may be
  // shorter. False when the socket would block (nothing went). Throws
  // segmentation_unsupported_e when the system or the path cannot cut them
  // (send them one by one then), code 22017 for any other failure.
  bool sendto_segmented(uint32_t address, uint16_t port, std::span<const std::string* const> datagrams);
  // Lets datagrams of one sender arrive joined; false when the system cannot.
  bool allow_joined_receive();
  // Receives what is waiting as datagrams (several when they arrived
  // joined), appended to out; false when there is nothing yet.
  bool receive_datagrams(std::vector<std::string>& out, iaddr* source, int max_size);
  // True with bytes, true with an empty string on an orderly close, false
  // when there is nothing yet.
  bool receive(std::string& out, iaddr* source, int max_size);
  bool receive_with_timeout(int seconds, std::string& out, iaddr* source, int max_size);

  void set_ssl_ctx(object<ssl_ctx> context);
  // Creates the TLS connection on first use; true when the client
  // handshake has completed.
  bool ssl_connect_step();
  // Host name the TLS client asks for (SNI) and checks in the certificate;
  // empty: the peer's dotted address is checked.
  void set_ssl_peer_name(const std::string& name) { ssl_peer_name_ = name; }

  // Closes once: TLS shut down, the descriptor out of vora::open_sockets
  // and out of the socket poller, then closed.
  void close();

  // Pending output not yet written (plain sockets only).
  size_t pending() const { return pending_output_.size(); }

 private:
  struct live_counter {
    live_counter();
    ~live_counter();
  };

  void socket_init(int kind, uint32_t address, uint16_t port, bool close_on_destroy);
  void create_tls_connection();

  live_counter counter_;
  int kind_ = 0;
  sockaddr_in address_{};
  SOCKET descriptor_ = INVALID_SOCKET;
  byte_queue pending_output_;
  char close_on_destroy_ = 0;
  char open_ = 0;
  object<ssl_ctx> tls_context_;
  object<ssl> tls_;
  char connect_pending_ = 0;
  std::string ssl_peer_name_;
};

}  // namespace vora

// Starts Winsock 1.1; code 20004 when it fails.
void init_socket();

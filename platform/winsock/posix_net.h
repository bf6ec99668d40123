// The POSIX side of the Winsock layer. The Winsock declarations and the
// POSIX socket headers cannot meet in one source file, so the system calls
// live behind this small interface of plain types. Every call returns -1
// with errno set on failure, as the system does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orx::platform::posix_net {

// Socket options the layer knows, independent of either side's numbers.
enum class option {
  reuse_address,
  keepalive,
  send_buffer,
  receive_buffer,
  error,
  type,
  accept_conn,
  broadcast,
  no_delay,
  udp_send_segment,       // datagram size a larger send is cut into (0: off)
  udp_receive_coalesced,  // datagrams of one sender may arrive joined (0: off)
};

int open_socket(int type_is_datagram, int protocol);
int close_descriptor(int fd);
int shutdown_descriptor(int fd, int how);
// Addresses are IPv4 socket addresses in the common 16-byte layout.
int connect_to(int fd, const void* address, unsigned length);
int bind_to(int fd, const void* address, unsigned length);
int listen_on(int fd, int backlog);
int accept_from(int fd, void* address, unsigned* length);
long send_bytes(int fd, const void* data, std::size_t length, int flags);
long send_bytes_to(int fd, const void* data, std::size_t length, int flags, const void* address, unsigned address_length);
long receive_bytes(int fd, void* data, std::size_t length, int flags);
long receive_bytes_from(int fd, void* data, std::size_t length, int flags, void* address, unsigned* address_length);
// One piece of a gather send or a scatter receive.
struct byte_span {
  void* data;
  std::size_t length;
};
// Sends the pieces as one message to the address (null: the connected
// peer). A segment size above 0 has the system cut the bytes into datagrams
// of that size, the last one possibly shorter.
long send_message_to(int fd, const byte_span* pieces, std::size_t count, unsigned segment, const void* address,
                     unsigned address_length);
// What a message receive learned besides the bytes.
struct received_message {
  // Size of the joined datagrams (all but the last one that size); 0 when
  // the bytes are one datagram.
  unsigned segment = 0;
  bool truncated = false;
};
long receive_message_from(int fd, const byte_span* pieces, std::size_t count, void* address, unsigned* address_length,
                          received_message& details);
int set_nonblocking(int fd, bool on);
int bytes_readable(int fd, int* count);
int set_option(int fd, option which, int value);
int get_option(int fd, option which, int* value);
int local_name(int fd, void* address, unsigned* length);
int peer_name(int fd, void* address, unsigned* length);
int host_name(char* buffer, std::size_t length);

struct poll_item {
  int fd = -1;
  bool want_read = false, want_write = false, want_except = false;
  bool readable = false, writable = false, exceptional = false, invalid = false;
};
// Waits until one item is ready or the time-out (milliseconds, -1 without
// limit) passes; an interrupted wait resumes with the time that is left.
// Returns the number of ready items, 0 on time-out, -1 on failure.
int poll_items(std::vector<poll_item>& items, int timeout_ms);

// IPv4 addresses (network order) and the canonical name of a host name.
// Returns 0, or a WSA number of the name-resolution range.
int resolve_ipv4(const char* name, std::string& canonical, std::vector<uint32_t>& addresses);
// inet_aton's reading of a dotted address; false when it is none.
bool parse_ipv4(const char* text, uint32_t& network_order);

}  // namespace orx::platform::posix_net

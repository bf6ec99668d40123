// IPv4 addresses (host byte order), their text forms, name resolution and
// the relay's DNS load-balancer rewrite of destination host names.
#pragma once

#include <cstdint>
#include <string>

#include "vora-rpt/core/vora-packetize.h"
#include "vora-rpt/net/kstd-http.h"

namespace vora {

struct iaddr {
  iaddr() = default;
  iaddr(uint32_t address, uint16_t port) : address(address), port(port) {}
  bool operator==(const iaddr& other) const = default;

  uint32_t address = 0;  // a.b.c.d is a<<24 | b<<16 | c<<8 | d
  uint16_t port = 0;
};

// Loose test: four numbers separated by points at the start of the text,
// without range checks; text after the fourth number is allowed.
bool is_dotted_ipv4(const std::string& text);
// Exactly four decimal numbers 0..255 (no leading zeros) and nothing else.
bool is_strict_dotted_ipv4(const std::string& text);

// A dotted address or the first address the resolver gives for a name, in
// host order. 0 on success, -1 when there is none.
int resolve_ipv4(const std::string& name, uint32_t& address);

using ipv4_resolver = int (*)(const std::string& name, uint32_t& address);

// The address of a host; an empty text or a name that does not resolve
// throws code 22012.
uint32_t get_iaddr(const std::string& host, ipv4_resolver resolve = resolve_ipv4);

std::string ipv4_to_string(uint32_t address);
std::string port_to_string(uint16_t port);
// "a.b.c.d:port"
std::string iaddr_to_string(const iaddr& address);

// Points `destination` at the relay machine named by `server_address`, or
// fills the stars of `host` with random letters. True when `destination`
// was set.
bool apply_dns_load_balancer(std::string& destination, const std::string& host,
                             const std::string& server_address);
// The same with the second word of a "Server" header value; a value of
// fewer than two words changes nothing.
bool apply_server_header(std::string& destination, const std::string& host,
                         const std::string& server_header);
// The same with the "Server" header of a response head.
bool check_server_header(std::string& destination, const std::string& host,
                         const kstd::http& response);

}  // namespace vora

// On the wire: the address (unsigned int), then the port (unsigned short).
template <>
struct vora_packet<vora::iaddr> {
  static void push(std::string& packet, const vora::iaddr& value) {
    vora_packet<uint32_t>::push(packet, value.address);
    vora_packet<uint16_t>::push(packet, value.port);
  }
  static void pop(std::string& packet, vora::iaddr& value) {
    vora_packet<uint16_t>::pop(packet, value.port);
    vora_packet<uint32_t>::pop(packet, value.address);
  }
};

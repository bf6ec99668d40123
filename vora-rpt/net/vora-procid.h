// Destination descriptors: one way of reaching the relay (a transport kind
// with the addresses, ports and texts it needs), and the parser of
// destination texts ("host:port[,port ...]").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vora-rpt/core/vora-exception.h"
#include "vora-rpt/core/vora-packetize.h"
#include "vora-rpt/net/vora-ipv4.h"

struct procid {
  procid() = default;

  std::string method;
  std::vector<std::string> arguments;
  std::vector<vora::iaddr> addresses;
  std::vector<uint32_t> numbers;  // always empty, but part of the packed form
  std::vector<uint16_t> ports;
  int priority = 0;  // ordering only; not packed
};

// Two descriptors are the same attempt when their packed forms are equal.
bool same_attempt(const procid& a, const procid& b);

VORA_NAMED_EXCEPTION(get_procid_e, "Error parsing <address:ports...> parameter");

// Splits "host:port[ ,port...]": the host is the text before the first ':',
// the rest is split at blanks and commas, each piece read as a port
// (read_port). No ':' or no piece after it throws get_procid_e.
void get_procid(const std::string& text, std::string& host, std::vector<uint16_t>& ports);

// A decimal port read as a text stream reads an int; 0 when unreadable or
// outside 0..65535 (never wrapped into another port).
uint16_t read_port(const std::string& text);

// Host-name syntax: dot-separated labels of letters, digits, '-', '_' and
// the '*' the relay's names use, 1 to 63 characters each, 253 in all (a
// dotted address passes too). Texts from the relay or from storage are
// checked with it before they reach a request line or a Host header.
bool is_host_name(const std::string& text);
// A host name, ':' and a decimal port 1..65535.
bool is_host_and_port(const std::string& text);

// The packed form: method, then each vector from its last element to its
// first followed by its count, so a reader gets the elements back in order.
// The priority of a read descriptor is 0.
template <>
struct vora_packet<procid> {
  static void push(std::string& packet, const procid& value);
  static void pop(std::string& packet, procid& value);
};

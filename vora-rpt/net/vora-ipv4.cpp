/*
 * Converts between host names, dotted text and IPv4 numbers in host byte order, and derives a new
 * destination from a server's reply. check_server_header passes the Server header to
 * apply_server_header, whose second word goes to apply_dns_load_balancer as the address. The
 * destination is written only when the result is true.
 */
#include "vora-rpt/net/vora-ipv4.h"

#include <winsock.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "vora-rpt/core/kstd-string.h"
#include "vora-rpt/core/vora-exception.h"
#include "vora-rpt/core/vora-log.h"

namespace vora {

namespace {

const vora::log_channel auto_transport_log("AutoTransport", true);

// The length limit comes before stoi and keeps it from overflowing. "0" and "255" pass, "007" and
// "256" do not.
bool is_decimal_octet(const std::string& text) {
  if (text.empty() || text.size() > 3) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  if (text.size() > 1 && text[0] == '0') return false;  // no octal look-alikes
  return std::stoi(text) <= 255;
}

}  // namespace

// A loose test that looks only at the start: "1.2.3.4.example" passes too.
bool is_dotted_ipv4(const std::string& text) {
  unsigned a, b, c, d;
  return std::sscanf(text.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) == 4;
}

bool is_strict_dotted_ipv4(const std::string& text) {
  std::vector<std::string> parts;
  // Empty parts are kept so that "1..2.3" fails on its second part.
  kstd::split_keep_empty(text, ".", parts);
  if (parts.size() != 4) return false;
  for (const auto& part : parts)
    if (!is_decimal_octet(part)) return false;
  return true;
}

int resolve_ipv4(const std::string& name, uint32_t& address) {
  const ULONG dotted = inet_addr(name.c_str());
  if (dotted != INADDR_NONE) {
    address = ntohl(dotted);
    return 0;
  }
  const hostent* host = gethostbyname(name.c_str());
  if (!host || host->h_length != 4 || !host->h_addr_list || !host->h_addr_list[0]) return -1;
  ULONG network_order;
  // Copied bytewise because the resolver hands out a char pointer with no promise of alignment.
  std::memcpy(&network_order, host->h_addr_list[0], sizeof network_order);
  address = ntohl(network_order);
  return 0;
}

uint32_t get_iaddr(const std::string& host, ipv4_resolver resolve) {
  uint32_t address = 0;
  if (host.empty() || resolve(host, address) != 0) throw vora::exception("get_iaddr", 22012, nullptr, host);
  return address;
}

std::string ipv4_to_string(uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                address & 0xFF);
  return text;
}

std::string port_to_string(uint16_t port) { return kstd::ushort_to_string(port); }

std::string iaddr_to_string(const iaddr& address) {
  return ipv4_to_string(address.address) + ":" + port_to_string(address.port);
}

bool apply_dns_load_balancer(std::string& destination, const std::string& host,
                             const std::string& server_address) {
  // The address comes from the network: only a plain dotted quad may become
  // a destination, never a name that merely starts like one.
  if (!is_dotted_ipv4(host) && is_strict_dotted_ipv4(server_address)) {
    if (kstd::starts_with(host, "geo*.")) {
      std::string dashed = server_address;
      for (char& c : dashed)
        if (c == '.') c = '-';
      destination = "orxbeam-" + dashed + ".randip" + host.substr(4);
      auto_transport_log.log("destination address was set to [%1%] (DNS load balancer mode)", destination);
    } else {
      destination = server_address;
      auto_transport_log.log("destination address was set to [%1%]", destination);
    }
    return true;
  }
  const std::string candidate = kstd::randomize_stars(host);
  // Without a usable address only a host with stars gives a new name; an unchanged one means there
  // is nothing to switch to.
  if (candidate == host) return false;
  destination = candidate;
  return true;
}

bool apply_server_header(std::string& destination, const std::string& host,
                         const std::string& server_header) {
  std::vector<std::string> words;
  kstd::split(server_header, " ", words);
  // A header of a single word carries no address, so the host's stars are left alone as well.
  if (words.size() < 2) return false;
  return apply_dns_load_balancer(destination, host, words[1]);
}

bool check_server_header(std::string& destination, const std::string& host,
                         const kstd::http& response) {
  return apply_server_header(destination, host, response.get_header("Server"));
}

}  // namespace vora

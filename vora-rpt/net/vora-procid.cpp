/*
 * Packs and unpacks destination descriptors, and parses and checks the texts that name
 * destinations. A packet works like a stack: values are pushed at one end and popped from the same
 * end, so reading mirrors writing in reverse. The packed form also serves as the measure of
 * equality between two descriptors.
 */
#include "vora-rpt/net/vora-procid.h"

#include "vora-rpt/core/kstd-string.h"

template <>
struct vora::packet_type_name<procid> {
  static std::string text() { return "struct procid"; }
};

namespace {

// The values [a, b] are pushed as b, a, 2. A reader pops the count 2 first, then a, then b, and
// can append them as they come.
template <class T>
void push_reversed(std::string& packet, const std::vector<T>& values) {
  for (auto it = values.rbegin(); it != values.rend(); ++it) vora_packet<T>::push(packet, *it);
  vora::packet_detail::push_count(packet, values.size());
}

// pop_count refuses a count the rest of the packet cannot hold, and nothing
// is reserved from it.
template <class T>
void pop_in_order(std::string& packet, std::vector<T>& values) {
  uint32_t count =
      vora::packet_detail::pop_count(packet, vora::packet_detail::pop_location<procid>());
  values.clear();
  for (uint32_t i = 0; i < count; ++i) {
    T element{};
    vora_packet<T>::pop(packet, element);
    values.push_back(std::move(element));
  }
}

}  // namespace

void vora_packet<procid>::push(std::string& packet, const procid& value) {
  vora_packet<std::string>::push(packet, value.method);
  push_reversed(packet, value.arguments);
  push_reversed(packet, value.addresses);
  push_reversed(packet, value.numbers);
  push_reversed(packet, value.ports);
}

// The fields must come in exactly the reverse order of push; a field added to one function needs
// the mirrored place in the other.
void vora_packet<procid>::pop(std::string& packet, procid& value) {
  pop_in_order(packet, value.ports);
  pop_in_order(packet, value.numbers);
  pop_in_order(packet, value.addresses);
  pop_in_order(packet, value.arguments);
  vora_packet<std::string>::pop(packet, value.method);
  value.priority = 0;
}

// Descriptors that differ only in priority compare equal here.
bool same_attempt(const procid& a, const procid& b) {
  std::string packed_a;
  std::string packed_b;
  vora_packet<procid>::push(packed_a, a);
  vora_packet<procid>::push(packed_b, b);
  return packed_a == packed_b;
}

void get_procid(const std::string& text, std::string& host, std::vector<uint16_t>& ports) {
  size_t colon = text.find(':');
  if (colon == std::string::npos) VORA_THROW_NAMED(get_procid_e, "get_procid");
  std::vector<std::string> pieces;
  kstd::split(text.substr(colon + 1), " ,", pieces);
  if (pieces.empty()) VORA_THROW_NAMED(get_procid_e, "get_procid");
  // Outputs are touched only after both checks, so a throw above leaves them unchanged. "h:80,x"
  // gives ports 80 and 0: an unreadable piece keeps its place. Callers may rely on at least one
  // port.
  host = text.substr(0, colon);
  ports.clear();
  for (const std::string& piece : pieces) ports.push_back(read_port(piece));
}

uint16_t read_port(const std::string& text) {
  const int32_t value = kstd::to_int(text);
  return value < 0 || value > 0xffff ? 0 : static_cast<uint16_t>(value);
}

bool is_host_name(const std::string& text) {
  if (text.empty() || text.size() > 253) return false;
  // Counts the characters since the last dot. Zero at a dot or at the end means an empty label, so
  // ".a", "a..b" and "a." are refused.
  size_t label = 0;
  for (char c : text) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '_' || c == '*';
    if (!allowed || ++label > 63) return false;
  }
  return label != 0;
}

bool is_host_and_port(const std::string& text) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || !is_host_name(text.substr(0, colon))) return false;
  const std::string port = text.substr(colon + 1);
  // Five digits at most keep the number within an int. 70000 passes this test, but read_port turns
  // it into 0, which is refused below.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
  return read_port(port) != 0;
}

/*
 * Handles two separate byte formats: stream frames, which are taken from the front of a buffer,
 * and packets, which are taken apart from the back. Packet lengths and counts pass through the
 * same integer encoding as ordinary numbers. A string's length goes in after its bytes, so a pop
 * learns the length before it touches them. Pops shorten the packet in place, so values must come
 * off in the reverse of their push order.
 */
#include "vora-rpt/core/vora-packetize.h"

#include <algorithm>
#include <cstring>

namespace vora {

namespace {

constexpr size_t frame_header_size = 4;
constexpr unsigned sign_bit = 0x80;

}  // namespace

std::string packetize(const std::string& payload) {
  if (payload.size() > std::numeric_limits<uint32_t>::max()) {
    VORA_THROW_NAMED(packetize_too_big_e, "vora::packetize");
  }
  uint32_t length = static_cast<uint32_t>(payload.size());
  std::string frame;
  frame.reserve(frame_header_size + payload.size());
  append_be32(frame, length);
  frame += payload;
  return frame;
}

std::string depacketize(std::string& buffer) {
  size_t offset = 0;
  std::string payload = depacketize(std::string_view(buffer), offset);
  // Reached only once a whole frame has been copied out; the exception for a partial frame skips
  // it, so the caller can append more bytes and retry.
  buffer.erase(0, offset);
  return payload;
}

std::string depacketize(std::string_view buffer, size_t& offset) {
  // Clamped because substr throws out_of_range for a start past the end; such an offset gives an
  // empty rest and so an incomplete frame.
  const std::string_view rest = buffer.substr(std::min(offset, buffer.size()));
  if (rest.size() < frame_header_size) {
    VORA_THROW_NAMED(packetize_incomplete_e, "vora::depacketize");
  }
  const uint64_t length = read_be(reinterpret_cast<const unsigned char*>(rest.data()), frame_header_size);
  if (rest.size() - frame_header_size < length) {
    VORA_THROW_NAMED(packetize_incomplete_e, "vora::depacketize");
  }
  offset += frame_header_size + static_cast<size_t>(length);
  return std::string(rest.substr(frame_header_size, static_cast<size_t>(length)));
}

namespace packet_detail {

std::string template_name(const std::string& name, const std::string& arguments) {
  std::string text = name + "<" + arguments;
  // With name "A" and arguments "B<int>" the result is "A<B<int> >".
  if (!arguments.empty() && arguments.back() == '>') text += ' ';
  return text + ">";
}

void push_integer(std::string& packet, uint64_t magnitude, bool negative) {
  // Eight bytes for the widest magnitude, plus the count byte.
  char encoded[9];
  unsigned count = 0;
  // Zero skips the loop and leaves just a count byte. 300 becomes 2C 01 02, and -300 becomes 2C 01
  // 82.
  while (magnitude > 0) {
    encoded[count++] = static_cast<char>(magnitude & 0xFF);
    magnitude >>= 8;
  }
  encoded[count] = static_cast<char>(negative ? count | sign_bit : count);
  packet.append(encoded, count + 1);
}

integer_bits pop_integer(std::string& packet, unsigned max_bytes, bool is_signed,
                         uint64_t max_magnitude, const char* where) {
  if (packet.empty()) VORA_THROW_NAMED(packet_parse_e, where);
  unsigned count_byte = static_cast<unsigned char>(packet.back());
  bool negative = is_signed && (count_byte & sign_bit) != 0;
  // For unsigned types bit 7 stays part of the count, so 0x82 claims 130 bytes and fails one of
  // the two checks below.
  size_t count = is_signed ? (count_byte & ~sign_bit) : count_byte;
  if (packet.size() < count + 1) VORA_THROW_NAMED(packet_parse_e, where);
  if (count > max_bytes) VORA_THROW_NAMED(packet_number_too_big_e, where);

  // The byte nearest the count byte is the most significant.
  size_t count_position = packet.size() - 1;
  uint64_t magnitude = 0;
  for (size_t i = 1; i <= count; ++i) {
    magnitude = (magnitude << 8) | static_cast<unsigned char>(packet[count_position - i]);
  }
  // The byte count alone is too coarse for signed types: 0x80000000 fits four bytes but exceeds
  // the int32_t maximum.
  if (is_signed && magnitude > max_magnitude) {
    VORA_THROW_NAMED(packet_number_too_big_e, where);
  }
  packet.resize(packet.size() - count - 1);
  return {magnitude, negative};
}

void push_bytes(std::string& packet, const char* data, size_t size) {
  packet.append(data, size);
  push_count(packet, size);
}

void push_count(std::string& packet, size_t count) {
  // Lengths and counts are unsigned ints on the wire.
  vora_packet<uint32_t>::push(packet, static_cast<uint32_t>(count));
}

uint32_t pop_count(std::string& packet, const char* container_where) {
  uint32_t count = 0;
  vora_packet<uint32_t>::pop(packet, count);
  // The size is taken after the count itself was popped, so only element bytes and whatever lies
  // beneath them are measured.
  if (count > packet.size()) VORA_THROW_NAMED(packet_parse_e, container_where);
  return count;
}

}  // namespace packet_detail
}  // namespace vora

void vora_packet<bool>::push(std::string& packet, bool value) { packet += value ? 'T' : 'F'; }

void vora_packet<bool>::pop(std::string& packet, bool& value) {
  const char* where = vora::packet_detail::pop_location<bool>();
  if (packet.empty()) VORA_THROW_NAMED(vora::packet_parse_e, where);
  char last = packet.back();
  if (last != 'T' && last != 'F') VORA_THROW_NAMED(vora::packet_parse_e, where);
  value = last == 'T';
  packet.pop_back();
}

void vora_packet<std::string>::push(std::string& packet, const std::string& value) {
  vora::packet_detail::push_bytes(packet, value.data(), value.size());
}

void vora_packet<std::string>::pop(std::string& packet, std::string& value) {
  uint32_t length = 0;
  vora_packet<uint32_t>::pop(packet, length);
  if (packet.size() < length) {
    VORA_THROW_NAMED(vora::packet_parse_e, vora::packet_detail::pop_location<std::string>());
  }
  // Copied out before the resize below cuts these bytes off.
  value.assign(packet, packet.size() - length, length);
  packet.resize(packet.size() - length);
}

void vora_packet<const char*>::push(std::string& packet, const char* value) {
  // strlen needs a real string; null ends up as a single zero count byte.
  if (value == nullptr) value = "";
  vora::packet_detail::push_bytes(packet, value, std::strlen(value));
}

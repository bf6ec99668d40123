// Packet value encoding and 4-byte stream framing.
//
// A packet is a byte string used as a stack: push appends a value's encoding
// at the end, pop takes the last encoded value off the end. Every length or
// count follows the bytes it describes. Integers are their magnitude bytes
// (least significant first, no leading zero byte) and a count byte whose bit 7
// is the sign; strings are their bytes and their length as an unsigned int;
// containers are their elements in iteration order and their count.
//
// vora_packet<T> is the codec of one type. Other components add their own
// records by specialising it. Every encoded value takes at least one byte,
// which bounds the element count a packet can hold.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <list>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "vora-rpt/core/vora-exception.h"

namespace vora {

VORA_NAMED_EXCEPTION(packetize_too_big_e, "packet too big to be packetized");
VORA_NAMED_EXCEPTION(packetize_incomplete_e, "packet not yet complete");
VORA_NAMED_EXCEPTION(packet_parse_e, "error parsing packet");
VORA_NAMED_EXCEPTION(packet_number_too_big_e, "number too big to be stored in native variable");

// The payload behind its 4-byte big-endian length. A payload too long for the
// length field raises packetize_too_big_e.
std::string packetize(const std::string& payload);

// The first complete payload of the buffer, whose frame is removed from its
// front. packetize_incomplete_e when the buffer holds no complete frame yet
// (the buffer is left as it was).
std::string depacketize(std::string& buffer);
// The same for a reader that walks a stream by offset: the payload of the
// frame at offset, which moves past it (offset is left as it was when the
// frame is not complete). A loop over many frames stays linear.
std::string depacketize(std::string_view buffer, size_t& offset);

// Big-endian numbers of stream frame heads: the 4-byte lengths of these
// frames, of the channels' and of the multiplexer's.
inline void append_be32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}
inline uint32_t read_be(const unsigned char* bytes, size_t count) {
  uint32_t value = 0;
  for (size_t i = 0; i < count; ++i) value = (value << 8) | bytes[i];
  return value;
}

// Type names as the original platform's compiler spells them; they appear in
// error locations ("vora_packet<__int64>::pop") and are part of the system's
// texts, so they come from this table, not from typeid. A record type that
// specialises vora_packet also specialises this (e.g. "struct procid"), so
// that containers of it can name themselves.
template <class T>
struct packet_type_name;

template <>
struct packet_type_name<bool> {
  static std::string text() { return "bool"; }
};
template <>
struct packet_type_name<int32_t> {
  static std::string text() { return "int"; }
};
template <>
struct packet_type_name<uint32_t> {
  static std::string text() { return "unsigned int"; }
};
template <>
struct packet_type_name<uint16_t> {
  static std::string text() { return "unsigned short"; }
};
template <>
struct packet_type_name<long> {
  static std::string text() { return "__int64"; }
};
template <>
struct packet_type_name<long long> {
  static std::string text() { return "__int64"; }
};
template <>
struct packet_type_name<unsigned long> {
  static std::string text() { return "unsigned __int64"; }
};
template <>
struct packet_type_name<unsigned long long> {
  static std::string text() { return "unsigned __int64"; }
};
template <>
struct packet_type_name<std::string> {
  static std::string text() {
    return "class std::basic_string<char,struct std::char_traits<char>,class std::allocator<char> "
           ">";
  }
};

namespace packet_detail {
// "name<arguments>", with the blank the compiler puts between two closing
// angle brackets.
std::string template_name(const std::string& name, const std::string& arguments);
// "class std::allocator<T>" and "struct std::less<T>" of a name.
inline std::string allocator_of(const std::string& type) {
  return template_name("class std::allocator", type);
}
inline std::string less_of(const std::string& type) {
  return template_name("struct std::less", type);
}
}  // namespace packet_detail

template <class T, class A>
struct packet_type_name<std::vector<T, A>> {
  static std::string text() {
    std::string element = packet_type_name<T>::text();
    return packet_detail::template_name("class std::vector",
                                        element + "," + packet_detail::allocator_of(element));
  }
};
template <class T, class A>
struct packet_type_name<std::list<T, A>> {
  static std::string text() {
    std::string element = packet_type_name<T>::text();
    return packet_detail::template_name("class std::list",
                                        element + "," + packet_detail::allocator_of(element));
  }
};
template <class K, class C, class A>
struct packet_type_name<std::set<K, C, A>> {
  static std::string text() {
    std::string key = packet_type_name<K>::text();
    return packet_detail::template_name(
        "class std::set",
        key + "," + packet_detail::less_of(key) + "," + packet_detail::allocator_of(key));
  }
};
template <class K, class V, class C, class A>
struct packet_type_name<std::map<K, V, C, A>> {
  static std::string text() {
    std::string key = packet_type_name<K>::text();
    std::string value = packet_type_name<V>::text();
    std::string entry = packet_detail::template_name("struct std::pair", key + " const ," + value);
    return packet_detail::template_name("class std::map", key + "," + value + "," +
                                                              packet_detail::less_of(key) + "," +
                                                              packet_detail::allocator_of(entry));
  }
};
template <class A, class B>
struct packet_type_name<std::pair<A, B>> {
  static std::string text() {
    return packet_detail::template_name(
        "struct std::pair", packet_type_name<A>::text() + "," + packet_type_name<B>::text());
  }
};
template <class... Ts>
struct packet_type_name<std::tuple<Ts...>> {
  static std::string text() {
    std::string arguments;
    ((arguments += (arguments.empty() ? "" : ",") + packet_type_name<Ts>::text()), ...);
    return packet_detail::template_name("class std::tuple", arguments);
  }
};

namespace packet_detail {

// "vora_packet<T>::pop", made once per type.
template <class T>
const char* pop_location() {
  static const std::string text =
      template_name("vora_packet", packet_type_name<T>::text()) + "::pop";
  return text.c_str();
}

// Appends magnitude bytes and the count byte (bit 7 set for a negative value).
void push_integer(std::string& packet, uint64_t magnitude, bool negative);

struct integer_bits {
  uint64_t magnitude;
  bool negative;
};
// Reads the last integer of the packet and removes it; on failure throws and
// leaves the packet as it was. max_bytes is the type's size; for a signed type
// a magnitude above max_magnitude is too big.
integer_bits pop_integer(std::string& packet, unsigned max_bytes, bool is_signed,
                         uint64_t max_magnitude, const char* where);

void push_bytes(std::string& packet, const char* data, size_t size);
void push_count(std::string& packet, size_t count);
// Pops a container's element count; a count that the rest of the packet
// cannot hold (each element takes at least one byte) is a parse error of the
// container, so no memory is ever reserved from a hostile count.
uint32_t pop_count(std::string& packet, const char* container_where);

template <class T>
struct integer_codec {
  static_assert(sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);

  static void push(std::string& packet, T value) {
    if constexpr (std::is_signed_v<T>) {
      if (value == std::numeric_limits<T>::min()) {
        // No positive counterpart: written as no magnitude bytes, sign set.
        push_integer(packet, 0, true);
      } else {
        push_integer(packet, static_cast<uint64_t>(value < 0 ? -value : value), value < 0);
      }
    } else {
      push_integer(packet, value, false);
    }
  }

  static void pop(std::string& packet, T& value) {
    integer_bits bits =
        pop_integer(packet, sizeof(T), std::is_signed_v<T>,
                    static_cast<uint64_t>(std::numeric_limits<T>::max()), pop_location<T>());
    if constexpr (std::is_signed_v<T>) {
      T magnitude = static_cast<T>(bits.magnitude);
      value = bits.negative ? static_cast<T>(-magnitude) : magnitude;
    } else {
      value = static_cast<T>(bits.magnitude);
    }
  }
};

// The fewest bytes any value of the type takes on the wire: one for a
// number, a bool, a string or a container (its count), the sum for pairs
// and tuples.
template <class T>
struct min_encoded_size : std::integral_constant<size_t, 1> {};
template <class A, class B>
struct min_encoded_size<std::pair<A, B>>
    : std::integral_constant<size_t, min_encoded_size<std::remove_const_t<A>>::value + min_encoded_size<B>::value> {};
template <class... Ts>
struct min_encoded_size<std::tuple<Ts...>> : std::integral_constant<size_t, (min_encoded_size<Ts>::value + ...)> {};

// Room for the elements a container's count claims, but never for more
// than the bytes left can hold.
template <class T>
size_t reservable_count(const std::string& packet, uint32_t count) {
  return std::min<size_t>(count, packet.size() / min_encoded_size<T>::value);
}

// The codec a value is pushed with: C strings and arrays of char as strings.
template <class T>
using push_type_t =
    std::conditional_t<std::is_same_v<std::decay_t<T>, char*>, const char*, std::decay_t<T>>;

}  // namespace packet_detail
}  // namespace vora

template <class T>
struct vora_packet;

template <>
struct vora_packet<bool> {
  static void push(std::string& packet, bool value);
  static void pop(std::string& packet, bool& value);
};

// The wire's 32-bit int and long are int32_t and uint32_t; its __int64 is
// int64_t and uint64_t, which are long on this platform (long long too).
template <>
struct vora_packet<int32_t> : vora::packet_detail::integer_codec<int32_t> {};
template <>
struct vora_packet<uint32_t> : vora::packet_detail::integer_codec<uint32_t> {};
template <>
struct vora_packet<uint16_t> : vora::packet_detail::integer_codec<uint16_t> {};
template <>
struct vora_packet<long> : vora::packet_detail::integer_codec<long> {};
template <>
struct vora_packet<unsigned long> : vora::packet_detail::integer_codec<unsigned long> {};
template <>
struct vora_packet<long long> : vora::packet_detail::integer_codec<long long> {};
template <>
struct vora_packet<unsigned long long> : vora::packet_detail::integer_codec<unsigned long long> {};

template <>
struct vora_packet<std::string> {
  static void push(std::string& packet, const std::string& value);
  // The length is popped first; when fewer bytes than it remain, the parse
  // error leaves the packet without that length.
  static void pop(std::string& packet, std::string& value);
};

template <>
struct vora_packet<const char*> {
  // Pushed as a string; a null pointer as the empty string.
  static void push(std::string& packet, const char* value);
};
template <>
struct vora_packet<char*> {
  static void push(std::string& packet, const char* value) {
    vora_packet<const char*>::push(packet, value);
  }
};

template <class A, class B>
struct vora_packet<std::pair<A, B>> {
  static void push(std::string& packet, const std::pair<A, B>& value) {
    vora_packet<std::remove_const_t<A>>::push(packet, value.first);
    vora_packet<B>::push(packet, value.second);
  }
  static void pop(std::string& packet, std::pair<A, B>& value) {
    vora_packet<B>::pop(packet, value.second);
    vora_packet<A>::pop(packet, value.first);
  }
};

template <class... Ts>
struct vora_packet<std::tuple<Ts...>> {
  static_assert(sizeof...(Ts) > 0, "an empty tuple has no encoding");
  static void push(std::string& packet, const std::tuple<Ts...>& value) {
    std::apply([&](const Ts&... members) { (vora_packet<Ts>::push(packet, members), ...); }, value);
  }
  static void pop(std::string& packet, std::tuple<Ts...>& value) {
    pop_from<sizeof...(Ts)>(packet, value);
  }

 private:
  template <size_t I>
  static void pop_from(std::string& packet, std::tuple<Ts...>& value) {
    if constexpr (I > 0) {
      using member = std::tuple_element_t<I - 1, std::tuple<Ts...>>;
      vora_packet<member>::pop(packet, std::get<I - 1>(value));
      pop_from<I - 1>(packet, value);
    }
  }
};

// Vectors and lists are refilled at their end, so they come back reversed.
template <class T, class A>
struct vora_packet<std::vector<T, A>> {
  static void push(std::string& packet, const std::vector<T, A>& value) {
    for (const T& element : value) vora_packet<T>::push(packet, element);
    vora::packet_detail::push_count(packet, value.size());
  }
  static void pop(std::string& packet, std::vector<T, A>& value) {
    uint32_t count = vora::packet_detail::pop_count(
        packet, vora::packet_detail::pop_location<std::vector<T, A>>());
    value.clear();
    value.reserve(vora::packet_detail::reservable_count<T>(packet, count));
    for (uint32_t i = 0; i < count; ++i) {
      T element{};
      vora_packet<T>::pop(packet, element);
      value.push_back(std::move(element));
    }
  }
};

template <class T, class A>
struct vora_packet<std::list<T, A>> {
  static void push(std::string& packet, const std::list<T, A>& value) {
    for (const T& element : value) vora_packet<T>::push(packet, element);
    vora::packet_detail::push_count(packet, value.size());
  }
  static void pop(std::string& packet, std::list<T, A>& value) {
    uint32_t count = vora::packet_detail::pop_count(
        packet, vora::packet_detail::pop_location<std::list<T, A>>());
    value.clear();
    for (uint32_t i = 0; i < count; ++i) {
      T element{};
      vora_packet<T>::pop(packet, element);
      value.push_back(std::move(element));
    }
  }
};

// Sets and maps come back ordered by key; a repeated key keeps its first
// popped entry.
template <class K, class C, class A>
struct vora_packet<std::set<K, C, A>> {
  static void push(std::string& packet, const std::set<K, C, A>& value) {
    for (const K& element : value) vora_packet<K>::push(packet, element);
    vora::packet_detail::push_count(packet, value.size());
  }
  static void pop(std::string& packet, std::set<K, C, A>& value) {
    uint32_t count = vora::packet_detail::pop_count(
        packet, vora::packet_detail::pop_location<std::set<K, C, A>>());
    value.clear();
    for (uint32_t i = 0; i < count; ++i) {
      K element{};
      vora_packet<K>::pop(packet, element);
      // Popped in reverse key order, so the front is the right hint.
      value.insert(value.begin(), std::move(element));
    }
  }
};

template <class K, class V, class C, class A>
struct vora_packet<std::map<K, V, C, A>> {
  static void push(std::string& packet, const std::map<K, V, C, A>& value) {
    for (const auto& [key, mapped] : value) {
      vora_packet<K>::push(packet, key);
      vora_packet<V>::push(packet, mapped);
    }
    vora::packet_detail::push_count(packet, value.size());
  }
  static void pop(std::string& packet, std::map<K, V, C, A>& value) {
    uint32_t count = vora::packet_detail::pop_count(
        packet, vora::packet_detail::pop_location<std::map<K, V, C, A>>());
    value.clear();
    for (uint32_t i = 0; i < count; ++i) {
      V mapped{};
      K key{};
      vora_packet<V>::pop(packet, mapped);
      vora_packet<K>::pop(packet, key);
      value.emplace_hint(value.begin(), std::move(key), std::move(mapped));
    }
  }
};

namespace vora {

// Pushes the values in argument order.
template <class... Ts>
void packet_push(std::string& packet, const Ts&... values) {
  (vora_packet<packet_detail::push_type_t<Ts>>::push(packet, values), ...);
}

// Pops the values in argument order, the exact reverse of a packet_push of
// the same values: packet_push(p, name, 5) is undone by packet_pop(p, n, name).
template <class... Ts>
void packet_pop(std::string& packet, Ts&... values) {
  (vora_packet<Ts>::pop(packet, values), ...);
}

}  // namespace vora

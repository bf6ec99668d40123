/*
 * Turns a 16-bit port and a small random number into a code of at most seven digits, and back.
 * Encoding packs the port above the random nibble, applies the mask, moves the twenty bits and
 * adds the lower bound; decoding undoes these steps in reverse, so a change to one direction needs
 * its mirror in the other. The overloads without a scheme read it from the settings on each call.
 * Typed text is checked for digits, range and nibble before it is decoded.
 */
#include "client/app/session_code.h"

#include <windows.h>

#include <charconv>
#include <string>

#include "vora-rpt/core/vora-log.h"
#include "vora-rpt/core/vora-registry.h"

namespace orx {

namespace {

constexpr const char* settings_key = "Session";
constexpr const char* mask_value = "CodeMask";
constexpr const char* bit_order_value = "CodeBitOrder";
constexpr vora::log_channel session_code_log("session code", true);
constexpr uint32_t twenty_bits = (1u << 20) - 1;
// The encoder's random low nibble runs from 0 to 14.
constexpr uint32_t random_values = 15;

// This can be undone only while bit_to names each position once: with a repeated target two bits
// would merge and unscramble could not part them. In the default order bit_to[0] is 3, so a value
// of 1 becomes 8.
uint32_t scramble(uint32_t value, const session_code_scheme& scheme) {
  uint32_t result = 0;
  for (unsigned i = 0; i < 20; ++i) {
    if (value & (1u << i)) result |= 1u << scheme.bit_to[i];
  }
  return result;
}

uint32_t unscramble(uint32_t value, const session_code_scheme& scheme) {
  uint32_t result = 0;
  for (unsigned i = 0; i < 20; ++i) {
    if (value & (1u << scheme.bit_to[i])) result |= 1u << i;
  }
  return result;
}

// The unmasked value: the port in bits 4 to 19, the random nibble in 0 to 3.
uint32_t unmasked_value(uint32_t code, const session_code_scheme& scheme) {
  // The subtraction is unsigned: a code below the minimum wraps to a large number instead of
  // failing, so range checks belong to the caller.
  return unscramble(code - session_code_min, scheme) ^ scheme.mask;
}

std::optional<uint32_t> parse_mask(const std::string& text) {
  std::string_view digits = text;
  int base = 10;
  // The prefix counts only when something follows it: "0x1F" gives 31, while a bare "0x" stays
  // decimal and fails because the conversion stops at the x.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits.remove_prefix(2);
    base = 16;
  }
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || value > twenty_bits) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::array<uint8_t, 20>> parse_bit_order(const std::string& text) {
  std::array<uint8_t, 20> order{};
  uint32_t seen = 0;
  std::string_view rest = text;
  for (unsigned i = 0; i < 20; ++i) {
    const size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    unsigned position = 0;
    const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), position);
    if (item.empty() || error != std::errc() || end != item.data() + item.size() || position > 19 ||
        (seen & (1u << position))) {
      return std::nullopt;
    }
    seen |= 1u << position;
    order[i] = static_cast<uint8_t>(position);
    // A comma must follow each of the first nineteen items and be missing after the last, so lists
    // of 19 and of 21 entries both fail here.
    if ((comma == std::string_view::npos) != (i == 19)) return std::nullopt;
    if (comma != std::string_view::npos) rest.remove_prefix(comma + 1);
  }
  return order;
}

}  // namespace

const session_code_scheme& default_session_code_scheme() {
  // Any fixed mask and permutation will do, as long as both roles share them.
  static const session_code_scheme scheme{
      0x5A3C9, {3, 10, 17, 4, 11, 18, 5, 12, 19, 6, 13, 0, 7, 14, 1, 8, 15, 2, 9, 16}};
  return scheme;
}

session_code_scheme configured_session_code_scheme() {
  session_code_scheme scheme = default_session_code_scheme();
  const std::string mask_text = registry_get_string(settings_key, mask_value);
  if (!mask_text.empty()) {
    if (const auto mask = parse_mask(mask_text)) {
      scheme.mask = *mask;
    } else {
      session_code_log.log("Setting Session\\CodeMask is not a 20-bit number; the default is used");
    }
  }
  const std::string order_text = registry_get_string(settings_key, bit_order_value);
  if (!order_text.empty()) {
    if (const auto order = parse_bit_order(order_text)) {
      scheme.bit_to = *order;
    } else {
      session_code_log.log("Setting Session\\CodeBitOrder is not an order of the positions 0 to 19; the default is used");
    }
  }
  return scheme;
}

uint32_t session_code_for(uint16_t port, uint32_t nibble, const session_code_scheme& scheme) {
  // With the default scheme, port 1 and nibble 0 pack to 16, the mask makes that 0x5A3D9, the
  // moved bits give 580472 and the code is 581472.
  const uint32_t value = ((uint32_t{port} << 4) | (nibble & 0xF)) ^ scheme.mask;
  return scramble(value, scheme) + session_code_min;
}

uint32_t encode_session_code(uint16_t port, const session_code_scheme& scheme) {
  return session_code_for(port, static_cast<uint32_t>(crt_rand()) % random_values, scheme);
}

uint32_t encode_session_code(uint16_t port) { return encode_session_code(port, configured_session_code_scheme()); }

uint16_t decode_session_code(uint32_t code, const session_code_scheme& scheme) {
  return static_cast<uint16_t>((unmasked_value(code, scheme) & twenty_bits) >> 4);
}

uint16_t decode_session_code(uint32_t code) { return decode_session_code(code, configured_session_code_scheme()); }

std::optional<uint16_t> parse_typed_session_code(std::string_view text, const session_code_scheme& scheme) {
  // Seven digits hold every code; more can only be out of range.
  if (text.empty() || text.size() > 7) return std::nullopt;
  uint32_t code = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Seven digits reach at most 9,999,999, so this cannot overflow 32 bits.
    code = code * 10 + static_cast<uint32_t>(c - '0');
  }
  if (code < session_code_min || code > session_code_max) return std::nullopt;
  // One in sixteen codes of the range unmasks to nibble 15, so this catches some mistyped numbers;
  // the others decode to a different port.
  if ((unmasked_value(code, scheme) & 0xF) >= random_values) return std::nullopt;
  return decode_session_code(code, scheme);
}

std::optional<uint16_t> parse_typed_session_code(std::string_view text) {
  return parse_typed_session_code(text, configured_session_code_scheme());
}

}  // namespace orx

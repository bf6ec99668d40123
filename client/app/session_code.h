// The number the customer types: the relay port the desk's session got, with
// four random bits, masked and its bits moved, plus 1000. Both roles read the
// mask and the bit order from the same settings (with one default), so a desk
// and a client always agree.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace orx {

constexpr uint32_t session_code_min = 1000;
constexpr uint32_t session_code_max = 1000 + (1u << 20) - 1;  // 1,049,575

struct session_code_scheme {
  uint32_t mask;                   // 20 bits
  std::array<uint8_t, 20> bit_to;  // bit i of the masked value goes to bit bit_to[i]
};

// The default scheme, used when the settings are absent or unusable.
const session_code_scheme& default_session_code_scheme();

// The scheme of the settings "Session\CodeMask" (decimal or 0x hex, 20 bits) and
// "Session\CodeBitOrder" (20 comma-separated positions 0-19, each once); a
// value that is absent or does not parse gives the default's part.
session_code_scheme configured_session_code_scheme();

// The code of the port with the given low nibble (0 to 14); the encoder
// draws the nibble from the thread's random generator.
uint32_t session_code_for(uint16_t port, uint32_t nibble, const session_code_scheme& scheme);

uint32_t encode_session_code(uint16_t port, const session_code_scheme& scheme);
uint32_t encode_session_code(uint16_t port);

// A pure function of the code: bits of the unmasked value above 19 are ignored.
uint16_t decode_session_code(uint32_t code, const session_code_scheme& scheme);
uint16_t decode_session_code(uint32_t code);

// What the user typed: only digits, within the code range, and a code the
// encoder can have made (its random nibble is 0 to 14); otherwise nothing.
std::optional<uint16_t> parse_typed_session_code(std::string_view text, const session_code_scheme& scheme);
std::optional<uint16_t> parse_typed_session_code(std::string_view text);

}  // namespace orx

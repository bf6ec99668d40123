// NTLM version 1 (negotiate, challenge and authenticate messages) for HTTP
// authorization headers.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "vora-rpt/net/kstd-http.h"

namespace knet {

// Negotiate flags of message 1: Unicode, OEM, NTLM, domain and workstation
// supplied, always sign.
inline constexpr uint32_t ntlm_negotiate_flags = 0x0000B203;
inline constexpr uint16_t ntlm_flag_unicode = 0x0001;
inline constexpr uint16_t ntlm_flag_oem = 0x0002;

std::string encode_short(unsigned number);
unsigned decode_short(const std::string& bytes);

std::string ntlm_message_1(const std::string& workstation, const std::string& domain);
void decode_message_2(const std::string& message, uint16_t& flags, std::string& nonce);

// The 8-byte DES key (odd parity) spread from 7 key bytes.
std::array<unsigned char, 8> des_key_from_56(const unsigned char* seven_bytes);
// The 8-byte nonce encrypted under the three DES keys of a 21-byte key.
std::string ntlm_response(const std::string& key21, const std::string& nonce);
std::string md4_digest(const std::string& bytes);

// LM and NT password hashes (16 bytes) and their responses (24 bytes).
std::string lm_hash(const std::string& password);
std::string nt_hash(const std::string& password);
std::string lm_response(const std::string& password, const std::string& nonce);
std::string nt_response(const std::string& password, const std::string& nonce);

// The authenticate message. Its LM field carries the NT response: the LM
// response reveals an easily broken hash of the password to anyone who
// sees the exchange, and servers check the NT response. Its flags name the
// one string encoding it uses (a challenge may offer both).
std::string ntlm_message_3(const std::string& workstation, const std::string& domain, const std::string& user,
                           const std::string& password, uint16_t flags, const std::string& nonce);

void set_ntlm_auth1(kstd::http& request, bool proxy, const std::string& workstation, const std::string& domain);
// Answers the "NTLM <message 2>" challenge of `response`; throws
// "/knet/set_ntlm_auth3" when it has none.
void set_ntlm_auth3(kstd::http& request, bool proxy, const kstd::http& response, const std::string& workstation,
                    const std::string& domain, const std::string& user, const std::string& password);

}  // namespace knet

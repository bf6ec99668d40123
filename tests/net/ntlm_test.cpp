#include <gtest/gtest.h>

#include <bitset>
#include <string>
#include <vector>

#include "tests/net/support/net_support.h"
#include "vora-rpt/core/kstd-exception.h"
#include "vora-rpt/core/kstd-text.h"
#include "vora-rpt/net/knet-http-ntlm.h"
#include "vora-rpt/net/kstd-http.h"

namespace {

using nettest::frame_of;

std::string from_hex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

std::string hex(const std::string& bytes) { return kstd::hex_encode(bytes); }

unsigned u16_at(const std::string& message, std::size_t at) {
  return static_cast<unsigned char>(message[at]) | static_cast<unsigned char>(message[at + 1]) << 8;
}

uint32_t u32_at(const std::string& message, std::size_t at) {
  return u16_at(message, at) | static_cast<uint32_t>(u16_at(message, at + 2)) << 16;
}

struct security_buffer {
  unsigned length, max_length;
  uint32_t offset;
};

security_buffer buffer_at(const std::string& message, std::size_t at) {
  return {u16_at(message, at), u16_at(message, at + 2), u32_at(message, at + 4)};
}

// The bytes a security buffer describes, checked to lie inside the message.
std::string buffer_data(const std::string& message, std::size_t at) {
  const auto buffer = buffer_at(message, at);
  EXPECT_EQ(buffer.length, buffer.max_length);
  EXPECT_LE(buffer.offset + buffer.length, message.size());
  return message.substr(buffer.offset, buffer.length);
}

const std::string server_challenge = from_hex("0123456789abcdef");

TEST(Ntlm, Shorts) {
  EXPECT_EQ(hex(knet::encode_short(0)), "0000");
  EXPECT_EQ(hex(knet::encode_short(0x1234)), "3412");
  EXPECT_EQ(hex(knet::encode_short(65535)), "ffff");
  EXPECT_EQ(knet::decode_short(from_hex("3412")), 0x1234u);
  auto frame = frame_of([] { knet::encode_short(65536); });
  EXPECT_EQ(frame.path, "/knet/ntlm/encode_short");
  EXPECT_EQ(frame.message, "Number too big");
  EXPECT_EQ(frame.function, "encode_short");
  for (const std::string& bytes : {std::string(), std::string(1, 'a'), std::string(3, 'a')}) {
    frame = frame_of([&] { knet::decode_short(bytes); });
    EXPECT_EQ(frame.path, "/knet/ntlm/decode_short");
    EXPECT_EQ(frame.message, "Wrong size $1$");
    EXPECT_EQ(frame.function, "decode_short");
  }
}

TEST(Ntlm, NegotiateMessageLayout) {
  const std::string message = knet::ntlm_message_1("ws1", "dom");
  ASSERT_EQ(message.size(), 32u + 3 + 3);
  EXPECT_EQ(message.substr(0, 8), std::string("NTLMSSP\0", 8));
  EXPECT_EQ(u32_at(message, 8), 1u);
  EXPECT_EQ(u32_at(message, 12), 0x0000B203u);
  const auto domain = buffer_at(message, 16);
  const auto workstation = buffer_at(message, 24);
  EXPECT_EQ(domain.length, 3u);
  EXPECT_EQ(domain.max_length, 3u);
  EXPECT_EQ(domain.offset, 35u);
  EXPECT_EQ(workstation.length, 3u);
  EXPECT_EQ(workstation.offset, 32u);
  EXPECT_EQ(message.substr(32), "WS1DOM");
}

std::string challenge_message(uint32_t flags, const std::string& nonce) {
  std::string message = std::string("NTLMSSP\0", 8) + from_hex("02000000") + std::string(8, '\0');
  for (int i = 0; i < 4; ++i) message += static_cast<char>((flags >> (8 * i)) & 0xFF);
  return message + nonce + std::string(8, '\0');
}

TEST(Ntlm, ChallengeMessage) {
  uint16_t flags = 0;
  std::string nonce;
  knet::decode_message_2(challenge_message(0x00088205, server_challenge), flags, nonce);
  EXPECT_EQ(flags, 0x8205);
  EXPECT_EQ(nonce, server_challenge);

  auto frame = frame_of([&] { knet::decode_message_2(challenge_message(1, server_challenge).substr(0, 31), flags, nonce); });
  EXPECT_EQ(frame.path, "/knet/ntlm/decode_message_2");
  EXPECT_EQ(frame.message, "Wrong size $1$");
  EXPECT_EQ(frame.function, "decode_message_2");

  std::string wrong_type = challenge_message(1, server_challenge);
  wrong_type[8] = 3;
  frame = frame_of([&] { knet::decode_message_2(wrong_type, flags, nonce); });
  EXPECT_EQ(frame.message, "Wrong type $1$");
}

TEST(Ntlm, DesKeysHaveOddParity) {
  const std::vector<std::string> keys = {from_hex("00000000000000"), from_hex("ffffffffffffff"),
                                         from_hex("0123456789abcd"), from_hex("fedcba98765432")};
  for (const auto& seven : keys) {
    const auto key = knet::des_key_from_56(reinterpret_cast<const unsigned char*>(seven.data()));
    for (unsigned char byte : key) EXPECT_EQ(std::bitset<8>(byte).count() % 2, 1u) << hex(seven);
  }
  const auto zero = knet::des_key_from_56(reinterpret_cast<const unsigned char*>(keys[0].data()));
  EXPECT_EQ(hex(std::string(zero.begin(), zero.end())), "0101010101010101");
}

TEST(Ntlm, PublishedVectors) {
  struct row {
    std::string password, lm_hash, nt_hash, lm_response, nt_response;
  };
  const std::vector<row> table = {
      // MS-NLMP section 4.2.2 (NTLMv1).
      {"Password", "e52cac67419a9a224a3b108f3fa6cb6d", "a4f49c406510bdcab6824ee7c30fd852",
       "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13", "67c43011f30298a2ad35ece64f16331c44bdbed927841f94"},
      // The classic "SecREt01" example of the NTLM protocol write-ups.
      {"SecREt01", "ff3750bcc2b22412c2265b23734e0dac", "cd06ca7c7e10c99b1d33b7485a2ed808",
       "c337cd5cbd44fc9782a667af6d427c6de67c20c2d3e77c56", "25a98c1c31e81847466b29b2df4680f39958fb8c213a9cc6"},
  };
  for (const auto& r : table) {
    EXPECT_EQ(hex(knet::lm_hash(r.password)), r.lm_hash) << r.password;
    EXPECT_EQ(hex(knet::nt_hash(r.password)), r.nt_hash) << r.password;
    EXPECT_EQ(hex(knet::lm_response(r.password, server_challenge)), r.lm_response) << r.password;
    EXPECT_EQ(hex(knet::nt_response(r.password, server_challenge)), r.nt_response) << r.password;
  }
  // RFC 1320's test suite.
  EXPECT_EQ(hex(knet::md4_digest("")), "31d6cfe0d16ae931b73c59d7e0c089c0");
  EXPECT_EQ(hex(knet::md4_digest("message digest")), "d9130a8164549fe818874806e1c7014b");
}

TEST(Ntlm, LongPasswords) {
  EXPECT_EQ(knet::lm_hash("abcdefghijklmnopq"), knet::lm_hash("ABCDEFGHIJKLMN"));
  EXPECT_NE(knet::nt_hash("abcdefghijklmnopq"), knet::nt_hash("abcdefghijklmn"));
}

TEST(Ntlm, ResponseNeedsAnEightByteNonce) {
  const auto frame = frame_of([] { knet::ntlm_response(std::string(21, '\0'), "1234567"); });
  EXPECT_EQ(frame.path, "/knet/ntlm_response");
  EXPECT_EQ(frame.message, "Wrong nonce size $1$");
  EXPECT_EQ(frame.function, "ntlm_response");
}

TEST(Ntlm, AuthenticateMessageLayout) {
  struct row {
    uint16_t challenge_flags, flags;
    std::string domain, user, workstation;  // as they should appear on the wire
  };
  const std::vector<row> table = {
      {0x8205, 0x8205, kstd::utf8_to_utf16le("DOMAIN"), kstd::utf8_to_utf16le("User"), kstd::utf8_to_utf16le("WS1")},
      // Both encodings offered: Unicode is used, and only Unicode is named.
      {0x8207, 0x8205, kstd::utf8_to_utf16le("DOMAIN"), kstd::utf8_to_utf16le("User"), kstd::utf8_to_utf16le("WS1")},
      {0x8206, 0x8206, "DOMAIN", "User", "WS1"},
  };
  for (const auto& r : table) {
    const std::string message = knet::ntlm_message_3("ws1", "Domain", "User", "Password", r.challenge_flags,
                                                     server_challenge);
    EXPECT_EQ(message.substr(0, 8), std::string("NTLMSSP\0", 8));
    EXPECT_EQ(u32_at(message, 8), 3u);
    EXPECT_EQ(u32_at(message, 60), r.flags);
    EXPECT_EQ(buffer_data(message, 28), r.domain);
    EXPECT_EQ(buffer_data(message, 36), r.user);
    EXPECT_EQ(buffer_data(message, 44), r.workstation);
    const std::string nt = "67c43011f30298a2ad35ece64f16331c44bdbed927841f94";
    EXPECT_EQ(hex(buffer_data(message, 20)), nt);
    // The LM field repeats the NT response instead of the weak LM response.
    EXPECT_EQ(hex(buffer_data(message, 12)), nt);

    // The data follow the header in the order domain, user, workstation,
    // LM, NT, and the empty session key points at the end.
    std::vector<uint32_t> offsets;
    for (std::size_t at : {28, 36, 44, 12, 20}) offsets.push_back(buffer_at(message, at).offset);
    EXPECT_EQ(offsets.front(), 64u);
    for (std::size_t i = 1; i < offsets.size(); ++i) EXPECT_LT(offsets[i - 1], offsets[i]);
    EXPECT_EQ(buffer_at(message, 20).offset + 24, message.size());
    const auto session_key = buffer_at(message, 52);
    EXPECT_EQ(session_key.length, 0u);
    EXPECT_EQ(session_key.offset, message.size());
    EXPECT_EQ(message.size(), 64 + r.domain.size() + r.user.size() + r.workstation.size() + 48);
  }
}

kstd::http response_with(const std::vector<std::string>& header_lines) {
  kstd::http response;
  response.set_request(false);
  std::string text = "HTTP/1.1 407 Proxy Authentication Required\r\n";
  for (const auto& line : header_lines) text += line + "\r\n";
  std::string rest;
  EXPECT_TRUE(response.push(text + "\r\n", rest));
  return response;
}

std::string decoded_authorization(const kstd::http& request, const std::string& name) {
  const std::string value = request.get_header(name);
  EXPECT_EQ(value.rfind("NTLM ", 0), 0u) << value;
  return kstd::decode_base64(value.substr(5));
}

TEST(Ntlm, AuthorizationHeaders) {
  auto request = kstd::http::make_request("CONNECT", "relay:443", 1, 1);
  request.set_header("proxy-authorization", "Basic old");
  knet::set_ntlm_auth1(request, true, "ws1", "dom");
  EXPECT_EQ(request.get_header_values("Proxy-Authorization").size(), 1u);
  EXPECT_EQ(decoded_authorization(request, "Proxy-Authorization"), knet::ntlm_message_1("ws1", "dom"));

  const std::string type2 = kstd::encode_base64(challenge_message(0x8205, server_challenge));
  const auto response = response_with({"Proxy-Authenticate: Basic realm=\"x\"", "Proxy-Authenticate: NTLM " + type2});
  knet::set_ntlm_auth3(request, true, response, "ws1", "Domain", "User", "Password");
  EXPECT_EQ(decoded_authorization(request, "Proxy-Authorization"),
            knet::ntlm_message_3("ws1", "Domain", "User", "Password", 0x8205, server_challenge));

  auto server_request = kstd::http::make_request("GET", "/", 1, 1);
  knet::set_ntlm_auth3(server_request, false, response_with({"WWW-Authenticate: ntlm " + type2}), "ws1", "Domain",
                       "User", "Password");
  EXPECT_FALSE(server_request.get_header("Authorization").empty());
}

TEST(Ntlm, MissingChallengeIsRefused) {
  const std::string type2 = kstd::encode_base64(challenge_message(1, server_challenge));
  for (const auto& lines : std::vector<std::vector<std::string>>{
           {"Proxy-Authenticate: NTLM"},
           {"Proxy-Authenticate: Negotiate " + type2},
           {"Proxy-Authenticate: NTLM " + type2 + " extra"},
           {"WWW-Authenticate: NTLM " + type2},
           {}}) {
    auto request = kstd::http::make_request("GET", "/", 1, 1);
    request.set_header("Proxy-Authorization", "NTLM old");
    const auto frame = frame_of(
        [&] { knet::set_ntlm_auth3(request, true, response_with(lines), "ws", "dom", "user", "password"); });
    EXPECT_EQ(frame.path, "/knet/set_ntlm_auth3");
    EXPECT_EQ(frame.message, "No message type 2 response found");
    EXPECT_EQ(frame.function, "knet::set_ntlm_auth3");
    EXPECT_EQ(request.get_header("Proxy-Authorization"), "NTLM old");
  }
}

}  // namespace

// MD4 and single DES are only reachable through OpenSSL's low-level
// functions, which OpenSSL 3 marks deprecated; NTLM needs exactly those.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "vora-rpt/net/knet-http-ntlm.h"

#include <openssl/des.h>
#include <openssl/md4.h>

#include <cstring>
#include <vector>

#include "vora-rpt/core/kstd-exception.h"
#include "vora-rpt/core/kstd-string.h"
#include "vora-rpt/core/kstd-text.h"
#include "vora-rpt/net/knet-http-auth.h"

namespace knet {

namespace {

// The explicit length keeps the closing NUL, which belongs to the eight signature bytes. Built
// from the literal alone, the string would stop at seven and shift each field after it.
const std::string signature("NTLMSSP\0", 8);
constexpr std::size_t message_1_header_size = 32;
// 8 signature bytes, 4 for the type, six 8-byte buffers and 4 for the flags make 64. The strings
// start right behind.
constexpr std::size_t message_3_header_size = 64;

// Lowest byte first whatever the host's byte order: 0x0000B203 becomes 03 B2 00 00.
std::string encode_long(uint32_t number) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((number >> (8 * i)) & 0xFF);
  return bytes;
}

// Writes a security buffer {length, length, offset} at `at` of `message`.
void put_buffer(std::string& message, std::size_t at, std::size_t length, std::size_t offset) {
  // Length 5 at offset 32 gives 05 00 05 00 20 00 00 00. The offset field is four bytes wide but
  // is filled through encode_short, so a length or offset above 65535 throws instead of being cut.
  // The replacement is as long as what it overwrites, so the message keeps its size.
  const std::string field = encode_short(static_cast<unsigned>(length)) +
                            encode_short(static_cast<unsigned>(length)) +
                            encode_short(static_cast<unsigned>(offset)) + std::string(2, '\0');
  message.replace(at, field.size(), field);
}

// Appends `data` to `message` and describes it in the buffer at `at`.
void append_buffer(std::string& message, std::size_t at, const std::string& data) {
  // The offset is the message's end before the data is added, so the buffer has to be written
  // before the append.
  put_buffer(message, at, data.size(), message.size());
  message += data;
}

// Encrypts one 8-byte block. The caller must supply at least 7 readable key bytes and 8 block
// bytes, as neither length is checked here.
std::string des_encrypt(const unsigned char* seven_key_bytes, const std::string& block) {
  const auto key_bytes = des_key_from_56(seven_key_bytes);
  DES_cblock key;
  std::memcpy(key, key_bytes.data(), sizeof key);
  DES_key_schedule schedule;
  // Keys derived from passwords cannot be chosen to avoid those DES counts as weak, so the variant
  // that accepts every key is used.
  DES_set_key_unchecked(&key, &schedule);
  DES_cblock in, out;
  std::memcpy(in, block.data(), sizeof in);
  DES_ecb_encrypt(&in, &out, &schedule, DES_ENCRYPT);
  return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

const unsigned char* bytes_of(const std::string& text) { return reinterpret_cast<const unsigned char*>(text.data()); }

}  // namespace

std::string encode_short(unsigned number) {
  if (number > 65535)
    kstd::throw_exception(KSTD_LOCATION("encode_short"), "/knet/ntlm/encode_short", "Number too big");
  return std::string{static_cast<char>(number & 0xFF), static_cast<char>(number >> 8)};
}

unsigned decode_short(const std::string& bytes) {
  if (bytes.size() != 2)
    kstd::throw_exception(KSTD_LOCATION("decode_short"), "/knet/ntlm/decode_short", "Wrong size $1$");
  // Going through unsigned char stops a byte such as 0xB2 from being sign-extended and spoiling
  // the upper bits.
  return static_cast<unsigned char>(bytes[0]) | (static_cast<unsigned char>(bytes[1]) << 8);
}

std::string ntlm_message_1(const std::string& workstation, const std::string& domain) {
  const std::string upper_workstation = kstd::to_upper(workstation);
  const std::string upper_domain = kstd::to_upper(domain);
  std::string message = signature + encode_long(1) + encode_long(ntlm_negotiate_flags);
  message.resize(message_1_header_size, '\0');
  // Payload order is free because the buffers carry offsets. With workstation "HOST" and domain
  // "CORP", the workstation lies at 32, the domain at 36, and the message ends at 40.
  append_buffer(message, 24, upper_workstation);
  append_buffer(message, 16, upper_domain);
  return message;
}

void decode_message_2(const std::string& message, uint16_t& flags, std::string& nonce) {
  // The furthest read is the nonce at 24 to 31, so 32 bytes cover all the accesses below. On a
  // throw neither output has been touched.
  if (message.size() < 32)
    kstd::throw_exception(KSTD_LOCATION("decode_message_2"), "/knet/ntlm/decode_message_2", "Wrong size $1$");
  if (message[8] != 2)
    kstd::throw_exception(KSTD_LOCATION("decode_message_2"), "/knet/ntlm/decode_message_2", "Wrong type $1$");
  // Only the low 16 bits of the flags are taken; the Unicode and OEM bits that message 3 depends
  // on are among them.
  flags = static_cast<uint16_t>(decode_short(message.substr(20, 2)));
  nonce = message.substr(24, 8);
}

// Cuts 56 bits into eight groups of seven, each in the upper bits of a byte; the lowest bit is
// then overwritten with parity. Input FF 00 ... gives FF 80 ... before parity and FE 80 ... after
// it.
std::array<unsigned char, 8> des_key_from_56(const unsigned char* b) {
  std::array<unsigned char, 8> key = {
      b[0],
      static_cast<unsigned char>(b[0] << 7 | b[1] >> 1),
      static_cast<unsigned char>(b[1] << 6 | b[2] >> 2),
      static_cast<unsigned char>(b[2] << 5 | b[3] >> 3),
      static_cast<unsigned char>(b[3] << 4 | b[4] >> 4),
      static_cast<unsigned char>(b[4] << 3 | b[5] >> 5),
      static_cast<unsigned char>(b[5] << 2 | b[6] >> 6),
      static_cast<unsigned char>(b[6] << 1),
  };
  DES_cblock block;
  std::memcpy(block, key.data(), sizeof block);
  DES_set_odd_parity(&block);
  std::memcpy(key.data(), block, sizeof block);
  return key;
}

std::string ntlm_response(const std::string& key21, const std::string& nonce) {
  if (nonce.size() != 8)
    kstd::throw_exception(KSTD_LOCATION("ntlm_response"), "/knet/ntlm_response", "Wrong nonce size $1$");
  // The three keys are read through raw pointers at 0, 7 and 14, so exactly 21 bytes must be
  // there.
  if (key21.size() != 21)
    kstd::throw_exception(KSTD_LOCATION("ntlm_response"), "/knet/ntlm_response", "Wrong key size $1$");
  const unsigned char* key = bytes_of(key21);
  return des_encrypt(key, nonce) + des_encrypt(key + 7, nonce) + des_encrypt(key + 14, nonce);
}

std::string md4_digest(const std::string& bytes) {
  unsigned char digest[MD4_DIGEST_LENGTH];
  MD4(bytes_of(bytes), bytes.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

std::string lm_hash(const std::string& password) {
  std::string key = kstd::to_upper(password);
  // Pads or cuts to two 7-byte keys: "password" yields "PASSWOR" and "D" with six NULs. Characters
  // past the fourteenth have no effect on the hash.
  key.resize(14, '\0');
  const std::string magic = "KGS!@#$%";
  return des_encrypt(bytes_of(key), magic) + des_encrypt(bytes_of(key) + 7, magic);
}

// Unlike lm_hash, this keeps the case and the full length of the password.
std::string nt_hash(const std::string& password) { return md4_digest(kstd::utf8_to_utf16le(password)); }

std::string lm_response(const std::string& password, const std::string& nonce) {
  // The 16 hash bytes need five more to reach the 21 that ntlm_response demands.
  return ntlm_response(lm_hash(password) + std::string(5, '\0'), nonce);
}

std::string nt_response(const std::string& password, const std::string& nonce) {
  return ntlm_response(nt_hash(password) + std::string(5, '\0'), nonce);
}

std::string ntlm_message_3(const std::string& workstation, const std::string& domain, const std::string& user,
                           const std::string& password, uint16_t flags, const std::string& nonce) {
  const std::string nt = nt_response(password, nonce);
  const std::string& lm = nt;
  std::string wire_domain = kstd::to_upper(domain);
  std::string wire_user = user;
  std::string wire_workstation = kstd::to_upper(workstation);
  if (flags & ntlm_flag_unicode) {
    // With both encodings offered, 0xB203 is answered as 0xB201. Without the Unicode bit, the
    // flags and the strings' bytes go out unconverted.
    flags = static_cast<uint16_t>(flags & ~ntlm_flag_oem);
    wire_domain = kstd::utf8_to_utf16le(wire_domain);
    wire_user = kstd::utf8_to_utf16le(wire_user);
    wire_workstation = kstd::utf8_to_utf16le(wire_workstation);
  }
  std::string message = signature + encode_long(3);
  message.resize(message_3_header_size, '\0');
  // The flags are 16 bits wide here, so the upper half of this four-byte field is zero.
  message.replace(60, 4, encode_long(flags));
  // For "CORP", "ann" and "HOST" in Unicode, the domain lies at 64 (8 bytes), the user at 72 (6),
  // the workstation at 78 (8), and the two 24-byte responses at 86 and 110.
  append_buffer(message, 28, wire_domain);
  append_buffer(message, 36, wire_user);
  append_buffer(message, 44, wire_workstation);
  append_buffer(message, 12, lm);
  append_buffer(message, 20, nt);
  // The sixth buffer is empty and points at the message's end, so it is written once all the data
  // has been appended.
  put_buffer(message, 52, 0, message.size());
  return message;
}

void set_ntlm_auth1(kstd::http& request, bool proxy, const std::string& workstation, const std::string& domain) {
  request.set_header(authorization_header_name(proxy),
                     "NTLM " + kstd::encode_base64(ntlm_message_1(workstation, domain)));
}

void set_ntlm_auth3(kstd::http& request, bool proxy, const kstd::http& response, const std::string& workstation,
                    const std::string& domain, const std::string& user, const std::string& password) {
  // The challenge may share the response with other schemes' lines.
  for (const auto& line : response.get_header_values(challenge_header_name(proxy))) {
    std::vector<std::string> words;
    kstd::split(line, " ", words);
    // A bare "NTLM" line is an offer without a message and has one word, so it is passed over.
    if (words.size() != 2 || kstd::to_lower(words[0]) != "ntlm") continue;
    uint16_t flags = 0;
    std::string nonce;
    // A malformed message 2 throws here, before the request's header is touched; later lines are
    // not tried.
    decode_message_2(kstd::decode_base64(words[1]), flags, nonce);
    request.set_header(authorization_header_name(proxy),
                       "NTLM " + kstd::encode_base64(ntlm_message_3(workstation, domain, user, password, flags, nonce)));
    return;
  }
  kstd::throw_exception(KSTD_LOCATION("knet::set_ntlm_auth3"), "/knet/set_ntlm_auth3",
                        "No message type 2 response found");
}

}  // namespace knet

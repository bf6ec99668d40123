// Signed key/value packages: a text header of "key=value" lines, a zero byte
// and a binary payload. The header's "signature" entry is an RSA signature
// (PKCS#1 v1.5 type 1 over the raw SHA-512 digest) of the other entries in key
// order and, when checked with it, the payload.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace vora {

// Splits a package file into its header map and, when `payload` is given,
// the bytes after the first zero byte. A bad header line throws 23004
// ("parse_map_line"); a missing zero byte with a payload wanted throws 20005.
void kv_load_content(const std::string& file, std::map<std::string, std::string>& header,
                     std::string* payload);

// True only when the header's "signature" verifies with `public_key` (the
// serialised key block) over the header without it and, when given, a zero
// byte and the payload. Every failure, a missing signature included, is false.
bool kv_check_signature(const std::string& public_key, const std::map<std::string, std::string>& header,
                        const std::string* payload);

// Applies the public key of `key` (16-bit big-endian length and modulus, then
// length and exponent) to the signature and compares the PKCS#1 type 1
// content with the digest. A short or malformed key block gives false.
bool rsa_verify_digest(const unsigned char* key, size_t key_length, const unsigned char* signature,
                       size_t signature_length, const unsigned char* digest, size_t digest_length);

// SHA-512 (FIPS 180-2), fed in pieces.
class sha512 {
 public:
  static constexpr size_t digest_size = 64;

  sha512();
  ~sha512();
  sha512(const sha512&) = delete;
  sha512& operator=(const sha512&) = delete;

  void update(std::string_view bytes);
  // The 64-byte digest; the object starts over afterwards.
  std::string final();

  static std::string digest(std::string_view bytes);

 private:
  evp_md_ctx_st* context_;
};

}  // namespace vora

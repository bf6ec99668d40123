/*
 * Reads signed packages and checks them with OpenSSL. kv_load_content splits the file into the
 * header map and payload; kv_check_signature takes both, rebuilds the signed text, hashes it with
 * sha512 and hands the digest to rsa_verify_digest, which builds a public key from the serialised
 * block for that one check. Loading does not verify anything, so the caller has to run the check
 * itself and pass the payload if the signature covers it. A malformed package throws while
 * loading, whereas a signature that does not verify is reported as false.
 */
#include "vora-rpt/core/vora-kv.h"

#include "vora-rpt/core/kstd-exception.h"
#include "vora-rpt/core/kstd-string.h"
#include "vora-rpt/core/kstd-text.h"
#include "vora-rpt/core/vora-exception.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <memory>
#include <new>

namespace vora {
namespace {

// Free is a template argument, so each pointer type releases through its own OpenSSL function on
// any early return.
template <class T, void (*Free)(T*)>
struct openssl_deleter {
  void operator()(T* p) const { Free(p); }
};
using bignum_ptr = std::unique_ptr<BIGNUM, openssl_deleter<BIGNUM, BN_free>>;
using param_builder_ptr = std::unique_ptr<OSSL_PARAM_BLD, openssl_deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using params_ptr = std::unique_ptr<OSSL_PARAM, openssl_deleter<OSSL_PARAM, OSSL_PARAM_free>>;
using pkey_ctx_ptr = std::unique_ptr<EVP_PKEY_CTX, openssl_deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using pkey_ptr = std::unique_ptr<EVP_PKEY, openssl_deleter<EVP_PKEY, EVP_PKEY_free>>;

// One length-prefixed big-endian number of the key block.
bool read_number(const unsigned char*& position, const unsigned char* end, bignum_ptr& number) {
  if (end - position < 2) return false;
  // Big-endian: the bytes 01 00 give 256. The length is checked against the bytes left, and
  // position ends behind the number, where the next call starts.
  size_t length = (size_t{position[0]} << 8) | position[1];
  position += 2;
  if (static_cast<size_t>(end - position) < length) return false;
  number.reset(BN_bin2bn(position, static_cast<int>(length), nullptr));
  position += length;
  return number != nullptr;
}

pkey_ptr rsa_public_key(const unsigned char* key, size_t key_length) {
  const unsigned char* position = key;
  const unsigned char* end = key + key_length;
  bignum_ptr modulus;
  bignum_ptr exponent;
  if (!key || !read_number(position, end, modulus) || !read_number(position, end, exponent)) return nullptr;

  param_builder_ptr builder(OSSL_PARAM_BLD_new());
  // The builder keeps pointers to both numbers until OSSL_PARAM_BLD_to_param has run, so they must
  // live that long.
  if (!builder || !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, modulus.get()) ||
      !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, exponent.get()))
    return nullptr;
  params_ptr params(OSSL_PARAM_BLD_to_param(builder.get()));
  pkey_ctx_ptr context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* made = nullptr;
  if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
      EVP_PKEY_fromdata(context.get(), &made, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
    return nullptr;
  return pkey_ptr(made);
}

// EVP_PKEY_verify returns 1 for a match, 0 for a mismatch and may be negative on an error, so the
// test is for exactly 1.
bool verify_raw_pkcs1(EVP_PKEY* key, const unsigned char* signature, size_t signature_length,
                      const unsigned char* digest, size_t digest_length) {
  pkey_ctx_ptr context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  // No message digest is set: the signature holds the bare digest in PKCS#1
  // type 1 padding, which OpenSSL checks before comparing.
  return context && EVP_PKEY_verify_init(context.get()) == 1 &&
         EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) == 1 &&
         EVP_PKEY_verify(context.get(), signature, signature_length, digest, digest_length) == 1;
}

const unsigned char* bytes_of(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

sha512::sha512() : context_(EVP_MD_CTX_new()) {
  if (!context_ || EVP_DigestInit_ex(context_, EVP_sha512(), nullptr) != 1) {
    // The destructor does not run when a constructor throws, so the context is freed here; freeing
    // null does nothing.
    EVP_MD_CTX_free(context_);
    throw std::bad_alloc();
  }
}

sha512::~sha512() { EVP_MD_CTX_free(context_); }

void sha512::update(std::string_view bytes) { EVP_DigestUpdate(context_, bytes.data(), bytes.size()); }

std::string sha512::final() {
  std::string digest(digest_size, '\0');
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_, reinterpret_cast<unsigned char*>(digest.data()), &length);
  EVP_DigestInit_ex(context_, EVP_sha512(), nullptr);
  return digest;
}

std::string sha512::digest(std::string_view bytes) {
  sha512 hash;
  hash.update(bytes);
  return hash.final();
}

void kv_load_content(const std::string& file, std::map<std::string, std::string>& header,
                     std::string* payload) {
  kstd::parse_map_lines(file, header);
  if (!payload) return;
  // Later zero bytes belong to the payload: "a=1", zero, "X", zero gives a payload of two bytes.
  // When the first zero is the last byte the payload is empty, which is no error.
  size_t zero = file.find('\0');
  if (zero == std::string::npos)
    throw exception("vora::kv_load_content", 20005, nullptr, __FILE__, __LINE__, "vora::kv_load_content");
  payload->assign(file, zero + 1, std::string::npos);
}

bool kv_check_signature(const std::string& public_key, const std::map<std::string, std::string>& header,
                        const std::string* payload) {
  auto signature_entry = header.find("signature");
  if (signature_entry == header.end()) return false;
  std::string signature;
  try {
    signature = kstd::decode_base64(signature_entry->second);
  } catch (const kstd::exception&) {
    return false;
  }

  std::map<std::string, std::string> signed_entries = header;
  // The signature cannot cover itself, so it is removed from a copy. The map's key order makes the
  // hashed text independent of the order of lines in the file.
  signed_entries.erase("signature");
  sha512 hash;
  hash.update(kstd::build_query(signed_entries));
  if (payload) {
    // The explicit length is needed, as the literal alone would convert to an empty view. An empty
    // payload still adds this byte, so it hashes differently from no payload.
    hash.update(std::string_view("\0", 1));
    hash.update(*payload);
  }
  std::string digest = hash.final();
  return rsa_verify_digest(bytes_of(public_key), public_key.size(), bytes_of(signature), signature.size(),
                           bytes_of(digest), digest.size());
}

bool rsa_verify_digest(const unsigned char* key, size_t key_length, const unsigned char* signature,
                       size_t signature_length, const unsigned char* digest, size_t digest_length) {
  bool verified = false;
  if (signature && digest) {
    if (pkey_ptr public_key = rsa_public_key(key, key_length))
      verified = verify_raw_pkcs1(public_key.get(), signature, signature_length, digest, digest_length);
  }
  // A failed check is an answer, not an error: leave nothing in this
  // thread's OpenSSL error queue for the TLS code to trip over.
  ERR_clear_error();
  return verified;
}

}  // namespace vora

// An RSA key pair made with the openssl command, and signatures made with it
// the way the package publisher makes them.
#pragma once

#include "tests/support/temp_folder.h"
#include "tests/support/tools.h"

#include <string>

namespace orx::test {

class signing_key {
 public:
  // Generates a fresh 4096-bit key in `folder` under `name`.
  signing_key(const temp_folder& folder, const std::string& name);

  // The build's key of that name ("publisher", "stranger"): made once per build
  // folder by the ctest fixture test_signing_keys (or here when it is missing),
  // since generating one costs about forty signatures.
  static const signing_key& for_build(const std::string& name);

  // The serialised public key block: 16-bit big-endian length and modulus,
  // then length and exponent.
  const std::string& public_block() const { return public_block_; }

  // Base64 of the PKCS#1 type 1 signature over the raw SHA-512 digest of
  // `signed_text` (openssl dgst, then pkeyutl without a digest).
  std::string sign_raw_digest(const std::string& signed_text) const;
  // Base64 of the usual signature with a DigestInfo around the digest.
  std::string sign_digest_info(const std::string& signed_text) const;

 private:
  signing_key(std::string pem, std::string scratch_dir, std::string name);
  void read_public_block();
  std::string scratch_file(const std::string& suffix) const;
  std::string write_input(const std::string& signed_text) const;

  std::string scratch_dir_;  // for the files of a signature
  std::string name_;
  std::string pem_;
  std::string public_block_;
};

}  // namespace orx::test

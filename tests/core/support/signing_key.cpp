/*
 * Makes RSA keys and signatures by running openssl on files, then reads the results back as bytes
 * or base64. Both ways to get a key end in read_public_block, which needs the key file to exist
 * already. Signing writes the text, the digest and the signature to scratch files named after the
 * key, so signatures with one key must not be made at the same time.
 */
#include "tests/core/support/signing_key.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

namespace orx::test {
namespace {

// Takes digits in pairs; a last odd digit is dropped, and a pair that does not start with a hex
// digit makes std::stoi throw.
std::string hex_to_bytes(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// The 512 bytes of a 4096-bit modulus get the prefix 02 00.
std::string length_prefixed(const std::string& bytes) {
  std::string out;
  out += static_cast<char>((bytes.size() >> 8) & 0xFF);
  out += static_cast<char>(bytes.size() & 0xFF);
  return out + bytes;
}

// No leading zero bytes are written: 65537 gives 01 00 01, and 0 gives an empty string.
std::string big_endian_minimal(unsigned long value) {
  std::string bytes;
  while (value) {
    bytes.insert(bytes.begin(), static_cast<char>(value & 0xFF));
    value >>= 8;
  }
  return bytes;
}

std::string strip_newlines(std::string text) {
  std::erase(text, '\n');
  std::erase(text, '\r');
  return text;
}

}  // namespace

// The delegated constructor fills pem_ first, since the command in the body writes to that path.
signing_key::signing_key(const temp_folder& folder, const std::string& name)
    : signing_key(folder / (name + ".pem"), folder.path().string(), name) {
  run_tool("openssl genrsa -out " + shell_quote(pem_) + " 4096 2>/dev/null");
  read_public_block();
}

signing_key::signing_key(std::string pem, std::string scratch_dir, std::string name)
    : scratch_dir_(std::move(scratch_dir)), name_(std::move(name)), pem_(std::move(pem)) {}

const signing_key& signing_key::for_build(const std::string& name) {
  static std::mutex mutex;
  static temp_folder scratch;
  static std::map<std::string, std::unique_ptr<signing_key>> keys;
  // Held while a key is made or loaded, so threads asking for the same name wait for one result.
  // The map keeps each key until the program ends, which keeps the returned reference valid.
  std::lock_guard hold(mutex);
  auto& key = keys[name];
  if (!key) {
    const std::filesystem::path folder = std::filesystem::path(ORX_BINARY_DIR) / "test-keys";
    const std::string pem = (folder / (name + ".pem")).string();
    if (!std::filesystem::exists(pem)) {
      // Made whole under another name first: another test process may be
      // reading the key or making it at the same time.
      std::filesystem::create_directories(folder);
      const std::string part = scratch / (name + ".pem");
      run_tool("openssl genrsa -out " + shell_quote(part) + " 4096 2>/dev/null");
      run_tool("mv -f " + shell_quote(part) + " " + shell_quote(pem));
    }
    key.reset(new signing_key(pem, scratch.path().string(), name));
    key->read_public_block();
  }
  return *key;
}

void signing_key::read_public_block() {
  std::string modulus = tool_output("openssl rsa -in " + shell_quote(pem_) + " -noout -modulus 2>/dev/null");
  std::string text = tool_output("openssl rsa -in " + shell_quote(pem_) + " -noout -text 2>/dev/null");
  auto exponent_at = text.find("publicExponent: ");
  EXPECT_NE(exponent_at, std::string::npos);
  // Skips the 16 characters of the label. std::stoul below stops at the first character that is no
  // digit, so "65537 (0x10001)" reads as 65537.
  std::string exponent = text.substr(exponent_at + 16);
  modulus = strip_newlines(modulus);
  EXPECT_EQ(modulus.rfind("Modulus=", 0), 0u);
  // Skips the 8 characters of "Modulus=". The line break had to go first, or it would be taken for
  // a hex digit.
  public_block_ = length_prefixed(hex_to_bytes(modulus.substr(8))) +
                  length_prefixed(big_endian_minimal(std::stoul(exponent)));
}

std::string signing_key::scratch_file(const std::string& suffix) const {
  return (std::filesystem::path(scratch_dir_) / (name_ + suffix)).string();
}

std::string signing_key::write_input(const std::string& signed_text) const {
  std::string input = scratch_file("-input.bin");
  write_binary_file(input, signed_text);
  return input;
}

// pkeyutl is given the 64 digest bytes as its whole input and pads them without naming the hash,
// which is the difference from sign_digest_info. The 512-byte signature comes back as 684 base64
// characters on one line.
std::string signing_key::sign_raw_digest(const std::string& signed_text) const {
  std::string input = write_input(signed_text);
  std::string digest = scratch_file("-digest.bin");
  std::string signature = scratch_file("-signature.bin");
  run_tool("openssl dgst -sha512 -binary -out " + shell_quote(digest) + " " + shell_quote(input));
  run_tool("openssl pkeyutl -sign -inkey " + shell_quote(pem_) + " -in " + shell_quote(digest) + " -out " +
           shell_quote(signature));
  return strip_newlines(tool_output("openssl base64 -A -in " + shell_quote(signature)));
}

std::string signing_key::sign_digest_info(const std::string& signed_text) const {
  std::string input = write_input(signed_text);
  std::string signature = scratch_file("-signature.bin");
  // dgst hashes and signs in one step here, so no digest file is needed.
  run_tool("openssl dgst -sha512 -sign " + shell_quote(pem_) + " -out " + shell_quote(signature) + " " +
           shell_quote(input));
  return strip_newlines(tool_output("openssl base64 -A -in " + shell_quote(signature)));
}

}  // namespace orx::test

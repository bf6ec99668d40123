/*
 * Checks how a package of "key=value" lines, a zero byte and a binary payload is loaded, and how
 * its RSA signature over a SHA-512 digest is verified. The tests sign a canonical text, build a
 * file around the signature, load it with kv_load_content and pass the resulting map and payload
 * to kv_check_signature. The signature entry itself is not part of the signed text. The remaining
 * tests cover the loader's splitting and errors, and the hash by itself.
 */
#include "vora-rpt/core/vora-kv.h"

#include "tests/support/temp_folder.h"
#include "tests/support/tools.h"
#include "tests/core/support/signing_key.h"
#include "vora-rpt/core/kstd-text.h"
#include "vora-rpt/core/vora-exception.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace {

using orx::test::signing_key;
using header_map = std::map<std::string, std::string>;
using namespace std::string_literals;

// The build's keys: made once per build folder, not once per test process.
class KvSignature : public ::testing::Test {
 protected:
  // The publisher's key signs and verifies. The stranger's is an equally valid key that must not
  // be accepted in its place.
  static const signing_key& publisher() { return signing_key::for_build("publisher"); }
  static const signing_key& stranger() { return signing_key::for_build("stranger"); }

  // Loads the file and verifies it with the publisher's key. Both calls get the payload or both
  // get null, since a null payload means that the header text alone was signed. A file that cannot
  // be loaded raises instead of returning false.
  static bool check(const std::string& file, bool with_payload = true) {
    header_map header;
    std::string payload;
    vora::kv_load_content(file, header, with_payload ? &payload : nullptr);
    return vora::kv_check_signature(publisher().public_block(), header, with_payload ? &payload : nullptr);
  }
};

// The s suffix keeps the zero byte, at which a plain literal would end when converted. Having a
// zero inside the payload also checks that the file is split at the first one only.
const std::string payload_bytes = "LZMA\x00\x01\x02payload\xff"s;
// The signed text of the header "name=demo", "version=1.2" and the payload:
// entries in key order, each ending in a line feed, a zero byte, the payload.
const std::string signed_text = "name=demo\nversion=1.2\n\0"s + payload_bytes;

// The separator needs the s suffix as well: without it "\0" would be an empty string and nothing
// would divide header from payload.
std::string package(const std::string& header_lines, const std::string& payload) {
  return header_lines + "\0"s + payload;
}

TEST_F(KvSignature, PackageSignedWithOpensslVerifies) {
  std::string signature = publisher().sign_raw_digest(signed_text);
  // File order differs from key order; blanks and blank lines are trimmed away.
  std::string file = package("version=1.2\r\n\r\n  name \t= demo \nsignature=" + signature + "\n", payload_bytes);
  EXPECT_TRUE(check(file));
}

TEST_F(KvSignature, HeaderOnlySignatureVerifiesWithoutPayload) {
  // Signs the entries alone, without the zero byte that comes before a payload.
  std::string signature = publisher().sign_raw_digest("name=demo\nversion=1.2\n");
  std::string file = package("name=demo\nversion=1.2\nsignature=" + signature, payload_bytes);
  EXPECT_TRUE(check(file, false));
  // With the payload included the signed bytes are different, so the same signature no longer
  // matches.
  EXPECT_FALSE(check(file, true));
}

// A named way to build a spoiled package. The function receives the valid signature, and rows that
// bring their own signature ignore it.
struct tamper_case {
  const char* what;
  std::function<std::string(const std::string& signature)> make_file;
};

TEST_F(KvSignature, EveryChangeFailsTheCheck) {
  const std::string good = publisher().sign_raw_digest(signed_text);
  // Made from the same text with the digest wrapped in a DigestInfo structure. It must fail
  // because the check expects the bare digest.
  const std::string digest_info = publisher().sign_digest_info(signed_text);
  const std::string foreign = stranger().sign_raw_digest(signed_text);
  // Keeps the header entries as they were signed, so only the signature or the payload given here
  // can differ.
  auto with = [](const std::string& signature, const std::string& payload = payload_bytes) {
    return package("name=demo\nversion=1.2\nsignature=" + signature, payload);
  };
  // Takes the text by value, so the shared payload stays unchanged. The position must be below the
  // text's size.
  auto flip = [](std::string text, size_t at) {
    text[at] = static_cast<char>(text[at] ^ 0x01);
    return text;
  };

  const tamper_case cases[] = {
      {"payload first byte", [&](auto& s) { return with(s, flip(payload_bytes, 0)); }},
      {"payload middle byte", [&](auto& s) { return with(s, flip(payload_bytes, 6)); }},
      {"payload last byte", [&](auto& s) { return with(s, flip(payload_bytes, payload_bytes.size() - 1)); }},
      {"payload byte added", [&](auto& s) { return with(s, payload_bytes + "x"); }},
      {"payload cut", [&](auto& s) { return with(s, payload_bytes.substr(1)); }},
      {"value byte changed", [&](auto& s) { return package("name=demo\nversion=1.3\nsignature=" + s, payload_bytes); }},
      {"key byte changed", [&](auto& s) { return package("name=demo\nversiom=1.2\nsignature=" + s, payload_bytes); }},
      {"line added", [&](auto& s) { return package("name=demo\nversion=1.2\nextra=1\nsignature=" + s, payload_bytes); }},
      {"empty value added", [&](auto& s) { return package("name=demo\nversion=1.2\nextra=\nsignature=" + s, payload_bytes); }},
      // A repeated key keeps its last value, so swapping the two lines changes the signed text.
      {"repeated key reordered",
       [&](auto& s) { return package("name=demo\nversion=1.2\nversion=0.9\nsignature=" + s, payload_bytes); }},
      {"signature missing", [&](auto&) { return package("name=demo\nversion=1.2", payload_bytes); }},
      {"signature bit flipped", [&](auto& s) {
         // The bit is flipped in the decoded bytes and the result encoded again, so the text
         // remains valid base64 and the signature check itself has to refuse it.
         std::string raw = kstd::decode_base64(s);
         return with(kstd::encode_base64(flip(raw, raw.size() / 2)));
       }},
      // Cut at the end: a leading zero byte (one key in 256) is the same number without it.
      {"signature cut", [&](auto& s) {
         std::string raw = kstd::decode_base64(s);
         return with(kstd::encode_base64(raw.substr(0, raw.size() - 1)));
       }},
      {"signature not base64", [&](auto& s) { return with("*" + s.substr(1)); }},
      {"signature with DigestInfo", [&](auto&) { return with(digest_info); }},
      {"signature of another key", [&](auto&) { return with(foreign); }},
  };
  // Without this the rows below would also pass if the check refused everything.
  ASSERT_TRUE(check(with(good))) << "the unchanged package must verify";
  for (const auto& c : cases) EXPECT_FALSE(check(c.make_file(good))) << c.what;
}

TEST_F(KvSignature, ModifiedKeyBlocksFail) {
  const std::string signature = publisher().sign_raw_digest(signed_text);
  const std::string file = package("name=demo\nversion=1.2\nsignature=" + signature, payload_bytes);
  header_map header;
  std::string payload;
  vora::kv_load_content(file, header, &payload);
  const std::string& key = publisher().public_block();
  // The positions used below, 100, 300, 516 and 518, are chosen for a block of this length.
  ASSERT_EQ(key.size(), 519u);
  ASSERT_TRUE(vora::kv_check_signature(key, header, &payload));

  std::string changed_modulus = key;
  changed_modulus[100] = static_cast<char>(changed_modulus[100] ^ 0x10);
  std::string changed_exponent = key;
  // Index 518 is the last byte. Changing its second bit leaves the lowest one alone, so an odd
  // exponent remains odd.
  changed_exponent[518] = static_cast<char>(changed_exponent[518] ^ 0x02);
  const std::pair<const char*, std::string> blocks[] = {
      {"empty", ""},
      {"one byte", key.substr(0, 1)},
      {"modulus cut", key.substr(0, 300)},
      {"exponent length only", key.substr(0, 516)},
      {"exponent cut", key.substr(0, 518)},
      {"modulus changed", changed_modulus},
      {"exponent changed", changed_exponent},
      {"other key", stranger().public_block()},
  };
  // Truncated blocks must give false and not raise, as an exception would fail the test.
  for (const auto& [what, block] : blocks) EXPECT_FALSE(vora::kv_check_signature(block, header, &payload)) << what;
}

TEST_F(KvSignature, DigestOfAnotherLengthFails) {
  std::string digest = vora::sha512::digest(signed_text);
  std::string signature = kstd::decode_base64(publisher().sign_raw_digest(signed_text));
  const auto* key = reinterpret_cast<const unsigned char*>(publisher().public_block().data());
  const auto* sig = reinterpret_cast<const unsigned char*>(signature.data());
  const auto* dig = reinterpret_cast<const unsigned char*>(digest.data());
  // SHA-512 digests have 64 bytes. The next call differs only in the length passed, so the length
  // alone must cause the refusal; the last one must return false for a null key.
  EXPECT_TRUE(vora::rsa_verify_digest(key, 519, sig, signature.size(), dig, 64));
  EXPECT_FALSE(vora::rsa_verify_digest(key, 519, sig, signature.size(), dig, 63));
  EXPECT_FALSE(vora::rsa_verify_digest(nullptr, 0, sig, signature.size(), dig, 64));
}

TEST(KvLoad, SplitsHeaderAndPayloadAtTheFirstZeroByte) {
  header_map header;
  std::string payload;
  // A lone carriage return ends a line, empty lines are skipped and blanks around key and value
  // are trimmed. The second "b" replaces the first, and the second zero byte stays in the payload.
  vora::kv_load_content("b=2\ra=1\n\nb = 3 \0pay\0load"s, header, &payload);
  EXPECT_EQ(header, (header_map{{"a", "1"}, {"b", "3"}}));
  EXPECT_EQ(payload, "pay\0load"s);
}

TEST(KvLoad, WithoutZeroByteLoadsHeaderOnlyWhenNoPayloadIsWanted) {
  header_map header;
  // A null payload says that only the header is wanted, so a missing zero byte is no error here.
  // The call below asks for the payload, and the same text then raises 20005.
  vora::kv_load_content("a=1\nb=2", header, nullptr);
  EXPECT_EQ(header, (header_map{{"a", "1"}, {"b", "2"}}));

  std::string payload;
  try {
    vora::kv_load_content("a=1\nb=2", header, &payload);
    FAIL() << "expected 20005";
  } catch (const vora::exception& e) {
    EXPECT_EQ(e.code(), 20005);
    EXPECT_EQ(e.where(), "vora::kv_load_content");
  }
}

TEST(KvLoad, BadHeaderLineThrows23004) {
  // A line needs an equals sign and a key before it. An empty value is allowed: the "extra=" line
  // in the tampering test loads without raising.
  for (const char* file : {"a=1\nno equals sign\n", "=value\n"}) {
    header_map header;
    try {
      vora::kv_load_content(file, header, nullptr);
      FAIL() << "expected 23004 for " << file;
    } catch (const vora::exception& e) {
      EXPECT_EQ(e.code(), 23004);
      EXPECT_EQ(e.where(), "parse_map_line");
    }
  }
}

TEST(Sha512, PublishedVectorAndPiecewiseFeed) {
  EXPECT_EQ(kstd::hex_encode(vora::sha512::digest("abc")),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
  vora::sha512 hash;
  std::string million(1000000, 'a');
  // 4099 is 32 * 128 + 3, so each piece starts 3 bytes further into a 128-byte block and the
  // buffering of partial blocks is exercised. substr shortens the last piece to the 3943 bytes
  // that remain.
  for (size_t at = 0; at < million.size(); at += 4099) hash.update(std::string_view(million).substr(at, 4099));
  EXPECT_EQ(kstd::hex_encode(hash.final()),
            "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
            "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b");
}

}  // namespace

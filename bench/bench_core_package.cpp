// Signed plugin packages: signature check and unpacking of a package whose
// archive is 20 MiB. Throughput is given per byte of the package file
// (check) and per byte of the unpacked archive (unpack).
//
// With ORX_BENCH_DUMP_DIR set, the archive and the package are also written
// there (archive.bin, package.bin) for bench/compare_package_tools.sh.
#include "vora-rpt/core/kstd-text.h"
#include "vora-rpt/core/vora-kv.h"
#include "vora-rpt/core/vora-unpack.h"

#include <benchmark/benchmark.h>
#include <lzma.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;

// Builds one signed package in memory, then times checking its signature, unpacking it, and both
// in a row. The fixture goes from archive to compressed payload to signature to package, with an
// RSA key generated for the run. It is made on first use, before the timed loop, and shared by the
// benchmarks. Those that unpack write into a scratch folder that is emptied with the clock
// stopped.
constexpr size_t archive_target_size = 20 * 1024 * 1024;

// Lowest byte first whatever the host's byte order: 300 (0x12C) gives 2C 01 00 00.
std::string le32(uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

// Plugin-like content: text that repeats words and bytes that do not repeat.
std::string file_content(size_t size, uint64_t seed) {
  static const char* const words[] = {"window ", "session ", "relay ", "plugin ", "channel ", "desk\r\n", "0x1f ", "skin "};
  std::string content;
  content.reserve(size);
  // The low bit is forced on because a xorshift state of zero would stay zero for good. The same
  // seed gives the same bytes in every run, so runs stay comparable.
  uint64_t state = seed | 1;
  while (content.size() < size) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    if (state % 3 == 0) {
      for (int shift = 8; shift < 64; shift += 8) content += static_cast<char>(state >> shift);
    } else {
      content += words[state % 8];
    }
  }
  // The last word or seven-byte group may overshoot; the cut makes the size exact.
  content.resize(size);
  return content;
}

// Layout: length and package name, file count, then for each file its name length, name, data
// length and data, with lengths and count in le32. The name length is written as a bare 9, so it
// must change together with "benchmark".
std::string build_archive() {
  std::string archive = le32(9) + "benchmark";
  const size_t files = 8;
  archive += le32(files);
  for (size_t i = 0; i < files; ++i) {
    std::string name = "bin\\part" + std::to_string(i) + ".dat";
    // The 64 bytes held back more than cover an entry's 21 bytes of lengths and name, so the whole
    // stays just under the target: 8 * (2621376 + 21) + 17 = 20971193 of 20971520.
    std::string data = file_content(archive_target_size / files - 64, i + 1);
    archive += le32(static_cast<uint32_t>(name.size())) + name + le32(static_cast<uint32_t>(data.size())) + data;
  }
  return archive;
}

std::string compress_payload(const std::string& archive) {
  lzma_options_lzma options{};
  lzma_lzma_preset(&options, 6);
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&stream, filters) != LZMA_OK) throw std::runtime_error("lzma_raw_encoder");
  // Half as much again plus 64 KiB leaves room for data that does not shrink, so a single
  // lzma_code call can finish. With too little room the status would not be LZMA_STREAM_END and
  // the function would throw.
  std::string out(archive.size() + archive.size() / 2 + 65536, '\0');
  stream.next_in = reinterpret_cast<const uint8_t*>(archive.data());
  stream.avail_in = archive.size();
  stream.next_out = reinterpret_cast<uint8_t*>(out.data());
  stream.avail_out = out.size();
  lzma_ret status = lzma_code(&stream, LZMA_FINISH);
  out.resize(stream.total_out);
  lzma_end(&stream);
  if (status != LZMA_STREAM_END) throw std::runtime_error("lzma_code");
  // The raw encoder writes no header, so the 13 bytes of the .lzma format are made here:
  // properties, dictionary size, 64-bit unpacked size. Preset 6 has lc 3, lp 0 and pb 2, which
  // gives (2 * 5 + 0) * 9 + 3 = 93. The upper half of the size is zero because the archive is far
  // below 4 GiB.
  std::string header(1, static_cast<char>((options.pb * 5 + options.lp) * 9 + options.lc));
  header += le32(options.dict_size) + le32(static_cast<uint32_t>(archive.size())) + le32(0);
  return header + out;
}

struct signing_key {
  std::string block;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
};

// Two length bytes, high one first, then the number in big-endian order. The exponent 65537
// becomes 00 03 01 00 01; a 4096-bit modulus gets the prefix 02 00 and 512 bytes.
std::string length_prefixed(const BIGNUM* number) {
  std::string bytes(static_cast<size_t>(BN_num_bytes(number)), '\0');
  BN_bn2bin(number, reinterpret_cast<unsigned char*>(bytes.data()));
  std::string out;
  out += static_cast<char>(bytes.size() >> 8);
  out += static_cast<char>(bytes.size() & 0xFF);
  return out + bytes;
}

signing_key make_key() {
  signing_key made;
  made.key.reset(EVP_RSA_gen(4096));
  // Both must start as null: OpenSSL then allocates the numbers, and the caller has to free them.
  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  if (!made.key || !EVP_PKEY_get_bn_param(made.key.get(), OSSL_PKEY_PARAM_RSA_N, &n) ||
      !EVP_PKEY_get_bn_param(made.key.get(), OSSL_PKEY_PARAM_RSA_E, &e))
    throw std::runtime_error("RSA key");
  made.block = length_prefixed(n) + length_prefixed(e);
  BN_free(n);
  BN_free(e);
  return made;
}

// PKCS#1 type 1 over the raw digest, as the publisher signs.
std::string sign(EVP_PKEY* key, const std::string& digest) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new(key, nullptr),
                                                                      EVP_PKEY_CTX_free);
  size_t length = 0;
  // The call with a null output only asks for the room needed, 512 bytes for a 4096-bit key. No
  // digest type is set on the context, so the padding goes straight around the digest, without a
  // DigestInfo naming the hash.
  if (!context || EVP_PKEY_sign_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_sign(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(digest.data()),
                    digest.size()) != 1)
    throw std::runtime_error("sign");
  std::string signature(length, '\0');
  if (EVP_PKEY_sign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                    reinterpret_cast<const unsigned char*>(digest.data()), digest.size()) != 1)
    throw std::runtime_error("sign");
  signature.resize(length);
  return signature;
}

struct package_fixture {
  std::string archive;
  std::string package;
  std::string public_key;

  package_fixture() {
    archive = build_archive();
    std::string payload = compress_payload(archive);
    std::map<std::string, std::string> header{{"name", "benchmark"}, {"version", "1.0"}};
    // The signature cannot cover itself, so the signed text has only the other two entries, then
    // the zero byte and the payload. The zero is added as a one-character string because a literal
    // would end at it.
    std::string signed_text = "name=benchmark\nversion=1.0\n" + std::string(1, '\0') + payload;
    signing_key key = make_key();
    public_key = key.block;
    std::string signature = kstd::encode_base64(sign(key.key.get(), vora::sha512::digest(signed_text)));
    package = "name=benchmark\nversion=1.0\nsignature=" + signature + std::string(1, '\0') + payload;
    // The folder must exist already, as ofstream creates none.
    if (const char* dump = std::getenv("ORX_BENCH_DUMP_DIR")) {
      std::ofstream(fs::path(dump) / "archive.bin", std::ios::binary) << archive;
      std::ofstream(fs::path(dump) / "package.bin", std::ios::binary) << package;
    }
  }
};

const package_fixture& fixture() {
  static const package_fixture made;
  return made;
}

class scratch_folder {
 public:
  scratch_folder() {
    // mkdtemp replaces the X's in place, hence a writable string and not a constant.
    std::string pattern = (fs::temp_directory_path() / "orx-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~scratch_folder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  std::string base() const { return path_.string() + "/"; }
  // Removes the subfolder called after the name build_archive puts first; the scratch folder
  // itself stays for the next round.
  void empty() const {
    std::error_code ignored;
    fs::remove_all(path_ / "benchmark", ignored);
  }

 private:
  fs::path path_;
};

void BM_check_signature(benchmark::State& state) {
  const auto& f = fixture();
  for (auto _ : state) {
    std::map<std::string, std::string> header;
    std::string payload;
    // Parsing is inside the timed part, into a fresh header and payload each round.
    vora::kv_load_content(f.package, header, &payload);
    bool ok = vora::kv_check_signature(f.public_key, header, &payload);
    if (!ok) state.SkipWithError("signature did not verify");
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.package.size()));
}
BENCHMARK(BM_check_signature)->Unit(benchmark::kMillisecond);

void BM_unpack(benchmark::State& state) {
  const auto& f = fixture();
  std::map<std::string, std::string> header;
  std::string payload;
  vora::kv_load_content(f.package, header, &payload);
  scratch_folder folder;
  for (auto _ : state) {
    int result = vora::unpack_package(folder.base(), payload, nullptr, nullptr);
    if (result != vora::unpack_ok) state.SkipWithError("unpack failed");
    // Deleting the files is not timed, and the next round starts without them.
    state.PauseTiming();
    folder.empty();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.archive.size()));
}
BENCHMARK(BM_unpack)->Unit(benchmark::kMillisecond);

void BM_check_and_unpack(benchmark::State& state) {
  const auto& f = fixture();
  scratch_folder folder;
  for (auto _ : state) {
    std::map<std::string, std::string> header;
    std::string payload;
    vora::kv_load_content(f.package, header, &payload);
    // Unpacking runs only if the signature holds, so a failed check never writes files.
    if (!vora::kv_check_signature(f.public_key, header, &payload) ||
        vora::unpack_package(folder.base(), payload, nullptr, nullptr) != vora::unpack_ok)
      state.SkipWithError("check or unpack failed");
    state.PauseTiming();
    folder.empty();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.archive.size()));
}
BENCHMARK(BM_check_and_unpack)->Unit(benchmark::kMillisecond);

}  // namespace

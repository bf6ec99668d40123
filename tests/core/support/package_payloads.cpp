/*
 * Turns an unpacked archive into the compressed payload a test feeds to the unpacker.
 * build_archive lays out the bytes, and one of three payload functions passes them through files
 * in the caller's folder to xz or python3 and reads the result back. Two of them patch the tool's
 * own header, while the raw one puts its header together by hand. The file names are fixed, so a
 * second call on the same folder overwrites the files of the first.
 */
#include "tests/core/support/package_payloads.h"

#include <gtest/gtest.h>

namespace orx::test {
namespace {

// Replaces the 8-byte size field of a .lzma header with the real size.
std::string with_known_size(std::string payload, uint64_t size) {
  // The expectation records the failure but does not stop, so the early return keeps the loop from
  // writing past a short payload.
  EXPECT_GE(payload.size(), 13u);
  if (payload.size() < 13) return payload;
  // The size field follows one properties byte and four dictionary-size bytes. A size of 300
  // (0x12C) puts 2C 01 at offsets 5 and 6 and zeros up to offset 12.
  for (int i = 0; i < 8; ++i) payload[5 + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
  return payload;
}

std::string run_python_lzma(const temp_folder& folder, const std::string& archive, const std::string& expression) {
  std::string in = folder / "archive.bin";
  std::string out = folder / "archive.lzma";
  write_binary_file(in, archive);
  std::string script = "import lzma,sys; d=open(sys.argv[1],'rb').read(); open(sys.argv[2],'wb').write(" +
                       expression + ")";
  run_tool("python3 -c " + shell_quote(script) + " " + shell_quote(in) + " " + shell_quote(out));
  return read_binary_file(out);
}

}  // namespace

std::string le32(uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

std::string build_archive(const std::string& folder, const archive_entries& entries) {
  std::string archive = le32(static_cast<uint32_t>(folder.size())) + folder;
  archive += le32(static_cast<uint32_t>(entries.size()));
  for (const auto& [name, data] : entries) {
    archive += le32(static_cast<uint32_t>(name.size())) + name;
    archive += le32(static_cast<uint32_t>(data.size())) + data;
  }
  return archive;
}

std::string payload_from_xz(const temp_folder& folder, const std::string& archive) {
  std::string in = folder / "archive.bin";
  std::string out = folder / "archive.lzma";
  write_binary_file(in, archive);
  run_tool("xz --format=lzma --stdout " + shell_quote(in) + " > " + shell_quote(out));
  return with_known_size(read_binary_file(out), archive.size());
}

std::string payload_from_python_alone(const temp_folder& folder, const std::string& archive) {
  return with_known_size(run_python_lzma(folder, archive, "lzma.compress(d, format=lzma.FORMAT_ALONE)"),
                         archive.size());
}

std::string payload_from_python_raw(const temp_folder& folder, const std::string& archive, int lc, int lp, int pb,
                                    uint32_t announced_size) {
  std::string filters = "[{'id': lzma.FILTER_LZMA1, 'lc': " + std::to_string(lc) + ", 'lp': " + std::to_string(lp) +
                        ", 'pb': " + std::to_string(pb) + ", 'dict_size': 1 << 20}]";
  std::string raw = run_python_lzma(folder, archive, "lzma.compress(d, format=lzma.FORMAT_RAW, filters=" + filters + ")");
  // The properties byte packs the three settings: lc 3, lp 0, pb 2 give (2 * 5 + 0) * 9 + 3 = 93,
  // or 0x5D.
  std::string header(1, static_cast<char>((pb * 5 + lp) * 9 + lc));
  // The dictionary size repeats the 1 << 20 of the filter above and the two must stay equal. The
  // last word is the upper half of the 64-bit size.
  header += le32(1 << 20) + le32(announced_size) + le32(0);
  return header + raw;
}

}  // namespace orx::test

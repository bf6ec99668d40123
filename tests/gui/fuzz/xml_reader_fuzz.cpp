// libFuzzer target for the XML reader (built by hand, see README.md):
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. \
//     tests/gui/fuzz/xml_reader_fuzz.cpp client/gui/xml-reader.cpp -o /tmp/xml_reader_fuzz
//   /tmp/xml_reader_fuzz -max_total_time=60 tests/fixtures/xml
// The input is parsed straight from libFuzzer's buffer, which holds exactly
// the input's bytes, so any read past the end is reported.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "client/gui/xml-reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* start = reinterpret_cast<const char*>(data);
  xml_node root;
  xml_parse_info info = default_xml_parse_info();
  const char* after = root.load(start, start + size, info);
  if (after != nullptr && (after < start || after > start + size)) std::abort();
  if (info.error && (info.error_code < 1 || info.error_code > 5 || info.error_offset > size)) std::abort();
  return 0;
}

// libFuzzer entry of the reliable-UDP datagram fuzz target (built by
// scripts/fuzz with clang; the same target runs in tests/net under g++).
#include <cstddef>
#include <cstdint>

#include "tests/net/support/rudp_fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rudptest::fuzz_datagram(data, size);
  return 0;
}

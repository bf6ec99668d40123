// The reliable-UDP datagram fuzz target, shared by the GoogleTest that
// replays its corpus under g++ and by the libFuzzer build (scripts/fuzz).
#pragma once

#include <cstddef>
#include <cstdint>

namespace rudptest {

// One input: read as the engine reads a datagram, then handed to an engine
// that has a connection under the datagram's id and data waiting to be
// acknowledged, so the acknowledgement, resend and buffering paths all run.
// Aborts with a message on stderr when an invariant breaks.
void fuzz_datagram(const uint8_t* data, size_t size);

}  // namespace rudptest

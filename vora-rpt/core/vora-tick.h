// The library's clocks: a 64-bit millisecond tick that does not wrap (built
// on the system's 32-bit GetTickCount) and the wall clock in milliseconds.
#pragma once

#include <cstdint>

namespace vora {

// Creates the tick clock and records the current system tick. The clock also
// comes into being on first use; a second call changes nothing.
void init_tick_clock();
// Milliseconds since the clock was created; counts on across wraps of the
// 32-bit system tick.
int64_t get_tick_count64();
int64_t get_tick_seconds();
// The wall clock: whole seconds since 1970 times 1000.
int64_t get_time_ms();
int64_t get_time_s();

}  // namespace vora

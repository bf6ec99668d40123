// Test control of the layer's tick count (GetTickCount). The tick count is
// what the library's 64-bit clock and its scheduler read, so a test that
// stops and moves it drives them without waiting.
#pragma once

#include "win/base.h"

namespace orx::platform::test_clock {

// Makes GetTickCount return this value now; it goes on counting from there
// (or stays there while the clock is stopped). Moving it below the current
// value looks like a wrap of the 32-bit count to the library's clock.
void set_tick_count(DWORD value);
// Stops the tick count at its current value; advance() moves it.
void stop();
// Moves a stopped (or running) tick count forward by that many milliseconds.
void advance(DWORD milliseconds);
// Lets the tick count run again, on from its current value.
void resume();

}  // namespace orx::platform::test_clock

// Test control of the layer's tick count (GetTickCount). The tick count is
// what the library's 64-bit clock and its scheduler read, so a test that
// stops and moves it drives them without waiting. Sleep follows the same
// clock: while it is stopped, a Sleep ends only once advance() has moved the
// count as far as the Sleep asked (or resume() lets the time run again).
#pragma once

#include <cstddef>

#include "win/base.h"

namespace orx::platform::test_clock {

// Makes GetTickCount return this value now; it goes on counting from there
// (or stays there while the clock is stopped). Moving it below the current
// value looks like a wrap of the 32-bit count to the library's clock. It is
// not time passing: no Sleep ends because of it.
void set_tick_count(DWORD value);
// Stops the tick count at its current value; advance() moves it.
void stop();
// Moves a stopped (or running) tick count forward by that many milliseconds,
// ending every Sleep whose time has come.
void advance(DWORD milliseconds);
// Lets the tick count run again, on from its current value.
void resume();
// How many threads are inside Sleep with their time still to come. A test
// that has moved the clock waits for a thread to be back here to know it has
// seen the new time.
size_t sleeping_threads();

}  // namespace orx::platform::test_clock

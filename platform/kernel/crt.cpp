// The C runtime's random generator as the program expects it: one linear
// congruential state per thread, seed 1 until srand, 15-bit results.

#include <windows.h>

namespace {
thread_local uint32_t random_state = 1;
}

void __cdecl crt_srand(unsigned seed) { random_state = seed; }

int __cdecl crt_rand() {
  random_state = random_state * 214013u + 2531011u;
  return static_cast<int>((random_state >> 16) & CRT_RAND_MAX);
}

#include "vora-rpt/core/vora-tick.h"

#include "vora-rpt/core/vora-lock.h"

#include <windows.h>

#include <ctime>

namespace vora {
namespace {

// Under its own critical section, a leaf lock.
struct tick_clock {
  CRITICAL_SECTION section;
  DWORD last_system_tick;
  int64_t accumulated = 0;

  tick_clock() : last_system_tick(GetTickCount()) { cs_init(&section); }

  static tick_clock& instance() {
    // Never destroyed: threads read the clock until the process ends.
    static tick_clock* clock = new tick_clock;
    return *clock;
  }
};

}  // namespace

void init_tick_clock() { tick_clock::instance(); }

int64_t get_tick_count64() {
  tick_clock& clock = tick_clock::instance();
  cs_guard hold(&clock.section);
  const DWORD now = GetTickCount();
  // Unsigned difference: a wrap of the system tick still counts forward.
  clock.accumulated += static_cast<DWORD>(now - clock.last_system_tick);
  clock.last_system_tick = now;
  return clock.accumulated;
}

int64_t get_tick_seconds() { return get_tick_count64() / 1000; }

int64_t get_time_ms() {
  tick_clock& clock = tick_clock::instance();
  cs_guard hold(&clock.section);
  return static_cast<int64_t>(std::time(nullptr)) * 1000;
}

int64_t get_time_s() { return get_time_ms() / 1000; }

}  // namespace vora

// The library's one start for the whole test program (a second one throws).
#pragma once

#include "vora-rpt/net/vora-init.h"

namespace orx::test {

inline void start_library_once() {
  static vora::init library;
  (void)library;
}

}  // namespace orx::test
